#include "files/picturesource.h"

#include "base/error.h"
#include "encode/pngencoder.h"
#include "language/symbols.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <zlib.h>

#include <cstring>

namespace {

constexpr char kDocumentKeyword[] = "Velquor document";
constexpr char kBindingsKeyword[] = "Velquor bindings";
constexpr char kNamespace[] = "urn:x-velquor:source";
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// Base64 of the largest document, and a little room.
constexpr qsizetype kMaxEncoded = picturesource::MaxDocumentBytes / 3 * 4 + 8;
constexpr qsizetype kMaxBindingsEncoded = 64 * 1024;

struct Refusal
{
    enum Kind { NotOurs, Damaged, TooLarge } kind;
};

QByteArray fromBase64(const QByteArray &text, qsizetype limit)
{
    if (text.size() > limit)
        throw Refusal{Refusal::TooLarge};
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Refusal{Refusal::Damaged};
    return *decoded;
}

QByteArray readExactly(QIODevice &in, qint64 n)
{
    QByteArray bytes = in.read(n);
    if (bytes.size() != n)
        throw Refusal{Refusal::Damaged};
    return bytes;
}

quint32 bigEndian32(const char *p)
{
    return quint32(uchar(p[0])) << 24 | quint32(uchar(p[1])) << 16 | quint32(uchar(p[2])) << 8 | uchar(p[3]);
}

// zlib data of at most limit bytes once inflated.
QByteArray inflateBounded(const char *data, qsizetype size, qsizetype limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw VelquorError(QStringLiteral("Out of system resources"));
    QByteArray out;
    char buf[16384];
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            throw Refusal{Refusal::Damaged};
        }
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
        if (out.size() > limit) {
            inflateEnd(&z);
            throw Refusal{Refusal::TooLarge};
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) { // ended early
            inflateEnd(&z);
            throw Refusal{Refusal::Damaged};
        }
    }
    inflateEnd(&z);
    return out;
}

// Walks the chunks, reading only the text ones; the pixels are skipped, never decoded.
PictureSource readPng(QIODevice &in)
{
    PictureSource source;
    bool haveDocument = false;
    for (;;) {
        const QByteArray head = in.read(8);
        if (head.isEmpty())
            break; // no IEND: tolerated, as long as the text was whole
        if (head.size() != 8)
            throw Refusal{Refusal::Damaged};
        const quint32 length = bigEndian32(head.constData());
        if (length > 0x7fffffffu)
            throw Refusal{Refusal::Damaged};
        const QByteArray type = head.sliced(4);
        if (type == "IEND")
            break;
        if (type != "zTXt") {
            if (in.skip(qint64(length) + 4) != qint64(length) + 4)
                throw Refusal{Refusal::Damaged};
            continue;
        }
        if (qsizetype(length) > kMaxEncoded + 100)
            throw Refusal{Refusal::TooLarge};
        const QByteArray data = readExactly(in, length);
        const QByteArray crc = readExactly(in, 4);
        uLong sum = crc32(0, reinterpret_cast<const Bytef *>(type.constData()), 4);
        sum = crc32(sum, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
        if (quint32(sum) != bigEndian32(crc.constData()))
            throw Refusal{Refusal::Damaged};
        const qsizetype nul = data.indexOf('\0');
        if (nul < 0 || nul + 1 >= data.size() || data[nul + 1] != 0)
            continue; // not a zTXt of ours, or one that does not say how it is compressed
        const QByteArray keyword = data.first(nul);
        const bool isDocument = keyword == kDocumentKeyword, isBindings = keyword == kBindingsKeyword;
        if (!isDocument && !isBindings)
            continue;
        const qsizetype limit = isDocument ? kMaxEncoded : kMaxBindingsEncoded;
        const QByteArray text = inflateBounded(data.constData() + nul + 2, data.size() - nul - 2, limit);
        if (isDocument) {
            source.document = fromBase64(text, limit);
            haveDocument = true;
        } else {
            source.bindings = fromBase64(text, limit);
        }
    }
    if (!haveDocument)
        throw Refusal{Refusal::NotOurs};
    return source;
}

// The text of the current element, refused past limit characters.
QByteArray elementText(QXmlStreamReader &xml, qsizetype limit)
{
    QByteArray text;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Characters) {
            if (text.size() + xml.text().size() > limit)
                throw Refusal{Refusal::TooLarge};
            text += xml.text().toLatin1();
        } else if (token == QXmlStreamReader::EndElement) {
            return text;
        } else if (token == QXmlStreamReader::StartElement) {
            throw Refusal{Refusal::Damaged};
        }
    }
    throw Refusal{Refusal::Damaged};
}

PictureSource readSvg(QIODevice &in)
{
    QXmlStreamReader xml(&in);
    PictureSource source;
    bool haveDocument = false;
    int metadataDepth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"metadata") {
                ++metadataDepth;
            } else if (metadataDepth && xml.namespaceUri() == QLatin1StringView(kNamespace)) {
                if (xml.name() == u"document") {
                    source.document = fromBase64(elementText(xml, kMaxEncoded).trimmed(), kMaxEncoded);
                    haveDocument = true;
                } else if (xml.name() == u"bindings") {
                    source.bindings = fromBase64(elementText(xml, kMaxBindingsEncoded).trimmed(), kMaxBindingsEncoded);
                }
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"metadata") {
            if (--metadataDepth == 0 && haveDocument)
                return source; // the drawing after it is not read
        }
    }
    if (!haveDocument)
        throw Refusal{Refusal::NotOurs};
    return source;
}

} // namespace

namespace picturesource {

QByteArray bindingsText(const SymbolTable &symbols)
{
    QByteArray text;
    for (int i = 0; i < RoleCount; ++i) {
        const Role role = Role(i);
        text += roleKey(role);
        text += '=';
        text += symbols.entryText(role);
        text += "\r\n";
    }
    return text;
}

PictureSource make(const QByteArray &document, const SymbolTable &symbols) { return {document, bindingsText(symbols)}; }

void addToPng(PngStreamEncoder &png, const PictureSource &source)
{
    png.addText(kDocumentKeyword, source.document.toBase64());
    png.addText(kBindingsKeyword, source.bindings.toBase64());
}

QByteArray svgMetadata(const PictureSource &source)
{
    // Base64 holds no character that XML would need escaped.
    return QByteArray("<velquor:source xmlns:velquor=\"") + kNamespace
           + "\">"
             "<velquor:document encoding=\"base64\">"
           + source.document.toBase64()
           + "</velquor:document>"
             "<velquor:bindings encoding=\"base64\">"
           + source.bindings.toBase64()
           + "</velquor:bindings>"
             "</velquor:source>";
}

PictureSource read(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    try {
        const QByteArray start = file.peek(8);
        if (start == QByteArrayView(kPngSignature, 8)) {
            file.skip(8);
            return readPng(file);
        }
        return readSvg(file);
    } catch (const Refusal &refusal) {
        switch (refusal.kind) {
        case Refusal::NotOurs:
            throw VelquorError(
                QStringLiteral("%1 is not a picture written by Velquor: it holds no document").arg(path));
        case Refusal::Damaged:
            throw VelquorError(QStringLiteral("The document in %1 is damaged").arg(path));
        case Refusal::TooLarge:
            break;
        }
        throw VelquorError(QStringLiteral("The document in %1 is too large").arg(path));
    }
}

} // namespace picturesource
