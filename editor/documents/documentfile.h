// The document file format: Windows-1252 bytes, lines joined by CR LF, nothing added or removed.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace documentfile {

// The file's text with every line break (CR LF, lone CR, lone LF) as "\n". Throws VelquorError
// "Cannot open file %s" when it cannot be read, and refuses a file holding a zero byte, which
// the editor could not keep.
QString read(const QString &path);
// The same for bytes read from elsewhere (a picture's embedded document); path names them.
QString decode(const QByteArray &bytes, const QString &path);

// The same for bytes already read from path (which only names it in the message).
QString decode(const QByteArray &bytes, const QString &path);

// Writes text ("\n" between lines) with CR LF breaks through a temporary file, so the old file
// stays whole until the new one is complete. Throws VelquorError: a character the code page cannot
// hold (nothing written), "Cannot create file %s", "Stream write error: %s: CAUSE".
void write(const QString &path, const QString &text);

// The first local file among urls that opens without a dialog (documentkind::opensUnasked): a
// ".vqd", a WaveDrom file or a picture of ours; empty when there is none. This is what a drop on
// the window opens.
QString firstDocument(const QList<QUrl> &urls);

} // namespace documentfile
