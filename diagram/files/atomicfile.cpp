#include "files/atomicfile.h"

#include "base/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString cannotCreate(const QString &path)
{
    return QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path));
}

// The words every writer uses, with the file and the system's cause, so that a full disk says so.
VelquorError writeError(const QString &path, const QString &cause)
{
    return VelquorError(QStringLiteral("Stream write error: %1: %2").arg(QDir::toNativeSeparators(path), cause));
}

QString causeOf(int error, const QFileDevice &file)
{
    return error ? QString::fromLocal8Bit(std::strerror(error)) : file.errorString();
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
    int failure = 0;
    while (!failure && left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        data += n;
        left -= n;
    }
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && ::rename(temporary.constData(), target.constData()) != 0)
        failure = errno;
    if (failure) {
        ::unlink(temporary.constData());
        throw writeError(path, QString::fromLocal8Bit(std::strerror(failure)));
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
    errno = 0;
    try {
        write(file);
    } catch (const VelquorError &e) {
        // Qt reports a short write without a cause; the system's is still in errno.
        const QString cause = causeOf(errno, file);
        file.cancelWriting();
        // The writers know only that the device refused; the file knows which and why.
        if (e.message() == u"Stream write error")
            throw writeError(path, cause);
        throw;
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    // commit() does not notice a failed flush of the write buffer (Qt 6.4) and would put a
    // truncated file in place: flush first.
    errno = 0;
    if (!file.flush() || !file.commit()) {
        const QString cause = causeOf(errno, file);
        file.cancelWriting();
        throw writeError(path, cause);
    }
}

} // namespace atomicfile
