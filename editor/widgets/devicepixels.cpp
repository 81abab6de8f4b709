#include "widgets/devicepixels.h"

#include <QGuiApplication>
#include <QScreen>

void useDevicePixels() { qputenv("QT_ENABLE_HIGHDPI_SCALING", "0"); }

qreal screenDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->logicalDotsPerInch() > 0 ? screen->logicalDotsPerInch() : 96.0;
}
