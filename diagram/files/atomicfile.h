// Files replaced whole or not at all: what is written goes to a temporary file beside the
// target, which takes the target's place only once complete. Pictures and documents both save
// this way, so a failed write never leaves a half-written or truncated file behind.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

namespace atomicfile {

// What write puts on the device becomes the file at path, flushed to disk. Throws VelquorError:
// "Cannot create file %s", or "Stream write error: %s: CAUSE" when writing fails (the cause as
// the system words it: "No space left on device"); whatever write throws
// leaves the old file as it was.
void write(const QString &path, const std::function<void(QIODevice &)> &write);
// The same for bytes. Without syncToDisk the file is still replaced whole or not at all, but the
// data is left to the system to write out, which spares a batch of pictures a disk flush each.
void write(const QString &path, const QByteArray &bytes, bool syncToDisk = true);

// All of bytes onto out, or VelquorError("Stream write error").
void writeAll(QIODevice &out, QByteArrayView bytes);

} // namespace atomicfile
