#include "pngstub.h"

#include "error.h"
#include "imagefile.h"

#include <cstring>

PngStreamEncoder::PngStreamEncoder(QIODevice &out, int width, int height, bool)
    : m_out(out), m_image(width, height, QImage::Format_RGB32)
{
}

PngStreamEncoder::~PngStreamEncoder() = default;

void PngStreamEncoder::writeRows(const QRgb *first, qsizetype stridePixels, int count)
{
    for (int i = 0; i < count; ++i, ++m_row)
        std::memcpy(m_image.scanLine(m_row), first + i * stridePixels, size_t(m_image.width()) * 4);
}

void PngStreamEncoder::finish()
{
    const QByteArray bytes = imagefile::encodePng(m_image);
    if (m_out.write(bytes) != bytes.size())
        throw VelquorError(QStringLiteral("Stream write error"));
}
