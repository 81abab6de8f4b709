// The SVG writer on its own: drawing calls on a vector canvas in, a file that paints what the raster
// canvas paints for the same calls, with strokes of one pen merged only where the order allows.
#include "base/error.h"
#include "diagramtest.h"
#include "canvas/fonts.h"
#include "raster/rastercanvas.h"
#include "vector/svgwriter.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>
#include <QXmlStreamReader>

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

QByteArray svgOf(VectorCanvas &canvas, QByteArrayView metadata = {})
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    svgwriter::write(buffer, canvas, metadata);
    return out;
}

QImage rasterise(const QByteArray &svg, QSize size)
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

int count(const QByteArray &svg, const char *pattern) { return int(svg.count(pattern)); }

} // namespace

class TestSvgWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    // Levels, edges, boxes and dotted lines on pixel centres paint exactly the raster pixels,
    // however the calls of several pens interleave and overlap.
    void paintsTheRasterPixels_data()
    {
        QTest::addColumn<Script>("script");
        QTest::newRow("levels and edges of one pen") << Script{{Step::Line, 2, 5, 20, 5, kBlack},
                                                               {Step::Line, 20, 5, 20, 15, kBlack},
                                                               {Step::Line, 20, 15, 38, 15, kBlack}};
        QTest::newRow("a box over a stroke, then the pen again over the box") << Script{
            {Step::Line, 0, 8, 40, 8, kBlack}, {Step::Box, 10, 4, 10, 10, kGrey}, {Step::Line, 12, 0, 12, 20, kBlack}};
        QTest::newRow("dotted over solid over dotted") << Script{{Step::Dots, 5, 0, 5, 20, kGrey},
                                                                 {Step::Line, 0, 10, 40, 10, kBlack},
                                                                 {Step::Dots, 0, 10, 30, 10, kGrey},
                                                                 {Step::Line, 5, 3, 5, 17, kBlack}};
        Script pens;
        for (int i = 0; i < 12; ++i) { // more pens than the writer keeps paths open
            pens.append({Step::Line, 0, i + 2, 40, i + 2, qRgb(i * 20, i * 20, i * 20)});
            pens.append({Step::Line, i * 3 + 1, 0, i * 3 + 1, 20, qRgb(240 - i * 20, 240 - i * 20, 240 - i * 20)});
        }
        QTest::newRow("twelve pens crossing") << pens;
    }
    void paintsTheRasterPixels()
    {
        QFETCH(Script, script);
        const int w = 40, h = 20;
        RasterCanvas raster;
        raster.setFont(fonts::diagramFont(8));
        play(raster, script, w, h);
        VectorCanvas vector;
        vector.setFont(fonts::diagramFont(8));
        play(vector, script, w, h);
        const QImage drawn = rasterise(svgOf(vector), QSize(w, h));
        QVERIFY(!drawn.isNull());
        const QImage expected = raster.image().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (drawn.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("differs at %1,%2: %3 for %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(drawn.pixel(x, y), 0, 16)
                                         .arg(expected.pixel(x, y), 0, 16)));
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
    void writtenWhileDrawingIsTheWholeOne()
    {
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
        VectorCanvas whole;
        whole.setFont(fonts::diagramFont(8));
        play(whole, script, 300, 200);
        QVERIFY(whole.ops().size() > 3 * VectorCanvas::SinkOps);

        VectorCanvas streamed;
        streamed.setFont(fonts::diagramFont(8));
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        svgwriter::writeWhileDrawing(buffer, streamed, "<m/>", [&] { play(streamed, script, 300, 200); });
        QCOMPARE(out, svgOf(whole, "<m/>"));
    }

    // A device that fails, at its start or far into the file, is the writer's error.
    void deviceFails_data()
    {
        QTest::addColumn<int>("room");
        QTest::newRow("at once") << 0;
        QTest::newRow("in the paths") << 300000;
    }
    void deviceFails()
    {
        QFETCH(int, room);
        Script script;
        for (int i = 0; i < 40000; ++i)
            script.append({Step::Line, i % 300, i % 199, i % 300 + 7, i % 199, i % 2 ? kBlack : kGrey});
        VectorCanvas canvas;
        canvas.setFont(fonts::diagramFont(8));
        play(canvas, script, 320, 200);
        diagramtest::LimitedDevice device(room);
        try {
            svgwriter::write(device, canvas);
            QFAIL("no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Stream write error"));
        }
    }
};

QTEST_MAIN(TestSvgWriter)
#include "tst_svgwriter.moc"
