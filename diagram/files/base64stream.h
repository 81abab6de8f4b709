// Strict base64 as Velquor writes it (padded, one run of the alphabet, blanks only around it),
// decoded as it arrives so that a fault or an excess stops it at once. The bytes are kept in
// pieces: growing one array would need twice the document while it moves.
#pragma once

#include <QByteArray>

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

    // Whether c may stand in a base64 text: the alphabet, the padding and the blanks.
    static bool isText(char c);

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
