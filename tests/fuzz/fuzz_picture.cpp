// Fuzzes the picture reader: any bytes as a PNG or SVG, then the same PNG with every chunk's CRC
// made right (so that mutations reach what lies behind the check), and a document made from the
// input carried through both formats. The only error is the program's own, and what is read back
// is what was written.
#include "base/error.h"
#include "encode/pngencoder.h"
#include "files/picturesource.h"
#include "language/symbols.h"

#include <QBuffer>
#include <QByteArray>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool read(const QByteArray &bytes, PictureSource *out = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        PictureSource source = picturesource::read(buffer, QStringLiteral("fuzz"));
        if (source.document.size() > picturesource::MaxDocumentBytes)
            std::abort();
        if (out)
            *out = std::move(source);
        return true;
    } catch (const VelquorError &e) {
        if (e.message().isEmpty() || e.message().contains(u'\n'))
            std::abort(); // one line, always
        return false;
    }
}

quint32 be32(const char *p)
{
    return quint32(uchar(p[0])) << 24 | quint32(uchar(p[1])) << 16 | quint32(uchar(p[2])) << 8 | uchar(p[3]);
}

// The chunks as they stand, each with the CRC its type and data give.
QByteArray withRightCrcs(QByteArray png)
{
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = be32(png.constData() + at);
        if (length > quint32(png.size() - at - 12))
            break;
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData() + at + 4), uInt(length + 4)));
        char *p = png.data() + at + 8 + length;
        p[0] = char(crc >> 24), p[1] = char(crc >> 16), p[2] = char(crc >> 8), p[3] = char(crc);
        at += 12 + qsizetype(length);
    }
    return png;
}

void roundTrip(const QByteArray &document)
{
    const PictureSource source = picturesource::make(document, SymbolTable::defaults());
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        PngStreamEncoder encoder(buffer, 1, 1, true);
        picturesource::addToPng(encoder, source);
        const QRgb white = 0xffffffff;
        encoder.writeRows(&white, 1, 1);
        encoder.finish();
    }
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata>" + picturesource::svgMetadata(source)
                           + "</metadata><rect/></svg>";
    for (const QByteArray &picture : {png, svg}) {
        PictureSource back;
        if (!read(picture, &back) || back.document != source.document || back.bindings != source.bindings
            || !back.warning.isEmpty())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    read(bytes);
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        read(withRightCrcs(bytes));
    if (size <= 256)
        roundTrip(bytes);
    return 0;
}
