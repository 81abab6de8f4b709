#include "language/codepage.h"

#include <algorithm>
#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// 0x80..0x9F; 0 marks the bytes that map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

namespace codepage {

QChar toUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F && kHigh[byte - 0x80] != 0)
        return QChar(kHigh[byte - 0x80]);
    return QChar(byte);
}

QString decode(QByteArrayView bytes)
{
    QString s(bytes.size(), Qt::Uninitialized);
    QChar *out = s.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = toUnicode(static_cast<unsigned char>(bytes[i]));
    return s;
}

int fromUnicode(char32_t ch)
{
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return int(ch);
    for (int i = 0; i < 32; ++i) {
        const char32_t mapped = kHigh[i] ? kHigh[i] : char32_t(0x80 + i);
        if (mapped == ch)
            return 0x80 + i;
    }
    return -1;
}

bool encode(QStringView text, QByteArray &out, qsizetype *badIndex)
{
    out.resize(text.size());
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const int b = c.isSurrogate() ? -1 : fromUnicode(c.unicode());
        if (b < 0) {
            if (badIndex)
                *badIndex = i;
            out.clear();
            return false;
        }
        out[n++] = char(b);
    }
    out.resize(n);
    return true;
}

namespace {

// Writes the encoding of text to dst (room for text.size() bytes) and returns its length. At
// each `separator` (none when above 0xFFFF) it calls atSeparator with the length so far and
// writes nothing. Runs of ASCII go sixteen units at a time: the editor encodes its whole
// document on every key.
template <class AtSeparator>
qsizetype encodeLossyInto(QStringView text, char *dst, char replacement, char32_t separator, AtSeparator atSeparator)
{
    const char16_t *src = text.utf16();
    const qsizetype size = text.size();
    qsizetype n = 0;
    qsizetype i = 0;
#ifdef __SSE2__
    // A separator among the ASCII ("\n") sends its block the slow way.
    const bool asciiSeparator = separator < 0x80;
    const __m128i separators = _mm_set1_epi16(short(asciiSeparator ? separator : 0));
#endif
    while (i < size) {
        const qsizetype blockEnd = std::min(size, i + 16);
#ifdef __SSE2__
        if (blockEnd - i == 16) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 8));
            const __m128i high = _mm_and_si128(_mm_or_si128(lo, hi), _mm_set1_epi16(short(0xFF80)));
            const bool split =
                asciiSeparator
                && _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(lo, separators), _mm_cmpeq_epi16(hi, separators)))
                       != 0;
            if (!split && _mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n), _mm_packus_epi16(lo, hi));
                n += 16;
                i += 16;
                continue;
            }
        }
#endif
        while (i < blockEnd) {
            const QChar c(src[i]);
            if (c.unicode() == separator) {
                atSeparator(n);
            } else if (c.unicode() < 0x80) {
                dst[n++] = char(c.unicode());
            } else {
                if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate())
                    ++i; // one replacement per character, not per UTF-16 unit
                const int b = c.isSurrogate() ? -1 : fromUnicode(c.unicode());
                dst[n++] = b < 0 ? replacement : char(b);
            }
            ++i;
        }
    }
    return n;
}

constexpr char32_t kNoSeparator = 0x110000;

} // namespace

QByteArray encodeLossy(QStringView text, char replacement)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    out.resize(encodeLossyInto(text, out.data(), replacement, kNoSeparator, [](qsizetype) {}));
    return out;
}

QList<QByteArray> encodeLinesLossy(QStringView text, QChar separator, char replacement)
{
    // All of it into one buffer first; each line is then a copy of its bytes.
    QByteArray all(text.size(), Qt::Uninitialized);
    char *bytes = all.data();
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = encodeLossyInto(text, bytes, replacement, separator.unicode(), [&](qsizetype end) {
        lines.append(QByteArray(bytes + start, end - start));
        start = end;
    });
    lines.append(QByteArray(bytes + start, n - start));
    return lines;
}

QByteArray encodeLinesLossy(QStringView text, QChar separator, std::vector<qsizetype> &ends, char replacement)
{
    QByteArray all(text.size(), Qt::Uninitialized);
    ends.clear();
    const qsizetype n = encodeLossyInto(text, all.data(), replacement, separator.unicode(),
                                        [&ends](qsizetype end) { ends.push_back(end); });
    ends.push_back(n);
    all.truncate(n);
    return all;
}

namespace {

bool pairAt(QStringView text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
}

} // namespace

qsizetype byteIndex(QStringView text, qsizetype utf16Index)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < utf16Index && i < text.size(); ++i, ++bytes)
        if (pairAt(text, i))
            ++i;
    return bytes;
}

qsizetype utf16Index(QStringView text, qsizetype byteIndex)
{
    qsizetype i = 0;
    for (qsizetype bytes = 0; bytes < byteIndex && i < text.size(); ++bytes)
        i += pairAt(text, i) ? 2 : 1;
    return i;
}

} // namespace codepage
