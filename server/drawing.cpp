#include "drawing.h"

#include "base/error.h"
#include "canvas/fonts.h"
#include "encode/pngencoder.h"
#include "files/picturesource.h"
#include "import/wavejson.h"
#include "language/codepage.h"
#include "language/documentcheck.h"
#include "language/documentlines.h"
#include "layout/renderer.h"
#include "layout/rowmeasure.h"
#include "raster/rastercanvas.h"

#include <QBuffer>

#include <QStringDecoder>
#include <malloc.h>
#include <algorithm>
#include <new>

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
                   const Metrics &metrics, const PictureSource &source)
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
    writeRasterImage(buffer, ImageFormat::Png, renderer, *canvas, rows, symbols, options, &source);
    return bytes;
}

} // namespace

QByteArray documentBytes(const QByteArray &source)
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
        const qsizetype line = before.count(u'\n') + 1;
        const qsizetype column = codepage::byteIndex(before.mid(lineStart), before.size() - lineStart) + 1;
        fail(400, QStringLiteral("%1:%2:%3: error: '%4' is no character of a Velquor document (Windows-1252)")
                      .arg(kSourceName)
                      .arg(line)
                      .arg(column)
                      .arg(unicode.mid(bad, unicode.at(bad).isHighSurrogate() ? 2 : 1))
                      .toUtf8());
    }
    return bytes;
}

void keepBuffersInHeap()
{
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

Answer draw(const DiagramRequest &request, const SymbolTable &symbols, const DrawLimits &limits)
{
    try {
        QByteArray document;
        QStringList warnings;
        if (request.type == DiagramType::WaveDrom) {
            try {
                const wavejson::Import imported = wavejson::convert(request.source, symbols);
                document = imported.document;
                for (const wavejson::Warning &w : imported.warnings)
                    warnings += wavejson::warningLine(kSourceName, w);
            } catch (const wavejson::ImportError &e) {
                return text(400, QStringLiteral("%1:%2:%3: error: %4")
                                     .arg(kSourceName)
                                     .arg(e.pos.line)
                                     .arg(e.pos.column)
                                     .arg(e.message)
                                     .toUtf8());
            }
        } else {
            document = documentBytes(request.source);
            if (document.contains('\0'))
                return text(400, "A Velquor document holds no zero byte.");
        }
        const QList<QByteArray> lines = splitLines(document);
        qint64 rows = 0, cells = 0;
        for (const QByteArray &line : lines) {
            const qsizetype eq = line.indexOf('=');
            if (eq >= 0) {
                ++rows;
                cells += std::min<qsizetype>(line.size() - eq - 1, MaxDrawnCells);
            }
        }
        if (rows > limits.maxRows)
            return text(413, "The diagram has " + QByteArray::number(rows) + " rows; this server draws at most "
                                 + QByteArray::number(limits.maxRows) + " (--max-rows).");
        if (cells > limits.maxCells)
            return text(413, "The diagram has " + QByteArray::number(cells) + " cells; this server draws at most "
                                 + QByteArray::number(limits.maxCells) + " (--max-cells).");
        RenderOptions options;
        options.ruler = request.options.ruler;
        options.letters = request.options.letters;
        if (request.type == DiagramType::Velquor) {
            for (const DocumentWarning &w : checkDocument(lines, symbols, options.letters))
                warnings += formatWarning(kSourceName, w);
        }
        if (limits.fatalWarnings && !warnings.isEmpty())
            return text(400, warnings.join(u'\n').toUtf8());
        const PictureSource source = picturesource::make(document, symbols);
        Answer answer;
        answer.contentType = contentType(request.format);
        const Metrics &metrics = request.options.scale == 2 ? ExportMetrics : ScreenMetrics;
        answer.body = request.format == ImageFormat::Png
                          ? drawPng(lines, symbols, options, metrics, source)
                          : renderToImageFile(request.format, lines, symbols, options, metrics, 96, &source);
        answer.warnings = int(warnings.size());
        return answer;
    } catch (const HttpError &e) {
        return text(e.status, e.message);
    } catch (const VelquorError &e) {
        return text(400, e.message().toUtf8());
    } catch (const std::bad_alloc &) {
        return text(503, "Out of system resources");
    }
}

} // namespace kroki
