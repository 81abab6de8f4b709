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

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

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

QByteArray svgMetadata(const PictureSource &source)
{
    // Base64 holds no character that XML would need escaped.
    return QByteArray("<velquor:source xmlns:velquor=\"") + XmlNamespace
           + "\">"
             "<velquor:document encoding=\"base64\">"
           + source.document.toBase64()
           + "</velquor:document>"
             "<velquor:bindings encoding=\"base64\">"
           + source.bindings.toBase64()
           + "</velquor:bindings>"
             "</velquor:source>";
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
