#include "drawing.h"

#include "base/error.h"
#include "canvas/fonts.h"
#include "encode/pngencoder.h"
#include "files/imagefile.h"
#include "files/picturesource.h"
#include "import/wavejson.h"
#include "language/codepage.h"
#include "language/documentcheck.h"
#include "language/documentlines.h"
#include "layout/renderer.h"
#include "layout/rowmeasure.h"
#include "raster/rastercanvas.h"
#include "vector/vectorcanvas.h"

#include "contract.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <malloc.h>
#include <algorithm>
#include <new>

using namespace Qt::StringLiterals;

namespace kroki {

namespace {

// Warnings and errors name the source as compilers name a file.
const QString kSourceName = QStringLiteral("diagram");

Answer text(int status, const QByteArray &message)
{
    return {status, "text/plain; charset=utf-8", message.endsWith('\n') ? message : message + '\n', 0};
}

// A worker keeps its raster canvas, one per metrics, from request to request: the glyphs are then
// rasterised once per thread rather than once per picture, which was most of a small PNG's time.
// A reused canvas draws what a fresh one draws (fuzz_render holds the core to it).
QByteArray drawPng(const QList<QByteArray> &lines, const SymbolTable &symbols, const RenderOptions &options,
                   const Metrics &metrics, const PictureSource &source, const DiagramOptions &asked)
{
    thread_local std::unique_ptr<RasterCanvas> canvases[2];
    std::unique_ptr<RasterCanvas> &canvas = canvases[metrics.cellWidth == ExportMetrics.cellWidth ? 1 : 0];
    if (!canvas) {
        canvas = std::make_unique<RasterCanvas>();
        canvas->setFont(fonts::diagramFont(metrics.fontPoints, 96));
    }
    DiagramRenderer renderer(metrics);
    RowMeasure rows;
    rows.setRules(RowMeasure::rulesFor(*canvas, symbols, lines));
    rows.assign(lines);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (asked.windowHeight <= 0) {
        writeRasterImage(buffer, ImageFormat::Png, renderer, *canvas, rows, symbols, options, &source);
        return bytes;
    }
    // A window is a view, not the document's picture: it carries no document. Its pixels are the
    // whole picture's, drawn as the editor's view draws a window, from the measure.
    const RenderResult whole = renderer.takeStateOf(*canvas, rows, symbols, options);
    const int width = whole.imageWidth;
    const int top = std::clamp(asked.windowTop, 0, std::max(0, whole.imageHeight - 1));
    const int height = std::clamp(asked.windowHeight, 1, std::max(1, whole.imageHeight - top));
    imagefile::checkRasterSize(imagefile::Raster::Png, width, height);
    const int windowRows = int(std::clamp<qint64>((qint64(4) << 20) / (qint64(width) * 4), 1, height));
    imagefile::writePng(buffer, width, height, windowRows, drawsGreyOnly(*canvas, rows),
                        [&](int rowTop, int count) -> const QImage & {
                            canvas->setWindow(QRect(0, top + rowTop, width, count));
                            renderer.RenderDiagram(*canvas, rows, symbols, options);
                            return canvas->image();
                        });
    return bytes;
}

// A source that cannot be drawn, at its place when it has one (line 0: none).
struct SourceError
{
    int line = 0;
    int column = 0;
    QString text;
};

QByteArray placedDocumentBytes(const QByteArray &source)
{
    bool ascii = true;
    for (const char c : source)
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return source;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString unicode = utf8.decode(source);
    if (utf8.hasError())
        return source;
    QByteArray bytes;
    qsizetype bad = -1;
    if (!codepage::encode(unicode, bytes, &bad)) {
        const QStringView before = QStringView(unicode).left(bad);
        const qsizetype lineStart = before.lastIndexOf(u'\n') + 1;
        const int line = int(before.count(u'\n') + 1);
        const int column = int(codepage::byteIndex(before.mid(lineStart), before.size() - lineStart) + 1);
        throw SourceError{line, column,
                          QStringLiteral("'%1' is no character of a Velquor document (Windows-1252)")
                              .arg(unicode.mid(bad, unicode.at(bad).isHighSurrogate() ? 2 : 1))};
    }
    return bytes;
}

// The document a request draws, what is said about it, and how it is drawn.
struct Prepared
{
    QByteArray document;
    QList<QByteArray> lines;
    QList<contract::Warning> warnings;
    QStringList warningLines; // as the author reads them
    RenderOptions options;
};

// Throws SourceError, and HttpError past the row and cell limits.
Prepared prepare(const DiagramRequest &request, const SymbolTable &symbols, const DrawLimits &limits)
{
    Prepared p;
    if (request.type == DiagramType::WaveDrom) {
        try {
            const wavejson::Import imported = wavejson::convert(request.source, symbols);
            p.document = imported.document;
            for (const wavejson::Warning &w : imported.warnings) {
                p.warnings.append({w.pos.line, w.pos.column, contract::ImportWarningCode, w.text});
                p.warningLines += wavejson::warningLine(kSourceName, w);
            }
        } catch (const wavejson::ImportError &e) {
            throw SourceError{e.pos.line, e.pos.column, e.message};
        }
    } else {
        p.document = placedDocumentBytes(request.source);
        if (p.document.contains('\0'))
            throw SourceError{0, 0, QStringLiteral("A Velquor document holds no zero byte.")};
    }
    p.lines = splitLines(p.document);
    qint64 rows = 0, cells = 0;
    RowText row;
    for (const QByteArray &line : p.lines) {
        if (splitRow(line, row)) {
            ++rows;
            cells += std::min<qsizetype>(row.data.size(), MaxDrawnCells);
        }
    }
    if (rows > limits.maxRows)
        fail(413, "The diagram has " + QByteArray::number(rows) + " rows; this server draws at most "
                      + QByteArray::number(limits.maxRows) + " (--max-rows).");
    if (cells > limits.maxCells)
        fail(413, "The diagram has " + QByteArray::number(cells) + " cells; this server draws at most "
                      + QByteArray::number(limits.maxCells) + " (--max-cells).");
    p.options.ruler = request.options.ruler;
    p.options.letters = request.options.letters;
    if (request.type == DiagramType::Velquor) {
        for (const DocumentWarning &w : checkDocument(p.lines, symbols, p.options.letters)) {
            p.warnings.append({w.line, w.column, contract::warningCode(w.kind), w.text});
            p.warningLines += formatWarning(kSourceName, w);
        }
    }
    return p;
}

QByteArray errorLine(const SourceError &e)
{
    if (e.line <= 0)
        return e.text.toUtf8();
    return QStringLiteral("%1:%2:%3: error: %4").arg(kSourceName).arg(e.line).arg(e.column).arg(e.text).toUtf8();
}

// Where the SVG's rows and cells lie, in its pixels: the measure its own drawing makes.
QJsonObject layoutOf(const Prepared &p, const SymbolTable &symbols, const Metrics &metrics)
{
    VectorCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints, 96));
    RowMeasure rows;
    rows.setRules(RowMeasure::rulesFor(canvas, symbols, p.lines));
    rows.assign(p.lines);
    DiagramRenderer renderer(metrics);
    const RenderResult drawn = renderer.takeStateOf(canvas, rows, symbols, p.options);
    const DiagramLayout &layout = renderer.layout();
    QJsonArray spans;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const RowMeasure::RowSpan s = rows.rowSpan(row);
        spans.append(QJsonArray{s.line + 1, s.dataStart, s.dataLength});
    }
    const QRect first = layout.cellRect({0, 0});
    const QRect second = layout.cellRect({1, 0});
    return QJsonObject{{u"width"_s, drawn.imageWidth},
                       {u"height"_s, drawn.imageHeight},
                       {u"x"_s, first.isEmpty() ? layout.originX() : first.x()},
                       {u"y"_s, first.y()},
                       {u"cellWidth"_s, metrics.cellWidth},
                       {u"rowHeight"_s, first.height()},
                       {u"rowStep"_s, second.isEmpty() ? first.height() : second.y() - first.y()},
                       {u"rows"_s, spans}};
}

Answer json(const QJsonObject &object)
{
    return {200, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n', 0};
}

// A report answers 200 for any source it could read: an error in the source is part of it.
Answer report(const DiagramRequest &request, const SymbolTable &symbols, const DrawLimits &limits)
{
    QJsonObject out;
    QJsonArray warnings;
    try {
        const Prepared p = prepare(request, symbols, limits);
        if (request.type == DiagramType::WaveDrom)
            out.insert(u"document"_s, codepage::decode(p.document));
        for (const contract::Warning &w : p.warnings)
            warnings.append(QJsonObject{{u"line"_s, w.line},
                                        {u"column"_s, w.column},
                                        {u"code"_s, QString::fromLatin1(w.code)},
                                        {u"text"_s, w.text}});
        out.insert(u"layout"_s, layoutOf(p, symbols, request.options.scale == 2 ? ExportMetrics : ScreenMetrics));
        out.insert(u"alt"_s, contract::altText(p.lines));
    } catch (const SourceError &e) {
        QJsonObject error{{u"text"_s, e.text}};
        if (e.line > 0) {
            error.insert(u"line"_s, e.line);
            error.insert(u"column"_s, e.column);
        }
        out.insert(u"error"_s, error);
    }
    out.insert(u"warnings"_s, warnings);
    return json(out);
}

Answer documentOf(const QByteArray &picture)
{
    QByteArray bytes = picture;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    const PictureSource source = picturesource::read(in, QStringLiteral("The file"));
    return {200, "text/plain; charset=utf-8", codepage::decode(source.document).toUtf8(),
            source.warning.isEmpty() ? 0 : 1};
}

Answer drawPicture(const DiagramRequest &request, const SymbolTable &symbols, const DrawLimits &limits)
{
    Prepared p;
    try {
        p = prepare(request, symbols, limits);
    } catch (const SourceError &e) {
        return text(400, errorLine(e));
    }
    if (limits.fatalWarnings && !p.warningLines.isEmpty())
        return text(400, p.warningLines.join(u'\n').toUtf8());
    const PictureSource source = picturesource::make(p.document, symbols);
    Answer answer;
    answer.contentType = contentType(request.format);
    const Metrics &metrics = request.options.scale == 2 ? ExportMetrics : ScreenMetrics;
    answer.body = request.format == ImageFormat::Png
                      ? drawPng(p.lines, symbols, p.options, metrics, source, request.options)
                      : renderToImageFile(request.format, p.lines, symbols, p.options, metrics, 96, &source);
    answer.warnings = int(p.warningLines.size());
    return answer;
}

} // namespace

QByteArray documentBytes(const QByteArray &source)
{
    try {
        return placedDocumentBytes(source);
    } catch (const SourceError &e) {
        fail(400, errorLine(e));
    }
}

void keepBuffersInHeap()
{
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

Answer draw(const DiagramRequest &request, const SymbolTable &symbols, const DrawLimits &limits)
{
    try {
        switch (request.product) {
        case Product::Report:
            return report(request, symbols, limits);
        case Product::Document:
            return documentOf(request.source);
        case Product::Picture:
            break;
        }
        return drawPicture(request, symbols, limits);
    } catch (const HttpError &e) {
        return text(e.status, e.message);
    } catch (const VelquorError &e) {
        return text(400, e.message().toUtf8());
    } catch (const std::bad_alloc &) {
        return text(503, "Out of system resources");
    }
}

} // namespace kroki
