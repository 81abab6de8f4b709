#include "diagramexport.h"

#include "fonts.h"
#include "imagefile.h"
#include "rastercanvas.h"
#include "vectorcanvas.h"

#include <QFileInfo>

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

QByteArray renderToImageFile(ImageFormat format, const QList<QByteArray> &lines,
                             const SymbolTable &symbols, const RenderOptions &options,
                             const Metrics &metrics, qreal dpi, const PictureSource *source)
{
    DiagramRenderer renderer;
    renderer.CellWidth = metrics.cellWidth;
    renderer.RowHeight = metrics.rowHeight;
    const QFont font = fonts::diagramFont(metrics.fontPoints, dpi);
    if (format == ImageFormat::Bmp || format == ImageFormat::Png) {
        RasterCanvas canvas;
        canvas.setFont(font);
        renderer.RenderDiagram(canvas, lines, symbols, options);
        return format == ImageFormat::Bmp ? imagefile::encodeBmp(canvas.image())
                                          : imagefile::encodePng(canvas.image(), source);
    }
    VectorCanvas canvas;
    canvas.setFont(font);
    renderer.RenderDiagram(canvas, lines, symbols, options);
    return format == ImageFormat::Svg ? imagefile::encodeSvg(canvas, source) : imagefile::encodePdf(canvas);
}
