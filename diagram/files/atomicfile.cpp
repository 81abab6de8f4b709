#include "files/atomicfile.h"

#include "base/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString cannotCreate(const QString &path)
{
    return QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path));
}

// A temporary file beside the target, renamed over it once complete.
void writeUnsynced(const QString &path, const QByteArray &bytes)
{
    static std::atomic<unsigned> counter{0};
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary =
        target + ".tmp-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++counter);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || QFileInfo(path).isDir()) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.constData());
        }
        throw VelquorError(cannotCreate(path));
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        data += n;
        left -= n;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        throw VelquorError(QStringLiteral("Stream write error"));
    }
}

} // namespace

namespace atomicfile {

void writeAll(QIODevice &out, QByteArrayView bytes)
{
    if (out.write(bytes.data(), bytes.size()) != bytes.size())
        throw VelquorError(QStringLiteral("Stream write error"));
}

void write(const QString &path, const QByteArray &bytes, bool syncToDisk)
{
    if (!syncToDisk) {
        writeUnsynced(path, bytes);
        return;
    }
    write(path, [&bytes](QIODevice &out) { writeAll(out, bytes); });
}

void write(const QString &path, const std::function<void(QIODevice &)> &write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw VelquorError(cannotCreate(path));
    try {
        write(file);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    // commit() does not notice a failed flush of the write buffer (Qt 6.4) and would put a
    // truncated file in place: flush first.
    if (!file.flush() || !file.commit()) {
        file.cancelWriting();
        throw VelquorError(QStringLiteral("Stream write error"));
    }
}

} // namespace atomicfile
