// Device pixels are the unit of every size the window gives: Qt scales nothing on its own, and
// the program scales its controls and fonts by the screen's font dpi itself.
#pragma once

#include <QtGlobal>

// Turns off Qt's dpi-derived scale factor. Call before the application object is created: Qt
// reads the setting then, and with it on the program's own scaling would be applied twice and
// the diagram stretched and blurred.
void useDevicePixels();

// The primary screen's font dpi (Xft.dpi on X11), 96 where there is none.
qreal screenDpi();
