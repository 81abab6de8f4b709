// RenderDiagram: image sizes, row layout, each role's strokes, buses and markers.
#include "base/error.h"
#include "diagramtest.h"

#include <QFile>
#include <algorithm>
#include <QTest>

using namespace diagramtest;

Q_DECLARE_METATYPE(Metrics)

namespace {

// Defaults with overrides written "KEY=c KEY= ..." (nothing after "=" unsets the role).
SymbolTable withBindings(const QByteArray &bindings)
{
    SymbolTable s = defaultSymbols();
    for (const QByteArray &item : bindings.split(' ')) {
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        for (int i = 0; i < RoleCount; ++i)
            if (item.first(eq) == roleKey(Role(i)))
                s.set(Role(i), item.sliced(eq + 1));
    }
    return s;
}

QByteArray labelOfWidth(int width)
{
    for (char c = '!'; c <= '~'; ++c) {
        const int w = textWidth(QByteArrayView(&c, 1));
        if (w > 0 && width % w == 0)
            return QByteArray(width / w, c);
    }
    return {};
}

int inkIn(const QImage &img, const QRect &r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixel(x, y) != White;
    return n;
}

// The text as TextOut draws it alone on white, its box exactly.
QImage textImage(QByteArrayView text, Metrics metrics = ScreenMetrics)
{
    RasterCanvas c;
    c.setFont(fonts::diagramFont(metrics.fontPoints));
    c.setSize(c.TextWidth(text) + 1, c.TextHeight(text));
    c.Rectangle(c.ClipRect());
    c.TextOut(0, 0, text);
    return c.image().copy(0, 0, c.TextWidth(text), c.TextHeight(text)).convertToFormat(QImage::Format_RGB32);
}

QString where(QPoint p) { return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y()); }

} // namespace

class TestRenderer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void imageSize_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<Metrics>("metrics");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        const int x = textWidth("x");
        QTest::newRow("empty") << QList<QByteArray>{} << ScreenMetrics << 20 << 14;
        QTest::newRow("empty, export") << QList<QByteArray>{} << ExportMetrics << 40 << 28;
        QTest::newRow("no row") << QList<QByteArray>{"comment", "", "~~__"} << ScreenMetrics << 20 << 14;
        QTest::newRow("= alone") << QList<QByteArray>{"="} << ScreenMetrics << 20 << 49;
        QTest::newRow("three rows") << QList<QByteArray>{"=~", "=_", "=-"} << ScreenMetrics << 30 << 119;
        QTest::newRow("three rows, export") << QList<QByteArray>{"=~", "=_", "=-"} << ExportMetrics << 60 << 238;
        QTest::newRow("comments take no space")
            << QList<QByteArray>{"=~", "note", "", "=_"} << ScreenMetrics << 30 << 84;
        QTest::newRow("40-pixel label, 30 cells")
            << QList<QByteArray>{labelOfWidth(40) + "=" + QByteArray(30, '~'), "x=" + QByteArray(12, '_')}
            << ScreenMetrics << 360 << 84;
        QTest::newRow("later = are data") << QList<QByteArray>{"x=a=b"} << ScreenMetrics << x + 50 << 49;
        QTest::newRow("200 cells") << QList<QByteArray>{"=" + QByteArray(200, '~')} << ScreenMetrics << 2020 << 49;
        QTest::newRow("4096 limit") << QList<QByteArray>{"=" + QByteArray(5000, '~')} << ScreenMetrics << 40970 << 49;
        QTest::newRow("4096 limit, export")
            << QList<QByteArray>{"=" + QByteArray(5000, '~')} << ExportMetrics << 81940 << 98;
        QTest::newRow("= at 4096") << QList<QByteArray>{QByteArray(4095, 'x') + "=~~"} << ScreenMetrics
                                   << textWidth(QByteArray(4095, 'x')) + 20 << 49;
        QTest::newRow("= after 4096") << QList<QByteArray>{QByteArray(4096, 'x') + "=~~"} << ScreenMetrics << 20 << 14;
        QTest::newRow("label blanks not counted") << QList<QByteArray>{"  x \t =~"} << ScreenMetrics << x + 30 << 49;
    }
    void imageSize()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(Metrics, metrics);
        QFETCH(int, width);
        QFETCH(int, height);
        DiagramRenderer state;
        const QImage img = render(lines, defaultSymbols(), {}, metrics, &state);
        QCOMPARE(img.size(), QSize(width, height));
        QCOMPARE(state.result().imageWidth, width);
        QCOMPARE(state.result().imageHeight, height);
        QCOMPARE(state.result().textHeight, textHeight(metrics));
    }

    void fortyPixelLabel() { QCOMPARE(textWidth(labelOfWidth(40)), 40); } // the size row above relies on it

    // No row: white, no ruler even with the scale on.
    void emptyIsWhite()
    {
        const QImage img = render({"no row"}, defaultSymbols(), {true, true});
        QCOMPARE(inkIn(img, img.rect()), 0);
    }

    void onlyFirst128Drawn()
    {
        const QImage img = render({"=" + QByteArray(200, '~')}, defaultSymbols(), {true, true});
        QCOMPARE(img.pixel(10 + 127 * 10 + 9, 7), Black);
        QCOMPARE(inkIn(img, QRect(10 + 128 * 10, 5, img.width() - (10 + 128 * 10), 44)), 0);
        QCOMPARE(img.pixel(10 + 199 * 10, 0), Grey); // the ruler spans every cell
        QCOMPARE(img.pixel(10 + 199 * 10, 3), Grey);
    }

    void labelTrimming_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("as is") << QByteArray("A B=~_");
        QTest::newRow("indented") << QByteArray("   A B=~_");
        QTest::newRow("tabs") << QByteArray("\tA B\t=~_");
        QTest::newRow("blanks before =") << QByteArray("A B     =~_");
        QTest::newRow("control characters") << QByteArray("\x01\x1f A B\x02 =~_");
        QTest::newRow("zero bytes") << QByteArray("\0 A B \0=~_", 10);
    }
    void labelTrimming()
    {
        QFETCH(QByteArray, line);
        const QImage expected = render({"A B=~_", "xyz="});
        const QImage img = render({line, "xyz="});
        QCOMPARE(img.size(), expected.size());
        QVERIFY(img == expected);
    }

    void innerBlanksKept()
    {
        QVERIFY(textWidth("A  B") > textWidth("AB"));
        QCOMPARE(render({"A  B=~"}).width(), textWidth("A  B") + 30);
    }

    // The waveform column starts one cell right of the widest label, for every row.
    void widestLabelSetsOrigin()
    {
        const QByteArray wide = labelOfWidth(40);
        const QImage img = render({"x=~", wide + "=_"}, defaultSymbols(), {false, false});
        QCOMPARE(img.pixel(49, 7), White);
        QCOMPARE(img.pixel(50, 7), Black);
        QCOMPARE(img.pixel(49, 70), White);
        QCOMPARE(img.pixel(50, 70), Black);
    }

    void ruler()
    {
        const QImage img = render({"=~~~", "=_"}, defaultSymbols(), {true, false});
        for (int x = 10; x < 40; ++x)
            QCOMPARE(img.pixel(x, 0), Grey);
        for (int x : {10, 20, 30}) {
            for (int y = 0; y < 4; ++y)
                QCOMPARE(img.pixel(x, y), Grey);
            QCOMPARE(img.pixel(x, 4), White);
            QCOMPARE(img.pixel(x + 5, 1), White);
        }
        QCOMPARE(img.pixel(9, 0), White);
        QCOMPARE(img.pixel(40, 0), White); // no tick at the right end
        QCOMPARE(img.pixel(40, 2), White);
        const QImage off = render({"=~~~", "=_"}, defaultSymbols(), {false, false});
        QCOMPARE(inkIn(off, QRect(0, 0, off.width(), 5)), 0);
    }

    void rowGeometry_data()
    {
        QTest::addColumn<Metrics>("metrics");
        QTest::addColumn<QList<QPoint>>("black");
        QTest::addColumn<QList<QPoint>>("white");
        // Rows "=~_" three times: high level, falling edge at cell 1, low level.
        QTest::newRow("screen") << ScreenMetrics
                                << points({{10, 7},
                                           {19, 7},
                                           {20, 7},
                                           {20, 34},
                                           {20, 35},
                                           {29, 35},
                                           {10, 42},
                                           {20, 69},
                                           {29, 70},
                                           {10, 77},
                                           {29, 105}})
                                << points({{30, 35}, {10, 8}, {10, 6}, {21, 7}, {30, 105}, {20, 106}});
        QTest::newRow("export") << ExportMetrics
                                << points({{20, 14},
                                           {39, 14},
                                           {40, 14},
                                           {40, 69},
                                           {40, 70},
                                           {59, 70},
                                           {20, 84},
                                           {59, 140},
                                           {20, 154},
                                           {59, 210}})
                                << points({{60, 70}, {20, 15}, {20, 13}, {41, 14}, {60, 210}});
    }
    void rowGeometry()
    {
        QFETCH(Metrics, metrics);
        QFETCH(QList<QPoint>, black);
        QFETCH(QList<QPoint>, white);
        const QImage img = render({"=~_", "=~_", "=~_"}, defaultSymbols(), {false, false}, metrics);
        for (QPoint p : black)
            QVERIFY2(img.pixel(p) == Black, qPrintable(where(p)));
        for (QPoint p : white)
            QVERIFY2(img.pixel(p) == White, qPrintable(where(p)));
    }

    // One row "=data": cell j spans x = 10 + 10j; high level y = 7, middle 21, low 35.
    void strokes_data()
    {
        QTest::addColumn<QByteArray>("bindings");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QList<QPoint>>("black");
        QTest::addColumn<QList<QPoint>>("white");
        QTest::addColumn<QRect>("region"); // with inkCount: the pixels set in it
        QTest::addColumn<int>("inkCount");
        const QRect none;
        QTest::newRow("HI first") << QByteArray() << QByteArray("~") << points({{10, 7}, {19, 7}})
                                  << points({{20, 7}, {10, 21}, {10, 35}, {10, 8}}) << QRect(0, 0, 30, 49) << 10;
        QTest::newRow("LO first") << QByteArray() << QByteArray("_") << points({{10, 35}, {19, 35}})
                                  << points({{20, 35}, {10, 7}, {10, 34}}) << QRect(0, 0, 30, 49) << 10;
        QTest::newRow("HI LO: falling edge")
            << QByteArray() << QByteArray("~_") << points({{19, 7}, {20, 7}, {20, 20}, {20, 34}, {20, 35}, {29, 35}})
            << points({{30, 35}, {21, 7}, {19, 35}}) << QRect(0, 0, 40, 49) << 10 + 28 + 10;
        QTest::newRow("LO HI: rising edge")
            << QByteArray() << QByteArray("_~") << points({{19, 35}, {20, 35}, {20, 8}, {20, 7}, {29, 7}})
            << points({{30, 7}, {21, 35}, {19, 7}}) << QRect(0, 0, 40, 49) << 10 + 28 + 10;
        QTest::newRow("HI LO HI") << QByteArray() << QByteArray("~_~")
                                  << points({{10, 7}, {20, 7}, {20, 35}, {30, 35}, {30, 8}, {30, 7}, {39, 7}})
                                  << points({{40, 7}, {29, 7}, {31, 35}}) << QRect(0, 0, 50, 49)
                                  << 10 + 28 + 10 + 28 + 10;
        QTest::newRow("TRISTATE first") << QByteArray() << QByteArray("-") << points({{10, 21}, {19, 21}})
                                        << points({{20, 21}, {10, 7}, {10, 35}}) << QRect(0, 0, 30, 49) << 10;
        QTest::newRow("HI TRISTATE") << QByteArray() << QByteArray("~-")
                                     << points({{20, 7}, {20, 20}, {20, 21}, {29, 21}}) << points({{20, 22}, {30, 21}})
                                     << QRect(20, 0, 20, 49) << 14 + 10;
        QTest::newRow("HISLOW first: high level") << QByteArray() << QByteArray("/") << points({{10, 7}, {19, 7}})
                                                  << points({{20, 7}, {10, 35}}) << QRect(0, 0, 30, 49) << 10;
        QTest::newRow("LOSLOW first: low level") << QByteArray() << QByteArray("\\") << points({{10, 35}, {19, 35}})
                                                 << points({{20, 35}, {10, 7}}) << QRect(0, 0, 30, 49) << 10;
        QTest::newRow("HISLOW diagonal") << QByteArray() << QByteArray("_/") << points({{20, 35}})
                                         << points({{30, 7}, {21, 35}, {25, 35}, {25, 7}}) << QRect(20, 0, 20, 49)
                                         << 28;
        QTest::newRow("LOSLOW diagonal") << QByteArray() << QByteArray("~\\") << points({{20, 7}})
                                         << points({{30, 35}, {21, 7}, {25, 35}, {25, 7}}) << QRect(20, 0, 20, 49)
                                         << 28;
        QTest::newRow("BREAK") << QByteArray() << QByteArray("_:") << points({{20, 35}, {25, 35}})
                               << points({{25, 7}, {30, 7}, {22, 35}, {28, 35}, {30, 35}}) << QRect(20, 0, 20, 49)
                               << 56;
        QTest::newRow("BREAK leaves pen bottom right")
            << QByteArray() << QByteArray("~:~") << points({{30, 35}, {30, 8}, {30, 7}, {39, 7}})
            << points({{40, 7}, {31, 35}}) << none << 0;
        QTest::newRow("PULSE") << QByteArray("PULSE=!") << QByteArray("_!")
                               << points({{20, 35}, {24, 35}, {25, 35}, {25, 8}, {25, 7}, {29, 7}})
                               << points({{30, 7}, {26, 35}, {24, 7}, {20, 7}}) << QRect(20, 0, 20, 49) << 5 + 28 + 5;
        QTest::newRow("BREAK wins over PULSE") << QByteArray() << QByteArray("_:") << points({{25, 35}})
                                               << points({{24, 35}, {26, 7}}) << QRect(20, 0, 20, 49) << 56;
        QTest::newRow("PULSE=!: colon still breaks") << QByteArray("PULSE=!") << QByteArray("_:") << points({{25, 35}})
                                                     << points({{24, 35}, {26, 7}}) << QRect(20, 0, 20, 49) << 56;
        QTest::newRow("BREAK moved: colon pulses")
            << QByteArray("BREAK=#") << QByteArray("_:") << points({{24, 35}, {25, 8}, {29, 7}}) << points({{30, 7}})
            << QRect(20, 0, 20, 49) << 5 + 28 + 5;
        QTest::newRow("HI wins over LO") << QByteArray("HI=x LO=x") << QByteArray("-x")
                                         << points({{20, 21}, {20, 8}, {20, 7}, {29, 7}})
                                         << points({{20, 22}, {29, 35}, {30, 7}}) << QRect(20, 0, 20, 49) << 14 + 10;
        QTest::newRow("DATABEGINSLOW first")
            << QByteArray() << QByteArray("<") << points({{10, 35}, {10, 22}, {10, 21}})
            << points({{20, 7}, {20, 35}, {10, 20}, {10, 7}, {20, 21}}) << none << 0;
        QTest::newRow("DATAENDSLOW first: shape only")
            << QByteArray() << QByteArray(">") << points({{20, 21}, {10, 35}})
            << points({{10, 7}, {10, 21}, {20, 35}, {20, 7}, {10, 22}}) << none << 0;
        QTest::newRow("DATACROSS") << QByteArray() << QByteArray("*") << points({{20, 7}, {10, 7}, {15, 21}})
                                   << points({{10, 35}, {20, 35}, {15, 7}, {15, 35}}) << none << 0;
        QTest::newRow("DATABEGIN") << QByteArray() << QByteArray("[")
                                   << points({{20, 7}, {11, 7}, {10, 7}, {10, 34}, {10, 35}, {19, 35}})
                                   << points({{20, 35}, {21, 7}, {9, 7}, {11, 21}}) << QRect(0, 0, 30, 49)
                                   << 10 + 28 + 10;
        QTest::newRow("DATAEND") << QByteArray() << QByteArray("]")
                                 << points({{10, 7}, {19, 7}, {20, 7}, {20, 34}, {19, 35}, {10, 35}})
                                 << points({{20, 35}, {9, 7}, {10, 21}}) << QRect(0, 0, 30, 49) << 10 + 28 + 10;
        QTest::newRow("plain outside bus: pen at low right")
            << QByteArray() << QByteArray("A~") << points({{20, 35}, {20, 8}, {20, 7}, {29, 7}})
            << points({{15, 7}, {15, 35}, {10, 7}, {10, 35}}) << none << 0;
        QTest::newRow("blank outside bus") << QByteArray() << QByteArray(" ~") << points({{20, 35}, {20, 8}})
                                           << points({{19, 35}}) << QRect(0, 0, 20, 49) << 0;
        QTest::newRow("plain in bus") << QByteArray() << QByteArray("[A]")
                                      << points({{20, 7}, {29, 7}, {20, 35}, {29, 35}}) << points({{20, 21}}) << none
                                      << 0;
        QTest::newRow("blank in bus: bus lines only")
            << QByteArray() << QByteArray("[ ]") << points({{20, 7}, {29, 7}, {20, 35}, {29, 35}})
            << points({{25, 21}, {25, 15}}) << QRect(21, 8, 9, 27) << 0;
        QTest::newRow("bus closed: plain again") << QByteArray() << QByteArray("[]A") << points({{30, 7}, {30, 34}})
                                                 << points({{35, 7}, {35, 35}}) << none << 0;
        QTest::newRow("wide character overflows, next strokes on top")
            << QByteArray() << QByteArray("W~") << points({{20, 35}, {20, 20}, {20, 8}, {20, 7}})
            << points({{10, 7}, {10, 35}}) << none << 0;
        QTest::newRow("role unset: plain") << QByteArray("HI=") << QByteArray("_~") << points({{19, 35}})
                                           << points({{20, 35}, {20, 7}, {25, 7}, {25, 35}}) << none << 0;
    }
    void strokes()
    {
        QFETCH(QByteArray, bindings);
        QFETCH(QByteArray, data);
        QFETCH(QList<QPoint>, black);
        QFETCH(QList<QPoint>, white);
        QFETCH(QRect, region);
        QFETCH(int, inkCount);
        const QImage img = render({"=" + data}, withBindings(bindings), {false, false});
        QCOMPARE(img.size(), QSize(10 * (int(data.size()) + 2), 49));
        for (QPoint p : black)
            QVERIFY2(img.pixel(p) == Black, qPrintable(where(p)));
        for (QPoint p : white)
            QVERIFY2(img.pixel(p) == White, qPrintable(where(p)));
        if (!region.isNull())
            QCOMPARE(inkIn(img, region), inkCount);
    }

    // Labels at x = 3 and plain characters 1 right of their cell, both centred on the row's middle.
    void textPositions_data()
    {
        QTest::addColumn<Metrics>("metrics");
        QTest::newRow("screen") << ScreenMetrics;
        QTest::newRow("export") << ExportMetrics;
    }
    void textPositions()
    {
        QFETCH(Metrics, metrics);
        const QImage img = render({"x=~", "Label two=[A]Q"}, defaultSymbols(), {false, false}, metrics);
        const int h = metrics.rowHeight, q = h / 4, w = metrics.cellWidth;
        const int top = q + (h + q) + h / 2 - textHeight(metrics) / 2;
        const QImage label = textImage("Label two", metrics);
        QVERIFY(inkIn(label, label.rect()) > 10);
        QVERIFY(img.copy(3, top, label.width(), label.height()) == label);
        const int ox = textWidth("Label two", metrics) + w;
        const QImage a = textImage("A", metrics), qq = textImage("Q", metrics);
        QVERIFY(img.copy(ox + w + 1, top, a.width(), a.height()) == a);
        QVERIFY(img.copy(ox + 3 * w + 1, top, qq.width(), qq.height()) == qq);
    }

    void startOffset_data()
    {
        QTest::addColumn<QByteArray>("bindings");
        QTest::addColumn<char>("c");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("offset");
        QTest::newRow("HI") << QByteArray() << '~' << 28 << 0;
        QTest::newRow("HISLOW") << QByteArray() << '/' << 28 << 0;
        QTest::newRow("TRISTATE") << QByteArray() << '-' << 28 << 14;
        QTest::newRow("DATAENDSLOW") << QByteArray() << '>' << 28 << 14;
        QTest::newRow("LO") << QByteArray() << '_' << 28 << 28;
        QTest::newRow("LOSLOW") << QByteArray() << '\\' << 28 << 28;
        QTest::newRow("DATABEGINSLOW") << QByteArray() << '<' << 28 << 28;
        QTest::newRow("DATABEGIN") << QByteArray() << '[' << 28 << 28;
        QTest::newRow("BREAK") << QByteArray() << ':' << 28 << 28;
        QTest::newRow("MARKER") << QByteArray() << '|' << 28 << 28;
        QTest::newRow("plain") << QByteArray() << 'A' << 28 << 28;
        QTest::newRow("blank") << QByteArray() << ' ' << 28 << 28;
        QTest::newRow("export TRISTATE") << QByteArray() << '-' << 56 << 28;
        QTest::newRow("export plain") << QByteArray() << 'A' << 56 << 56;
        QTest::newRow("odd row height") << QByteArray() << '-' << 29 << 14;
        QTest::newRow("HI before TRISTATE") << QByteArray("HI=- ") << '-' << 28 << 0;
        QTest::newRow("HISLOW before DATAENDSLOW") << QByteArray("HISLOW=>") << '>' << 28 << 0;
        QTest::newRow("TRISTATE unset") << QByteArray("TRISTATE=") << '-' << 28 << 28;
        QTest::newRow("HI unset") << QByteArray("HI=") << '~' << 28 << 28;
    }
    void startOffset()
    {
        QFETCH(QByteArray, bindings);
        QFETCH(char, c);
        QFETCH(int, rowHeight);
        QFETCH(int, offset);
        const SymbolTable symbols = withBindings(bindings);
        DiagramRenderer r;
        render({}, symbols, {}, {{10, rowHeight}, 8}, &r);
        QCOMPARE(r.StartOffset(static_cast<unsigned char>(c)), offset);
    }

    void busCarriesIntoNextRow_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<bool>("inBus");
        QTest::newRow("open bar") << QList<QByteArray>{"=[A", "=B"} << true;
        QTest::newRow("open slow") << QList<QByteArray>{"=<A", "=B"} << true;
        QTest::newRow("cross-over") << QList<QByteArray>{"=*", "=B"} << true;
        QTest::newRow("across a comment") << QList<QByteArray>{"=[A", "note", "=B"} << true;
        QTest::newRow("across an empty row") << QList<QByteArray>{"=[", "=", "=B"} << true;
        QTest::newRow("closed bar") << QList<QByteArray>{"=[A]", "=B"} << false;
        QTest::newRow("closed slow") << QList<QByteArray>{"=<A>", "=B"} << false;
        QTest::newRow("never opened") << QList<QByteArray>{"=A", "=B"} << false;
    }
    void busCarriesIntoNextRow()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, inBus);
        DiagramRenderer state;
        const QImage img = render(lines, defaultSymbols(), {false, false}, ScreenMetrics, &state);
        const int high =
            7
            + 35
                  * int(std::count_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.contains('='); })
                        - 1);
        const int low = high + 28;
        for (int x = 10; x < 20; ++x) { // the last row's single cell
            QCOMPARE(img.pixel(x, high), inBus ? Black : White);
            QCOMPARE(img.pixel(x, low), inBus ? Black : White);
        }
        QCOMPARE(state.result().inBus, inBus);
    }

    // Each render starts outside a bus and at letter "a".
    void stateResetPerRender()
    {
        DiagramRenderer r;
        render({"=[||"}, defaultSymbols(), {}, ScreenMetrics, &r);
        QCOMPARE(r.result().inBus, true);
        QCOMPARE(r.result().markerLetter, 99);
        const QImage again = render({"=B|"}, defaultSymbols(), {false, true}, ScreenMetrics, &r);
        QCOMPARE(r.result().inBus, false);
        QCOMPARE(r.result().markerLetter, 98);
        QVERIFY(again == render({"=B|"}, defaultSymbols(), {false, true}));
    }

    // A marker in the last row runs from y = 5 through every row above to 3 above the bottom.
    void markerLine_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<Metrics>("metrics");
        for (int rows = 1; rows <= 3; ++rows)
            QTest::addRow("%d rows", rows) << rows << ScreenMetrics;
        QTest::newRow("3 rows, export") << 3 << ExportMetrics;
    }
    void markerLine()
    {
        QFETCH(int, rows);
        QFETCH(Metrics, metrics);
        QList<QByteArray> lines(rows - 1, "=~~~~");
        lines.append("=_|");
        const QImage img = render(lines, defaultSymbols(), {false, false}, metrics);
        const int height = rows * (metrics.rowHeight * 5 / 4) + metrics.rowHeight / 2;
        QCOMPARE(img.height(), height);
        const int x = 2 * metrics.cellWidth;
        for (int y = 0; y < 5; ++y)
            QCOMPARE(img.pixel(x, y), White);
        int dots = 0, gaps = 0;
        for (int y = 5; y <= height - 3; ++y) {
            const QRgb px = img.pixel(x, y);
            QVERIFY2(px == Grey || px == White, qPrintable(where({x, y})));
            (px == Grey ? dots : gaps) += 1;
        }
        QVERIFY(dots >= height / 4);
        QVERIFY(gaps >= height / 4);
        QCOMPARE(img.pixel(x, 5), Grey);
        QVERIFY(inkIn(img, QRect(x, height - 8, 1, 6)) > 0);
        QCOMPARE(img.pixel(x, height - 2), White);
        QCOMPARE(img.pixel(x, height - 1), White);
        // The rows above keep their strokes beside the marker.
        const int q = metrics.rowHeight / 4;
        for (int k = 0; k + 1 < rows; ++k) {
            QCOMPARE(img.pixel(x - 1, q + k * 5 * q), Black);
            QCOMPARE(img.pixel(x + 1, q + k * 5 * q), Black);
            QVERIFY(img.pixel(x, q + k * 5 * q) != Black);
        }
    }

    // Rows drawn after a marker cover it, with strokes and with text boxes.
    void laterRowsCoverMarker()
    {
        const QImage strokes = render({"=_|", "=~~~"}, defaultSymbols(), {false, false});
        QCOMPARE(strokes.pixel(20, 42), Black);
        int shows = 0; // below the later row's high level the line shows again
        for (int y = 43; y < 49; ++y)
            shows += strokes.pixel(20, y) == Grey;
        QVERIFY(shows > 0);

        QVERIFY(textWidth("W") >= 10);
        const int top = 42 + 14 - textHeight() / 2;
        const QRect column(20, top, 1, textHeight());
        auto grey = [&](const QImage &img) {
            int n = 0;
            for (int y = column.top(); y <= column.bottom(); ++y)
                n += img.pixel(20, y) == Grey;
            return n;
        };
        QVERIFY(grey(render({"=_|", "=. "}, defaultSymbols(), {false, false})) > 0);
        QCOMPARE(grey(render({"=_|", "=W "}, defaultSymbols(), {false, false})), 0);
    }

    void markerLetters_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("letter");
        QTest::newRow("1st") << 0 << QByteArray("a");
        QTest::newRow("2nd") << 1 << QByteArray("b");
        QTest::newRow("26th") << 25 << QByteArray("z");
        QTest::newRow("27th") << 26 << QByteArray("a");
        QTest::newRow("28th") << 27 << QByteArray("b");
    }
    void markerLetters()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, letter);
        DiagramRenderer state;
        const QImage img = render({"=" + QByteArray(28, '|')}, defaultSymbols(), {false, true}, ScreenMetrics, &state);
        QCOMPARE(state.result().markerLetter, 97 + 28 - 26);

        RasterCanvas alone;
        alone.setFont(fonts::diagramFont(8));
        alone.setSize(20, 20);
        alone.Rectangle(alone.ClipRect());
        alone.TextOut(0, 0, letter);
        const int w = textWidth(letter), h = textHeight();
        const QImage glyph = alone.image().copy(0, 0, w, h).convertToFormat(QImage::Format_RGB32);
        QVERIFY(inkIn(glyph, glyph.rect()) > 3);

        const int x = 10 + 10 * index;
        const QImage box = img.copy(x - w / 2, 21 - h / 2, w, h);
        QVERIFY(box == glyph);
    }

    void markersWithoutLetters()
    {
        DiagramRenderer state;
        const QImage img = render({"=|||", "=|"}, defaultSymbols(), {false, false}, ScreenMetrics, &state);
        QCOMPARE(state.result().markerLetter, 97);
        int greyPixels = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                QVERIFY(img.pixel(x, y) == White || img.pixel(x, y) == Grey);
                greyPixels += img.pixel(x, y) == Grey;
            }
        QVERIFY(greyPixels > 3 * 30); // three columns, the last row's marker on the first
    }

    // The pen is not moved back after a marker: a following line starts where it was left.
    void penAfterMarker_data()
    {
        QTest::addColumn<bool>("letters");
        QTest::newRow("after the letter") << true;
        QTest::newRow("at the line's end") << false;
    }
    void penAfterMarker()
    {
        QFETCH(bool, letters);
        const QImage img = render({"=|~"}, defaultSymbols(), {false, letters});
        const int w = textWidth("a");
        const QPoint start = letters ? QPoint(10 - w / 2 + w, 21 - textHeight() / 2) : QPoint(10, 47);
        QCOMPARE(img.pixel(start), Black);
        QCOMPARE(img.pixel(20, 7), Black);
        QCOMPARE(img.pixel(29, 7), Black);
    }

    void theExampleDocument()
    {
        DiagramRenderer state;
        const QImage img = render({"           = |   |     |   |", "CHIP SELECT=~\\________________/~~",
                                   "CLOCK      =~~~____~~____~~__~~___", "DATA       =--__[B0* ]-<B1>-[ ]---"},
                                  defaultSymbols(), {}, ScreenMetrics, &state);
        const int ox = textWidth("CHIP SELECT") + 10;
        QCOMPARE(img.size(), QSize(ox + 10 * 23, 4 * 35 + 14));
        QCOMPARE(state.result().markerLetter, 97 + 4);
        QCOMPARE(state.result().inBus, false);
        // Every waveform lies over the marker lines of the first row.
        for (QPoint p : points({{1, 42}, {5, 70}, {11, 105}, {15, 105}, {1, 126}, {5, 112}, {11, 126}, {15, 126}}))
            QCOMPARE(img.pixel(ox + 10 * p.x(), p.y()), Black);
        // The line shows where none crosses it.
        int grey = 0;
        for (int y = 36; y < 48; ++y)
            grey += img.pixel(ox + 10 * 5, y) == Grey;
        QVERIFY(grey > 0);
    }

    // A bitmap that cannot be had stops the render; size and state stay as they were.
    void impossibleImage()
    {
        DiagramRenderer r;
        RasterCanvas canvas;
        canvas.setFont(fonts::diagramFont(8));
        const SymbolTable symbols = defaultSymbols();
        r.RenderDiagram(canvas, {"=~"}, symbols, {});
        const QList<QByteArray> huge(200, "=" + QByteArray(4095, '~'));
        try {
            r.RenderDiagram(canvas, huge, symbols, {});
            QFAIL("no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Out of system resources"));
        }
        QCOMPARE(r.result().imageWidth, 30);
        QCOMPARE(r.result().imageHeight, 49);
        QCOMPARE(canvas.image().size(), QSize(30, 49));
    }

    // Any bytes in a document render without a crash, one cell per byte.
    void anyBytesRender()
    {
        QFile fixture(QStringLiteral(VELQUOR_FIXTURES "/allbytes.vqd"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = ::splitLines(fixture.readAll());
        QCOMPARE(lines.size(), 8);
        for (const Metrics &m : {ScreenMetrics, ExportMetrics}) {
            DiagramRenderer state;
            const QImage img = render(lines, defaultSymbols(), {}, m, &state);
            QCOMPARE(img.height(), 5 * (m.rowHeight + m.rowHeight / 4) + m.rowHeight / 2);
            QVERIFY(inkIn(img, img.rect()) > 0);
        }
    }

    // The line rule: "@", a keyword, then a blank or the end, is never a row whatever it holds;
    // anything else is what it always was. Counted by both renders and the kept measure.
    void annotationLinesAreNoRows_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("row");
        QTest::newRow("keyword and =") << QByteArray("@cycles A=~~[x") << false;
        QTest::newRow("keyword alone") << QByteArray("@arrow") << false;
        QTest::newRow("keyword and a tab") << QByteArray("@nodes\t=a") << false;
        QTest::newRow("= straight after the keyword") << QByteArray("@title=~") << true;
        QTest::newRow("longer word") << QByteArray("@titles A=~") << true;
        QTest::newRow("upper case") << QByteArray("@Fill 3=~") << true;
        QTest::newRow("not in column 1") << QByteArray(" @fill 3=~") << true;
        QTest::newRow("@ and a blank") << QByteArray("@ fill=~") << true;
        QTest::newRow("unknown word with =") << QByteArray("@colour red=~") << true;
        QTest::newRow("unknown word, no =") << QByteArray("@colour red") << false;
    }
    void annotationLinesAreNoRows()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, row);
        const QList<QByteArray> lines{"A=~_~_", line, "B=__~~"};
        RowMeasure kept;
        kept.assign(lines);
        QCOMPARE(kept.rowCount(), row ? 3 : 2);
        QCOMPARE(kept.rowOfLine(1), row ? 1 : -1);
        QCOMPARE(kept.rowOfLine(2), row ? 2 : 1);
        DiagramRenderer r;
        const QImage img = render(lines, defaultSymbols(), {}, ScreenMetrics, &r);
        QCOMPARE(r.layout().rowCount(), row ? 3 : 2);
        if (!row) // drawn as if the line were not there
            QCOMPARE(img, render({lines[0], lines[2]}));
    }

    void annotationKeywords()
    {
        for (int i = 1; i < AnnotationCount; ++i) {
            const QByteArray word = annotationKeyword(Annotation(i)).toByteArray();
            QCOMPARE(annotationOf("@" + word), Annotation(i));
            QCOMPARE(annotationOf("@" + word + " x=y"), Annotation(i));
            QCOMPARE(annotationOf("@" + word + "x"), Annotation::None);
            QCOMPARE(annotationOf("@" + word.chopped(1) + " x"), Annotation::None);
        }
        QCOMPARE(annotationTextStart("@title  \t Setup"), 10);
        QCOMPARE(annotationTextStart("@title"), 6);
    }

    // Titles stack over the diagram and captions under it, a row's height each, in the order
    // written; the diagram itself is the same pixels moved down, the layout with it, and a title
    // wider than the diagram widens the picture.
    void titlesAndCaptions_data()
    {
        QTest::addColumn<QList<QByteArray>>("annotations");
        QTest::addColumn<int>("titles");
        QTest::addColumn<int>("captions");
        QTest::addColumn<bool>("doubled");
        QTest::newRow("one title") << QList<QByteArray>{"@title Read"} << 1 << 0 << false;
        QTest::newRow("one caption, export metrics") << QList<QByteArray>{"@caption Fig. 1"} << 0 << 1 << true;
        QTest::newRow("stacked, spread through the rows")
            << QList<QByteArray>{"@title One", "@caption Below", "@title Two = [x]|", "@caption"} << 2 << 2 << false;
    }
    void titlesAndCaptions()
    {
        QFETCH(QList<QByteArray>, annotations);
        QFETCH(int, titles);
        QFETCH(int, captions);
        QFETCH(bool, doubled);
        const Metrics m = doubled ? ExportMetrics : ScreenMetrics;
        const QList<QByteArray> rows{"    = |  |", "CLK =~_~_~_~_~_~_~_~_~_", "DATA=--[A0*A1]-----"};
        QList<QByteArray> lines = rows;
        for (int i = 0; i < annotations.size(); ++i)
            lines.insert(qMin(lines.size(), 1 + 2 * i), annotations[i]);
        DiagramRenderer plainState, state;
        const QImage bare = render(rows, defaultSymbols(), {}, m, &plainState);
        const QImage img = render(lines, defaultSymbols(), {}, m, &state);
        const int top = titles * m.rowHeight;
        QCOMPARE(img.size(), bare.size() + QSize(0, (titles + captions) * m.rowHeight));
        QCOMPARE(img.copy(0, top, bare.width(), bare.height()), bare);
        QCOMPARE(inkIn(img, QRect(0, 0, img.width(), top)) > 0, titles > 0);
        // Each title's ink is centred in its own band.
        for (int t = 0; t < titles; ++t) {
            const QRect band(0, t * m.rowHeight, img.width(), m.rowHeight);
            int left = img.width(), right = -1;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixel(x, y) != White) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            QVERIFY(right >= left);
            QVERIFY2(std::abs((left + right + 1) - img.width()) <= 3,
                     qPrintable(QStringLiteral("%1..%2").arg(left).arg(right)));
        }
        const QRect cell = plainState.layout().cellRect({1, 3});
        QCOMPARE(state.layout().cellRect({1, 3}), cell.translated(0, top));
        QCOMPARE(state.layout().cellAtText(state.layout().textAt(cell.center() + QPoint(0, top))), CellRef({1, 3}));
        // The kept rows size, draw and lay out the same.
        RowMeasure kept;
        kept.assign(lines);
        DiagramRenderer keptState(m);
        RasterCanvas canvas;
        canvas.setFont(fonts::diagramFont(m.fontPoints));
        keptState.RenderDiagram(canvas, kept, defaultSymbols(), {});
        QCOMPARE(canvas.image().convertToFormat(QImage::Format_RGB32), img);
        QCOMPARE(keptState.layout().cellRect({1, 3}), cell.translated(0, top));
    }

    void wideTitleWidensThePicture()
    {
        const QByteArray title = "A title a good deal wider than the diagram under it";
        const QImage img = render({"@title " + title, "A=~_"});
        QCOMPARE(img.width(), textWidth(title) + 2 * ScreenMetrics.cellWidth);
        QCOMPARE(img.height(), render({"A=~_"}).height() + ScreenMetrics.rowHeight);
    }

    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("LF, no final break") << QByteArray("a\nb") << QList<QByteArray>{"a", "b"};
        QTest::newRow("lone CR") << QByteArray("a\rb") << QList<QByteArray>{"a", "b"};
        QTest::newRow("blank lines kept") << QByteArray("\r\n\r\nx") << QList<QByteArray>{"", "", "x"};
        QTest::newRow("zero byte is data") << QByteArray("a\0b", 3) << QList<QByteArray>{QByteArray("a\0b", 3)};
    }
    void splitLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(::splitLines(text), lines);
    }
};

QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
