// Image files: the BMP layout byte by byte, lossless PNG, well-formed SVG, PDF, what a file opens as by
// its name, and safe writing.
#include "base/error.h"
#include "diagramtest.h"
#include "encode/pngencoder.h"
#include "files/documentkind.h"
#include "files/imagefile.h"
#include "files/picturesource.h"
#include "vector/svgwriter.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace diagramtest;

Q_DECLARE_METATYPE(ImageFormat)

namespace {

quint32 u32(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uchar(b[at + i]);
    return v;
}
quint16 u16(const QByteArray &b, int at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); }

const QList<QByteArray> kDocument = {"CLK=~_~_~_", "A<&>\"'B=--[x*y]--", "= |  |", "DATA=_<B1>_"};

// The texts of all <text> elements, or an error message.
QStringList svgTexts(const QByteArray &svg, QString *error)
{
    QStringList texts;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text")
            texts.append(xml.readElementText(QXmlStreamReader::IncludeChildElements));
    }
    if (xml.hasError())
        *error = xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber());
    return texts;
}

// The SVG of a drawing recorded whole, the file the export's writing while drawing must match.
QByteArray wholeSvg(const VectorCanvas &canvas, const PictureSource *source = nullptr)
{
    return svgOf(canvas, source ? picturesource::svgMetadata(*source) : QByteArray());
}

// Taller than several compressed parts of a PNG, with rows that repeat, as diagrams do, and rows that
// do not.
QImage tallPicture(bool colour)
{
    const int w = 640, h = int(3 * PngStreamEncoder::PartBytes / (w + 1)) + 37;
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int v = y % 40 < 20 ? (x / 10 + y / 40) % 2 * 255 : (x * 7 + y * 13 + x * y % 5) & 0xff;
            row[x] = colour && x == y % w ? qRgb(v, 255 - v, 3) : qRgb(v, v, v);
        }
    }
    return image;
}

} // namespace

class TestImageFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void bmpLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rowBytes");
        QTest::newRow("1: padded to 4") << 1 << 4;
        QTest::newRow("2: padded to 8") << 2 << 8;
        QTest::newRow("3: padded to 12") << 3 << 12;
        QTest::newRow("4: exact") << 4 << 12;
        QTest::newRow("5") << 5 << 16;
    }
    void bmpLayout()
    {
        QFETCH(int, width);
        QFETCH(int, rowBytes);
        const int height = 3;
        QImage img(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                img.setPixel(x, y, qRgb(10 * x + 1, 50 + y, 200 - x - y));
        const QByteArray bmp = bmpOf(img);
        const int pixelBytes = rowBytes * height;

        QCOMPARE(bmp.size(), 54 + pixelBytes);
        QCOMPARE(bmp.first(2), QByteArray("BM"));
        QCOMPARE(u32(bmp, 2), quint32(bmp.size()));
        QCOMPARE(u32(bmp, 6), 0u); // two reserved words
        QCOMPARE(u32(bmp, 10), 54u);
        QCOMPARE(u32(bmp, 14), 40u);
        QCOMPARE(qint32(u32(bmp, 18)), width);
        QCOMPARE(qint32(u32(bmp, 22)), height); // positive: bottom-up
        QCOMPARE(u16(bmp, 26), 1);
        QCOMPARE(u16(bmp, 28), 24);
        QCOMPARE(u32(bmp, 30), 0u); // no compression
        QCOMPARE(u32(bmp, 34), quint32(pixelBytes));
        QCOMPARE(u32(bmp, 38), 0u); // resolution
        QCOMPARE(u32(bmp, 42), 0u);
        QCOMPARE(u32(bmp, 46), 0u); // colours used
        QCOMPARE(u32(bmp, 50), 0u); // important colours

        for (int row = 0; row < height; ++row) {
            const int y = height - 1 - row;
            const int at = 54 + row * rowBytes;
            for (int x = 0; x < width; ++x) {
                const QRgb c = img.pixel(x, y);
                QCOMPARE(uchar(bmp[at + 3 * x]), uchar(qBlue(c)));
                QCOMPARE(uchar(bmp[at + 3 * x + 1]), uchar(qGreen(c)));
                QCOMPARE(uchar(bmp[at + 3 * x + 2]), uchar(qRed(c)));
            }
            for (int pad = 3 * width; pad < rowBytes; ++pad)
                QCOMPARE(bmp[at + pad], '\0');
        }
        QCOMPARE(QImage::fromData(bmp, "BMP").convertToFormat(QImage::Format_RGB32), img);
    }

    // The export of three rows: 238 high, every pixel as rendered, smoothed text included.
    void rasterFormatsKeepEveryPixel_data()
    {
        QTest::addColumn<ImageFormat>("format");
        QTest::addColumn<QByteArray>("reader");
        QTest::newRow("bmp") << ImageFormat::Bmp << QByteArray("BMP");
        QTest::newRow("png") << ImageFormat::Png << QByteArray("PNG");
    }
    void rasterFormatsKeepEveryPixel()
    {
        QFETCH(ImageFormat, format);
        QFETCH(QByteArray, reader);
        const QList<QByteArray> lines = kDocument.first(3);
        const QByteArray bytes = renderToImageFile(format, lines, defaultSymbols(), {}, ExportMetrics);
        const QImage decoded = QImage::fromData(bytes, reader.constData()).convertToFormat(QImage::Format_RGB32);
        const QImage expected = render(lines, defaultSymbols(), {}, ExportMetrics);
        QCOMPARE(decoded.size(), QSize(expected.width(), 238));
        QVERIFY(decoded == expected);
        bool smoothed = false;
        for (int y = 0; y < expected.height() && !smoothed; ++y)
            for (int x = 0; x < expected.width() && !smoothed; ++x)
                smoothed = !QList<QRgb>{Black, White, Grey}.contains(expected.pixel(x, y));
        QVERIFY(smoothed);
    }

    // Any band split, grey or colour: the decoded picture is the one given, in the smaller type.
    void pngStreamsEveryPixel_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::addColumn<int>("band");
        QTest::addColumn<int>("colourType"); // IHDR: 0 grey, 2 RGB
        QTest::newRow("grey, whole") << false << 1000 << 0;
        QTest::newRow("grey, row by row") << false << 1 << 0;
        QTest::newRow("grey, uneven bands") << false << 7 << 0;
        QTest::newRow("colour, uneven bands") << true << 7 << 2;
    }
    void pngStreamsEveryPixel()
    {
        QFETCH(bool, colour);
        QFETCH(int, band);
        QFETCH(int, colourType);
        QImage image = render(kDocument, defaultSymbols(), {}, ExportMetrics);
        if (colour)
            image.setPixel(3, image.height() - 1, qRgb(1, 2, 3));
        QCOMPARE(isGrey(image), !colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PngStreamEncoder png(buffer, image.width(), image.height(), !colour);
        for (int y = 0; y < image.height(); y += band)
            png.writeRows(reinterpret_cast<const QRgb *>(image.constScanLine(y)), image.bytesPerLine() / 4,
                          std::min(band, image.height() - y));
        png.finish();
        QCOMPARE(int(uchar(bytes[25])), colourType);
        QVERIFY(QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32) == image);
        QCOMPARE(pngOf(image), bytes);
    }

    // The embedded document changes no pixel: the PNG decodes to the same picture, the SVG differs
    // only by its <metadata>.
    void sourceLeavesPixels()
    {
        const QImage image = render(kDocument, defaultSymbols(), {}, ExportMetrics);
        const PictureSource source =
            picturesource::make(QByteArrayLiteral("CLK=~_~_\r\n\0\xff<&>]]>"), defaultSymbols());
        const QByteArray png = pngOf(image, &source);
        QVERIFY(png != pngOf(image));
        QVERIFY(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32) == image);

        DiagramRenderer r;
        VectorCanvas vector;
        vector.setFont(fonts::diagramFont(8));
        r.RenderDiagram(vector, kDocument, defaultSymbols(), {});
        QByteArray svg = wholeSvg(vector, &source);
        QString error;
        svgTexts(svg, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const qsizetype from = svg.indexOf("<metadata>"), to = svg.indexOf("</metadata>\n");
        QVERIFY(from > 0 && to > from);
        QCOMPARE(svg.remove(from, to + 12 - from), wholeSvg(vector));
    }

    // Compressed in parts on other threads, a tall picture still decodes to every pixel, and is the
    // same file however its rows come.
    void pngInParts_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::newRow("grey") << false;
        QTest::newRow("colour") << true;
    }
    void pngInParts()
    {
        QFETCH(bool, colour);
        const QImage image = tallPicture(colour);
        QCOMPARE(isGrey(image), !colour);
        const QByteArray whole = pngOf(image);
        QVERIFY(QImage::fromData(whole, "PNG").convertToFormat(QImage::Format_RGB32) == image);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PngStreamEncoder png(buffer, image.width(), image.height(), !colour);
        for (int y = 0; y < image.height(); y += 13)
            png.writeRows(reinterpret_cast<const QRgb *>(image.constScanLine(y)), image.bytesPerLine() / 4,
                          std::min(13, image.height() - y));
        png.finish();
        QCOMPARE(bytes, whole);
    }

    // A device that stops taking bytes: the error of a failed write, however far the file got.
    void pngDeviceFails_data()
    {
        QTest::addColumn<int>("room");
        QTest::addColumn<bool>("tall");
        QTest::newRow("at the signature") << 0 << false;
        QTest::newRow("in the pixels") << 200 << false;
        QTest::newRow("in the parts of a tall picture") << 70000 << true;
    }
    void pngDeviceFails()
    {
        QFETCH(int, room);
        QFETCH(bool, tall);
        const QImage image = tall ? tallPicture(true) : render(kDocument, defaultSymbols(), {}, ExportMetrics);
        QByteArray bytes;
        LimitedDevice device(room);
        try {
            PngStreamEncoder png(device, image.width(), image.height(), !tall);
            png.writeRows(reinterpret_cast<const QRgb *>(image.constBits()), image.bytesPerLine() / 4, image.height());
            png.finish();
            QFAIL("no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Stream write error"));
        }
    }

    // Larger than the format holds: the limit, and the formats that hold the picture.
    void rasterLimits_data()
    {
        QTest::addColumn<bool>("bmp");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("message"); // empty: it fits
        QTest::newRow("png, tallest") << false << 1 << 1000000 << QString();
        QTest::newRow("png, a row too tall")
            << false << 300 << 1001000
            << "The picture is 1,001,000 pixels high; PNG holds at most 1,000,000 pixels a side: export as SVG or PDF";
        QTest::newRow("png, too wide")
            << false << 1000001 << 70
            << "The picture is 1,000,001 pixels wide; PNG holds at most 1,000,000 pixels a side: export as SVG or PDF";
        QTest::newRow("png, both")
            << false << 2000000 << 1000001
            << "The picture is 2,000,000 pixels wide and 1,000,001 pixels high; PNG holds at most 1,000,000 pixels a "
               "side: export as SVG or PDF";
        QTest::newRow("bmp, largest") << true << 4 << (0x7fffffff - 54) / 12 << QString();
        QTest::newRow("bmp, one row more than it holds, a PNG holds it")
            << true << 40000 << 17896
            << "The picture is 40,000 by 17,896 pixels, 2,147,520,054 bytes as a BMP; BMP "
               "holds at most 2,147,483,647 bytes: export as PNG, SVG or PDF";
        QTest::newRow("bmp, taller than a PNG")
            << true << 300 << 2500000
            << "The picture is 300 by 2,500,000 pixels, 2,250,000,054 bytes as a BMP; BMP "
               "holds at most 2,147,483,647 bytes: export as SVG or PDF";
    }
    void rasterLimits()
    {
        QFETCH(bool, bmp);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, message);
        try {
            imagefile::checkRasterSize(bmp ? imagefile::Raster::Bmp : imagefile::Raster::Png, width, height);
            QVERIFY2(message.isEmpty(), "no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // Taller than libpng takes: a clear error and nothing on standard error.
    void pngTooTall()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QImage img(1, 1000001, QImage::Format_RGB32);
        img.fill(White);
        try {
            pngOf(img);
            QFAIL("no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("The picture is 1,000,001 pixels high; PNG holds at most 1,000,000 "
                                                 "pixels a side: export as SVG or PDF"));
        }
        QImage tallest(1, 1000000, QImage::Format_RGB32);
        tallest.fill(White);
        QVERIFY(pngOf(tallest).startsWith("\x89PNG"));
    }

    void svgIsXmlWithLabels_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("document") << kDocument << QStringList{"CLK", "A<&>\"'B", "DATA", "x", "y", "B", "1"};
        QTest::newRow("control characters")
            << QList<QByteArray>{"S\x01G\x1b=\x02\x7f[\x03]", "T=\x0b\x0c"} << QStringList{"T"};
        QTest::newRow("high bytes") << QList<QByteArray>{"\xe9t\xe9=\x80\x81\x9d\xff"}
                                    << QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9"), QString(QChar(0x20ac))};
        QTest::newRow("zero bytes") << QList<QByteArray>{QByteArray("Z\0Z=\0~\0", 7)} << QStringList{};
    }
    void svgIsXmlWithLabels()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QStringList, labels);
        const QByteArray svg = renderToImageFile(ImageFormat::Svg, lines, defaultSymbols(), {}, ScreenMetrics);
        QString error;
        const QStringList texts = svgTexts(svg, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString &label : labels)
            QVERIFY2(texts.contains(label), qPrintable(label + QStringLiteral(" not in ") + texts.join(u'|')));
        const QImage raster = render(lines);
        QVERIFY(
            svg.contains(QStringLiteral("viewBox=\"0 0 %1 %2\"").arg(raster.width()).arg(raster.height()).toLatin1()));
    }

    // Rasterised by another reader, the SVG has the raster render's stroke pixels: levels, edges,
    // buses, the ruler, dotted markers, and the boxes under text (the glyphs themselves are left
    // out, as another font engine smooths them otherwise; diagonals too, as another rasteriser
    // smooths them).
    void svgDrawsTheRasterStrokes_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<bool>("letters");
        QTest::newRow("strokes") << QList<QByteArray>{"=~_~-~_[  ][ ]-_|]~~", "=-_~|[ ]", "=[ ", "= ]_~-_"} << false;
        QTest::newRow("text over markers")
            << QList<QByteArray>{"CLK=[AB]~W~|~_", "AVATAR To=|[~]", "A\tB\x01C=[\tx\x02]__", "D=~|~W_~", "B=[       ]"}
            << true;
    }
    void svgDrawsTheRasterStrokes()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, letters);
        const QImage raster = render(lines, defaultSymbols(), {true, letters});
        DiagramRenderer r;
        VectorCanvas vector;
        vector.setFont(fonts::diagramFont(8));
        r.RenderDiagram(vector, lines, defaultSymbols(), {true, letters});
        const QByteArray svg = wholeSvg(vector);
        QSvgRenderer reader(svg);
        QVERIFY(reader.isValid());
        QImage drawn(raster.size(), QImage::Format_RGB32);
        drawn.fill(0xffff0000);
        {
            QPainter p(&drawn);
            reader.render(&p);
        }
        QImage glyphs(raster.size(), QImage::Format_RGB32);
        glyphs.fill(White);
        {
            QPainter p(&glyphs);
            QRect box;
            for (const VectorCanvas::Op &op : vector.ops()) {
                if (op.kind == VectorCanvas::Op::Text && vector.text(op).isEmpty())
                    box = QRect(op.a.x(), op.a.y(), op.width, vector.TextHeight({}));
                else if (op.kind == VectorCanvas::Op::Text && !vector.text(op).trimmed().isEmpty())
                    p.fillRect(box.adjusted(-1, -1, 1, 1), Black);
                if (op.kind == VectorCanvas::Op::Line && op.a.x() != op.b.x() && op.a.y() != op.b.y())
                    p.fillRect(QRect(op.a, op.b).normalized().adjusted(-1, -1, 1, 1), Black);
            }
        }
        int compared = 0;
        for (int y = 0; y < raster.height(); ++y)
            for (int x = 0; x < raster.width(); ++x) {
                if (glyphs.pixel(x, y) == Black)
                    continue;
                ++compared;
                if (drawn.pixel(x, y) != raster.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("differs at %1,%2: %3 for %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(drawn.pixel(x, y), 0, 16)
                                         .arg(raster.pixel(x, y), 0, 16)));
            }
        QVERIFY(compared > raster.width() * raster.height() / 2);
    }

    // The export writes while it draws, handing the record over in parts: the file is the one the
    // whole recorded drawing gives, at both metrics, wherever the parts are cut.
    void svgWrittenWhileDrawingIsTheWholeOne_data()
    {
        QTest::addColumn<bool>("exportMetrics");
        QTest::newRow("screen") << false;
        QTest::newRow("export") << true;
    }
    void svgWrittenWhileDrawingIsTheWholeOne()
    {
        QFETCH(bool, exportMetrics);
        const Metrics metrics = exportMetrics ? ExportMetrics : ScreenMetrics;
        QList<QByteArray> lines{"= |   |    |"};
        for (int i = 0; i < 400; ++i)
            lines.append(QByteArray("S") + QByteArray::number(i) + "=~_|[a" + QByteArray::number(i) + "*b]<c>-/\\:~|_");
        DiagramRenderer r(metrics);
        VectorCanvas whole;
        whole.setFont(fonts::diagramFont(metrics.fontPoints));
        r.RenderDiagram(whole, lines, defaultSymbols(), {});
        QVERIFY(whole.ops().size() > 3 * VectorCanvas::SinkOps);
        const PictureSource source = picturesource::make(lines.join("\r\n"), defaultSymbols());
        QCOMPARE(renderToImageFile(ImageFormat::Svg, lines, defaultSymbols(), {}, metrics, 96, &source),
                 wholeSvg(whole, &source));
    }

    // No clock in the file: the date is SOURCE_DATE_EPOCH's or none, and the cross-reference
    // table still points at its objects.
    void pdf_data()
    {
        QTest::addColumn<QByteArray>("epoch");
        QTest::addColumn<QByteArray>("date"); // empty: none in the file
        QTest::newRow("unset") << QByteArray() << QByteArray();
        QTest::newRow("SOURCE_DATE_EPOCH") << QByteArray("86461") << QByteArray("/CreationDate (D:19700102000101Z)");
        QTest::newRow("not a number") << QByteArray("soon") << QByteArray();
    }
    void pdf()
    {
        QFETCH(QByteArray, epoch);
        QFETCH(QByteArray, date);
        const QByteArray before = qgetenv("SOURCE_DATE_EPOCH");
        if (epoch.isEmpty())
            qunsetenv("SOURCE_DATE_EPOCH");
        else
            qputenv("SOURCE_DATE_EPOCH", epoch);
        const QByteArray pdf = renderToImageFile(ImageFormat::Pdf, kDocument, defaultSymbols(), {}, ExportMetrics);
        if (before.isNull())
            qunsetenv("SOURCE_DATE_EPOCH");
        else
            qputenv("SOURCE_DATE_EPOCH", before);
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(pdf.trimmed().endsWith("%%EOF"));
        QCOMPARE(pdf.contains("/CreationDate"), !date.isEmpty());
        if (!date.isEmpty())
            QVERIFY(pdf.contains(date));
        // Every offset of the table lands on the object it names.
        const qsizetype xref = pdf.lastIndexOf("\nxref\n");
        QVERIFY(xref > 0);
        const QList<QByteArray> table = pdf.sliced(xref + 6).split('\n');
        const int count = table[0].split(' ')[1].toInt();
        QVERIFY(count > 3);
        for (int i = 1; i < count; ++i) {
            const qsizetype offset = table[1 + i].left(10).toLongLong();
            QVERIFY2(pdf.sliced(offset).startsWith(QByteArray::number(i) + " 0 obj"), table[1 + i].constData());
        }
    }

    void formatForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("format"); // -1: none
        QTest::newRow("bmp") << "a/b.bmp" << int(ImageFormat::Bmp);
        QTest::newRow("upper case") << "B.PNG" << int(ImageFormat::Png);
        QTest::newRow("svg") << "x.y.svg" << int(ImageFormat::Svg);
        QTest::newRow("pdf") << "x.Pdf" << int(ImageFormat::Pdf);
        QTest::newRow("unknown") << "x.gif" << -1;
        QTest::newRow("none") << "bmp" << -1;
        QTest::newRow("dotted folder") << "a.bmp/x" << -1;
    }
    void formatForPath()
    {
        QFETCH(QString, path);
        QFETCH(int, format);
        const std::optional<ImageFormat> f = imageFormatForPath(path);
        QCOMPARE(f ? int(*f) : -1, format);
    }

    // What a file opens as, by its extension in any letter case, and which open without a dialog.
    void documentKindForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("unasked");
        QTest::newRow("document") << "a/b.vqd" << int(DocumentKind::Text) << true;
        QTest::newRow("document, upper case") << "B.VQD" << int(DocumentKind::Text) << true;
        QTest::newRow("text") << "notes.txt" << int(DocumentKind::Text) << false;
        QTest::newRow("json5, upper case") << "a/B.JSON5" << int(DocumentKind::WaveJson) << true;
        QTest::newRow("json") << "b.json" << int(DocumentKind::WaveJson) << true;
        QTest::newRow("png") << "x.y.Png" << int(DocumentKind::Picture) << true;
        QTest::newRow("svg") << "x.svg" << int(DocumentKind::Picture) << true;
        QTest::newRow("named json, a document") << "json.vqd" << int(DocumentKind::Text) << true;
        QTest::newRow("no extension") << "json" << int(DocumentKind::Text) << false;
        QTest::newRow("dotted folder") << "a.json/x" << int(DocumentKind::Text) << false;
        QTest::newRow("bmp, not ours to open") << "x.bmp" << int(DocumentKind::Text) << false;
    }
    void documentKindForPath()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(bool, unasked);
        QCOMPARE(int(documentkind::of(path)), kind);
        QCOMPARE(documentkind::opensUnasked(path), unasked);
    }

    void writeReplacesFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bmp"));
        imagefile::writeFile(path, "old contents, longer than the new");
        imagefile::writeFile(path, "new");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.bmp"});
    }

    void writeFailsCleanly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing folder") << "missing/out.png";
        QTest::newRow("path is a folder") << "folder";
        QTest::newRow("under a file") << "file/out.png";
    }
    void writeFailsCleanly()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString path = dir.filePath(name);
        try {
            imagefile::writeFile(path, "bytes");
            QFAIL("no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot create file ") + path);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"file", "folder"}));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty(), true);
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("file"))).size(), 0);
    }
};

QTEST_MAIN(TestImageFile)
#include "tst_imagefile.moc"
