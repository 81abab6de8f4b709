#include "files/picturesource.h"

#include "base/error.h"
#include "encode/pngencoder.h"
#include "files/boundedinput.h"
#include "files/picturerefusal.h"
#include "files/pngchunks.h"
#include "files/svgsource.h"
#include "language/symbols.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Padded base64 of bytes, in pieces: whole groups of three bytes make the same text apart as
// together, so only the last piece pads.
void putBase64(QByteArrayView bytes, const std::function<void(QByteArrayView)> &put)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr qsizetype kGroups = 16 * 1024; // 64 KiB of text a piece
    std::vector<char> buffer(size_t(4 * kGroups));
    char *const text = buffer.data();
    const uchar *p = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype left = bytes.size();
    while (left > 0) {
        const qsizetype groups = std::min(left / 3, kGroups);
        char *out = text;
        for (qsizetype g = 0; g < groups; ++g, p += 3, out += 4) {
            const quint32 v = quint32(p[0]) << 16 | quint32(p[1]) << 8 | p[2];
            out[0] = alphabet[v >> 18];
            out[1] = alphabet[(v >> 12) & 63];
            out[2] = alphabet[(v >> 6) & 63];
            out[3] = alphabet[v & 63];
        }
        left -= 3 * groups;
        if (groups < kGroups && left > 0) { // one or two bytes at the end
            const quint32 v = quint32(p[0]) << 16 | (left == 2 ? quint32(p[1]) << 8 : 0);
            out[0] = alphabet[v >> 18];
            out[1] = alphabet[(v >> 12) & 63];
            out[2] = left == 2 ? alphabet[(v >> 6) & 63] : '=';
            out[3] = '=';
            out += 4;
            left = 0;
        }
        put(QByteArrayView(text, out - text));
    }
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

PictureSource make(const QByteArray &document, const SymbolTable &symbols)
{
    return {document, bindingsText(symbols), {}};
}

void addToPng(PngStreamEncoder &png, const PictureSource &source)
{
    png.addText(DocumentKeyword, source.document.toBase64());
    png.addText(BindingsKeyword, source.bindings.toBase64());
}

void writeSvgMetadata(const PictureSource &source, const std::function<void(QByteArrayView)> &put)
{
    // Base64 holds no character that XML would need escaped.
    put("<velquor:source xmlns:velquor=\"");
    put(XmlNamespace);
    put("\"><velquor:document encoding=\"base64\">");
    putBase64(source.document, put);
    put("</velquor:document><velquor:bindings encoding=\"base64\">");
    putBase64(source.bindings, put);
    put("</velquor:bindings></velquor:source>");
}

QByteArray svgMetadata(const PictureSource &source)
{
    QByteArray text;
    writeSvgMetadata(source, [&text](QByteArrayView piece) { text.append(piece); });
    return text;
}

PictureSource read(QIODevice &device, const QString &name)
{
    try {
        BoundedInput in(device, MaxPictureBytes);
        char start[8];
        const qint64 got = in.read(start, 8);
        PictureSource source;
        if (got == 8 && QByteArrayView(start, 8) == QByteArrayView(kPngSignature, 8)) {
            source = pngchunks::readSource(in);
        } else {
            source = svgsource::readSource(in, QByteArray(start, got)); // the bytes read so far lead the XML
        }
        if (!source.warning.isEmpty())
            source.warning = QStringLiteral("In %1, %2; they are left out").arg(name, source.warning);
        return source;
    } catch (const PictureRefusal &refusal) {
        switch (refusal.kind) {
        case PictureRefusal::NotOurs:
            throw VelquorError(
                QStringLiteral("%1 is not a picture written by Velquor: it holds no document").arg(name));
        case PictureRefusal::Damaged:
            throw VelquorError(QStringLiteral("The document in %1 is damaged: %2").arg(name, refusal.detail));
        case PictureRefusal::PictureDamaged:
            throw VelquorError(QStringLiteral("The picture %1 is damaged: %2").arg(name, refusal.detail));
        case PictureRefusal::TooLarge:
            throw VelquorError(QStringLiteral("The document in %1 is larger than %2 MiB, the most Velquor reads")
                                   .arg(name)
                                   .arg(MaxDocumentBytes / (1024 * 1024)));
        case PictureRefusal::LeadTooLong:
            throw VelquorError(QStringLiteral("Cannot open file %1: its document does not begin in its first %2 MiB, "
                                              "the most Velquor reads before it")
                                   .arg(name)
                                   .arg(svgsource::MaxLead / (1024 * 1024)));
        }
        Q_UNREACHABLE();
    } catch (const BoundedInput::TooLarge &) {
        throw VelquorError(filechecks::tooLargeMessage(name, MaxPictureBytes));
    } catch (const BoundedInput::Unreadable &) {
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(name));
    }
}

PictureSource read(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    return read(file, path);
}

} // namespace picturesource
