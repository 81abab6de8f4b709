// The source in an SVG's <metadata>, read with an XML reader as the bytes arrive: the document's
// text is decoded as it comes, past the reader, and the drawing after the metadata is not read.
#pragma once

#include "files/boundedinput.h"

#include <QByteArray>

struct PictureSource;

namespace svgsource {

// What an SVG may hold before its document: Velquor puts it first, other programs a little ahead
// of it. The XML reader keeps a comment or a text whole, so this bounds its memory too.
inline constexpr qint64 MaxLead = 16 * 1024 * 1024;

// From in, whose first bytes lead are already read. Throws PictureRefusal, and what in throws.
PictureSource readSource(BoundedInput &in, const QByteArray &lead);

} // namespace svgsource
