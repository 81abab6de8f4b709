// The raster backend: writes the pixels of a reused QImage directly, and copies glyphs that
// were rasterised once per character.
#pragma once

#include "canvas.h"

#include <QImage>
#include <memory>
#include <vector>

class RasterCanvas : public Canvas
{
public:
    // Largest pixel buffer we try to allocate; beyond it the image "cannot be had".
    static constexpr qint64 MaxImageBytes = qint64(1) << 30;

    void setSize(int width, int height) override;
    void LineTo(int x, int y) override;
    void TextOut(int x, int y, QByteArrayView text) override;
    void Rectangle(const QRect &r) override;

    const QImage &image() const { return m_image; }

protected:
    void fontChanged() override;

private:
    struct Glyph
    {
        int dx = 0, dy = 0; // offset of the mask from the box's top-left corner
        int w = 0, h = 0;
        std::vector<uchar> coverage;
    };
    const Glyph &glyph(unsigned char byte);
    void hline(int x0, int x1, int y, QRgb on, QRgb off, bool dotted);
    void vline(int x, int y0, int y1, QRgb on, QRgb off, bool dotted);
    void fillRect(int x0, int y0, int x1, int y1, QRgb color);

    QImage m_image;
    std::array<std::unique_ptr<Glyph>, 256> m_glyphs;
};
