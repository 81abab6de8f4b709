#include "pngencoder.h"

#include "error.h"

#include <QIODevice>
#include <spng.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void outOfResources() { throw VelquorError(QStringLiteral("Out of system resources")); }

} // namespace

PngStreamEncoder::PngStreamEncoder(QIODevice &out, int width, int height, bool grey)
    : m_out(out), m_width(width), m_height(height), m_grey(grey)
{
    // libpng, and so most readers, refuse longer sides.
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        outOfResources();
    m_ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!m_ctx)
        outOfResources();
    m_row.resize(qsizetype(width) * (grey ? 1 : 3));
}

PngStreamEncoder::~PngStreamEncoder() { spng_ctx_free(m_ctx); }

int PngStreamEncoder::writeCallback(spng_ctx *, void *user, void *data, size_t length)
{
    auto *self = static_cast<PngStreamEncoder *>(user);
    if (self->m_out.write(static_cast<const char *>(data), qint64(length)) != qint64(length)) {
        self->m_ioFailed = true;
        return SPNG_IO_ERROR;
    }
    return 0;
}

void PngStreamEncoder::fail()
{
    if (m_ioFailed)
        throw VelquorError(QStringLiteral("Stream write error"));
    outOfResources();
}

void PngStreamEncoder::addText(const QByteArray &keyword, const QByteArray &text)
{
    if (m_started)
        throw std::logic_error("PngStreamEncoder::addText after the first row");
    if (keyword.isEmpty() || keyword.size() > 79)
        throw std::invalid_argument("PNG text keyword must have 1 to 79 characters");
    m_texts.append({keyword, text});
}

void PngStreamEncoder::start()
{
    m_started = true;
    spng_ihdr ihdr{};
    ihdr.width = quint32(m_width);
    ihdr.height = quint32(m_height);
    ihdr.bit_depth = 8;
    ihdr.color_type = m_grey ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
    if (spng_set_ihdr(m_ctx, &ihdr) || spng_set_png_stream(m_ctx, writeCallback, this))
        outOfResources();
    spng_set_option(m_ctx, SPNG_IMG_COMPRESSION_LEVEL, CompressionLevel);
    // Diagram rows mostly repeat the row above; "up" finds that at a fraction of the cost of
    // trying every filter on every row.
    spng_set_option(m_ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);

    std::vector<spng_text> texts(size_t(m_texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        Text &t = m_texts[qsizetype(i)];
        spng_text &chunk = texts[i];
        chunk = spng_text{};
        std::copy(t.keyword.cbegin(), t.keyword.cend(), chunk.keyword);
        chunk.type = SPNG_ZTXT;
        chunk.length = size_t(t.text.size());
        chunk.text = t.text.data();
    }
    if (!texts.empty() && spng_set_text(m_ctx, texts.data(), quint32(texts.size())))
        throw std::invalid_argument("PNG text chunk refused");
    if (spng_encode_image(m_ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        fail();
}

void PngStreamEncoder::writeRows(const QRgb *first, qsizetype stridePixels, int count)
{
    if (!m_started)
        start();
    if (count < 0 || count > m_height - m_rowsWritten)
        throw std::out_of_range("PngStreamEncoder::writeRows past the last row");
    uchar *dst = reinterpret_cast<uchar *>(m_row.data());
    for (int r = 0; r < count; ++r, first += stridePixels) {
        if (m_grey) {
            for (int x = 0; x < m_width; ++x)
                dst[x] = uchar(first[x]); // blue, equal to red and green
        } else {
            for (int x = 0; x < m_width; ++x) {
                dst[3 * x] = uchar(qRed(first[x]));
                dst[3 * x + 1] = uchar(qGreen(first[x]));
                dst[3 * x + 2] = uchar(qBlue(first[x]));
            }
        }
        const int rc = spng_encode_row(m_ctx, dst, size_t(m_row.size()));
        ++m_rowsWritten;
        // The last row finalizes the file and so answers "end of image".
        if (rc && !(rc == SPNG_EOI && m_rowsWritten == m_height))
            fail();
    }
}

void PngStreamEncoder::finish()
{
    if (!m_started)
        start();
    if (m_rowsWritten != m_height)
        throw std::logic_error("PngStreamEncoder::finish before the last row");
    if (m_ioFailed)
        fail();
}
