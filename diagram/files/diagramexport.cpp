#include "files/diagramexport.h"

#include "base/error.h"
#include "canvas/fonts.h"
#include "files/imagefile.h"
#include "raster/rastercanvas.h"
#include "vector/svgwriter.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QFileInfo>

#include <algorithm>

std::optional<ImageFormat> imageFormatForPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"bmp")
        return ImageFormat::Bmp;
    if (suffix == u"png")
        return ImageFormat::Png;
    if (suffix == u"svg")
        return ImageFormat::Svg;
    if (suffix == u"pdf")
        return ImageFormat::Pdf;
    return std::nullopt;
}

void writeDiagramImage(QIODevice &out, ImageFormat format, const QList<QByteArray> &lines, const SymbolTable &symbols,
                       const RenderOptions &options, const Metrics &metrics, qreal dpi, const PictureSource *source)
{
    DiagramRenderer renderer;
    renderer.CellWidth = metrics.cellWidth;
    renderer.RowHeight = metrics.rowHeight;
    const QFont font = fonts::diagramFont(metrics.fontPoints, dpi);
    if (format == ImageFormat::Bmp || format == ImageFormat::Png) {
        RasterCanvas canvas;
        canvas.setStreamed();
        canvas.setFont(font);
        renderer.RenderDiagram(canvas, lines, symbols, options);
        if (format == ImageFormat::Bmp)
            imagefile::writeBmp(out, canvas);
        else
            imagefile::writePng(out, canvas, source);
        return;
    }
    VectorCanvas canvas;
    canvas.setFont(font);
    if (format == ImageFormat::Svg) {
        svgwriter::writeWhileDrawing(out, canvas, source ? picturesource::svgMetadata(*source) : QByteArray(),
                                     [&] { renderer.RenderDiagram(canvas, lines, symbols, options); });
        return;
    }
    // A cell records a few ops; pages of the room that goes unused are never touched.
    size_t cells = 0;
    for (const QByteArray &line : lines)
        cells += size_t(line.size()) + 8;
    canvas.reserve(std::min<size_t>(cells * 6, size_t(1) << 22));
    renderer.RenderDiagram(canvas, lines, symbols, options);
    imagefile::writeAll(out, imagefile::encodePdf(canvas));
}

QByteArray renderToImageFile(ImageFormat format, const QList<QByteArray> &lines, const SymbolTable &symbols,
                             const RenderOptions &options, const Metrics &metrics, qreal dpi,
                             const PictureSource *source)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeDiagramImage(buffer, format, lines, symbols, options, metrics, dpi, source);
    return bytes;
}
