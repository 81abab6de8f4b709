#include "pngencoder.h"

#include "error.h"

#include <QIODevice>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void outOfResources() { throw VelquorError(QStringLiteral("Out of system resources")); }

void putBigEndian(uchar *p, quint32 v)
{
    p[0] = uchar(v >> 24);
    p[1] = uchar(v >> 16);
    p[2] = uchar(v >> 8);
    p[3] = uchar(v);
}

constexpr size_t kIdatSize = 1 << 16;
constexpr uchar kFilterUp = 2;

} // namespace

PngStreamEncoder::PngStreamEncoder(QIODevice &out, int width, int height, bool grey)
    : m_out(out), m_width(width), m_height(height), m_grey(grey)
{
    // libpng, and so most readers, refuse longer sides.
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        outOfResources();
    const size_t bytes = 1 + size_t(width) * (grey ? 1 : 3);
    m_row.assign(bytes, 0);
    m_previous.assign(bytes, 0);
    m_row[0] = kFilterUp;
}

PngStreamEncoder::~PngStreamEncoder()
{
    if (m_z)
        deflateEnd(m_z.get());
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

void PngStreamEncoder::writeChunk(const char type[4], const uchar *data, size_t length)
{
    if (m_ioFailed)
        return;
    uchar head[8];
    putBigEndian(head, quint32(length));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (length)
        crc = crc32_z(crc, data, length);
    uchar tail[4];
    putBigEndian(tail, quint32(crc));
    if (m_out.write(reinterpret_cast<const char *>(head), 8) != 8
        || (length && m_out.write(reinterpret_cast<const char *>(data), qint64(length)) != qint64(length))
        || m_out.write(reinterpret_cast<const char *>(tail), 4) != 4)
        m_ioFailed = true;
}

void PngStreamEncoder::start()
{
    m_started = true;
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (m_out.write(signature, 8) != 8)
        m_ioFailed = true;
    uchar ihdr[13] = {};
    putBigEndian(ihdr, quint32(m_width));
    putBigEndian(ihdr + 4, quint32(m_height));
    ihdr[8] = 8; // bits per sample
    ihdr[9] = m_grey ? 0 : 2; // grey or RGB; deflate, adaptive filters, no interlace
    writeChunk("IHDR", ihdr, sizeof ihdr);

    for (const Text &t : std::as_const(m_texts)) {
        std::vector<uchar> chunk(size_t(t.keyword.size()) + 2);
        std::copy(t.keyword.cbegin(), t.keyword.cend(), chunk.begin());
        uLongf packed = compressBound(uLong(t.text.size()));
        const size_t at = chunk.size();
        chunk.resize(at + packed);
        if (compress2(chunk.data() + at, &packed, reinterpret_cast<const Bytef *>(t.text.constData()),
                      uLong(t.text.size()), Z_DEFAULT_COMPRESSION)
            != Z_OK)
            outOfResources();
        chunk.resize(at + packed);
        writeChunk("zTXt", chunk.data(), chunk.size());
    }

    m_z = std::make_unique<z_stream>();
    if (deflateInit2(m_z.get(), CompressionLevel, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) {
        m_z.reset();
        outOfResources();
    }
    m_idat.resize(kIdatSize);
    m_z->next_out = m_idat.data();
    m_z->avail_out = uInt(m_idat.size());
    if (m_ioFailed)
        fail();
}

void PngStreamEncoder::deflateInto(int flush)
{
    for (;;) {
        const int rc = deflate(m_z.get(), flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            outOfResources();
        const bool full = m_z->avail_out == 0;
        if (full || (flush == Z_FINISH && rc == Z_STREAM_END)) {
            writeChunk("IDAT", m_idat.data(), m_idat.size() - m_z->avail_out);
            if (m_ioFailed)
                fail();
            m_z->next_out = m_idat.data();
            m_z->avail_out = uInt(m_idat.size());
        }
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (m_z->avail_in == 0 && !full))
            return;
    }
}

void PngStreamEncoder::writeRows(const QRgb *first, qsizetype stridePixels, int count)
{
    if (!m_started)
        start();
    if (count < 0 || count > m_height - m_rowsWritten)
        throw std::out_of_range("PngStreamEncoder::writeRows past the last row");
    uchar *dst = m_row.data() + 1;
    uchar *prev = m_previous.data() + 1;
    for (int r = 0; r < count; ++r, first += stridePixels) {
        // Every row takes the "up" filter: diagram rows mostly repeat the row above, and one
        // fixed filter is cheap enough to fuse with the conversion from 32-bit pixels.
        if (m_grey) {
            for (int x = 0; x < m_width; ++x) {
                const uchar v = uchar(first[x]); // blue, equal to red and green
                dst[x] = uchar(v - prev[x]);
                prev[x] = v;
            }
        } else {
            for (int x = 0; x < m_width; ++x) {
                const uchar c[3] = {uchar(qRed(first[x])), uchar(qGreen(first[x])), uchar(qBlue(first[x]))};
                for (int i = 0; i < 3; ++i) {
                    dst[3 * x + i] = uchar(c[i] - prev[3 * x + i]);
                    prev[3 * x + i] = c[i];
                }
            }
        }
        m_z->next_in = m_row.data();
        m_z->avail_in = uInt(m_row.size());
        ++m_rowsWritten;
        deflateInto(Z_NO_FLUSH);
        if (m_rowsWritten == m_height) {
            deflateInto(Z_FINISH);
            writeChunk("IEND", nullptr, 0);
            if (m_ioFailed)
                fail();
        }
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
