// Image output: Export as BMP at the export metrics, Export As PNG, SVG or PDF, and Copy image.
#include "window/mainwindow.h"

#include "canvas/fonts.h"
#include "files/diagramexport.h"
#include "files/imagefile.h"
#include "widgets/devicepixels.h"
#include "window/windowtexts.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <algorithm>
#include <optional>

namespace {

struct VectorFormat
{
    const char *filter;
    ImageFormat format;
};
constexpr VectorFormat kExportAsFormats[] = {
    {"PNG image (*.png)", ImageFormat::Png},
    {"SVG drawing (*.svg)", ImageFormat::Svg},
    {"PDF document (*.pdf)", ImageFormat::Pdf},
};

} // namespace

void TForm1::Export1Click()
{
    SaveDialog1.fileName = windowtexts::changeExtension(FileName, QStringLiteral(".bmp"));
    SaveDialog1.filters = qtFilters(windowtexts::BitmapFilter);
    SaveDialog1.defaultSuffix = QStringLiteral("bmp");
    SaveDialog1.title = QStringLiteral("Export image");
    if (!m_desktop.runFileDialog(this, FileDialogKind::Save, SaveDialog1))
        return;
    const QString path = SaveDialog1.fileName;
    // Whatever happens, the form keeps the state of the export's whole render (the display
    // surface takes its size until the next on-screen render) and the screen's metrics.
    struct ScreenMetricsBack
    {
        DiagramRenderer &r;
        ~ScreenMetricsBack() { r.setMetrics(ScreenMetrics); }
    } back{Render};
    RasterCanvas bitmap;
    bitmap.FontColor = qRgb(0, 0, 0);
    bitmap.setFont(fonts::diagramFont(ExportMetrics.fontPoints, screenDpi()));
    Render.setMetrics(ExportMetrics);
    // Measured first and then drawn a window of rows at a time, so a picture of any height costs
    // the memory of a window; one the format cannot hold is refused before anything is drawn.
    const RenderOptions options = renderOptions();
    const QList<QByteArray> lines = documentLines();
    RowMeasure rows;
    rows.setRules(RowMeasure::rulesFor(bitmap, Symbols, lines));
    rows.assign(lines);
    Render.takeStateOf(bitmap, rows, Symbols, options);
    fitPaintBoxToImage();
    imagefile::writeFile(
        path, [&](QIODevice &out) { writeRasterImage(out, ImageFormat::Bmp, Render, bitmap, rows, Symbols, options); });
}

void TForm1::ExportAs1Click()
{
    FileDialogState &state = ExportAsDialog;
    if (state.filters.isEmpty())
        for (const VectorFormat &f : kExportAsFormats)
            state.filters << QString::fromLatin1(f.filter);
    const int index = std::clamp(state.filterIndex, 0, int(std::size(kExportAsFormats)) - 1);
    state.fileName = windowtexts::changeExtension(FileName, u'.' + imageFormatSuffix(kExportAsFormats[index].format));
    state.defaultSuffix.clear();
    state.title = QStringLiteral("Export as");
    if (!m_desktop.runFileDialog(this, FileDialogKind::Save, state))
        return;
    QString path = state.fileName;
    std::optional<ImageFormat> format = imageFormatForPath(path);
    if (!format || *format == ImageFormat::Bmp) {
        // No known extension typed: the chosen filter decides.
        const int chosen = std::clamp(state.filterIndex, 0, int(std::size(kExportAsFormats)) - 1);
        path += u'.' + imageFormatSuffix(kExportAsFormats[chosen].format);
        format = imageFormatForPath(path);
    }
    const QList<QByteArray> lines = documentLines();
    const PictureSource source = pictureSource(lines);
    imagefile::writeFile(path, [&](QIODevice &out) {
        writeDiagramImage(out, *format, lines, Symbols, renderOptions(), ExportMetrics, screenDpi(), &source);
    });
}

void TForm1::Copyimage1Click()
{
    // The screen bitmap holds only what is in view: the whole picture is rendered now, by a
    // renderer of its own, so the screen's render state stays as it was.
    const QList<QByteArray> lines = documentLines();
    DiagramRenderer renderer(Render.metrics());
    RasterCanvas whole;
    whole.FontColor = ScreenBitmap->FontColor;
    whole.setFont(ScreenBitmap->font());
    renderer.RenderDiagram(whole, lines, Symbols, renderOptions());
    const PictureSource source = pictureSource(lines);
    auto *data = new QMimeData;
    data->setImageData(whole.image());
    try {
        data->setData(
            QStringLiteral("image/svg+xml"),
            renderToImageFile(ImageFormat::Svg, lines, Symbols, renderOptions(), ScreenMetrics, screenDpi(), &source));
    } catch (...) {
        delete data;
        throw;
    }
    m_desktop.setClipboard(data);
}
