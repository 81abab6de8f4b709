// The unsaved text of a document, kept under the user's data folder so that it survives a crash.
#pragma once

#include <QDateTime>
#include <QString>

namespace recoveryfile {

// Where the unsaved text of the document at documentPath is kept; "untitled" for a document
// without a file. Named after the document's file name and a digest of its absolute path.
QString pathFor(const QString &documentPath, bool untitled);

// The name the question shows: the document's path, or "untitled".
QString displayName(const QString &documentPath, bool untitled);

// The question asked at start: "Recover unsaved changes to NAME from TIME?"
QString question(const QString &name, const QDateTime &time);

// Writes text (as a save would) atomically, creating the folder. Throws VelquorError.
void write(const QString &path, const QString &text);

// Removes the file if there is one.
void remove(const QString &path);

} // namespace recoveryfile
