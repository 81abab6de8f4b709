// The byte buffer and number writing the vector writers share: they append millions of short
// pieces, and QByteArray and std::string append out of line.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// Writes into room it was asked for and is told where the writing stopped.
class OutBuffer
{
public:
    OutBuffer() = default;
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;
    ~OutBuffer() { std::free(m_data); }

    // At least n bytes to write at the end; done() then says how many were written.
    char *room(size_t n)
    {
        if (m_capacity - m_size < n)
            grow(n);
        return m_data + m_size;
    }
    void done(char *end) { m_size = size_t(end - m_data); }

    void append(char c) { *room(1) = c, ++m_size; }
    void append(const char *s, size_t n)
    {
        if (n)
            std::memcpy(room(n), s, n);
        m_size += n;
    }
    template <size_t N>
    void append(const char (&s)[N])
    {
        append(s, N - 1);
    }
    void append(const OutBuffer &b) { append(b.m_data, b.m_size); }
    bool isEmpty() const { return m_size == 0; }
    qsizetype size() const { return qsizetype(m_size); }
    const char *data() const { return m_data; }
    void clear() { m_size = 0; } // keeps the room

private:
    void grow(size_t n)
    {
        const size_t capacity = std::max({m_capacity * 2, m_size + n, size_t(256)});
        char *data = static_cast<char *>(std::realloc(m_data, capacity));
        if (!data)
            throw std::bad_alloc();
        m_data = data;
        m_capacity = capacity;
    }

    char *m_data = nullptr;
    size_t m_size = 0, m_capacity = 0;
};

namespace outnumbers {

inline char *putUInt(char *p, quint64 u)
{
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    int n = 1;
    if (u < 100000) // coordinates
        n += (u >= 10) + (u >= 100) + (u >= 1000) + (u >= 10000);
    else
        for (quint64 v = u; v >= 10; v /= 10)
            ++n;
    char *end = p + n;
    for (; u >= 100; u /= 100) {
        end -= 2;
        std::memcpy(end, pairs + 2 * (u % 100), 2);
    }
    if (u >= 10)
        std::memcpy(end - 2, pairs + 2 * u, 2);
    else
        end[-1] = char('0' + u);
    return p + n;
}

inline char *putInt(char *p, qint64 v)
{
    if (v < 0) {
        *p++ = '-';
        return putUInt(p, quint64(0) - quint64(v));
    }
    return putUInt(p, quint64(v));
}

inline void appendInt(OutBuffer &out, qint64 v) { out.done(putInt(out.room(21), v)); }

// v + 0.5, as appendNumber writes it.
inline char *putHalf(char *p, qint64 v)
{
    if (v < 0) {
        *p++ = '-';
        v = -v - 1;
    }
    p = putUInt(p, quint64(v));
    *p++ = '.';
    *p++ = '5';
    return p;
}

// Two decimals at most, no trailing zeros.
inline void appendNumber(OutBuffer &out, double v)
{
    const qint64 hundredths = std::llround(v * 100);
    char *p = out.room(24);
    if (hundredths % 100 == 0) {
        out.done(putInt(p, hundredths / 100));
        return;
    }
    if (hundredths < 0)
        *p++ = '-';
    const quint64 u = quint64(std::llabs(hundredths));
    p = putUInt(p, u / 100);
    *p++ = '.';
    *p++ = char('0' + u / 10 % 10);
    if (u % 10)
        *p++ = char('0' + u % 10);
    out.done(p);
}

} // namespace outnumbers
