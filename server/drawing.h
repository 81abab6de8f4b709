// What a worker does with one diagram request: the import or the check, the limits on what it may
// draw, the picture. Errors become answers, never exceptions, so a worker never dies of a request.
#pragma once

#include "kroki.h"
#include "language/symbols.h"

#include <QByteArray>

namespace kroki {

struct DrawLimits
{
    int maxRows = 2000;
    qint64 maxCells = 250000;
    bool fatalWarnings = false;
};

struct Answer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    int warnings = 0; // drawn despite them; counted in a header
};

// The source as a document's bytes: UTF-8 (what Kroki's clients send) becomes Windows-1252, and a
// character it cannot hold is refused with its line and column; bytes that are not UTF-8 are taken
// as a document's own bytes.
QByteArray documentBytes(const QByteArray &source);

// What the request's product asks for: the picture; the report as JSON ({"warnings": [{"line",
// "column", "code", "text"}], "error": {"line", "column", "text"} when it cannot be drawn, else the
// "layout" of the SVG's cells and its "alt" text; an import's "document"); or the document a picture
// carries, as UTF-8.
Answer draw(const DiagramRequest &request, const SymbolTable &symbols, const DrawLimits &limits);

// A render's larger buffers (zlib's state, a raster window) pass glibc's threshold for mapping
// memory of their own, so every request would map fresh pages and fault them in: 7x the time of a
// small PNG. Kept in the heap up to a few MiB, they are reused. Once, before the workers start.
void keepBuffersInHeap();

} // namespace kroki
