// A device read with a bound on the bytes that actually arrive, so that a pipe is bounded as a
// file is.
#pragma once

#include <QtGlobal>

class QIODevice;

class BoundedInput
{
public:
    // Thrown when more than the bound arrives, or a file is larger than it to begin with.
    struct TooLarge
    {};
    // Thrown when the device fails to read.
    struct Unreadable
    {};

    // What the readers take at a time.
    static constexpr qint64 Block = 64 * 1024;

    BoundedInput(QIODevice &device, qint64 maxBytes);
    qint64 offset() const { return m_offset; }

    // Up to n bytes; fewer only at the end of the input.
    qint64 read(char *to, qint64 n);

private:
    QIODevice &m_device;
    qint64 m_max;
    qint64 m_offset = 0;
};
