// The layout a render leaves behind: which cell a text position stands on, where that cell lies in
// the picture, and where a click on the picture puts the cursor.
#include "base/error.h"
#include "diagramtest.h"

#include <QTest>

using namespace diagramtest;

Q_DECLARE_METATYPE(Metrics)
Q_DECLARE_METATYPE(TextPos)

char *toString(const TextPos &p)
{
    return QTest::toString(QStringLiteral("line %1, column %2").arg(p.line).arg(p.column));
}
char *toString(const CellRef &c) { return QTest::toString(QStringLiteral("row %1, cell %2").arg(c.row).arg(c.cell)); }

namespace {

QList<QByteArray> linesOf(const QByteArray &text) { return text.split('\n'); }

DiagramLayout layoutOf(const QList<QByteArray> &lines, Metrics metrics = ScreenMetrics)
{
    DiagramRenderer r;
    render(lines, defaultSymbols(), plain(), metrics, &r);
    return r.layout();
}

// The box around every pixel that is not white at or right of x.
QRect inkRightOf(const QImage &img, int x)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int i = x; i < img.width(); ++i)
            if (img.pixel(i, y) != White)
                box |= QRect(i, y, 1, 1);
    return box;
}

} // namespace

class TestDiagramLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void cellAtText_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row"); // -1: no cell
        QTest::addColumn<int>("cell");
        QTest::addColumn<bool>("drawn");
        const QByteArray wide = "A=" + QByteArray(200, '~');
        const QByteArray threeRows = "A=~~\nnote\n  B =__~~\n=";
        QTest::newRow("row start") << QByteArray("A=~~__") << 0 << 2 << 0 << 0 << true;
        QTest::newRow("in the label") << QByteArray("A=~~") << 0 << 0 << -1 << -1 << false;
        QTest::newRow("before the equals sign") << QByteArray("AB=~~") << 0 << 2 << -1 << -1 << false;
        QTest::newRow("after the last character") << QByteArray("A=~~") << 0 << 4 << 0 << 2 << true;
        QTest::newRow("empty data") << threeRows << 3 << 1 << 2 << 0 << true;
        QTest::newRow("line without equals sign") << threeRows << 1 << 2 << -1 << -1 << false;
        QTest::newRow("rows counted without that line") << threeRows << 2 << 6 << 1 << 1 << true;
        QTest::newRow("past the last line") << threeRows << 4 << 0 << -1 << -1 << false;
        QTest::newRow("inside a bus, one cell a character") << QByteArray("D=--[B0*B1]--") << 0 << 6 << 0 << 4 << true;
        QTest::newRow("a later equals sign is data") << QByteArray("A=B=C") << 0 << 4 << 0 << 2 << true;
        QTest::newRow("128th cell") << wide << 0 << 2 + 127 << 0 << 127 << true;
        QTest::newRow("129th cell") << wide << 0 << 2 + 128 << 0 << 128 << false;
        QTest::newRow("end of a long row") << wide << 0 << 2 + 200 << 0 << 200 << false;
        QTest::newRow("equals sign past the counted part")
            << QByteArray(MaxLineLength, 'x') + "=~~" << 0 << MaxLineLength + 1 << -1 << -1 << false;
        const QByteArray cut = "A=" + QByteArray(5000, '~');
        QTest::newRow("end of the counted part") << cut << 0 << MaxLineLength << 0 << MaxLineLength - 2 << false;
        QTest::newRow("past the counted part") << cut << 0 << MaxLineLength + 1 << -1 << -1 << false;
    }
    void cellAtText()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(int, cell);
        QFETCH(bool, drawn);
        const DiagramLayout layout = layoutOf(linesOf(document));
        const CellRef ref = layout.cellAtText({line, column});
        QCOMPARE(ref, (row < 0 ? CellRef{} : CellRef{row, cell}));
        QCOMPARE(!layout.cellRect(ref).isEmpty(), drawn);
    }

    // The band of a cell frames what the render drew there: a bus-opening bar at the cell's left
    // edge, with some room above and below, whatever the labels and the metrics.
    void cellRectFramesTheDrawnCell_data()
    {
        QTest::addColumn<QByteArray>("before"); // lines above the marked row
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<int>("cell");
        QTest::addColumn<Metrics>("metrics");
        QTest::newRow("first row, first cell") << QByteArray() << QByteArray("A") << 0 << ScreenMetrics;
        QTest::newRow("under a wide label")
            << QByteArray("A VERY WIDE LABEL=\n") << QByteArray("B") << 5 << ScreenMetrics;
        QTest::newRow("after a comment line") << QByteArray("=\nnote\n=\n") << QByteArray() << 17 << ScreenMetrics;
        QTest::newRow("128th cell") << QByteArray("X=\n") << QByteArray("CLOCK") << 127 << ScreenMetrics;
        QTest::newRow("export metrics") << QByteArray("A VERY WIDE LABEL=\n=\n") << QByteArray("B") << 9
                                        << ExportMetrics;
    }
    void cellRectFramesTheDrawnCell()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, label);
        QFETCH(int, cell);
        QFETCH(Metrics, metrics);
        const QList<QByteArray> lines = linesOf(before + label + "=" + QByteArray(cell, ' ') + "[");
        DiagramRenderer r;
        const QImage img = render(lines, defaultSymbols(), plain(), metrics, &r);
        const DiagramLayout &layout = r.layout();
        const QRect band = layout.cellRect(layout.cellAtText({int(lines.size()) - 1, label.size() + 1 + cell}));
        QVERIFY(!band.isEmpty());
        QCOMPARE(band.width(), metrics.cellWidth);
        const QRect ink = inkRightOf(img, layout.originX());
        QCOMPARE(ink.left(), band.left());
        QCOMPARE(ink.width(), metrics.cellWidth + 1); // the top stroke starts on the next edge
        QCOMPARE(ink.height(), metrics.rowHeight + 1);
        QVERIFY2(band.top() < ink.top() && ink.bottom() < band.bottom(),
                 qPrintable(QStringLiteral("ink rows %1-%2, band %3-%4")
                                .arg(ink.top())
                                .arg(ink.bottom())
                                .arg(band.top())
                                .arg(band.bottom())));
        // Neighbouring rows' bands meet without overlapping.
        const QRect above = layout.cellRect({layout.rowCount() - 2, cell});
        if (!above.isEmpty())
            QCOMPARE(above.bottom() + 1, band.top());
    }

    // A click on a cell's band puts the cursor before that cell's character: every data position
    // of every row comes back.
    void clickOnBandRoundTrips()
    {
        const QList<QByteArray> lines = linesOf("A=~~__\nnote\nLONGER LABEL=[B0*B1]\n=\n=" + QByteArray(130, '_'));
        const DiagramLayout layout = layoutOf(lines);
        int checked = 0;
        for (int line = 0; line < lines.size(); ++line) {
            for (int column = 0; column <= lines[line].size(); ++column) {
                const CellRef ref = layout.cellAtText({line, column});
                const QRect band = layout.cellRect(ref);
                if (band.isEmpty())
                    continue;
                for (QPoint p : {band.topLeft(), band.center(), band.bottomRight()})
                    QCOMPARE(layout.textAt(p), (TextPos{line, column}));
                ++checked;
            }
        }
        QCOMPARE(checked, 5 + 8 + 1 + 128); // the end of a data counts, cells past the 128th do not
    }

    void clickElsewhere_data()
    {
        QTest::addColumn<QPoint>("at"); // x in cells from the origin, -1 for the label column
        QTest::addColumn<int>("yOffset"); // pixels from the top of the row below
        QTest::addColumn<TextPos>("expected");
        // Rows: line 0 "A=~~", line 2 "LONGER=" + 150 cells.
        QTest::newRow("label: data start") << QPoint(-1, 0) << 10 << TextPos{0, 2};
        QTest::newRow("right of a short row: its end") << QPoint(40, 0) << 10 << TextPos{0, 4};
        QTest::newRow("above the first row") << QPoint(1, 0) << -100 << TextPos{0, 3};
        QTest::newRow("below the last row") << QPoint(3, 1) << 1000 << TextPos{2, 10};
        QTest::newRow("an undrawn cell of a long row") << QPoint(140, 1) << 10 << TextPos{2, 147};
    }
    void clickElsewhere()
    {
        QFETCH(QPoint, at);
        QFETCH(int, yOffset);
        QFETCH(TextPos, expected);
        const DiagramLayout layout = layoutOf(linesOf("A=~~\nnote\nLONGER=" + QByteArray(150, '~')));
        const QRect row = layout.cellRect({at.y(), 0});
        const int x = at.x() < 0 ? 1 : layout.originX() + at.x() * 10 + 5;
        QCOMPARE(layout.textAt({x, std::max(row.top() + yOffset, -5)}), expected);
    }

    void noRowsNoCells()
    {
        const DiagramLayout layout = layoutOf(linesOf("note\n\nmore"));
        QCOMPARE(layout.rowCount(), 0);
        QVERIFY(!layout.cellAtText({0, 2}).isValid());
        QVERIFY(layout.cellRect({0, 0}).isEmpty());
        QVERIFY(!layout.textAt({15, 7}).isValid());
    }

    // A render that fails keeps the layout of the picture still shown.
    void failedRenderKeepsLayout()
    {
        DiagramRenderer r;
        RasterCanvas canvas;
        canvas.setFont(fonts::diagramFont(8));
        r.RenderDiagram(canvas, {"=~"}, defaultSymbols(), {});
        const QRect before = r.layout().cellRect({0, 0});
        QVERIFY_THROWS_EXCEPTION(
            VelquorError,
            r.RenderDiagram(canvas, QList<QByteArray>(200, "WIDE=" + QByteArray(4000, '~')), defaultSymbols(), {}));
        QCOMPARE(r.layout().rowCount(), 1);
        QCOMPARE(r.layout().cellRect({0, 0}), before);
    }
};

QTEST_MAIN(TestDiagramLayout)
#include "tst_diagramlayout.moc"
