#include "pngencoder.h"

#include "error.h"

#include <QIODevice>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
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

// zlib's adler32 takes a byte at a time; sixteen at a time it costs a tenth.
quint32 adler32Of(quint32 adler, const uchar *p, size_t n)
{
    constexpr quint32 kBase = 65521;
    constexpr size_t kBlock = 5552 / 16 * 16; // the longest run whose sums fit 32 bits
    quint64 s1 = adler & 0xffff, s2 = adler >> 16;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        const size_t vectors = std::min(n, kBlock) / 16;
        __m128i sum = zero, sumOfSums = zero, weighted = zero;
        for (size_t i = 0; i < vectors; ++i, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            sumOfSums = _mm_add_epi32(sumOfSums, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
        }
        alignas(16) quint32 a[4], b[4], c[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(a), sum);
        _mm_store_si128(reinterpret_cast<__m128i *>(b), sumOfSums);
        _mm_store_si128(reinterpret_cast<__m128i *>(c), weighted);
        s2 += s1 * 16 * vectors + 16 * (quint64(b[0]) + b[2]) + quint64(c[0]) + c[1] + c[2] + c[3];
        s1 += quint64(a[0]) + a[2];
        s1 %= kBase;
        s2 %= kBase;
        n -= vectors * 16;
    }
#endif
    while (n > 0) {
        const size_t run = std::min(n, kBlock);
        for (size_t i = 0; i < run; ++i) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= kBase;
        s2 %= kBase;
        n -= run;
    }
    return quint32(s2 << 16 | s1);
}

// One raw deflate stream, reset for every part.
class Deflater
{
public:
    Deflater()
    {
        m_ok = deflateInit2(&m_z, PngStreamEncoder::CompressionLevel, Z_DEFLATED, -15, 8, Z_FILTERED) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ok)
            deflateEnd(&m_z);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    bool ok() const { return m_ok; }
    z_stream &z() { return m_z; }

private:
    z_stream m_z{};
    bool m_ok;
};

} // namespace

// A run of filtered rows and what it compresses to.
struct PngStreamEncoder::Part
{
    std::unique_ptr<uchar[]> input;
    size_t inputCapacity = 0, inputSize = 0;
    std::unique_ptr<uchar[]> output;
    size_t outputCapacity = 0, outputSize = 0;
    quint32 adler = 1; // of input alone
    bool last = false;
    bool done = false, failed = false; // under the workers' lock once queued

    // Ended on a byte boundary (or the stream's end), so the parts in order make one deflate
    // stream. A part starts with an empty window: priming it with the 32 KiB before saved no size
    // on diagrams, and hashing that dictionary cost about 200 us a part.
    void compress(Deflater &deflater)
    {
        try {
            failed = !deflater.ok() || !deflateWith(deflater.z());
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        adler = adler32Of(1, input.get(), inputSize);
    }

private:
    bool deflateWith(z_stream &z)
    {
        if (deflateReset(&z) != Z_OK)
            return false;
        const size_t bound = deflateBound(&z, uLong(inputSize)) + 64;
        if (outputCapacity < bound) {
            output.reset(new uchar[bound]);
            outputCapacity = bound;
        }
        z.next_in = input.get();
        z.avail_in = uInt(inputSize);
        z.next_out = output.get();
        z.avail_out = uInt(outputCapacity);
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int rc = deflate(&z, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return false;
            if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0))
                break;
            if (z.avail_out == 0) { // past the bound: room for more
                const size_t used = outputCapacity;
                std::unique_ptr<uchar[]> bigger(new uchar[2 * outputCapacity]);
                std::memcpy(bigger.get(), output.get(), used);
                output = std::move(bigger);
                outputCapacity *= 2;
                z.next_out = output.get() + used;
                z.avail_out = uInt(outputCapacity - used);
            }
        }
        outputSize = outputCapacity - z.avail_out;
        return true;
    }
};

// Threads that compress queued parts, each with a deflate stream of its own. Joined on
// destruction, whatever they were doing.
class PngStreamEncoder::Workers
{
public:
    explicit Workers(int count)
    {
        try {
            for (int i = 0; i < count; ++i)
                m_threads.emplace_back([this] { run(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Workers() { stop(); }
    int count() const { return int(m_threads.size()); }

    void push(Part *part)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(part);
        }
        m_work.notify_one();
    }
    bool isDone(const Part *part, bool wait)
    {
        std::unique_lock lock(m_mutex);
        if (wait)
            m_done.wait(lock, [part] { return part->done; });
        return part->done;
    }

private:
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

    void run()
    {
        Deflater deflater;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            Part *part = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            part->compress(deflater);
            lock.lock();
            part->done = true;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work, m_done;
    std::deque<Part *> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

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
    std::unique_ptr<Part> part = std::move(m_part);
    part->last = last;
    part->done = part->failed = false;
    // A picture of one part needs no other thread; should none start, the parts are done here.
    if (!m_workers && !(last && m_queue.empty())) {
        try {
            m_workers = std::make_unique<Workers>(std::clamp(int(std::thread::hardware_concurrency()), 1, 4));
        } catch (const std::system_error &) {
        }
    }
    Part *queued = part.get();
    m_queue.push_back(std::move(part));
    if (m_workers) {
        m_workers->push(queued);
    } else {
        Deflater deflater;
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
        Part &part = *m_queue.front();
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
                m_part = std::make_unique<Part>();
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
