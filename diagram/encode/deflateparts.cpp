#include "encode/deflateparts.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

Deflater::Deflater(int level) { m_ok = deflateInit2(&m_z, level, Z_DEFLATED, -15, 8, Z_FILTERED) == Z_OK; }

Deflater::~Deflater()
{
    if (m_ok)
        deflateEnd(&m_z);
}

void DeflatePart::compress(Deflater &deflater)
{
    try {
        failed = !deflater.ok() || !deflateWith(deflater.z());
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    adler = adler32Of(1, input.get(), inputSize);
}

bool DeflatePart::deflateWith(z_stream &z)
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

DeflateWorkers::DeflateWorkers(int count, int level)
{
    try {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, level] { run(level); });
    } catch (...) {
        stop();
        throw;
    }
}

void DeflateWorkers::push(DeflatePart *part)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(part);
    }
    m_work.notify_one();
}

bool DeflateWorkers::isDone(const DeflatePart *part, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait)
        m_done.wait(lock, [part] { return part->done; });
    return part->done;
}

void DeflateWorkers::stop()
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

void DeflateWorkers::run(int level)
{
    Deflater deflater(level);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        DeflatePart *part = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        part->compress(deflater);
        lock.lock();
        part->done = true;
        m_done.notify_all();
    }
}
