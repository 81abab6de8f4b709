#include "documents/documentfile.h"

#include "base/error.h"
#include "files/atomicfile.h"
#include "files/documentkind.h"
#include "files/filechecks.h"
#include "language/codepage.h"

#include <QFile>
#include <QFileInfo>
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
    // One pass: replacing CR LF in place moves the rest of the text for every break.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    const char *in = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        if (b == '\r') {
            out[n++] = u'\n';
            if (i + 1 < size && in[i + 1] == '\n')
                ++i;
        } else {
            out[n++] = b < 0x80 ? QChar(b) : codepage::toUnicode(b);
        }
    }
    text.truncate(n);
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
    // In one pass too: a replace that grows the text moves its tail again for each run of breaks.
    QByteArray crlf(bytes.size() + bytes.count('\n'), Qt::Uninitialized);
    char *out = crlf.data();
    for (const char c : std::as_const(bytes)) {
        if (c == '\n')
            *out++ = '\r';
        *out++ = c;
    }
    atomicfile::write(path, crlf);
}

QString firstDocument(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (documentkind::opensUnasked(path))
            return path;
    }
    return {};
}

} // namespace documentfile
