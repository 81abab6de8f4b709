#include "files/filechecks.h"

#include "base/error.h"
#include "files/boundedinput.h"

#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <csignal>
#include <sys/stat.h>

namespace filechecks {

QString tooLargeMessage(const QString &path, qint64 limit)
{
    return QStringLiteral("Cannot open file %1: it is larger than %2 MiB, the most Velquor reads")
        .arg(path)
        .arg(limit / (1024 * 1024));
}

QByteArray readDocumentBytes(QIODevice &device, const QString &path)
{
    QByteArray bytes;
    try {
        BoundedInput in(device, MaxDocumentBytes);
        constexpr qint64 chunk = 1 << 20;
        for (;;) {
            // One byte past the limit tells a file of exactly the limit from a larger one.
            const qint64 want = std::min(chunk, MaxDocumentBytes + 1 - bytes.size());
            const qsizetype old = bytes.size();
            if (bytes.capacity() < old + want)
                bytes.reserve(std::max<qsizetype>(2 * bytes.capacity(), old + want));
            bytes.resize(old + want);
            const qint64 got = in.read(bytes.data() + old, want);
            bytes.resize(old + got);
            if (got < want)
                break; // end of file; reads from pipes block until data or the end
        }
    } catch (const BoundedInput::TooLarge &) {
        throw VelquorError(tooLargeMessage(path));
    } catch (const BoundedInput::Unreadable &) {
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    }
    bytes.squeeze();
    return bytes;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void checkOutputTarget(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw VelquorError(QStringLiteral("Cannot create file %1: it is not a regular file").arg(path));
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace filechecks
