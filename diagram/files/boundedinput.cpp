#include "files/boundedinput.h"

#include <QIODevice>

BoundedInput::BoundedInput(QIODevice &device, qint64 maxBytes) : m_device(device), m_max(maxBytes)
{
    if (!device.isSequential() && device.size() > maxBytes)
        throw TooLarge{};
}

qint64 BoundedInput::read(char *to, qint64 n)
{
    qint64 got = 0;
    while (got < n) {
        const qint64 r = m_device.read(to + got, n - got);
        if (r < 0)
            throw Unreadable{};
        if (r == 0)
            break;
        got += r;
    }
    m_offset += got;
    if (m_offset > m_max)
        throw TooLarge{};
    return got;
}
