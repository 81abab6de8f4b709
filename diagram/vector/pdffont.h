// The diagram's font as the PDF writer embeds it: a subset of Liberation Sans holding the glyphs
// the text uses, so that every reader shows the letters the picture was measured with, and the
// advances the canvas measured, so that they stand where the raster draws them.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <vector>

class Canvas;

class PdfFont
{
public:
    explicit PdfFont(const Canvas &canvas);

    // Codes are the document's bytes: code byte shows byte's character. Throws VelquorError
    // when the font file is missing or unreadable.
    quint16 code(unsigned char byte)
    {
        if (!m_used[byte])
            use(byte);
        return byte;
    }
    bool isUsed() const { return m_any; }

    // The six objects of the font, numbered from first on: the font dictionary comes first. Each
    // object is written whole, "N 0 obj" to "endobj", as one string; the caller keeps offsets.
    std::vector<QByteArray> objects(int first) const;

private:
    void use(unsigned char byte);

    const Canvas &m_canvas;
    std::array<bool, 256> m_used{};
    bool m_any = false;
};
