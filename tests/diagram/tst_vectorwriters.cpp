// The SVG and PDF writers on their own: drawing calls on a vector canvas in, a file that paints
// what the raster canvas paints for the same calls, with strokes of one pen merged only where the
// order allows; PDF read back by poppler and checked by qpdf, as users' tools read it.
#include "base/error.h"
#include "diagramtest.h"
#include "canvas/fonts.h"
#include "raster/rastercanvas.h"
#include "vector/pdfwriter.h"
#include "vector/svgwriter.h"
#include "vector/tilegrid.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <array>
#include <climits>
#include <vector>

namespace {

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kGrey = qRgb(200, 200, 200);
constexpr QRgb kWhite = qRgb(255, 255, 255);

// One drawing call: a line from (a, b) to (c, d) in pen colour (dotted or not), or a rectangle
// at (a, b) of size c x d filled and outlined in colour.
struct Step
{
    enum Kind { Line, Dots, Box } kind;
    int a, b, c, d;
    QRgb colour;
};
using Script = QList<Step>;

void play(Canvas &canvas, const Script &script, int w, int h)
{
    canvas.setSize(w, h);
    canvas.BrushColor = kWhite;
    canvas.Pen = {kWhite, PenStyle::Solid};
    canvas.Rectangle(QRect(0, 0, w, h));
    for (const Step &s : script) {
        if (s.kind == Step::Box) {
            canvas.Pen.Style = PenStyle::Solid;
            canvas.Pen.Color = s.colour;
            canvas.BrushColor = s.colour;
            canvas.Rectangle(QRect(s.a, s.b, s.c, s.d));
            canvas.BrushColor = kWhite;
        } else {
            canvas.Pen.Style = s.kind == Step::Dots ? PenStyle::Dot : PenStyle::Solid;
            canvas.Pen.Color = s.colour;
            canvas.MoveTo(s.a, s.b);
            canvas.LineTo(s.c, s.d);
        }
    }
}

using diagramtest::meanDifference;
using diagramtest::pdfOf;
using diagramtest::svgOf;

QImage rasteriseSvg(const QByteArray &svg, QSize size)
{
    QSvgRenderer reader(svg);
    QImage drawn(size, QImage::Format_RGB32);
    drawn.fill(qRgb(255, 0, 0));
    if (!reader.isValid())
        return {};
    QPainter p(&drawn);
    reader.render(&p);
    return drawn;
}

// poppler-utils and qpdf on a PDF in a folder of their own, as a user's tools read it.
class PdfTools
{
public:
    // Empty when the tool ran and exited with 0; "skip" when it is not installed.
    QString run(const QString &tool, const QByteArray &pdf, const QStringList &arguments, QByteArray *output = nullptr)
    {
        const QString program = QStandardPaths::findExecutable(tool);
        if (program.isEmpty())
            return QStringLiteral("skip");
        QFile file(m_dir.filePath(QStringLiteral("in.pdf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
            return QStringLiteral("cannot write the PDF");
        file.close();
        QStringList args = arguments;
        for (QString &a : args)
            a.replace(QStringLiteral("IN"), file.fileName()).replace(QStringLiteral("OUT"), m_dir.filePath("out"));
        QProcess process;
        process.start(program, args);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return tool + QStringLiteral(" failed: ")
                   + QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput());
        if (output)
            *output = process.readAllStandardOutput();
        return {};
    }

    // The page at 96 dpi, where a pixel of the picture is a pixel; unsmoothed, poppler fills the
    // pixels whose centres a shape covers, as the raster canvas does.
    QImage rasterise(const QByteArray &pdf, bool smooth, QString *error)
    {
        const char *aa = smooth ? "yes" : "no";
        *error = run(QStringLiteral("pdftoppm"), pdf,
                     {"-r", "96", "-aa", aa, "-aaVector", aa, "-png", "-singlefile", "IN", "OUT"});
        return error->isEmpty()
                   ? QImage(m_dir.filePath(QStringLiteral("out.png"))).convertToFormat(QImage::Format_RGB32)
                   : QImage();
    }

private:
    QTemporaryDir m_dir;
};

// The first pixel where two pictures of one size differ, or empty.
QString firstDifference(const QImage &drawn, const QImage &expected)
{
    if (drawn.size() != expected.size())
        return QStringLiteral("size %1 x %2 for %3 x %4")
            .arg(drawn.width())
            .arg(drawn.height())
            .arg(expected.width())
            .arg(expected.height());
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("differs at %1,%2: %3 for %4")
                    .arg(x)
                    .arg(y)
                    .arg(drawn.pixel(x, y), 0, 16)
                    .arg(expected.pixel(x, y), 0, 16);
    return {};
}

int count(const QByteArray &svg, const char *pattern) { return int(svg.count(pattern)); }

} // namespace

class TestVectorWriters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    // Levels, edges, boxes and dotted lines on pixel centres paint exactly the raster pixels,
    // however the calls of several pens interleave and overlap.
    void paintsTheRasterPixels_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("format");
        QList<QPair<const char *, Script>> rows;
        rows.append({"levels and edges of one pen", Script{{Step::Line, 2, 5, 20, 5, kBlack},
                                                           {Step::Line, 20, 5, 20, 15, kBlack},
                                                           {Step::Line, 20, 15, 38, 15, kBlack}}});
        rows.append(
            {"a box over a stroke, then the pen again over the box", Script{{Step::Line, 0, 8, 40, 8, kBlack},
                                                                            {Step::Box, 10, 4, 10, 10, kGrey},
                                                                            {Step::Line, 12, 0, 12, 20, kBlack}}});
        rows.append({"dotted over solid over dotted", Script{{Step::Dots, 5, 0, 5, 20, kGrey},
                                                             {Step::Line, 0, 10, 40, 10, kBlack},
                                                             {Step::Dots, 0, 10, 30, 10, kGrey},
                                                             {Step::Line, 5, 3, 5, 17, kBlack}}});
        Script pens;
        for (int i = 0; i < 12; ++i) { // more pens than the writer keeps paths open
            pens.append({Step::Line, 0, i + 2, 40, i + 2, qRgb(i * 20, i * 20, i * 20)});
            pens.append({Step::Line, i * 3 + 1, 0, i * 3 + 1, 20, qRgb(240 - i * 20, 240 - i * 20, 240 - i * 20)});
        }
        rows.append({"twelve pens crossing", pens});
        for (const char *format : {"svg", "pdf"})
            for (const auto &[name, script] : rows)
                QTest::addRow("%s, %s", format, name) << script << QString::fromLatin1(format);
    }
    void paintsTheRasterPixels()
    {
        QFETCH(Script, script);
        QFETCH(QString, format);
        const int w = 40, h = 20;
        RasterCanvas raster;
        raster.setFont(fonts::diagramFont(8));
        play(raster, script, w, h);
        VectorCanvas vector;
        vector.setFont(fonts::diagramFont(8));
        play(vector, script, w, h);
        QString error;
        PdfTools tools;
        const QImage drawn =
            format == u"svg" ? rasteriseSvg(svgOf(vector), QSize(w, h)) : tools.rasterise(pdfOf(vector), false, &error);
        if (error == u"skip")
            QSKIP("pdftoppm (poppler-utils) is not installed");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!drawn.isNull());
        const QString difference = firstDifference(drawn, raster.image().convertToFormat(QImage::Format_RGB32));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The overlap grid answers as a grid of every tile would: an area kept by rows of tiles
    // exactly, a tall one by column as the span of rows each slot has covered there; cleared, it
    // holds nothing. Runs of one row are merged and split in any order, and areas reach past the
    // picture's edges.
    void tileGridAnswersAsEveryTile_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("tallShare"); // of 100 areas
        QTest::newRow("a narrow strip, runs merging") << 90 << 40 << 0;
        QTest::newRow("tall lines among short ones") << 300 << 1500 << 10;
        QTest::newRow("a wider picture, few tall lines") << 160 << 600 << 2;
    }
    void tileGridAnswersAsEveryTile()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, tallShare);
        constexpr int shift = TileGrid::TileShift;
        const int tileRows = (height + (1 << shift) - 1) >> shift;
        std::vector<quint8> tiles(size_t(width) * size_t(tileRows));
        struct Span
        {
            int top = INT_MAX, bottom = -1;
        };
        using Spans = std::array<Span, TileGrid::Slots>;
        std::vector<Spans> columns(size_t(width), Spans{});
        const auto clip = [&](QRect r) { return r.intersected(QRect(0, 0, width, height)); };
        const auto expected = [&](QRect area, quint8 mask) {
            area = clip(area);
            if (area.isEmpty())
                return false;
            const int top = area.top() >> shift, bottom = area.bottom() >> shift;
            for (int x = area.left(); x <= area.right(); ++x) {
                for (int ty = top; ty <= bottom; ++ty)
                    if (tiles[size_t(ty) * size_t(width) + size_t(x)] & mask)
                        return true;
                for (int slot = 0; slot < TileGrid::Slots; ++slot)
                    if ((mask >> slot & 1) && columns[size_t(x)][size_t(slot)].top <= bottom
                        && columns[size_t(x)][size_t(slot)].bottom >= top)
                        return true;
            }
            return false;
        };
        TileGrid grid;
        grid.reset(width, height);
        QRandomGenerator random(29);
        const auto randomArea = [&] {
            const bool tall = int(random.bounded(100)) < tallShare;
            const int x = random.bounded(-10, width + 5), y = random.bounded(-10, height + 5);
            const int w = random.bounded(0, random.bounded(4) == 0 ? width : 12);
            const int h = tall ? random.bounded(8 * TileGrid::TallTileRows, height) : random.bounded(0, 30);
            return QRect(x, y, w, h);
        };
        int asked = 0, yes = 0;
        for (int i = 0; i < 40000; ++i) {
            const int what = random.bounded(100);
            if (what == 0) {
                grid.clear();
                std::fill(tiles.begin(), tiles.end(), 0);
                std::fill(columns.begin(), columns.end(), Spans{});
            } else if (what < 50) {
                const QRect area = randomArea();
                const int slot = random.bounded(TileGrid::Slots);
                grid.mark(area, quint8(1u << slot));
                const QRect r = clip(area);
                if (r.isEmpty())
                    continue;
                const int top = r.top() >> shift, bottom = r.bottom() >> shift;
                for (int x = r.left(); x <= r.right(); ++x) {
                    if (bottom - top >= TileGrid::TallTileRows) {
                        Span &span = columns[size_t(x)][size_t(slot)];
                        span = {std::min(span.top, top), std::max(span.bottom, bottom)};
                    } else {
                        for (int ty = top; ty <= bottom; ++ty)
                            tiles[size_t(ty) * size_t(width) + size_t(x)] |= quint8(1u << slot);
                    }
                }
            } else {
                const QRect area = randomArea();
                const quint8 mask = quint8(random.bounded(1, 256));
                const bool want = expected(area, mask);
                QVERIFY2(grid.any(area, mask) == want, qPrintable(QStringLiteral("step %1: %2,%3 %4x%5 mask %6")
                                                                      .arg(i)
                                                                      .arg(area.x())
                                                                      .arg(area.y())
                                                                      .arg(area.width())
                                                                      .arg(area.height())
                                                                      .arg(mask, 0, 16)));
                ++asked;
                yes += want;
            }
        }
        QVERIFY(yes > asked / 10 && yes < asked * 9 / 10); // both answers are tried
    }

    // Merging is the point of the writer: strokes of one pen share one path while nothing drawn in
    // between lies under a later one; a stroke that crosses a box drawn before it gets a path of
    // its own, painted after the box.
    void mergesOnlyWhereTheOrderAllows()
    {
        VectorCanvas apart;
        apart.setFont(fonts::diagramFont(8));
        play(apart,
             {{Step::Line, 0, 2, 40, 2, kBlack}, {Step::Box, 10, 10, 5, 5, kGrey}, {Step::Line, 0, 18, 40, 18, kBlack}},
             40, 20);
        const QByteArray merged = svgOf(apart);
        QCOMPARE(count(merged, "stroke=\"#000\""), 1);

        VectorCanvas over;
        over.setFont(fonts::diagramFont(8));
        play(over,
             {{Step::Line, 0, 2, 40, 2, kBlack}, {Step::Box, 10, 10, 5, 5, kGrey}, {Step::Line, 0, 12, 40, 12, kBlack}},
             40, 20);
        const QByteArray split = svgOf(over);
        QCOMPARE(count(split, "stroke=\"#000\""), 2);
        const qsizetype box = split.indexOf("#c8c8c8");
        QVERIFY(box > split.indexOf("\"#000\""));
        QVERIFY(box < split.lastIndexOf("\"#000\""));
    }

    // Text is text, escaped; the metadata goes in as it stands; the file is well-formed XML.
    void textAndMetadata()
    {
        VectorCanvas canvas;
        canvas.setFont(fonts::diagramFont(8));
        canvas.setSize(100, 20);
        canvas.TextOut(2, 2, "A<&>\"'B");
        const QByteArray svg = svgOf(canvas, "<x:m xmlns:x=\"urn:t\">kept</x:m>");
        QXmlStreamReader xml(svg);
        QStringList texts, metadata;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"text")
                texts.append(xml.readElementText());
            else if (xml.name() == u"m")
                metadata.append(xml.readElementText());
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(texts, QStringList{"A<&>\"'B"});
        QCOMPARE(metadata, QStringList{"kept"});
        QVERIFY(svg.contains("<metadata><x:m xmlns:x=\"urn:t\">kept</x:m></metadata>"));
    }

    // Written while drawing, the record handed over in parts wherever they are cut, the file is the
    // one the whole record gives.
    void writtenWhileDrawingIsTheWholeOne_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("svg") << "svg";
        QTest::newRow("pdf") << "pdf";
    }
    void writtenWhileDrawingIsTheWholeOne()
    {
        QFETCH(QString, format);
        Script script;
        QRandomGenerator random(17);
        for (int i = 0; i < 3 * int(VectorCanvas::SinkOps) + 123; ++i) {
            const int x = random.bounded(300), y = random.bounded(200), len = random.bounded(1, 30);
            const QRgb colour = random.bounded(3) == 0 ? kGrey : kBlack;
            const int kind = random.bounded(10);
            if (kind == 0)
                script.append({Step::Box, x, y, len, len / 2 + 1, colour});
            else
                script.append({kind == 1 ? Step::Dots : Step::Line, x, y, kind % 2 ? x + len : x,
                               kind % 2 ? y : y + len, colour});
        }
        const auto withText = [&script](Canvas &canvas) {
            play(canvas, script, 300, 200);
            canvas.TextOut(5, 5, "CLK \xB5s");
        };
        VectorCanvas whole;
        whole.setFont(fonts::diagramFont(8));
        withText(whole);
        QVERIFY(whole.ops().size() > 3 * VectorCanvas::SinkOps);

        VectorCanvas streamed;
        streamed.setFont(fonts::diagramFont(8));
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        if (format == u"svg") {
            svgwriter::writeWhileDrawing(buffer, streamed, "<m/>", [&] { withText(streamed); });
            QCOMPARE(out, svgOf(whole, "<m/>"));
        } else {
            pdfwriter::writeWhileDrawing(buffer, streamed, [&] { withText(streamed); });
            QCOMPARE(out, pdfOf(whole));
        }
    }

    // A device that fails, at its start or far into the file, is the writer's error.
    void deviceFails_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("room");
        for (const char *format : {"svg", "pdf"}) {
            QTest::addRow("%s at once", format) << format << 0;
            QTest::addRow("%s in the paths", format) << format << 30000;
        }
        QTest::newRow("pdf in the objects after the page") << "pdf" << -1;
    }
    void deviceFails()
    {
        QFETCH(QString, format);
        QFETCH(int, room);
        Script script;
        for (int i = 0; i < 40000; ++i)
            script.append({Step::Line, i % 300, i % 199, i % 300 + 7, i % 199, i % 2 ? kBlack : kGrey});
        VectorCanvas canvas;
        canvas.setFont(fonts::diagramFont(8));
        play(canvas, script, 320, 200);
        canvas.TextOut(2, 2, "A1");
        if (room < 0) // all but the last bytes
            room = int(pdfOf(canvas).size()) - 10;
        diagramtest::LimitedDevice device(room);
        try {
            if (format == u"svg")
                diagramtest::writeSvgOf(device, canvas);
            else
                diagramtest::writePdfOf(device, canvas);
            QFAIL("no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Stream write error"));
        }
    }

    // Text is text in the font the picture was measured with: it reads back as written, lands
    // where the raster draws it, and the file passes qpdf. Two writes are the same bytes.
    void pdfTextReadsAndLooksAsDrawn()
    {
        const QList<QByteArray> texts{"CLK",
                                      "Gr\xFC\xDF"
                                      "e 0x4F \xB5s \x80",
                                      "The quick brown fox jumps over 13 lazy dogs"};
        const auto draw = [&texts](Canvas &canvas) {
            canvas.setFont(fonts::diagramFont(10));
            canvas.setSize(400, 70);
            canvas.BrushColor = kWhite;
            canvas.Pen = {kWhite, PenStyle::Solid};
            canvas.Rectangle(QRect(0, 0, 400, 70));
            for (int i = 0; i < texts.size(); ++i)
                canvas.TextOut(3 + 7 * i, 4 + 21 * i, texts[i]);
        };
        RasterCanvas raster;
        draw(raster);
        VectorCanvas vector;
        draw(vector);
        const QByteArray pdf = pdfOf(vector);
        QCOMPARE(pdfOf(vector), pdf);

        PdfTools tools;
        QByteArray text;
        QString error = tools.run(QStringLiteral("pdftotext"), pdf, {"-enc", "UTF-8", "IN", "-"}, &text);
        if (error == u"skip")
            QSKIP("pdftotext (poppler-utils) is not installed");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
        lines.removeAll(QStringLiteral("\f"));
        QCOMPARE(lines, QStringList({"CLK", "Gr\u00FC\u00DFe 0x4F \u00B5s \u20AC",
                                     "The quick brown fox jumps over 13 lazy dogs"}));

        error = tools.run(QStringLiteral("qpdf"), pdf, {"--check", "IN"});
        QVERIFY2(error.isEmpty() || error == u"skip", qPrintable(error));

        // Glyphs a quarter of a pixel off where the raster put them differ by 3.6 levels on this
        // picture; in place by 1.5, what hinting changes in the letters' shapes.
        const QImage drawn = tools.rasterise(pdf, true, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QImage expected = raster.image().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn.size(), expected.size());
        const double difference = meanDifference(drawn, expected);
        QVERIFY2(difference < 2.5, qPrintable(QString::number(difference)));
    }

    // Filled polygons under the strokes of their edges, as values and arrowheads are drawn: the
    // pixels inside are the raster's, in two colours that overlap and out of order with a box.
    void polygonsPaintTheRasterPixels_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *format : {"svg", "pdf"})
            QTest::newRow(format) << QString::fromLatin1(format);
    }
    void polygonsPaintTheRasterPixels()
    {
        QFETCH(QString, format);
        const int w = 60, h = 30;
        // A value's box with a slanted "<" and a crossing end, a diamond, and a triangle that
        // goes round the other way.
        const QList<QList<QPoint>> shapes{{{10, 2}, {35, 2}, {42, 16}, {35, 28}, {10, 28}, {3, 16}},
                                          {{42, 16}, {49, 2}, {56, 16}, {49, 28}},
                                          {{20, 8}, {14, 20}, {26, 20}}};
        const QRgb colours[] = {qRgb(255, 245, 160), qRgb(175, 200, 245), kBlack};
        const auto draw = [&](Canvas &canvas) {
            canvas.setFont(fonts::diagramFont(8));
            canvas.setSize(w, h);
            canvas.BrushColor = kWhite;
            canvas.Pen = {kWhite, PenStyle::Solid};
            canvas.Rectangle(QRect(0, 0, w, h));
            for (int i = 0; i < shapes.size(); ++i) {
                canvas.BrushColor = colours[i];
                canvas.Polygon(shapes[i].data(), int(shapes[i].size()));
            }
            canvas.BrushColor = kGrey;
            canvas.Pen = {kGrey, PenStyle::Solid};
            canvas.Rectangle(QRect(30, 10, 4, 4));
            canvas.Pen = {kBlack, PenStyle::Solid};
            for (const QList<QPoint> &shape : shapes) {
                canvas.MoveTo(shape.back().x(), shape.back().y());
                for (const QPoint &p : shape)
                    canvas.LineTo(p.x(), p.y());
            }
        };
        RasterCanvas raster;
        draw(raster);
        VectorCanvas vector;
        draw(vector);
        QString error;
        PdfTools tools;
        const QImage drawn =
            format == u"svg" ? rasteriseSvg(svgOf(vector), QSize(w, h)) : tools.rasterise(pdfOf(vector), false, &error);
        if (error == u"skip")
            QSKIP("pdftoppm (poppler-utils) is not installed");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Slanted strokes are smoothed by the readers; the fills inside them must be the raster's.
        const QImage expected = raster.image().convertToFormat(QImage::Format_RGB32);
        int inside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool nearStroke = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QPoint p(x + dx, y + dy);
                        nearStroke = nearStroke || (expected.rect().contains(p) && expected.pixel(p) == kBlack);
                    }
                if (nearStroke)
                    continue;
                ++inside;
                QVERIFY2(drawn.pixel(x, y) == expected.pixel(x, y),
                         qPrintable(QStringLiteral("differs at %1,%2: %3 for %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(drawn.pixel(x, y), 0, 16)
                                        .arg(expected.pixel(x, y), 0, 16)));
            }
        QVERIFY(inside > w * h / 2);
    }

    // A label wider than its value is clipped to it in the pixels, but stays whole as text.
    void clippedTextStaysWhole()
    {
        const QByteArray label = "sd10, sd11, sd12";
        const auto draw = [&](Canvas &canvas) {
            canvas.setFont(fonts::diagramFont(10));
            canvas.setSize(200, 30);
            canvas.BrushColor = kWhite;
            canvas.Pen = {kWhite, PenStyle::Solid};
            canvas.Rectangle(QRect(0, 0, 200, 30));
            canvas.Pen = {kBlack, PenStyle::Solid};
            canvas.MoveTo(0, 15);
            canvas.LineTo(200, 15);
            canvas.BrushColor = qRgb(200, 245, 250);
            canvas.TextOutClipped(20, 8, label, 30, 60);
        };
        RasterCanvas raster;
        draw(raster);
        const QImage pixels = raster.image();
        for (int x = 0; x < 200; ++x) {
            const bool clipped = x >= 30 && x < 60;
            for (int y = 0; y < 30; ++y)
                if (!clipped)
                    QVERIFY2(pixels.pixel(x, y) == (y == 15 ? kBlack : kWhite), qPrintable(QString::number(x)));
            QCOMPARE(pixels.pixel(x, 8) == qRgb(200, 245, 250), clipped);
        }

        VectorCanvas vector;
        draw(vector);
        const QByteArray svg = svgOf(vector);
        QVERIFY(svg.contains("clip-path=\"url(#vq-clip-"));
        QXmlStreamReader xml(svg);
        QStringList texts;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text")
                texts << xml.readElementText();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(texts, QStringList{QString::fromLatin1(label)});
        // (Qt's SVG reader of this version knows no clipPath: browsers are the readers here.)

        PdfTools tools;
        QByteArray text;
        const QByteArray pdf = pdfOf(vector);
        QString error = tools.run(QStringLiteral("pdftotext"), pdf, {"-enc", "UTF-8", "IN", "-"}, &text);
        if (error == u"skip")
            QSKIP("pdftotext (poppler-utils) is not installed");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(QString::fromUtf8(text).trimmed(), QString::fromLatin1(label));
        error = tools.run(QStringLiteral("qpdf"), pdf, {"--check", "IN"});
        QVERIFY2(error.isEmpty() || error == u"skip", qPrintable(error));
        const QImage read = tools.rasterise(pdf, true, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(meanDifference(read, pixels.convertToFormat(QImage::Format_RGB32)) < 2.5);
    }

    // Titles and captions are text in both files, in the order written: over, then under.
    void titlesAndCaptionsAreText()
    {
        const QList<QByteArray> lines{"@title Setup and hold", "CLK=~_~_~_~_", "@caption Figure 1: t_su = 2 ns",
                                      "D  =-[A*B]-", "@title Read cycle"};
        VectorCanvas vector;
        vector.setFont(fonts::diagramFont(ScreenMetrics.fontPoints));
        DiagramRenderer renderer;
        renderer.RenderDiagram(vector, lines, diagramtest::defaultSymbols(), {false, false});
        QXmlStreamReader svg(svgOf(vector));
        QStringList svgTexts;
        while (!svg.atEnd())
            if (svg.readNext() == QXmlStreamReader::StartElement && svg.name() == u"text")
                svgTexts << svg.readElementText(QXmlStreamReader::IncludeChildElements);
        QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
        const QStringList texts{"Setup and hold", "Read cycle", "Figure 1: t_su = 2 ns"};
        for (const QString &t : texts)
            QVERIFY2(svgTexts.contains(t), qPrintable(svgTexts.join(u'|')));

        PdfTools tools;
        QByteArray text;
        const QString error =
            tools.run(QStringLiteral("pdftotext"), pdfOf(vector), {"-enc", "UTF-8", "IN", "-"}, &text);
        if (error == u"skip")
            QSKIP("pdftotext (poppler-utils) is not installed");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList read = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
        read.removeAll(QStringLiteral("\f"));
        QCOMPARE(read.first(2), texts.first(2));
        QCOMPARE(read.last(), texts.last());
    }
};

QTEST_MAIN(TestVectorWriters)
#include "tst_vectorwriters.moc"
