// The source a PNG or SVG written by Velquor carries: the document's exact bytes and the symbol
// bindings it was drawn with, so the picture can be opened again as the document.
//
// Both are stored as base64, so every byte value survives any reader: in a PNG as two zTXt
// chunks before the pixels, keywords "Velquor document" and "Velquor bindings"; in an SVG inside
// <metadata> as <velquor:document> and <velquor:bindings> elements of the namespace
// urn:x-velquor:source. The bindings are the settings file's [Key] lines, KEY=c, CR LF after each.
#pragma once

#include "files/filechecks.h"

#include <QByteArray>
#include <QString>

class PngStreamEncoder;
class QIODevice;
class SymbolTable;

struct PictureSource
{
    QByteArray document;
    QByteArray bindings;
    QString warning; // set by read when the bindings were damaged and left out
};

namespace picturesource {

// The largest document a picture may carry; the same bound as a document file.
inline constexpr qsizetype MaxDocumentBytes = filechecks::MaxDocumentBytes;
// The most of a picture that is read: its document as base64 and room for the drawing.
inline constexpr qint64 MaxPictureBytes = qint64(512) * 1024 * 1024;

PictureSource make(const QByteArray &document, const SymbolTable &symbols);
QByteArray bindingsText(const SymbolTable &symbols);

void addToPng(PngStreamEncoder &png, const PictureSource &source);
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
