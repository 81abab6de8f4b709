#include "encode/pngencoder.h"

#include "base/error.h"
#include "encode/deflateparts.h"

#include <QIODevice>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The two bytes zlib puts before a stream of this level and strategy.
constexpr quint16 zlibHeader()
{
    constexpr int level = PngStreamEncoder::CompressionLevel;
    constexpr unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    constexpr unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | levelFlags << 6;
    return quint16(header + 31 - header % 31);
}

// The "up" filter of one grey row, fused with the narrowing of its 32-bit pixels (blue is red and
// green too); prev becomes this row.
void filterGrey(const QRgb *src, uchar *dst, uchar *prev, int width)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xff);
    for (; x + 16 <= width; x += 16) {
        const __m128i *s = reinterpret_cast<const __m128i *>(src + x);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(s), low), b = _mm_and_si128(_mm_loadu_si128(s + 1), low);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(s + 2), low), d = _mm_and_si128(_mm_loadu_si128(s + 3), low);
        const __m128i v = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        __m128i *p = reinterpret_cast<__m128i *>(prev + x);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_sub_epi8(v, _mm_loadu_si128(p)));
        _mm_storeu_si128(p, v);
    }
#endif
    for (; x < width; ++x) {
        const uchar v = uchar(src[x]);
        dst[x] = uchar(v - prev[x]);
        prev[x] = v;
    }
}

void filterRgb(const QRgb *src, uchar *dst, uchar *prev, int width)
{
    for (int x = 0; x < width; ++x) {
        const uchar c[3] = {uchar(qRed(src[x])), uchar(qGreen(src[x])), uchar(qBlue(src[x]))};
        for (int i = 0; i < 3; ++i) {
            dst[3 * x + i] = uchar(c[i] - prev[3 * x + i]);
            prev[3 * x + i] = c[i];
        }
    }
}

} // namespace

PngStreamEncoder::PngStreamEncoder(QIODevice &out, int width, int height, bool grey)
    : m_out(out), m_width(width), m_height(height), m_grey(grey)
{
    // libpng, and so most readers, refuse longer sides.
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        outOfResources();
    m_rowBytes = 1 + size_t(width) * (grey ? 1 : 3);
    m_previous.assign(m_rowBytes, 0);
}

PngStreamEncoder::~PngStreamEncoder()
{
    m_workers.reset(); // before the parts they may be compressing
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

void PngStreamEncoder::toIdat(const uchar *data, size_t length)
{
    while (length > 0) {
        const size_t n = std::min(length, kIdatSize - m_idat.size());
        m_idat.insert(m_idat.end(), data, data + n);
        data += n;
        length -= n;
        if (m_idat.size() == kIdatSize) {
            writeChunk("IDAT", m_idat.data(), m_idat.size());
            m_idat.clear();
            if (m_ioFailed)
                fail();
        }
    }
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
    if (m_ioFailed)
        fail();
    m_idat.reserve(kIdatSize);
    const uchar header[2] = {uchar(zlibHeader() >> 8), uchar(zlibHeader())};
    toIdat(header, 2);
}

void PngStreamEncoder::submit(bool last)
{
    std::unique_ptr<DeflatePart> part = std::move(m_part);
    part->last = last;
    part->done = part->failed = false;
    // A picture of one part needs no other thread; should none start, the parts are done here.
    if (!m_workers && !(last && m_queue.empty())) {
        try {
            m_workers = std::make_unique<DeflateWorkers>(std::clamp(int(std::thread::hardware_concurrency()), 1, 4),
                                                         CompressionLevel);
        } catch (const std::system_error &) {}
    }
    DeflatePart *queued = part.get();
    m_queue.push_back(std::move(part));
    if (m_workers) {
        m_workers->push(queued);
    } else {
        Deflater deflater(CompressionLevel);
        queued->compress(deflater);
        queued->done = true;
    }
    // A few parts in flight: enough to keep every worker busy while this thread draws.
    writeDone(last);
    const size_t inFlight = m_workers ? size_t(m_workers->count()) + 2 : 0;
    while (m_queue.size() > inFlight) {
        m_workers->isDone(m_queue.front().get(), true);
        writeDone(false);
    }
}

void PngStreamEncoder::writeDone(bool wait)
{
    while (!m_queue.empty()) {
        DeflatePart &part = *m_queue.front();
        if (m_workers && !m_workers->isDone(&part, wait))
            return;
        if (part.failed)
            outOfResources();
        toIdat(part.output.get(), part.outputSize);
        m_adler = quint32(adler32_combine(m_adler, part.adler, z_off_t(part.inputSize)));
        part.inputSize = 0;
        m_spare.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
}

void PngStreamEncoder::writeRows(const QRgb *first, qsizetype stridePixels, int count)
{
    if (!m_started)
        start();
    if (count < 0 || count > m_height - m_rowsWritten)
        throw std::out_of_range("PngStreamEncoder::writeRows past the last row");
    for (int r = 0; r < count; ++r, first += stridePixels) {
        if (!m_part) {
            if (m_spare.empty()) {
                m_part = std::make_unique<DeflatePart>();
            } else {
                m_part = std::move(m_spare.back());
                m_spare.pop_back();
            }
            // A part ends with the row that reaches PartBytes.
            const size_t capacity = std::max(PartBytes, m_rowBytes) + m_rowBytes;
            if (m_part->inputCapacity < capacity) {
                m_part->input.reset(new uchar[capacity]);
                m_part->inputCapacity = capacity;
            }
        }
        // Every row takes the "up" filter: diagram rows mostly repeat the row above, and one
        // fixed filter is cheap enough to fuse with the conversion from 32-bit pixels.
        uchar *row = m_part->input.get() + m_part->inputSize;
        row[0] = kFilterUp;
        if (m_grey)
            filterGrey(first, row + 1, m_previous.data(), m_width);
        else
            filterRgb(first, row + 1, m_previous.data(), m_width);
        m_part->inputSize += m_rowBytes;
        ++m_rowsWritten;
        if (m_rowsWritten == m_height) {
            submit(true);
            uchar adler[4];
            putBigEndian(adler, m_adler);
            toIdat(adler, 4);
            writeChunk("IDAT", m_idat.data(), m_idat.size());
            writeChunk("IEND", nullptr, 0);
            if (m_ioFailed)
                fail();
        } else if (m_part->inputSize >= PartBytes) {
            submit(false);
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
