// Strict base64 as Velquor writes it (padded, one run of the alphabet, blanks only around it),
// decoded as it arrives so that a fault or an excess stops it at once. The bytes are kept in
// pieces: growing one array would need twice the document while it moves.
#pragma once

#include <QByteArray>

#include <array>
#include <vector>

class Base64Stream
{
public:
    enum Fault { None, Damaged, TooLarge };
    explicit Base64Stream(qsizetype maxDecoded) : m_max(maxDecoded) {}

    void feed(const char *p, qsizetype n);
    // The text has ended: a quad left open is damage.
    void finish();
    Fault fault() const { return m_fault; }
    QByteArray take();

    // Each byte's value in the alphabet, or -1.
    static constexpr std::array<signed char, 256> Values = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 26; ++i) {
            t['A' + i] = char(i);
            t['a' + i] = char(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            t['0' + i] = char(52 + i);
        t['+'] = 62;
        t['/'] = 63;
        return t;
    }();

    // Whether c may stand in a base64 text: the alphabet, the padding and the blanks. Asked of
    // every byte of an SVG, hence here.
    static bool isText(char c)
    {
        return Values[uchar(c)] >= 0 || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

private:
    static constexpr qsizetype kPiece = qsizetype(1) << 20;

    void put(const char *bytes, qsizetype n);
    void one(uchar c);
    void flush();

    qsizetype m_max;
    std::vector<QByteArray> m_pieces;
    qsizetype m_size = 0;
    quint32 m_quad = 0;
    int m_count = 0, m_pads = 0;
    bool m_seen = false, m_trailing = false, m_padded = false;
    Fault m_fault = None;
};
