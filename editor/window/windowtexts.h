// What the window's parts share: the dialog filters, the status text of an edit, and how a
// document's name turns into a picture's.
#pragma once

#include "files/documentkind.h"

#include <QString>

namespace windowtexts {

inline const QString VqdFilter = QStringLiteral("Velquor Data file|*.vqd|Text files|*.txt|All files|*.*");
inline const QString OpenFilter =
    VqdFilter + QStringLiteral("|WaveDrom files|") + documentkind::dialogPatterns(DocumentKind::WaveJson)
    + QStringLiteral("|Velquor images|") + documentkind::dialogPatterns(DocumentKind::Picture);
inline const QString SaveAsFilter = QStringLiteral("Velquor files|*.vqd|Text files|*.txt|All files|*.*");
inline const QString BitmapFilter = QStringLiteral("Bitmap files|*.bmp|All files|*.*");
inline const QString Modified = QStringLiteral("Modified");
inline const QString Loading = QStringLiteral("Loading");

// The last path component's extension replaced (from its last "."), or appended when it has none.
inline QString changeExtension(const QString &path, const QString &extension)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return (dot > slash ? path.left(dot) : path) + extension;
}

} // namespace windowtexts
