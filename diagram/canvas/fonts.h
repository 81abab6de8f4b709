// The fonts the diagram and the editor are drawn in, loaded from their files so that every
// machine measures text the same.
#pragma once

#include <QFont>

namespace fonts {

// Registers Liberation Sans and Mono and maps "Arial", "Courier" and "Courier New" to them.
// Needs a QGuiApplication; safe to call more than once.
void ensureLoaded();
// Liberation Sans alone, for "Arial": all that a diagram is drawn in. Loading a font file costs
// about as much as the rest of a small render.
void ensureDiagramFont();

// The file of Liberation Sans, for writers that embed it; empty when it is not installed.
QString diagramFontFile();

// Point sizes become pixels at the given logical resolution, rounded.
int pointsToPixels(int points, qreal dpi);

// "Arial" at the given size: 8 points for the screen, 10 for export.
QFont diagramFont(int points, qreal dpi = 96);

} // namespace fonts
