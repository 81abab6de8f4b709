// The source a picture written by Velquor carries (pictureformat.h): made from a document, put
// into a PNG or an SVG, and read back from either without decoding the pixels.
#pragma once

#include "files/pictureformat.h"

#include <QByteArray>
#include <QString>

#include <functional>

class PngStreamEncoder;
class QIODevice;
class SymbolTable;

namespace picturesource {

PictureSource make(const QByteArray &document, const SymbolTable &symbols);
QByteArray bindingsText(const SymbolTable &symbols);

void addToPng(PngStreamEncoder &png, const PictureSource &source);
// What an SVG's <metadata> holds, handed to put in pieces of at most 64 KiB as it is encoded, so
// that no copy of the document is made; svgMetadata is the same bytes whole.
void writeSvgMetadata(const PictureSource &source, const std::function<void(QByteArrayView)> &put);
QByteArray svgMetadata(const PictureSource &source);

// The source a Velquor picture carries, from the file's content (PNG or SVG by its first bytes).
// Only the document decides: every PNG chunk's CRC is checked and the chunks of other programs
// are skipped unpacked; damaged bindings are left out with a warning. Throws VelquorError:
// "Cannot open file %s" (also when more than MaxPictureBytes arrive); "%s is not a picture
// written by Velquor: it holds no document"; "The document in %s is damaged: ..."; "The picture
// %s is damaged: ..." (with where); "The document in %s is larger than ...".
PictureSource read(const QString &path);
// The same from an open device, standard input for one; name stands for it in messages.
PictureSource read(QIODevice &in, const QString &name);

} // namespace picturesource
