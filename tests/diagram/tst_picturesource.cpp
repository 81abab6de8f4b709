// Hostile pictures: the document a PNG or SVG carries is read within its bounds or refused with the
// one message that names the fault; the bindings and the chunks of other programs never decide.
// Big pictures are streamed from a generator or made sparse, so nothing big is held by the test.
#include "base/error.h"
#include "diagramtest.h"
#include "files/imagefile.h"
#include "files/picturesource.h"
#include "language/symbols.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

#include <cstring>
#include <functional>

namespace {

constexpr qint64 kLimit = picturesource::MaxDocumentBytes;

QByteArray be32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    return be32(quint32(data.size())) + body
           + be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

QByteArray zlibOf(const QByteArray &text) { return qCompress(text).sliced(4); } // without Qt's length

// zlib of count copies of c and then tail, made of one compressed mebibyte repeated: each piece
// ends on a full flush, so it needs nothing before it.
QByteArray zlibOfRun(char c, qint64 count, const QByteArray &tail = {})
{
    constexpr qint64 piece = 1 << 20;
    const auto raw = [](const QByteArray &in, int flush) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        QByteArray out(int(deflateBound(&z, uLong(in.size())) + 16), '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(qsizetype(out.size() - z.avail_out));
        deflateEnd(&z);
        return out;
    };
    const QByteArray block(piece, c);
    const QByteArray packed = raw(block, Z_FULL_FLUSH);
    const uLong blockAdler = adler32(1, reinterpret_cast<const Bytef *>(block.constData()), uInt(piece));
    QByteArray out("\x78\x01", 2);
    uLong adler = 1;
    qint64 left = count;
    for (; left >= piece; left -= piece) {
        out += packed;
        adler = adler32_combine(adler, blockAdler, piece);
    }
    const QByteArray last = QByteArray(left, c) + tail;
    out += raw(last, Z_FINISH);
    adler = adler32_combine(adler, adler32(1, reinterpret_cast<const Bytef *>(last.constData()), uInt(last.size())),
                            last.size());
    return out + be32(quint32(adler));
}

QByteArray zTXt(const QByteArray &keyword, const QByteArray &zlib)
{
    return chunk("zTXt", keyword + QByteArray(2, '\0') + zlib);
}

const QByteArray kDocument = "CLK=~_~_\r\nBUS=[a][b]";
const QByteArray kBindings = picturesource::bindingsText(SymbolTable::defaults());

// A PNG as Velquor writes it, with the chunks given in place of its text chunks.
QByteArray png(const QByteArray &texts)
{
    const QByteArray ihdr = be32(1) + be32(1) + QByteArray("\x08\x00\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + texts
           + chunk("IDAT", zlibOf(QByteArray("\x00\xff", 2))) + chunk("IEND", {});
}
QByteArray docChunk(const QByteArray &document = kDocument)
{
    return zTXt("Velquor document", zlibOf(document.toBase64()));
}
QByteArray bindingsChunk(const QByteArray &base64 = kBindings.toBase64())
{
    return zTXt("Velquor bindings", zlibOf(base64));
}
QByteArray ourPng() { return png(docChunk() + bindingsChunk()); }

QByteArray svg(const QByteArray &before, const QByteArray &document, const QByteArray &bindings = kBindings.toBase64())
{
    return "<?xml version=\"1.0\"?>\n" + before
           + "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata><velquor:source "
             "xmlns:velquor=\"urn:x-velquor:source\">"
             "<velquor:document encoding=\"base64\">"
           + document + "</velquor:document><velquor:bindings encoding=\"base64\">" + bindings
           + "</velquor:bindings></velquor:source></metadata><rect width=\"1\" height=\"1\"/></svg>\n";
}

// The bytes with the one at offset from the start of the first match of what changed.
QByteArray flipped(QByteArray bytes, const QByteArray &what, int offset)
{
    const qsizetype at = bytes.indexOf(what);
    Q_ASSERT(at >= 0);
    bytes[at + offset] = char(bytes[at + offset] ^ 0x20);
    return bytes;
}

// A pipe's worth of bytes: head, then filler up to total bytes (or without end), then tail.
class Stream : public QIODevice
{
public:
    Stream(QByteArray head, char filler, qint64 total, QByteArray tail = {})
        : m_head(std::move(head)), m_tail(std::move(tail)), m_filler(filler), m_total(total)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 delivered() const { return m_at; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        qint64 n = 0;
        while (n < max && (m_total < 0 || m_at < m_total)) {
            const qint64 fromTail = m_total < 0 ? -1 : m_at - (m_total - m_tail.size());
            if (m_at < m_head.size()) {
                data[n++] = m_head[m_at++];
            } else if (fromTail >= 0) {
                data[n++] = m_tail[fromTail];
                ++m_at;
            } else {
                qint64 run = max - n;
                if (m_total >= 0)
                    run = std::min(run, m_total - m_tail.size() - m_at);
                std::memset(data + n, m_filler, size_t(run));
                n += run;
                m_at += run;
            }
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head, m_tail;
    char m_filler;
    qint64 m_total, m_at = 0;
};

struct Outcome
{
    QString error; // empty: read
    PictureSource source;
};

Outcome readFrom(QIODevice &device)
{
    Outcome o;
    try {
        o.source = picturesource::read(device, QStringLiteral("pic"));
    } catch (const VelquorError &e) {
        o.error = e.message();
    }
    return o;
}

Outcome readBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readFrom(buffer);
}

} // namespace

using namespace Qt::StringLiterals;
using Maker = std::function<QByteArray()>;
Q_DECLARE_METATYPE(Maker)

class TestPictureSource : public QObject
{
    Q_OBJECT

private slots:
    // Small hostile pictures. message: the start of the one line refusing it, or empty when the
    // document opens; warning: what the reader says of the bindings it left out.
    void hostile_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("warning");
        const QString damaged = QStringLiteral("The document in pic is damaged");
        const QString broken = QStringLiteral("The picture pic is damaged");
        const QString notOurs = QStringLiteral("pic is not a picture written by Velquor: it holds no document");

        QTest::newRow("PNG of Velquor") << ourPng() << QString() << QString();
        QTest::newRow("SVG of Velquor") << svg({}, kDocument.toBase64()) << QString() << QString();
        QTest::newRow("PNG of another program") << png({}) << notOurs << QString();
        QTest::newRow("SVG of another program")
            << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << notOurs << QString();
        QTest::newRow("a document") << QByteArray("A=~_~\r\n") << notOurs << QString();
        QTest::newRow("empty") << QByteArray() << notOurs << QString();

        // The bindings are never used: their damage is a warning and the document opens.
        QTest::newRow("bindings over their bound")
            << png(docChunk() + bindingsChunk(QByteArray(100000, 'A'))) << QString() << "bindings";
        QTest::newRow("bindings with a wrong CRC")
            << png(docChunk() + flipped(bindingsChunk(), "Velquor bindings", 20)) << QString() << "bindings";
        QTest::newRow("bindings not base64") << png(docChunk() + bindingsChunk("*")) << QString() << "bindings";
        QTest::newRow("bindings bomb") << png(docChunk() + zTXt("Velquor bindings", zlibOfRun('A', 100 << 20)))
                                       << QString() << "bindings";
        QTest::newRow("SVG bindings not base64") << svg({}, kDocument.toBase64(), "Q") << QString() << "bindings";

        // One rule for every chunk: its CRC is checked, and only ours are unpacked.
        QTest::newRow("foreign zTXt with a wrong CRC")
            << png(flipped(zTXt("Comment", zlibOf("hello")), "Comment", 3) + docChunk() + bindingsChunk()) << broken
            << QString();
        QTest::newRow("foreign zTXt bomb")
            << png(zTXt("Comment", zlibOfRun('x', qint64(400) << 20)) + docChunk() + bindingsChunk()) << QString()
            << QString();
        QTest::newRow("IHDR with a wrong CRC") << flipped(ourPng(), "IHDR", 6) << broken << QString();
        QTest::newRow("IDAT with a wrong CRC") << flipped(ourPng(), "IDAT", 6) << broken << QString();
        QTest::newRow("IDAT cut short") << ourPng().chopped(15) << broken << QString();
        QTest::newRow("no IEND") << ourPng().chopped(12) << broken << QString();
        QTest::newRow("chunk length over 2^31") << png(be32(0x80000000u) + "tEXt") << broken << QString();
        QTest::newRow("two documents") << png(docChunk() + docChunk()) << damaged << QString();

        // The document's own faults.
        QTest::newRow("document with a wrong CRC") << flipped(ourPng(), "Velquor document", 20) << damaged << QString();
        QTest::newRow("document not zlib") << png(zTXt("Velquor document", "junk")) << damaged << QString();
        QTest::newRow("document zlib cut short")
            << png(zTXt("Velquor document", zlibOf(kDocument.toBase64()).chopped(6))) << damaged << QString();
        QTest::newRow("PNG base64 Q") << png(zTXt("Velquor document", zlibOf("Q"))) << damaged << QString();
        QTest::newRow("PNG base64 without padding")
            << png(zTXt("Velquor document", zlibOf("QUI"))) << damaged << QString();
        QTest::newRow("PNG data after padding")
            << png(zTXt("Velquor document", zlibOf("QQ==QUJD"))) << damaged << QString();
        QTest::newRow("bomb of zeros") << png(zTXt("Velquor document", zlibOfRun('\0', qint64(400) << 20))) << damaged
                                       << QString();
        QTest::newRow("SVG base64 Q") << svg({}, "Q") << damaged << QString();
        QTest::newRow("SVG base64 with a blank inside") << svg({}, "QU JD") << damaged << QString();
        QTest::newRow("SVG unresolved entity in the document")
            << svg("<!DOCTYPE svg [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n", "&e;") << damaged << QString();
        QTest::newRow("SVG element in the document") << svg({}, "QUJD<b/>") << broken << QString();

        // XML that goes wrong before the metadata is a damaged picture, said with where.
        QTest::newRow("SVG entity loop in the title")
            << svg("<!DOCTYPE svg [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>\n", kDocument.toBase64())
                   .replace("<metadata>", "<title>&a;</title><metadata>")
            << broken << QString();
        QTest::newRow("SVG cut short in the document")
            << svg({}, kDocument.toBase64()).first(200) << broken << QString();
    }
    void hostile()
    {
        QFETCH(QByteArray, picture);
        QFETCH(QString, message);
        QFETCH(QString, warning);
        const Outcome o = readBytes(picture);
        if (message.isEmpty()) {
            QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
            QCOMPARE(o.source.document, kDocument);
            QVERIFY2(warning.isEmpty() ? o.source.warning.isEmpty() : o.source.warning.contains(warning),
                     qPrintable(o.source.warning));
            QCOMPARE(o.source.bindings.isEmpty(), !warning.isEmpty());
        } else {
            QVERIFY2(o.error.startsWith(message), qPrintable(o.error));
            QVERIFY(!o.error.contains(u'\n'));
        }
    }

    // The XML error names its place.
    void damagedSvgSaysWhere()
    {
        const QByteArray loop = svg("<!DOCTYPE svg [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>\n", kDocument.toBase64())
                                    .replace("<metadata>", "<title>&a;</title><metadata>");
        QVERIFY2(readBytes(loop).error.contains(u"at line 3"), qPrintable(readBytes(loop).error));
    }

    // Big pictures, streamed as from a pipe: the document's bound is on its decoded bytes, and
    // every read stops at its bound however much more would come.
    void big_data()
    {
        QTest::addColumn<Maker>("head");
        QTest::addColumn<char>("filler");
        QTest::addColumn<qint64>("total"); // -1: without end
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("documentBytes");
        QTest::addColumn<qint64>("mostRead"); // MiB, or -1
        QTest::addColumn<QByteArray>("tail"); // the stream's last bytes

        // Base64 of n zero bytes: "A" for each six bits and the padding.
        const auto zeros = [](qint64 n) {
            const qint64 length = (n + 2) / 3 * 4, pads = (3 - n % 3) % 3;
            return Maker(
                [=] { return png(zTXt("Velquor document", zlibOfRun('A', length - pads, QByteArray(pads, '=')))); });
        };
        const QString tooLarge = QStringLiteral("The document in pic is larger than 256 MiB");
        QTest::newRow("document at the limit")
            << zeros(kLimit) << '\0' << qint64(0) << QString() << kLimit << qint64(-1) << QByteArray();
        QTest::newRow("document 1 byte over")
            << zeros(kLimit + 1) << '\0' << qint64(0) << tooLarge << qint64(0) << qint64(-1) << QByteArray();
        QTest::newRow("bomb of base64") << Maker(
            [] { return png(zTXt("Velquor document", zlibOfRun('A', qint64(4) << 30))); })
                                        << '\0' << qint64(0) << tooLarge << qint64(0) << qint64(-1) << QByteArray();

        // An SVG's document is refused as soon as its text passes the limit: neither the rest of
        // the text nor the drawing after it is read.
        const QByteArray svgDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "
                                       "xmlns=\"http://www.w3.org/2000/svg\">\n<metadata><velquor:source "
                                       "xmlns:velquor=\"urn:x-velquor:source\"><velquor:document encoding=\"base64\">";
        const qint64 overText = (kLimit + 1 + 2) / 3 * 4; // base64 of a byte more than the limit
        const QByteArray overTail =
            "=</velquor:document></velquor:source></metadata>\n<!--" + QByteArray(32 << 20, ' ') + "-->\n</svg>\n";
        QTest::newRow("SVG document 1 byte over, a long drawing after it")
            << Maker([=] { return svgDocument; }) << 'A' << svgDocument.size() + overText - 1 + overTail.size()
            << tooLarge << qint64(0) << qint64(342) << overTail;
        QTest::newRow("SVG endless base64") << Maker([=] { return svgDocument; }) << 'A' << qint64(-1) << tooLarge
                                            << qint64(0) << qint64(342) << QByteArray();

        const QByteArray svgHead = "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>";
        QTest::newRow("SVG endless comment")
            << Maker([=] { return svgHead + "<!--"; }) << 'x' << qint64(-1)
            << u"Cannot open file pic: its document does not begin in its first 16 MiB"_s << qint64(0) << qint64(17)
            << QByteArray();
        QTest::newRow("SVG endless text")
            << Maker([=] { return svgHead; }) << 'x' << qint64(-1)
            << u"Cannot open file pic: its document does not begin"_s << qint64(0) << qint64(17) << QByteArray();
        QTest::newRow("PNG endless foreign chunk")
            << Maker([] { return png({}).first(33) + be32(0x7fffffff) + "tEXt"; }) << '\0' << qint64(-1)
            << u"Cannot open file pic: it is larger than 512 MiB"_s << qint64(0) << qint64(513) << QByteArray();
    }
    void big()
    {
        QFETCH(Maker, head);
        QFETCH(char, filler);
        QFETCH(qint64, total);
        QFETCH(QString, message);
        QFETCH(qint64, documentBytes);
        QFETCH(qint64, mostRead);
        QFETCH(QByteArray, tail);
        const QByteArray start = head();
        Stream stream(start, filler, total < 0 ? -1 : std::max(total, qint64(start.size())), tail);
        const Outcome o = readFrom(stream);
        if (message.isEmpty()) {
            QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
            QCOMPARE(o.source.document.size(), documentBytes);
        } else {
            QVERIFY2(o.error.startsWith(message), qPrintable(o.error));
        }
        if (mostRead > 0)
            QVERIFY2(stream.delivered() <= (mostRead << 20), qPrintable(QString::number(stream.delivered())));
    }

    // A file larger than a picture may be is refused by its size, before anything is read.
    void sparseFileRefusedBySize()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("big.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(ourPng()) > 0);
        QVERIFY(file.resize(picturesource::MaxPictureBytes + 1)); // a hole, no disk
        file.close();
        try {
            picturesource::read(file.fileName());
            QFAIL("read");
        } catch (const VelquorError &e) {
            QVERIFY2(e.message().contains(u"is larger than 512 MiB"), qPrintable(e.message()));
        }
    }

    // The metadata comes in pieces of at most 64 KiB that join into the document's base64 as one
    // encoder writes it, whatever the document's length against the pieces and the padding, and
    // reads back as the document.
    void svgMetadataInPieces_data()
    {
        QTest::addColumn<int>("size");
        constexpr int piece = 3 * 16 * 1024; // the bytes of one piece of text
        for (const int size : {0, 1, 2, 3, piece - 1, piece, piece + 1, 2 * piece + 2})
            QTest::addRow("%d bytes", size) << size;
    }
    void svgMetadataInPieces()
    {
        QFETCH(int, size);
        QByteArray doc(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            doc[i] = char(i * 131 + i / 256);
        const PictureSource source = picturesource::make(doc, SymbolTable::defaults());
        QByteArray joined;
        bool small = true;
        picturesource::writeSvgMetadata(source, [&](QByteArrayView part) {
            small = small && part.size() <= 64 * 1024;
            joined += part;
        });
        QVERIFY(small);
        QVERIFY(joined.contains(">" + doc.toBase64() + "</velquor:document>"));
        QVERIFY(joined.contains(">" + source.bindings.toBase64() + "</velquor:bindings>"));
        QCOMPARE(picturesource::svgMetadata(source), joined);
        const Outcome o =
            readBytes("<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata>" + joined + "</metadata></svg>");
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QCOMPARE(o.source.document, doc);
    }

    // What Velquor writes reads back exactly, through both formats.
    void roundTrip()
    {
        QByteArray doc;
        for (int b = 0; b < 256; ++b)
            doc += char(b);
        const PictureSource source = picturesource::make(doc, SymbolTable::defaults());
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QByteArray svgBytes = "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata>"
                                    + picturesource::svgMetadata(source) + "</metadata></svg>";
        for (const QByteArray &picture : {diagramtest::pngOf(image, &source), svgBytes}) {
            const Outcome o = readBytes(picture);
            QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
            QCOMPARE(o.source.document, doc);
            QCOMPARE(o.source.bindings, source.bindings);
            QVERIFY(o.source.warning.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestPictureSource)
#include "tst_picturesource.moc"
