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
};

namespace picturesource {

// The largest document a picture may carry; the same bound as a document file.
inline constexpr qsizetype MaxDocumentBytes = filechecks::MaxDocumentBytes;

PictureSource make(const QByteArray &document, const SymbolTable &symbols);
QByteArray bindingsText(const SymbolTable &symbols);

void addToPng(PngStreamEncoder &png, const PictureSource &source);
QByteArray svgMetadata(const PictureSource &source);

// The source a Velquor picture carries, from the file's content (PNG or SVG by its first bytes).
// Throws VelquorError: "Cannot open file %s"; "%s is not a picture written by Velquor: it holds
// no document"; "The document in %s is damaged"; "The document in %s is too large".
PictureSource read(const QString &path);

} // namespace picturesource
