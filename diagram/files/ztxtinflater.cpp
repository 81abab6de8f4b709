#include "files/ztxtinflater.h"

#include "base/error.h"

ZtxtInflater::ZtxtInflater(qsizetype maxDecoded) : m_text(maxDecoded)
{
    if (inflateInit(&m_z) != Z_OK)
        throw VelquorError(QStringLiteral("Out of system resources"));
}

ZtxtInflater::~ZtxtInflater() { inflateEnd(&m_z); }

void ZtxtInflater::feed(const char *data, qsizetype size)
{
    if (m_fault != Base64Stream::None || size == 0)
        return;
    if (m_ended) { // data after the stream's end
        m_fault = Base64Stream::Damaged;
        return;
    }
    char buf[16384];
    m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_z.avail_in = uInt(size);
    while (m_z.avail_in != 0 && !m_ended) {
        m_z.next_out = reinterpret_cast<Bytef *>(buf);
        m_z.avail_out = sizeof buf;
        const int rc = inflate(&m_z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            m_fault = Base64Stream::Damaged;
            return;
        }
        m_ended = rc == Z_STREAM_END;
        m_text.feed(buf, qsizetype(sizeof buf - m_z.avail_out));
        if ((m_fault = m_text.fault()) != Base64Stream::None)
            return;
        if (m_ended && m_z.avail_in != 0)
            m_fault = Base64Stream::Damaged;
    }
}

void ZtxtInflater::finish()
{
    if (m_fault != Base64Stream::None)
        return;
    m_text.finish();
    m_fault = m_ended ? m_text.fault() : Base64Stream::Damaged;
}
