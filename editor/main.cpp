// velquor: the timing diagram editor.
#include "desktop.h"
#include "filechecks.h"
#include "fonts.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    filechecks::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    fonts::ensureLoaded();
    QtDesktop desktop;
    TForm1 form(desktop, QApplication::arguments().mid(1));
    form.createHelper();
    form.show();
    return app.exec();
}
