#include "codepage.h"

#include <array>

namespace {

// 0x80..0x9F; 0 marks the bytes that map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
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

// Encodes text[from, to) to dst, returns the bytes written. Runs of ASCII go eight units at a
// time, a loop the compiler turns into vector code.
qsizetype encodeLossyInto(QStringView text, qsizetype from, qsizetype to, char *dst, char replacement)
{
    const char16_t *src = text.utf16();
    qsizetype n = 0;
    qsizetype i = from;
    while (i < to) {
        if (to - i >= 8) {
            char16_t any = 0;
            for (int k = 0; k < 8; ++k)
                any |= src[i + k];
            if (any < 0x80) {
                for (int k = 0; k < 8; ++k)
                    dst[n + k] = char(src[i + k]);
                n += 8;
                i += 8;
                continue;
            }
        }
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            dst[n++] = char(c.unicode());
            ++i;
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < to && text[i + 1].isLowSurrogate())
            ++i; // one replacement per character, not per UTF-16 unit
        const int b = c.isSurrogate() ? -1 : fromUnicode(c.unicode());
        dst[n++] = b < 0 ? replacement : char(b);
        ++i;
    }
    return n;
}

} // namespace

QByteArray encodeLossy(QStringView text, char replacement)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    out.resize(encodeLossyInto(text, 0, text.size(), out.data(), replacement));
    return out;
}

QList<QByteArray> encodeLinesLossy(QStringView text, QChar separator, char replacement)
{
    QList<QByteArray> lines;
    lines.reserve(text.count(separator) + 1);
    qsizetype from = 0;
    for (;;) {
        qsizetype to = text.indexOf(separator, from);
        const bool last = to < 0;
        if (last)
            to = text.size();
        QByteArray line(to - from, Qt::Uninitialized);
        line.resize(encodeLossyInto(text, from, to, line.data(), replacement));
        lines.append(std::move(line));
        if (last)
            return lines;
        from = to + 1;
    }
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
