// How a PNG or SVG written by Velquor carries its source: the document's exact bytes and the
// symbol bindings it was drawn with, so the picture can be opened again as the document.
//
// Both are stored as base64, so every byte value survives any reader: in a PNG as two zTXt
// chunks before the pixels, keywords DocumentKeyword and BindingsKeyword; in an SVG inside
// <metadata> as <velquor:document> and <velquor:bindings> elements of the namespace
// XmlNamespace. The bindings are the settings file's [Key] lines, KEY=c, CR LF after each.
#pragma once

#include "files/filechecks.h"

#include <QByteArray>
#include <QString>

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
// The bindings are thirteen short lines; anything near this is not ours.
inline constexpr qsizetype MaxBindingsBytes = 48 * 1024;

inline constexpr char DocumentKeyword[] = "Velquor document";
inline constexpr char BindingsKeyword[] = "Velquor bindings";
inline constexpr char XmlNamespace[] = "urn:x-velquor:source";

} // namespace picturesource
