#include "documents/documentfile.h"

#include "base/error.h"
#include "files/atomicfile.h"
#include "files/documentkind.h"
#include "files/filechecks.h"
#include "language/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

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
    // One pass: replacing CR LF in place moves the rest of the text for every break. Between
    // breaks the bytes widen in a loop the compiler vectorises; a line with a byte of 0x80 or
    // more is then gone over again for the code page's characters.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size;) {
        const void *cr = std::memchr(in + i, '\r', size_t(size - i));
        const qsizetype end = cr ? static_cast<const unsigned char *>(cr) - in : size;
        unsigned char any = 0;
        for (qsizetype k = i; k < end; ++k) {
            any |= in[k];
            out[n + k - i] = in[k];
        }
        if (any & 0x80)
            for (qsizetype k = i; k < end; ++k)
                if (in[k] >= 0x80)
                    out[n + k - i] = codepage::toUnicode(in[k]).unicode();
        n += end - i;
        i = end;
        if (cr) {
            out[n++] = u'\n';
            i += i + 1 < size && in[i + 1] == '\n' ? 2 : 1;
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
