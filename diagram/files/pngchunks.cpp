#include "files/pngchunks.h"

#include "files/picturerefusal.h"
#include "files/pictureformat.h"
#include "files/ztxtinflater.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace {

quint32 bigEndian32(const char *p)
{
    return quint32(uchar(p[0])) << 24 | quint32(uchar(p[1])) << 16 | quint32(uchar(p[2])) << 8 | uchar(p[3]);
}

QString chunkName(const char *type)
{
    for (int i = 0; i < 4; ++i)
        if (!std::isalpha(uchar(type[i])))
            return QStringLiteral("chunk");
    return QStringLiteral("chunk %1").arg(QLatin1StringView(type, 4));
}

} // namespace

namespace pngchunks {

PictureSource readSource(BoundedInput &in)
{
    PictureSource source;
    bool haveDocument = false;
    std::vector<char> block(BoundedInput::Block);
    for (;;) {
        const qint64 at = in.offset();
        char head[8];
        const qint64 got = in.read(head, 8);
        if (got == 0)
            throw PictureRefusal{PictureRefusal::PictureDamaged,
                                 QStringLiteral("it ends at byte %1 without an IEND chunk").arg(at)};
        if (got != 8)
            throw PictureRefusal{PictureRefusal::PictureDamaged,
                                 QStringLiteral("it ends inside a chunk at byte %1").arg(at)};
        const char *type = head + 4;
        const QString name = chunkName(type) + QStringLiteral(" at byte %1").arg(at);
        const quint32 length = bigEndian32(head);
        if (length > 0x7fffffffu)
            throw PictureRefusal{PictureRefusal::PictureDamaged,
                                 QStringLiteral("the %1 claims %2 bytes").arg(name).arg(length)};

        // Which of ours, if any: the keyword and the compression method lead a zTXt.
        enum { Foreign, Document, Bindings } kind = Foreign;
        qint64 done = 0;
        uLong sum = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
        std::optional<ZtxtInflater> text;
        if (std::memcmp(type, "zTXt", 4) == 0) {
            // Our keywords are 16 characters: with the NUL and the method, 18 bytes.
            const qint64 lead = std::min<qint64>(length, 18);
            if (in.read(block.data(), lead) != lead)
                throw PictureRefusal{PictureRefusal::PictureDamaged, QStringLiteral("it ends inside the %1").arg(name)};
            done = lead;
            sum = crc32(sum, reinterpret_cast<const Bytef *>(block.data()), uInt(lead));
            const QByteArrayView keyword(block.data(), std::min<qint64>(lead, 17));
            if (keyword == QByteArrayView(picturesource::DocumentKeyword, sizeof picturesource::DocumentKeyword))
                kind = Document;
            else if (keyword == QByteArrayView(picturesource::BindingsKeyword, sizeof picturesource::BindingsKeyword))
                kind = Bindings;
            if (kind == Document && haveDocument)
                throw PictureRefusal{PictureRefusal::Damaged, QStringLiteral("the picture holds two (%1)").arg(name)};
            const bool zlib = lead == 18 && block[17] == 0;
            if (kind == Document && !zlib)
                throw PictureRefusal{PictureRefusal::Damaged,
                                     QStringLiteral("the %1 is not compressed with zlib").arg(name)};
            if (kind != Foreign && zlib)
                text.emplace(kind == Document ? picturesource::MaxDocumentBytes : picturesource::MaxBindingsBytes);
        }
        while (done < length) {
            const qint64 n = std::min<qint64>(BoundedInput::Block, length - done);
            if (in.read(block.data(), n) != n)
                throw PictureRefusal{PictureRefusal::PictureDamaged, QStringLiteral("it ends inside the %1").arg(name)};
            sum = crc32(sum, reinterpret_cast<const Bytef *>(block.data()), uInt(n));
            done += n;
            if (text) {
                text->feed(block.data(), n);
                if (kind == Document && text->fault() != Base64Stream::None)
                    refuseDocument(text->fault(), QStringLiteral("its text in the %1 is not valid").arg(name));
            }
        }
        char crc[4];
        if (in.read(crc, 4) != 4)
            throw PictureRefusal{PictureRefusal::PictureDamaged, QStringLiteral("it ends inside the %1").arg(name)};
        const bool crcOk = quint32(sum) == bigEndian32(crc);
        if (kind == Document) {
            if (!crcOk)
                throw PictureRefusal{PictureRefusal::Damaged, QStringLiteral("the %1 has a wrong CRC").arg(name)};
            text->finish();
            if (text->fault() != Base64Stream::None)
                refuseDocument(text->fault(), QStringLiteral("its text in the %1 is not valid").arg(name));
            source.document = text->take();
            haveDocument = true;
        } else if (kind == Bindings) {
            if (text)
                text->finish();
            if (!crcOk || !text || text->fault() != Base64Stream::None) {
                source.warning = QStringLiteral("the bindings (%1) are damaged").arg(name);
                source.bindings.clear();
            } else {
                source.bindings = text->take();
            }
        } else if (!crcOk) {
            throw PictureRefusal{PictureRefusal::PictureDamaged, QStringLiteral("the %1 has a wrong CRC").arg(name)};
        }
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
    }
    if (!haveDocument)
        throw PictureRefusal{PictureRefusal::NotOurs, {}};
    return source;
}

} // namespace pngchunks
