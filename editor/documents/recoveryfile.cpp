#include "documents/recoveryfile.h"

#include "documents/documentfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace recoveryfile {

QString pathFor(const QString &documentPath, bool untitled)
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/recovery/");
    if (untitled)
        return folder + QStringLiteral("untitled.vqd");
    const QString absolute = QFileInfo(documentPath).absoluteFilePath();
    // The digest keeps two documents of one name in different folders apart.
    const QByteArray digest = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return folder + QFileInfo(absolute).fileName() + u'-' + QString::fromLatin1(digest) + QStringLiteral(".vqd");
}

QString displayName(const QString &documentPath, bool untitled)
{
    return untitled ? QStringLiteral("untitled") : documentPath;
}

QString question(const QString &name, const QDateTime &time)
{
    return QStringLiteral("Recover unsaved changes to %1 from %2?")
        .arg(name, QLocale::system().toString(time, QLocale::ShortFormat));
}

void write(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    documentfile::write(path, text);
}

void remove(const QString &path) { QFile::remove(path); }

} // namespace recoveryfile
