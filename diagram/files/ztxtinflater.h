// The zlib stream of a zTXt chunk into base64, inflated only as far as the limit of the decoded
// bytes allows, so that a small chunk that inflates to a huge text costs no more than the limit.
#pragma once

#include "files/base64stream.h"

#include <zlib.h>

class ZtxtInflater
{
public:
    // Throws VelquorError("Out of system resources") when zlib cannot start.
    explicit ZtxtInflater(qsizetype maxDecoded);
    ~ZtxtInflater();
    ZtxtInflater(const ZtxtInflater &) = delete;
    ZtxtInflater &operator=(const ZtxtInflater &) = delete;

    // The chunk's data in any pieces; data after the end of the stream is damage.
    void feed(const char *data, qsizetype size);
    // The chunk has ended: the stream and its text must have too.
    void finish();
    Base64Stream::Fault fault() const { return m_fault; }
    QByteArray take() { return m_text.take(); }

private:
    z_stream m_z{};
    Base64Stream m_text;
    bool m_ended = false;
    Base64Stream::Fault m_fault = Base64Stream::None;
};
