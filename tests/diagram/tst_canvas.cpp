// The raster canvas keeps the drawing rules the renderer relies on; fonts become pixels as GDI's do.
#include "base/error.h"
#include "diagramtest.h"
#include "raster/rasterrules.h"
#include "vector/vectorcanvas.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>

#include <vector>

using namespace diagramtest;

namespace {

constexpr QRgb Red = 0xffff0000;

// A canvas of the given size filled with background.
void prepare(RasterCanvas &c, int w, int h, QRgb background = White)
{
    c.setFont(fonts::diagramFont(8));
    c.setSize(w, h);
    c.BrushColor = background;
    c.Pen = {background, PenStyle::Solid};
    c.Rectangle(c.ClipRect());
    c.BrushColor = White;
    c.Pen = {Black, PenStyle::Solid};
}

int countNot(const QImage &img, QRgb background)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) != background;
    return n;
}

// Equal but for the rounding of smoothed text where two glyphs overlap.
bool close(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
           && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

} // namespace

class TestCanvas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void lineTo_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("right") << QPoint(2, 5) << QPoint(12, 5);
        QTest::newRow("left") << QPoint(12, 5) << QPoint(2, 5);
        QTest::newRow("down") << QPoint(4, 1) << QPoint(4, 15);
        QTest::newRow("up") << QPoint(4, 15) << QPoint(4, 1);
        QTest::newRow("diagonal down") << QPoint(1, 1) << QPoint(11, 15);
        QTest::newRow("diagonal up") << QPoint(1, 15) << QPoint(11, 1);
        QTest::newRow("shallow left") << QPoint(15, 3) << QPoint(1, 7);
        QTest::newRow("45 degrees") << QPoint(2, 2) << QPoint(10, 10);
        QTest::newRow("one pixel") << QPoint(3, 3) << QPoint(4, 3);
        QTest::newRow("no length") << QPoint(3, 3) << QPoint(3, 3);
        QTest::newRow("clipped") << QPoint(-5, 8) << QPoint(30, 8);
    }
    void lineTo()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        RasterCanvas c;
        prepare(c, 20, 20);
        c.MoveTo(from.x(), from.y());
        c.LineTo(to.x(), to.y());
        QCOMPARE(c.PenPos(), to);
        const QImage &img = c.image();
        const QRect inside(0, 0, 20, 20);

        // Only black on white: no antialiasing.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                QVERIFY(img.pixel(x, y) == Black || img.pixel(x, y) == White);
        if (inside.contains(to))
            QCOMPARE(img.pixel(to), White); // the end pixel is never drawn
        if (from != to && inside.contains(from))
            QCOMPARE(img.pixel(from), Black);

        // One pixel wide: one pixel per step along the major axis.
        const int steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
        if (from.x() >= 0)
            QCOMPARE(countNot(img, White), steps);
        else
            QCOMPARE(countNot(img, White), 20); // the visible part of the row
    }

    // Consecutive lines join without a gap: the next line draws the pixel the last one left out.
    // A line walked for some rows only gives the whole walk's pixels in them, with their dot
    // indices: steep and shallow lines in all directions, rows cut anywhere along them.
    void walkOfRowsMatchesWholeWalk_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("marker stroke up from the foot") << QPoint(50, 100000) << QPoint(60, 7);
        QTest::newRow("slow stroke up") << QPoint(50, 9000) << QPoint(90, 35);
        QTest::newRow("steep down left") << QPoint(300, -40) << QPoint(251, 2000);
        QTest::newRow("45 degrees up left") << QPoint(400, 400) << QPoint(0, 0);
        QTest::newRow("vertical") << QPoint(3, 5) << QPoint(3, 700);
        QTest::newRow("halves up") << QPoint(10, 1000) << QPoint(30, 0);
        QTest::newRow("halves down left") << QPoint(30, 0) << QPoint(10, 1000);
        QTest::newRow("shallow") << QPoint(0, 3) << QPoint(900, 80);
        QTest::newRow("one step") << QPoint(7, 7) << QPoint(8, 8);
        QTest::newRow("no length") << QPoint(7, 7) << QPoint(7, 7);
    }
    void walkOfRowsMatchesWholeWalk()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        struct Pixel
        {
            int x, y, i;
            bool operator==(const Pixel &) const = default;
        };
        std::vector<Pixel> whole;
        rasterrules::walkLine(from.x(), from.y(), to.x(), to.y(), [&](int x, int y, int i) {
            whole.push_back({x, y, i});
        });
        // Every first row on lines of a few thousand rows, where the column is a half that
        // rounds up every so often; a spread of them on the longest.
        const int lo = std::min(from.y(), to.y()) - 3, hi = std::max(from.y(), to.y()) + 3;
        const int stride = hi - lo > 5000 ? (hi - lo) / 200 : 1;
        for (int top = lo; top <= hi; top += stride) {
            for (const int bottom : {top + 1, top + 37, hi}) {
                std::vector<Pixel> expected, walked;
                for (const Pixel &p : whole)
                    if (p.y >= top && p.y < bottom)
                        expected.push_back(p);
                rasterrules::walkLineRows(from.x(), from.y(), to.x(), to.y(), top, bottom, [&](int x, int y, int i) {
                    walked.push_back({x, y, i});
                });
                QVERIFY2(walked == expected, qPrintable(QStringLiteral("rows %1 .. %2").arg(top).arg(bottom)));
            }
        }
    }

    // Short solid diagonals, most of a diagram's strokes, come from shapes walked once each and
    // kept: the line walk's pixels, when the shape is made and when it is drawn again.
    void shapeMatchesWalk_data()
    {
        QTest::addColumn<QPoint>("delta");
        QTest::newRow("slow edge up") << QPoint(10, -28);
        QTest::newRow("slow edge down") << QPoint(10, 28);
        QTest::newRow("break, export metrics") << QPoint(10, -56);
        QTest::newRow("shallow up left") << QPoint(-40, -3);
        QTest::newRow("45 degrees down left") << QPoint(-17, 17);
        QTest::newRow("largest kept") << QPoint(64, -64);
        QTest::newRow("one step") << QPoint(1, 1);
    }
    void shapeMatchesWalk()
    {
        QFETCH(QPoint, delta);
        const QPoint from(70, 70), to = from + delta;
        QImage expected(140, 140, QImage::Format_RGB32);
        expected.fill(White);
        rasterrules::walkLine(from.x(), from.y(), to.x(), to.y(),
                              [&](int x, int y, int) { expected.setPixel(x, y, Black); });
        RasterCanvas c;
        for (const bool batch : {false, true, true}) {
            prepare(c, 140, 140);
            if (batch)
                c.beginBatch();
            c.MoveTo(from.x(), from.y());
            c.LineTo(to.x(), to.y());
            if (batch)
                c.endBatch();
            QCOMPARE(c.image().convertToFormat(QImage::Format_RGB32), expected);
        }
    }

    void polylineIsClosed()
    {
        RasterCanvas c;
        prepare(c, 20, 20);
        c.MoveTo(2, 2);
        c.LineTo(10, 2);
        c.LineTo(10, 12);
        c.LineTo(2, 12);
        QCOMPARE(c.image().pixel(10, 2), Black);
        QCOMPARE(c.image().pixel(10, 12), Black);
        QCOMPARE(c.image().pixel(2, 12), White);
        QCOMPARE(countNot(c.image(), White), 8 + 10 + 8);
    }

    void dottedLine_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("down") << QPoint(3, 0) << QPoint(3, 30);
        QTest::newRow("up") << QPoint(3, 30) << QPoint(3, 0);
        QTest::newRow("right") << QPoint(0, 3) << QPoint(30, 3);
    }
    void dottedLine()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        RasterCanvas c;
        prepare(c, 32, 32, Red);
        c.Pen = {Grey, PenStyle::Dot};
        c.MoveTo(from.x(), from.y());
        c.LineTo(to.x(), to.y());
        const QImage &img = c.image();
        int dots = 0, gaps = 0;
        const QPoint step = (to - from) / 30;
        for (QPoint p = from; p != to; p += step) {
            const QRgb px = img.pixel(p);
            QVERIFY2(px == Grey || px == White, "dots are grey, gaps take the brush colour");
            (px == Grey ? dots : gaps) += 1;
        }
        QVERIFY(dots >= 5);
        QVERIFY(gaps >= 5);
        QCOMPARE(img.pixel(from), Grey);
        QCOMPARE(img.pixel(to), Red);
        QCOMPARE(countNot(img, Red), 30); // nothing beside the line
    }

    void textOut_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("letters") << QByteArray("Hi");
        QTest::newRow("blank") << QByteArray(" ");
        QTest::newRow("high byte") << QByteArray("\xe9");
        QTest::newRow("control") << QByteArray("\x01");
    }
    void textOut()
    {
        QFETCH(QByteArray, text);
        RasterCanvas c;
        prepare(c, 40, 30, Red);
        const int w = c.TextWidth(text), h = c.TextHeight(text);
        c.MoveTo(1, 1);
        c.TextOut(5, 6, text);
        QCOMPARE(c.PenPos(), QPoint(5 + w, 6)); // top right of the box
        const QImage &img = c.image();
        int ink = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool inBox = x >= 5 && x < 5 + w && y >= 6 && y < 6 + h;
                const QRgb px = img.pixel(x, y);
                if (inBox) {
                    QVERIFY2(px != Red, "the box is filled with the brush first");
                    QCOMPARE(qRed(px), qGreen(px)); // black text on white, perhaps smoothed
                    ink += px != White;
                } else if (text == "Hi") {
                    QCOMPARE(px, Red);
                }
            }
        QCOMPARE(ink > 0, text == "Hi" || text == "\xe9");
    }

    void textMeasure_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<int>("pixels");
        QTest::newRow("screen 8pt") << 8 << 96.0 << 11;
        QTest::newRow("export 10pt") << 10 << 96.0 << 13;
        QTest::newRow("8pt at 120 dpi") << 8 << 120.0 << 13;
        QTest::newRow("10pt at 120 dpi") << 10 << 120.0 << 17;
        QTest::newRow("no dpi: 96") << 8 << 0.0 << 11;
    }
    void textMeasure()
    {
        QFETCH(int, points);
        QFETCH(qreal, dpi);
        QFETCH(int, pixels);
        QCOMPARE(fonts::pointsToPixels(points, dpi), pixels);
        const QFont font = fonts::diagramFont(points, dpi);
        QCOMPARE(font.pixelSize(), pixels);
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Arial"))).family(), QStringLiteral("Liberation Sans"));

        RasterCanvas c;
        c.setFont(font);
        const QFontMetrics fm(font);
        // The height is the font's measured line height, not its pixel size, and the same for any text.
        QCOMPARE(c.TextHeight("X"), fm.ascent() + fm.descent());
        QVERIFY(c.TextHeight("X") > pixels);
        QCOMPARE(c.TextHeight(""), c.TextHeight("X"));
        QCOMPARE(c.TextHeight("gjÄ"), c.TextHeight("X"));
        // The width is the sum of the advances: no kerning between pairs.
        for (const QByteArray &pair : {QByteArray("AV"), QByteArray("To"), QByteArray("WA")})
            QCOMPARE(c.TextWidth(pair), c.TextWidth(pair.first(1)) + c.TextWidth(pair.last(1)));
        QCOMPARE(c.TextWidth(""), 0);
        QCOMPARE(c.TextWidth("X"), fm.horizontalAdvance(QLatin1Char('X')));
    }

    void rectangleOutlinesClipRect()
    {
        RasterCanvas c;
        prepare(c, 7, 5, Red);
        c.Rectangle(c.ClipRect());
        const QImage &img = c.image();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool edge = x == 0 || y == 0 || x == 6 || y == 4;
                QCOMPARE(img.pixel(x, y), edge ? Black : White);
            }
    }

    void resizeKeepsSettings()
    {
        RasterCanvas c;
        prepare(c, 10, 10);
        const int width = c.TextWidth("abc");
        c.Pen = {Grey, PenStyle::Dot};
        c.BrushColor = Red;
        c.setSize(30, 20);
        QCOMPARE(c.Width(), 30);
        QCOMPARE(c.Height(), 20);
        QCOMPARE(c.image().size(), QSize(30, 20));
        QCOMPARE(c.TextWidth("abc"), width);
        QCOMPARE(c.Pen.Color, Grey);
        QCOMPARE(c.Pen.Style, PenStyle::Dot);
        QCOMPARE(c.BrushColor, Red);
    }

    void impossibleSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("vectorTakesIt"); // it holds no pixels
        QTest::newRow("too many pixels") << 100000 << 100000 << true;
        QTest::newRow("zero") << 0 << 10 << false;
        QTest::newRow("negative") << 10 << -1 << false;
    }
    void impossibleSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, vectorTakesIt);
        RasterCanvas raster;
        VectorCanvas vector;
        if (vectorTakesIt) {
            vector.setSize(width, height);
            QCOMPARE(QSize(vector.Width(), vector.Height()), QSize(width, height));
        }
        std::vector<Canvas *> canvases{&raster};
        if (!vectorTakesIt)
            canvases.push_back(&vector);
        for (Canvas *c : canvases) {
            c->setSize(12, 8);
            try {
                c->setSize(width, height);
                QFAIL("no error");
            } catch (const VelquorError &e) {
                QCOMPARE(e.message(), QStringLiteral("Out of system resources"));
            }
            QCOMPARE(c->Width(), 12);
            QCOMPARE(c->Height(), 8);
        }
        QCOMPARE(raster.image().size(), QSize(12, 8));
    }

    // The vector backend replayed on pixels draws the same levels, bus lines, markers and text as
    // the raster one (diagonals may take other pixels, so none are drawn here).
    void vectorMatchesRaster_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<bool>("letters");
        QTest::newRow("strokes") << QList<QByteArray>{"=~_~-~_[  ][ ]-_|]~~", "=-_~|[ ]", "=[ ", "= ]_~-"} << false;
        QTest::newRow("text") << QList<QByteArray>{"CLK=[AB]~W~", "AVATAR To=|[~]"} << true;
        QTest::newRow("controls in text") << QList<QByteArray>{"A\tB\x01C\x7f\x81"
                                                               "D=[\tx\x02]"}
                                          << true;
        QTest::newRow("soft hyphen") << QList<QByteArray>{"A\xad"
                                                          "B=[\xad]"}
                                     << true;
    }
    void vectorMatchesRaster()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, letters);
        const SymbolTable symbols = defaultSymbols();
        const QImage raster = render(lines, symbols, {true, letters});

        DiagramRenderer r;
        VectorCanvas vector;
        vector.setFont(fonts::diagramFont(8));
        r.RenderDiagram(vector, lines, symbols, {true, letters});
        QImage replay(vector.Width(), vector.Height(), QImage::Format_RGB32);
        replay.fill(Red);
        {
            QPainter p(&replay);
            vector.paint(p);
        }
        QCOMPARE(replay.size(), raster.size());
        for (int y = 0; y < raster.height(); ++y)
            for (int x = 0; x < raster.width(); ++x)
                if (!close(replay.pixel(x, y), raster.pixel(x, y)))
                    QFAIL(qPrintable(QStringLiteral("differs at %1,%2").arg(x).arg(y)));
    }
};

QTEST_MAIN(TestCanvas)
#include "tst_canvas.moc"
