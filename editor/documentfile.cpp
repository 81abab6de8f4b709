#include "documentfile.h"

#include "codepage.h"
#include "error.h"
#include "filechecks.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace documentfile {

QString read(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    return decode(filechecks::readDocumentBytes(file, path), path);
}

QString decode(const QByteArray &bytes, const QString &path)
{
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        throw VelquorError(QStringLiteral("Cannot open file %1: it holds a zero byte at offset %2, "
                                          "which the editor cannot keep")
                               .arg(path)
                               .arg(zero));
    QString text = codepage::decode(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

void write(const QString &path, const QString &text)
{
    QByteArray bytes;
    qsizetype bad = -1;
    if (!codepage::encode(text, bytes, &bad)) {
        const int line = int(QStringView(text).first(bad).count(u'\n')) + 1;
        const char32_t code =
            QStringView(text).sliced(bad, std::min<qsizetype>(2, text.size() - bad)).toUcs4().value(0);
        throw VelquorError(QStringLiteral("Cannot save %1: the character \"%2\" (U+%3) on line %4 "
                                          "cannot be stored in a Velquor document")
                               .arg(path, QString::fromUcs4(&code, 1))
                               .arg(QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'))
                               .arg(line));
    }
    bytes.replace("\n", "\r\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw VelquorError(QStringLiteral("Cannot create file %1").arg(path));
    // commit() does not notice a failed flush of the write buffer (Qt 6.4) and would put the
    // truncated file in place; flushing first makes that failure ours.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        throw VelquorError(QStringLiteral("Stream write error"));
}

QString firstDocument(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(u".vqd", Qt::CaseInsensitive))
            return path;
    }
    return {};
}

} // namespace documentfile
