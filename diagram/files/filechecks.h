// Checks at the edges where documents come in and pictures go out, shared by both programs.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace filechecks {

// The most a document may hold. Far beyond any diagram a person draws, and small enough that
// reading it (and the few copies the renderer makes) fits in memory.
inline constexpr qint64 MaxDocumentBytes = qint64(256) * 1024 * 1024;

// Reads everything from device, which stands for path, as bytes actually read (so pipes and
// devices are bounded too). Throws VelquorError when more than MaxDocumentBytes arrive, or when
// reading fails ("Cannot open file %s").
QByteArray readDocumentBytes(QIODevice &device, const QString &path);

// The one line shown when a document is too large.
QString tooLargeMessage(const QString &path, qint64 limit = MaxDocumentBytes);

// Whether both paths name the same existing file, through any other path or a link.
bool sameFile(const QString &a, const QString &b);

// Throws VelquorError when path exists and is not a regular file (a device, a pipe, a folder's
// link), which replacing with a picture would destroy. A missing path is fine.
void checkOutputTarget(const QString &path);

// A write beyond the file-size limit then fails as a write error instead of killing the program.
void ignoreFileSizeSignal();

} // namespace filechecks
