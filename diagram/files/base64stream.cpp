#include "files/base64stream.h"

#include <algorithm>

void Base64Stream::feed(const char *p, qsizetype n)
{
    const uchar *u = reinterpret_cast<const uchar *>(p);
    qsizetype i = 0;
    while (i < n && m_fault == None) {
        if (m_count == 0 && !m_trailing && !m_padded) {
            // Whole quads of the alphabet, the bulk of any text.
            qsizetype end = i;
            while (end + 4 <= n && (Values[u[end]] | Values[u[end + 1]] | Values[u[end + 2]] | Values[u[end + 3]]) >= 0)
                end += 4;
            if (end > i) {
                if (m_size + (end - i) / 4 * 3 > m_max) {
                    m_fault = TooLarge;
                    return;
                }
                m_seen = true;
                char buf[3 * 4096];
                while (i < end) {
                    const qsizetype quads = std::min<qsizetype>((end - i) / 4, 4096);
                    char *out = buf;
                    for (qsizetype q = 0; q < quads; ++q, i += 4, out += 3) {
                        const quint32 v = quint32(Values[u[i]]) << 18 | quint32(Values[u[i + 1]]) << 12
                                          | quint32(Values[u[i + 2]]) << 6 | quint32(Values[u[i + 3]]);
                        out[0] = char(v >> 16), out[1] = char(v >> 8), out[2] = char(v);
                    }
                    put(buf, quads * 3);
                }
                continue;
            }
        }
        one(u[i++]);
    }
}

void Base64Stream::finish()
{
    if (m_fault == None && m_count != 0)
        m_fault = Damaged;
}

QByteArray Base64Stream::take()
{
    if (m_pieces.size() <= 1)
        return m_pieces.empty() ? QByteArray() : std::move(m_pieces.front());
    QByteArray out;
    out.reserve(m_size);
    for (QByteArray &piece : m_pieces) {
        out += piece;
        piece = QByteArray();
    }
    return out;
}

void Base64Stream::put(const char *bytes, qsizetype n)
{
    while (n > 0) {
        if (m_pieces.empty() || m_pieces.back().size() == kPiece) {
            m_pieces.emplace_back();
            m_pieces.back().reserve(std::min(kPiece, std::max(n, m_size))); // small texts stay small
        }
        QByteArray &last = m_pieces.back();
        const qsizetype part = std::min(n, kPiece - last.size());
        last.append(bytes, part);
        bytes += part;
        n -= part;
        m_size += part;
    }
}

void Base64Stream::one(uchar c)
{
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (m_seen)
            m_trailing = true;
        return;
    }
    if (m_trailing || m_padded) {
        m_fault = Damaged;
        return;
    }
    m_seen = true;
    if (c == '=') { // padding ends the text: "xx==" or "xxx="
        if (m_count < 2) {
            m_fault = Damaged;
            return;
        }
        ++m_pads;
    } else if (Values[c] < 0 || m_pads) {
        m_fault = Damaged;
        return;
    } else {
        m_quad = m_quad << 6 | quint32(Values[c]);
    }
    if (++m_count == 4)
        flush();
}

void Base64Stream::flush()
{
    const quint32 q = m_quad << (6 * m_pads);
    const qsizetype n = 3 - m_pads;
    if (m_size + n > m_max) {
        m_fault = TooLarge;
        return;
    }
    const char bytes[3] = {char(q >> 16), char(q >> 8), char(q)};
    put(bytes, n);
    m_count = 0;
    m_quad = 0;
    if (m_pads)
        m_padded = true;
}
