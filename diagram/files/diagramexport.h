// Renders a whole document straight to an image file: the path the headless renderer and the
// editor's exports share. Raster formats are drawn band by band into a small buffer and
// streamed, so no bitmap of the whole picture is ever made.
#pragma once

#include "files/picturesource.h"
#include "layout/renderer.h"
#include "vector/svgwriter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class QIODevice;
class RasterCanvas;

enum class ImageFormat { Bmp, Png, Svg, Pdf };

// By the path's extension, ignoring case; nothing for an unknown one.
std::optional<ImageFormat> imageFormatForPath(const QString &path);
// The format's extension without the dot, lower case: "bmp", "png", "svg", "pdf"; and the format
// of such a name, exactly so written.
QString imageFormatSuffix(ImageFormat format);
std::optional<ImageFormat> imageFormatNamed(const QString &name);

// The renderer's metrics and the size of the font they go with.
struct Metrics : RenderMetrics
{
    int fontPoints = 8;
};
inline constexpr Metrics ScreenMetrics{{10, 28}, 8};
inline constexpr Metrics ExportMetrics{{20, 56}, 10};

// Whether a render of rows on canvas draws greys only (black, white and grey, text blending the
// font colour into white; values filled with colour are not), so that its PNG can be grey.
bool drawsGreyOnly(const Canvas &canvas, const RowMeasure &rows);

// Throws VelquorError: "Out of system resources" when the image cannot be had, the format's
// limit when it cannot hold the picture (imagefile::checkRasterSize), "Stream write error" when
// out fails. A PNG or SVG embeds source when it is given; scheme is an SVG's alone.
void writeDiagramImage(QIODevice &out, ImageFormat format, const QList<QByteArray> &lines, const SymbolTable &symbols,
                       const RenderOptions &options, const Metrics &metrics, qreal dpi = 96,
                       const PictureSource *source = nullptr, svgwriter::Scheme scheme = svgwriter::Scheme::Light);
// BMP or PNG of kept rows, drawn by renderer a window of rows at a time on canvas, each window as
// the view draws its own (DiagramRenderer::RenderDiagram from rows): the raster half of
// writeDiagramImage, for a caller that keeps the renderer's state, which is the whole render's
// (takeStateOf) from before the first window on. A size the format cannot hold is refused
// before anything is drawn or written. The same errors.
void writeRasterImage(QIODevice &out, ImageFormat format, DiagramRenderer &renderer, RasterCanvas &canvas,
                      RowMeasure &rows, const SymbolTable &symbols, const RenderOptions &options,
                      const PictureSource *source = nullptr);
// The same, as the file's bytes.
QByteArray renderToImageFile(ImageFormat format, const QList<QByteArray> &lines, const SymbolTable &symbols,
                             const RenderOptions &options, const Metrics &metrics, qreal dpi = 96,
                             const PictureSource *source = nullptr);
