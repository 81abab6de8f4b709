// The diagram-wide annotations: numbered cycles, groups, nodes and arrows. How their lines read,
// what --check says of them, where they draw, and that SVG and PDF keep their words as text and
// paint what the raster paints.
#include "diagramtest.h"
#include "language/documentcheck.h"
#include "vector/pdfwriter.h"
#include "vector/svgwriter.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <memory>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace diagramtest;

namespace {

const QList<QByteArray> kRows{"    =  |     |", "CLK =~_~_~_~_~_~_~_~_", "DATA=--[A0*A1*D0]-----", "ACK =____~~~~____"};

int inkIn(const QImage &img, const QRect &r)
{
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            n += img.pixel(x, y) != White;
    return n;
}

// The centres of the runs of inked columns in a band of rows, left to right.
QList<double> inkRuns(const QImage &img, int top, int bottom)
{
    QList<double> centres;
    int start = -1;
    for (int x = 0; x <= img.width(); ++x) {
        const bool ink = x < img.width() && inkIn(img, QRect(x, top, 1, bottom - top)) > 0;
        if (ink && start < 0)
            start = x;
        if (!ink && start >= 0) {
            centres << (start + x - 1) / 2.0;
            start = -1;
        }
    }
    return centres;
}

QImage keptRender(const QList<QByteArray> &lines, Metrics m, DiagramRenderer &r)
{
    r.setMetrics(m);
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(m.fontPoints));
    RowMeasure rows;
    rows.assign(lines);
    r.RenderDiagram(canvas, rows, defaultSymbols(), {});
    return canvas.image().convertToFormat(QImage::Format_RGB32);
}

QStringList warningsOf(const QByteArray &document)
{
    QStringList out;
    for (const DocumentWarning &w : checkDocument(splitLines(document), defaultSymbols(), true))
        out << QStringLiteral("%1:%2").arg(w.line).arg(w.column);
    return out;
}

QString describe(const CyclesLine &c)
{
    return QStringLiteral("%1 %2 every %3 by %4%5%6")
        .arg(c.below ? u"below" : u"above")
        .arg(c.start)
        .arg(c.every)
        .arg(c.step)
        .arg(c.at != 1 ? QStringLiteral(" at %1").arg(c.at) : QString())
        .arg(c.middle ? u" middle" : u"");
}

QString describe(const ArrowLine &a)
{
    return QStringLiteral("%1%2%3%4%5 [%6]")
        .arg(a.headAtFrom ? u"<" : u"")
        .arg(QLatin1Char(a.from))
        .arg(int(a.path))
        .arg(QLatin1Char(a.to))
        .arg(a.headAtTo ? u">" : u"")
        .arg(QString::fromLatin1(a.label));
}

// A poppler tool on the PDF; false when it is not installed.
bool poppler(const QString &tool, const QByteArray &pdf, QStringList args, const QTemporaryDir &dir, QByteArray *out)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return false;
    QFile file(dir.filePath(QStringLiteral("in.pdf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return false;
    file.close();
    for (QString &a : args)
        a.replace(QStringLiteral("IN"), file.fileName()).replace(QStringLiteral("OUT"), dir.filePath("out"));
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitCode() == 0;
}

// Bands, nested groups, nodes a chunk apart and arrows between nodes and markers, in one document.
const QList<QByteArray> kMixed{"@title Read",
                               "@cycles above 0 every 2",
                               "    =  |     |",
                               "@group Master",
                               "CLK =~_~_~_~_~_~_~_~_",
                               "@nodes  a   B",
                               "@group Bus",
                               "DATA=--[A0*A1*D0]-----",
                               "@nodes      c    d",
                               "@end",
                               "ACK =____~~~~____",
                               "@arrow a~>c setup"};

} // namespace

class TestDiagramAnnotations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    // Each line's words, or the column where they stop making sense.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cycles") << QByteArray("@cycles above 0 every 2") << "above 0 every 2 by 1";
        QTest::newRow("cycles, all words")
            << QByteArray("@cycles  below -3\tevery 4 by 2 middle") << "below -3 every 4 by 2 middle";
        QTest::newRow("cycles, middle before by") << QByteArray("@cycles above 1 every 1 middle by 5") << "@32";
        QTest::newRow("cycles, at") << QByteArray("@cycles above 0 every 5 by 5 at 6") << "above 0 every 5 by 5 at 6";
        QTest::newRow("cycles, at and middle")
            << QByteArray("@cycles below -4 every 2 at 3 middle") << "below -4 every 2 by 1 at 3 middle";
        QTest::newRow("cycles, at 1 as written before")
            << QByteArray("@cycles above 0 every 2 at 1") << "above 0 every 2 by 1";
        QTest::newRow("cycles, at 0") << QByteArray("@cycles above 0 every 2 at 0") << "@28";
        QTest::newRow("cycles, at past a line") << QByteArray("@cycles above 0 every 2 at 9999") << "@28";
        QTest::newRow("cycles, at without its cell") << QByteArray("@cycles above 0 every 2 at") << "@27";
        QTest::newRow("cycles, at before by") << QByteArray("@cycles above 0 every 2 at 3 by 2") << "@30";
        QTest::newRow("cycles, middle before at") << QByteArray("@cycles above 0 every 2 middle at 3") << "@32";
        QTest::newRow("cycles, no side") << QByteArray("@cycles 0 every 2") << "@9";
        QTest::newRow("cycles, no start") << QByteArray("@cycles above every 2") << "@15";
        QTest::newRow("cycles, every 0") << QByteArray("@cycles above 0 every 0") << "@23";
        QTest::newRow("cycles, huge start") << QByteArray("@cycles above 99999999999 every 2") << "@15";
        QTest::newRow("cycles, trailing word") << QByteArray("@cycles above 0 every 2 ticks") << "@25";
        QTest::newRow("cycles, nothing") << QByteArray("@cycles") << "@8";
        QTest::newRow("arrow, WaveDrom's spelling") << QByteArray("@arrow a<->b t_su") << "<a0b> [t_su]";
        QTest::newRow("arrow, blanks and a long label") << QByteArray("@arrow A  -|->  7 3 ms wakeup  ")
                                                        << "A6"
                                                           "7> [3 ms wakeup]";
        QTest::newRow("arrow, head at the start") << QByteArray("@arrow x<~y") << "<x1y []";
        QTest::newRow("arrow, curved arriving level") << QByteArray("@arrow a~->b") << "a3b> []";
        QTest::newRow("arrow, span") << QByteArray("@arrow c+d hold") << "c7d [hold]";
        QTest::newRow("arrow, corner") << QByteArray("@arrow c|-d") << "c5d []";
        QTest::newRow("arrow, no shape") << QByteArray("@arrow a b") << "@10";
        QTest::newRow("arrow, not a shape") << QByteArray("@arrow a<=>b") << "@9";
        QTest::newRow("arrow, heads on a span") << QByteArray("@arrow a<+>b") << "@9";
        QTest::newRow("arrow, two-letter name") << QByteArray("@arrow a->bc") << "@12";
        QTest::newRow("arrow, no end") << QByteArray("@arrow a->") << "@11";
        QTest::newRow("arrow, not a name") << QByteArray("@arrow _->a") << "@8";
        QTest::newRow("end") << QByteArray("@end") << "end";
        QTest::newRow("end with words") << QByteArray("@end Bus") << "@6";
    }
    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        AnnotationError error;
        QString got;
        switch (annotationOf(line)) {
        case Annotation::Cycles: {
            CyclesLine c;
            got = parseCycles(line, c, error) ? describe(c) : u'@' + QString::number(error.column);
            break;
        }
        case Annotation::Arrow: {
            ArrowLine a;
            got = parseArrow(line, a, error) ? describe(a) : u'@' + QString::number(error.column);
            break;
        }
        default:
            got = parseEnd(line, error) ? QStringLiteral("end") : u'@' + QString::number(error.column);
            break;
        }
        QCOMPARE(got, expected);
        if (got.startsWith(u'@'))
            QVERIFY(!error.text.isEmpty());
    }

    // A node is named by the column it stands in; what names none is said where it stands.
    void nodes()
    {
        QList<AnnotationError> errors;
        const QList<NodeMark> marks = parseNodes("@nodes  a.B _ 9", 5, &errors);
        QCOMPARE(marks.size(), 3);
        QCOMPARE(marks[0].name, 'a');
        QCOMPARE(marks[0].cell, 3);
        QCOMPARE(marks[1].cell, 5);
        QCOMPARE(marks[2].cell, 9);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].column, 13);
        errors.clear();
        QCOMPARE(parseNodes("@nodes a", 10, &errors).size(), 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].column, 8);
    }

    // What --check says, at line and column; a document whose annotations are all good, nothing.
    void check_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all good") << QByteArray("@cycles above 0 every 2\n@group G\nA=~|_|\n@nodes  x\n@end\n"
                                                "@arrow x->a\n@arrow a<->b t_h")
                                  << QStringList{};
        QTest::newRow("end without group") << QByteArray("A=~\n@end") << QStringList{"2:1"};
        QTest::newRow("group left open") << QByteArray("@group G\nA=~\n@group H\n@end") << QStringList{"1:1"};
        QTest::newRow("nodes before any row") << QByteArray("@nodes a\nA=~") << QStringList{"1:1"};
        QTest::newRow("node named twice") << QByteArray("A=~~~\n@nodes a\nB=~~~\n@nodes  a") << QStringList{"4:9"};
        QTest::newRow("unknown ends") << QByteArray("A=~|~\n@nodes  q\n@arrow q->Z\n@arrow b->q")
                                      << QStringList{"3:11", "4:8"};
        QTest::newRow("marker arrow before any row") << QByteArray("@arrow a->a\nA=|") << QStringList{"1:8", "1:11"};
        QTest::newRow("bad words at their column")
            << QByteArray("A=~\n@cycles above x every 2\n@arrow a?b\n@cycles below 0 every 2 at -1")
            << QStringList{"2:15", "3:9", "4:28"};
    }
    void check()
    {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, expected);
        QCOMPARE(warningsOf(document), expected);
    }

    // Each @cycles line is a band of its own, over the ruler or under the rows, in the order
    // written; the diagram is the same pixels between them, and the numbers stand at the cycles.
    void cycles_data()
    {
        QTest::addColumn<QList<QByteArray>>("cycles");
        QTest::addColumn<bool>("doubled");
        QTest::newRow("above") << QList<QByteArray>{"@cycles above 0 every 3"} << false;
        QTest::newRow("below, middle, export metrics")
            << QList<QByteArray>{"@cycles below 1 every 3 by 2 middle"} << true;
        QTest::newRow("two above, one below, with titles")
            << QList<QByteArray>{"@title T", "@cycles above 0 every 3", "@cycles below 10 every 6 by 10",
                                 "@cycles above 7 every 3 by -1", "@caption C"}
            << false;
        QTest::newRow("from a later cell, middle too")
            << QList<QByteArray>{"@cycles above 0 every 5 by 5 at 3", "@cycles below 4 every 4 at 2 middle"} << true;
        QTest::newRow("from past the last cell: an empty band")
            << QList<QByteArray>{"@cycles above 0 every 2 at 19"} << false;
    }
    void cycles()
    {
        QFETCH(QList<QByteArray>, cycles);
        QFETCH(bool, doubled);
        const Metrics m = doubled ? ExportMetrics : ScreenMetrics;
        const int band = m.rowHeight * 3 / 4;
        QList<QByteArray> titled = kRows, lines = kRows;
        int above = 0, below = 0, titles = 0, captions = 0;
        for (int i = 0; i < cycles.size(); ++i) {
            lines.insert(1 + i, cycles[i]);
            if (annotationOf(cycles[i]) != Annotation::Cycles)
                titled.insert(1, cycles[i]);
            above += cycles[i].startsWith("@cycles above");
            below += cycles[i].startsWith("@cycles below");
            titles += cycles[i].startsWith("@title");
            captions += cycles[i].startsWith("@caption");
        }
        DiagramRenderer bareState, state;
        const QImage bare = render(titled, defaultSymbols(), {}, m, &bareState);
        const QImage img = render(lines, defaultSymbols(), {}, m, &state);
        QCOMPARE(img.size(), bare.size() + QSize(0, (above + below) * band));
        const int top = titles * m.rowHeight, diagram = bare.height() - top - captions * m.rowHeight;
        QCOMPARE(img.copy(0, 0, bare.width(), top), bare.copy(0, 0, bare.width(), top));
        QCOMPARE(img.copy(0, top + above * band, bare.width(), diagram), bare.copy(0, top, bare.width(), diagram));
        QCOMPARE(img.copy(0, img.height() - captions * m.rowHeight, bare.width(), captions * m.rowHeight),
                 bare.copy(0, bare.height() - captions * m.rowHeight, bare.width(), captions * m.rowHeight));
        QCOMPARE(state.layout().cellRect({1, 2}), bareState.layout().cellRect({1, 2}).translated(0, above * band));
        // Each band's numbers, in the order written, at its cycles' starts or middles of the 17 cells.
        const int originX = state.layout().originX();
        int aboveY = top, belowY = img.height() - captions * m.rowHeight - below * band;
        for (const QByteArray &c : cycles) {
            CyclesLine parsed;
            AnnotationError error;
            if (!parseCycles(c, parsed, error))
                continue;
            int &y = parsed.below ? belowY : aboveY;
            const QList<double> runs = inkRuns(img, y, y + band);
            y += band;
            QList<double> expected;
            const int first = parsed.at - 1, cells = 17 - first;
            for (int i = 0; parsed.middle ? (i + 1) * parsed.every <= cells : i * parsed.every <= cells; ++i)
                expected << originX
                                + (first + i * parsed.every + (parsed.middle ? parsed.every / 2.0 : 0)) * m.cellWidth;
            QCOMPARE(runs.size(), expected.size());
            for (int i = 0; i < runs.size(); ++i)
                QVERIFY2(std::abs(runs[i] - expected[i]) <= m.cellWidth / 5 + 1,
                         qPrintable(QStringLiteral("%1 at %2").arg(runs[i]).arg(expected[i])));
        }
        DiagramRenderer keptState;
        QCOMPARE(keptRender(lines, m, keptState), img);
    }

    // Groups widen the label column by a bracket and the widest name at each level; right of it
    // the diagram is the same pixels; a bracket runs down the group's rows.
    void groups_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QList<int>>("spans"); // level, first row, last row of each bracket
        QTest::newRow("one group") << QList<QByteArray>{kRows[0], "@group Bus", kRows[1], kRows[2], "@end", kRows[3]}
                                   << QList<int>{0, 1, 2};
        QTest::newRow("nested, the outer left open")
            << QList<QByteArray>{"@group Master", kRows[0], kRows[1], "@group", kRows[2], "@end", kRows[3]}
            << QList<int>{1, 2, 2, 0, 0, 3};
        QTest::newRow("an empty group draws nothing")
            << QList<QByteArray>{kRows[0], "@group None", "@end", kRows[1], kRows[2], kRows[3]} << QList<int>{};
    }
    void groups()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QList<int>, spans);
        const Metrics m = ScreenMetrics;
        DiagramRenderer bareState, state;
        const QImage bare = render(kRows, defaultSymbols(), {}, m, &bareState);
        const QImage img = render(lines, defaultSymbols(), {}, m, &state);
        const int shift = state.layout().originX() - bareState.layout().originX();
        QCOMPARE(img.size(), bare.size() + QSize(shift, 0));
        const int labels = 3;
        QCOMPARE(img.copy(labels + shift, 0, bare.width() - labels, bare.height()),
                 bare.copy(labels, 0, bare.width() - labels, bare.height()));
        if (spans.isEmpty()) {
            QCOMPARE(shift, 0);
            return;
        }
        QVERIFY(shift > 0);
        // A bracket: a column of ink as tall as its rows, in its level's place, left to right.
        const int slot = m.rowHeight + m.rowHeight / 4;
        QList<int> columns;
        for (int i = 0; i < spans.size(); i += 3) {
            const int y0 = m.rowHeight / 4 + spans[i + 1] * slot,
                      y1 = m.rowHeight / 4 + spans[i + 2] * slot + m.rowHeight;
            int found = -1;
            for (int x = 0; x < labels + shift && found < 0; ++x)
                if (inkIn(img, QRect(x, y0, 1, y1 - y0)) == y1 - y0 && inkIn(img, QRect(x, y0 - 4, 1, 1)) == 0
                    && inkIn(img, QRect(x, y1 + 3, 1, 1)) == 0)
                    found = x;
            QVERIFY2(found >= 0, qPrintable(QString::number(i / 3)));
            columns.append(spans[i] * 1000 + found);
        }
        for (int i = 1; i < columns.size(); ++i)
            if (columns[i] / 1000 != columns[i - 1] / 1000)
                QVERIFY((columns[i] / 1000 > columns[i - 1] / 1000) == (columns[i] % 1000 > columns[i - 1] % 1000));
        DiagramRenderer keptState;
        QCOMPARE(keptRender(lines, m, keptState), img);
        QCOMPARE(keptState.layout().originX(), state.layout().originX());
    }

    // The shapes' lines, corner by corner; curves leave and arrive as their names say.
    void arrowPaths_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<QList<QPoint>>("expected"); // all of it, or a curve's ends
        QTest::newRow("straight") << QByteArray("->") << points({{40, 56}, {100, 126}});
        QTest::newRow("corner, across first") << QByteArray("-|>") << points({{40, 56}, {100, 56}, {100, 126}});
        QTest::newRow("corner, down first") << QByteArray("|-") << points({{40, 56}, {40, 126}, {100, 126}});
        QTest::newRow("step") << QByteArray("<-|->") << points({{40, 56}, {70, 56}, {70, 126}, {100, 126}});
        QTest::newRow("curved: level at both ends") << QByteArray("~") << points({{40, 56}, {100, 126}});
    }
    void arrowPaths()
    {
        QFETCH(QByteArray, shape);
        QFETCH(QList<QPoint>, expected);
        const OverlayPlace place{10, 28, 14, 40, 0, 200, 20};
        ArrowLine line;
        AnnotationError error;
        QVERIFY(parseArrow("@arrow a" + shape + "b", line, error));
        const QList<QPoint> path = overlay::arrowPath({line, {1, 0}, {3, 6}}, place);
        if (line.path != ArrowPath::Curved) {
            QCOMPARE(path, expected);
            return;
        }
        QCOMPARE(path.front(), expected.front());
        QCOMPARE(path.back(), expected.back());
        QVERIFY(path.size() > 8);
        // Level at both ends, falling all the way.
        QVERIFY(std::abs(path[1].y() - path[0].y()) < std::abs(path[1].x() - path[0].x()));
        QVERIFY(std::abs(path.back().y() - path[path.size() - 2].y())
                < std::abs(path.back().x() - path[path.size() - 2].x()));
        for (int i = 1; i < path.size(); ++i)
            QVERIFY(path[i].y() >= path[i - 1].y() && path[i].x() >= path[i - 1].x());
    }

    // Between two marker lines an arrow is level at the middle of the row above; its label sits on
    // a white box over it; an arrow to a name that is nothing draws nothing.
    void arrowsBetweenMarkers()
    {
        const QList<QByteArray> lines{"    =  |     |", "CLK =~_~_~_~_~_~_~_~_", "@arrow a<->b"};
        DiagramRenderer state;
        const QImage img = render(lines, defaultSymbols(), plain(), ScreenMetrics, &state);
        const QImage bare = render(lines.first(2), defaultSymbols(), plain());
        const QRect cell = state.layout().cellRect({1, 0});
        const int y = cell.top() + (cell.height() - ScreenMetrics.rowHeight) / 2 + ScreenMetrics.rowHeight / 2;
        const int a = state.layout().originX() + 2 * 10, b = state.layout().originX() + 8 * 10;
        QCOMPARE(inkIn(img, QRect(a, y, b - a, 1)), b - a);
        QVERIFY(inkIn(bare, QRect(a, y, b - a, 1)) < (b - a) / 4); // the clock's edges
        // Heads at both ends, above and below the line there.
        for (int x : {a + 5, b - 5})
            QVERIFY(inkIn(img, QRect(x, y - 4, 1, 4)) > 0 && inkIn(img, QRect(x, y + 1, 1, 4)) > 0);
        QCOMPARE(inkIn(img, QRect((a + b) / 2 + 5, y - 4, 1, 4)), 0); // mid-cell, between the heads

        const QImage labelled = render(lines.first(2) << "@arrow a<->b t_su", defaultSymbols(), plain());
        const int w = textWidth("t_su");
        const QRect label((a + b) / 2 - w / 2, y - textHeight() / 2, w, textHeight());
        QVERIFY(inkIn(labelled, label) > 0);
        QCOMPARE(inkIn(labelled, QRect(label.left() - 1, y, 1, 1)), 0); // the white box cuts the line
        QCOMPARE(render(lines.first(2) << "@arrow a<->z"
                                       << "@arrow A->b",
                        defaultSymbols(), plain()),
                 bare);
    }

    // Everything at once, from kept rows and from lines, at both metrics.
    void keptRowsDrawTheSame()
    {
        const QList<QByteArray> lines = kMixed + QList<QByteArray>{"@arrow B-|->d", "@arrow c<->d 3 ms",
                                                                   "@arrow a+b t_su", "@cycles below 1 every 4 middle"};
        // A @nodes line whose row lies a chunk of kept lines and more above it.
        QList<QByteArray> far = lines;
        far.insert(8, 1200, "a comment between a row and its nodes");
        QCOMPARE(keptRender(far, ScreenMetrics, *std::make_unique<DiagramRenderer>()),
                 render(far, defaultSymbols(), {}, ScreenMetrics));
        for (const Metrics &m : {ScreenMetrics, ExportMetrics}) {
            DiagramRenderer whole, kept;
            QCOMPARE(keptRender(lines, m, kept), render(lines, defaultSymbols(), {}, m, &whole));
            QCOMPARE(kept.layout().cellRect({2, 5}), whole.layout().cellRect({2, 5}));
        }
    }

    // Kept rows edited line by line, as the view takes keys, draw what the edited lines draw.
    void editsLineByLine_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("edit");
        QTest::newRow("a group closed early") << 3 << QByteArray("@end");
        QTest::newRow("a node moved") << 5 << QByteArray("@nodes      a");
        QTest::newRow("a row becomes a band of numbers") << 10 << QByteArray("@cycles below 0 every 1");
        QTest::newRow("an arrow becomes a comment") << 11 << QByteArray("arrow a~>c");
        QTest::newRow("a marker row the arrows end at") << 2 << QByteArray("    =         |  |");
    }
    void editsLineByLine()
    {
        QFETCH(int, line);
        QFETCH(QByteArray, edit);
        QList<QByteArray> lines = kMixed + QList<QByteArray>{"@arrow a<->b t_su"};
        DiagramRenderer r;
        r.setMetrics(ScreenMetrics);
        RasterCanvas canvas;
        canvas.setFont(fonts::diagramFont(ScreenMetrics.fontPoints));
        RowMeasure rows;
        rows.assign(lines);
        r.RenderDiagram(canvas, rows, defaultSymbols(), {});
        const QImage before = canvas.image().convertToFormat(QImage::Format_RGB32);
        QVERIFY(rows.replace(line, 1, {edit}));
        lines[line] = edit;
        r.RenderDiagram(canvas, rows, defaultSymbols(), {});
        const QImage after = canvas.image().convertToFormat(QImage::Format_RGB32);
        QVERIFY(after != before);
        QCOMPARE(after, render(lines, defaultSymbols(), {}));
    }

    // Every number, name, node letter and label is text in SVG and PDF, and the files paint what
    // the raster paints.
    void vectorAgrees_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("cycles") << QList<QByteArray>{"@cycles above 10 every 4 by 10", "CLK=~_~_~_~_~_~_",
                                                     "@cycles below 1 every 2 middle"}
                                << QStringList{"10", "20", "30", "1", "2", "3"};
        QTest::newRow("groups") << QList<QByteArray>{"@group Master bus", "CLK=~_~_", "@group Rd", "D=-[A]-", "@end"}
                                << QStringList{"Master bus", "Rd"};
        QTest::newRow("nodes and arrows")
            << QList<QByteArray>{"  =  |   |",    "CLK=~_~_~_~_~_",          "@nodes a  b",  "D  =--[A0*A1]--",
                                 "@nodes   C  d", "@arrow a~>d wakeup time", "@arrow b-|-C", "@arrow a<->b t_su"}
            << QStringList{"a", "b", "d", "wakeup time", "t_su"};
    }
    void vectorAgrees()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QStringList, texts);
        const QImage raster = render(lines, defaultSymbols(), {});
        VectorCanvas vector;
        vector.setFont(fonts::diagramFont(ScreenMetrics.fontPoints));
        DiagramRenderer renderer;
        renderer.RenderDiagram(vector, lines, defaultSymbols(), {});

        const QByteArray svg = svgOf(vector);
        QXmlStreamReader xml(svg);
        QStringList svgTexts;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text")
                svgTexts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        for (const QString &t : texts)
            QVERIFY2(svgTexts.contains(t), qPrintable(t + QStringLiteral(" not in ") + svgTexts.join(u'|')));
        QImage drawn(raster.size(), QImage::Format_RGB32);
        drawn.fill(Qt::white);
        {
            QPainter p(&drawn);
            QSvgRenderer(svg).render(&p);
        }
        // Qt draws the slanted strokes by rules of its own, and smooths the text.
        QVERIFY2(meanDifference(drawn, raster) < 6.0, qPrintable(QString::number(meanDifference(drawn, raster))));

        const QByteArray pdf = pdfOf(vector);
        QTemporaryDir dir;
        QByteArray text;
        if (!poppler(QStringLiteral("pdftotext"), pdf, {"-enc", "UTF-8", "IN", "-"}, dir, &text))
            QSKIP("pdftotext (poppler-utils) is not installed");
        const QString read = QString::fromUtf8(text);
        for (const QString &t : texts)
            QVERIFY2(read.contains(t), qPrintable(t + QStringLiteral(" not in ") + read));
        QVERIFY(
            poppler(QStringLiteral("pdftoppm"), pdf, {"-r", "96", "-png", "-singlefile", "IN", "OUT"}, dir, nullptr));
        const QImage page = QImage(dir.filePath(QStringLiteral("out.png"))).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(page.size(), raster.size());
        QVERIFY2(meanDifference(page, raster) < 3.0, qPrintable(QString::number(meanDifference(page, raster))));
    }
};

QTEST_MAIN(TestDiagramAnnotations)
#include "tst_diagramannotations.moc"
