#include "files/diagramexport.h"

#include "base/error.h"
#include "canvas/fonts.h"
#include "encode/bmpencoder.h"
#include "encode/pngencoder.h"
#include "files/imagefile.h"
#include "raster/rastercanvas.h"
#include "vector/pdfwriter.h"
#include "vector/svgwriter.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QFileInfo>

#include <algorithm>

namespace {

// A raster export holds a window of the picture's rows of about this many bytes, whatever its
// height: each is drawn, handed to the encoder and drawn over by the next.
constexpr qint64 WindowBytes = qint64(4) << 20;

} // namespace

QString imageFormatSuffix(ImageFormat format)
{
    static const char *const kSuffix[] = {"bmp", "png", "svg", "pdf"};
    return QString::fromLatin1(kSuffix[int(format)]);
}

std::optional<ImageFormat> imageFormatNamed(const QString &name)
{
    for (const ImageFormat format : {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Svg, ImageFormat::Pdf})
        if (name == imageFormatSuffix(format))
            return format;
    return std::nullopt;
}

std::optional<ImageFormat> imageFormatForPath(const QString &path)
{
    return imageFormatNamed(QFileInfo(path).suffix().toLower());
}

bool drawsGreyOnly(const Canvas &canvas, const RowMeasure &rows)
{
    const QRgb ink = canvas.FontColor;
    return qRed(ink) == qGreen(ink) && qGreen(ink) == qBlue(ink) && rows.colourLines() == 0;
}

void writeRasterImage(QIODevice &out, ImageFormat format, DiagramRenderer &renderer, RasterCanvas &canvas,
                      RowMeasure &rows, const SymbolTable &symbols, const RenderOptions &options,
                      const PictureSource *source)
{
    const RenderResult picture = renderer.takeStateOf(canvas, rows, symbols, options);
    const int width = picture.imageWidth, height = picture.imageHeight;
    imagefile::checkRasterSize(format == ImageFormat::Bmp ? imagefile::Raster::Bmp : imagefile::Raster::Png, width,
                               height);

    // Each window is drawn as the view draws its own, from the measure.
    const int windowRows = int(std::clamp<qint64>(WindowBytes / (qint64(width) * 4), 1, height));
    const imagefile::DrawRows draw = [&](int top, int count) -> const QImage & {
        canvas.setWindow(QRect(0, top, width, count));
        renderer.RenderDiagram(canvas, rows, symbols, options);
        return canvas.image();
    };
    if (format == ImageFormat::Bmp) {
        imagefile::writeBmp(out, width, height, windowRows, draw);
    } else {
        imagefile::writePng(out, width, height, windowRows, drawsGreyOnly(canvas, rows), draw, source);
    }
}

void writeDiagramImage(QIODevice &out, ImageFormat format, const QList<QByteArray> &lines, const SymbolTable &symbols,
                       const RenderOptions &options, const Metrics &metrics, qreal dpi, const PictureSource *source,
                       svgwriter::Scheme scheme)
{
    DiagramRenderer renderer(metrics);
    const QFont font = fonts::diagramFont(metrics.fontPoints, dpi);
    if (format == ImageFormat::Bmp || format == ImageFormat::Png) {
        // The picture is measured first, so a size the format cannot hold is refused before any
        // drawing; then it is drawn a window at a time from the measure, never recorded whole.
        RasterCanvas canvas;
        canvas.setFont(font);
        RowMeasure rows;
        rows.setRules(RowMeasure::rulesFor(canvas, symbols, lines));
        rows.assign(lines);
        writeRasterImage(out, format, renderer, canvas, rows, symbols, options, source);
        return;
    }
    VectorCanvas canvas;
    canvas.setFont(font);
    if (format == ImageFormat::Svg) {
        svgwriter::Metadata metadata;
        if (source)
            metadata = [source](const std::function<void(QByteArrayView)> &put) {
                picturesource::writeSvgMetadata(*source, put);
            };
        svgwriter::writeWhileDrawing(
            out, canvas, metadata, [&] { renderer.RenderDiagram(canvas, lines, symbols, options); }, scheme);
        return;
    }
    pdfwriter::writeWhileDrawing(out, canvas, [&] { renderer.RenderDiagram(canvas, lines, symbols, options); });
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
