// The PNG encoder on its own: pixel rows in, a file that every reader takes, however the rows come.
#include "base/error.h"
#include "encode/pngencoder.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <zlib.h>

namespace {

struct Chunk
{
    QByteArray type;
    QByteArray data;
    bool crcOk;
};

quint32 be32(const QByteArray &b, qsizetype at)
{
    return quint32(uchar(b[at])) << 24 | quint32(uchar(b[at + 1])) << 16 | quint32(uchar(b[at + 2])) << 8
           | uchar(b[at + 3]);
}

// The chunks in file order; an empty list when the file does not parse as chunks to its end.
QList<Chunk> chunks(const QByteArray &png)
{
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    QList<Chunk> out;
    qsizetype at = 8;
    while (at < png.size()) {
        if (png.size() - at < 12)
            return {};
        const qsizetype length = be32(png, at);
        if (png.size() - at - 12 < length)
            return {};
        const QByteArray typeAndData = png.mid(at + 4, 4 + length);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typeAndData.constData()), uInt(typeAndData.size()));
        out.append({typeAndData.left(4), typeAndData.mid(4), crc == be32(png, at + 8 + length)});
        at += 12 + length;
    }
    return out;
}

QByteArray inflateAll(const QByteArray &zlibStream, qsizetype expected)
{
    QByteArray out(expected + 1, '\0'); // one byte more shows a stream that is too long
    uLongf length = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                   reinterpret_cast<const Bytef *>(zlibStream.constData()), uLong(zlibStream.size()))
        != Z_OK)
        return {};
    out.truncate(qsizetype(length));
    return out;
}

// Rows that repeat, as diagrams do, and rows that do not; grey unless colour.
QImage picture(int w, int h, bool colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int v = y % 40 < 20 ? (x / 10 + y / 40) % 2 * 255 : (x * 7 + y * 13 + x * y % 5) & 0xff;
            row[x] = colour && (x + y) % 5 == 0 ? qRgb(v, 255 - v, 3) : qRgb(v, v, v);
        }
    }
    return image;
}

// Feeds image in bands of `band` rows.
QByteArray encode(const QImage &image, bool grey, int band, const QList<QPair<QByteArray, QByteArray>> &texts = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    PngStreamEncoder png(buffer, image.width(), image.height(), grey);
    for (const auto &[keyword, text] : texts)
        png.addText(keyword, text);
    for (int y = 0; y < image.height(); y += band)
        png.writeRows(reinterpret_cast<const QRgb *>(image.constScanLine(y)), image.bytesPerLine() / 4,
                      std::min(band, image.height() - y));
    png.finish();
    return bytes;
}

// Tall enough for several compressed parts, which are deflated on other threads.
int partsTall(int w, int parts) { return int(parts * PngStreamEncoder::PartBytes / (w + 1)) + 37; }

} // namespace

class TestPngEncoder : public QObject
{
    Q_OBJECT

private slots:
    // Signature, IHDR first, the texts before the pixels, IDATs in one run, IEND last; every CRC
    // right; the pixel stream inflates to exactly the filtered rows; a reader gets every pixel.
    void fileIsWellFormed_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("colour");
        QTest::addColumn<int>("texts");
        QTest::newRow("one pixel") << 1 << 1 << false << 0;
        QTest::newRow("colour, odd size") << 3 << 5 << true << 0;
        QTest::newRow("with texts") << 17 << 9 << false << 2;
        QTest::newRow("wide row") << 5000 << 3 << false << 0;
        QTest::newRow("grey in parts") << 640 << partsTall(640, 3) << false << 1;
        QTest::newRow("colour in parts") << 300 << partsTall(900, 2) << true << 0;
    }
    void fileIsWellFormed()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, colour);
        QFETCH(int, texts);
        const QImage image = picture(width, height, colour);
        QList<QPair<QByteArray, QByteArray>> given;
        for (int i = 0; i < texts; ++i)
            given.append({"Key " + QByteArray::number(i), QByteArray(1000 * (i + 1), char('a' + i)) + "\xe9\x01"});
        const QByteArray png = encode(image, !colour, 16, given);

        const QList<Chunk> list = chunks(png);
        QVERIFY(list.size() >= 3);
        QCOMPARE(list.front().type, QByteArray("IHDR"));
        QCOMPARE(list.back().type, QByteArray("IEND"));
        QVERIFY(list.back().data.isEmpty());
        const QByteArray &ihdr = list.front().data;
        QCOMPARE(ihdr.size(), 13);
        QCOMPARE(be32(ihdr, 0), quint32(width));
        QCOMPARE(be32(ihdr, 4), quint32(height));
        QCOMPARE(int(ihdr[8]), 8); // bit depth
        QCOMPARE(int(ihdr[9]), colour ? 2 : 0);

        QByteArray idat;
        QList<QByteArray> order;
        for (const Chunk &c : list) {
            QVERIFY2(c.crcOk, c.type.constData());
            if (order.isEmpty() || order.back() != c.type)
                order.append(c.type);
            if (c.type == "IDAT")
                idat += c.data;
        }
        QList<QByteArray> expected{"IHDR"};
        if (texts)
            expected.append("zTXt");
        expected += {"IDAT", "IEND"};
        QCOMPARE(order, expected);

        int text = 0;
        for (const Chunk &c : list) {
            if (c.type != "zTXt")
                continue;
            const qsizetype zero = c.data.indexOf('\0');
            QCOMPARE(c.data.left(zero), given[text].first);
            QCOMPARE(int(c.data[zero + 1]), 0); // deflate
            QCOMPARE(inflateAll(c.data.mid(zero + 2), given[text].second.size()), given[text].second);
            ++text;
        }
        QCOMPARE(text, texts);

        const qsizetype filtered = qsizetype(height) * (1 + qsizetype(width) * (colour ? 3 : 1));
        QCOMPARE(inflateAll(idat, filtered).size(), filtered);
        QVERIFY(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32) == image);
    }

    // Parts are cut by the bytes they hold, not by the rows a call brings, so the file is the same
    // whether the caller draws in bands, row by row or all at once.
    void sameBytesHoweverRowsArrive_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::newRow("grey") << false;
        QTest::newRow("colour") << true;
    }
    void sameBytesHoweverRowsArrive()
    {
        QFETCH(bool, colour);
        const QImage image = picture(640, partsTall(640, 3), colour);
        const QByteArray whole = encode(image, !colour, image.height());
        QCOMPARE(encode(image, !colour, 1), whole);
        QCOMPARE(encode(image, !colour, 13), whole);
        QCOMPARE(encode(image, !colour, 1000), whole);
    }

    // A side PNG cannot hold is refused before anything is written.
    void refusesSizesPngCannotHold_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("no columns") << 0 << 1;
        QTest::newRow("no rows") << 1 << 0;
        QTest::newRow("negative") << -1 << 1;
        QTest::newRow("too wide") << PngStreamEncoder::MaxSide + 1 << 1;
        QTest::newRow("too tall") << 1 << PngStreamEncoder::MaxSide + 1;
    }
    void refusesSizesPngCannotHold()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        try {
            PngStreamEncoder png(buffer, width, height, true);
            QFAIL("accepted");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Out of system resources"));
        }
        QVERIFY(bytes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPngEncoder)
#include "tst_pngencoder.moc"
