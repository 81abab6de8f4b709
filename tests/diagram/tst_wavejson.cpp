// The WaveJSON import: the document it writes for each kind of lane and each annotation, the
// warnings for what does not carry over, and the refusals, each at its place in the JSON text.
#include "import/wavejson.h"

#include "base/error.h"
#include "diagramtest.h"
#include "language/documentcheck.h"
#include "language/documentlines.h"

#include <QFile>

#include <QTemporaryDir>
#include <QTest>

namespace {

// The document's rows, without the first comment line, joined by "\n".
QByteArray rows(const wavejson::Import &imported)
{
    QList<QByteArray> lines = imported.document.split('\n');
    for (QByteArray &line : lines)
        line.chop(line.endsWith('\r') ? 1 : 0);
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    if (!lines.isEmpty() && lines.front().startsWith('#'))
        lines.removeFirst();
    return lines.join('\n');
}

// Annotations whose lines documentcheck does not know yet: it reports them as not drawn. Each
// leaves this list when its parser lands, and from then on an imported document must check clean.
// WaveJSON of every construct, for the properties every imported document must have.
const QList<QByteArray> kEveryConstruct = {
    "{signal: [{name: 'd', wave: 'x=.=0', data: ['A', 'B']}, {name: 'e', wave: '2345x', data: 'a b c d'}]}",
    "{signal: [['top', {name: 'a', wave: '1'}, ['', {name: 'b', wave: '0'}]], {}, {name: 'c', wave: '1'}]}",
    "{signal: [{name: 'a', wave: '0110.10'}, {name: 'b', wave: 'p0n1u.d'}, {name: 'c', wave: 'PhlHL'}]}",
    "{signal: [{name: 'a', wave: '01..0', node: '.a..b'}, {name: 'b', wave: '0.1.', node: '..c'}],"
    " edge: ['a~>c t_su', 'c-|->b', 'a<->b 3 ms']}",
    "{signal: [{name: 'c', wave: 'p...'}], head: {text: 'Read', tick: 0, every: 2},"
    " foot: {text: ['tspan', 'Fig. ', ['tspan', {dy: 1}, 'A']], tock: 1}}",
    "{signal: [{name: 'a=b', wave: '=x', data: ['say \"hi\"']}, {name: ' lead', wave: 'x='}, {name: '@data', wave: "
    "'1'}]}",
};

QList<QByteArray> withoutTrailingBlanks(const QList<QByteArray> &lines)
{
    QList<QByteArray> out;
    for (QByteArray line : lines) {
        while (line.endsWith(' '))
            line.chop(1);
        out.append(line);
    }
    return out;
}

QStringList warnings(const wavejson::Import &imported)
{
    QStringList out;
    for (const wavejson::Warning &w : imported.warnings)
        out.append(wavejson::warningLine(QStringLiteral("f.json"), w));
    return out;
}

} // namespace

class TestWaveJson : public QObject
{
    Q_OBJECT

private slots:
    // cells: the cells a period the import must pick; rows: the document it writes.
    void mapping_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QByteArray>("rows");
        QTest::newRow("levels and tri-state, sharp and soft alike")
            << QByteArray("{signal: [{name: 'a', wave: '01.0hlz'}]}") << 2 << QByteArray("a=__~~~~__~~__--");
        QTest::newRow("clocks draw both halves of each period")
            << QByteArray("{signal: [{name: 'p', wave: 'p..'}, {name: 'n', wave: 'n.h'}]}") << 2
            << QByteArray("p       =~_~_~_\nn       =_~_~~~\n@notches     |");
        QTest::newRow("a bus without labels or colours is as it always was")
            << QByteArray("{signal: [{name: 'd', wave: '0=.=0'}]}") << 2 << QByteArray("d=__<   *>__");
        QTest::newRow("labels in @data, under their values; the undefined value filled x")
            << QByteArray("{signal: [{name: 'd', wave: 'x=.=0', data: ['A', 'B']}]}") << 3
            << QByteArray("d=<  *     * >___\n@fill x\n@data \"\" A  B");
        QTest::newRow("undefined after undefined is one value")
            << QByteArray("{signal: [{name: 'u', wave: 'xx.x0'}]}") << 2 << QByteArray("u=<      >__\n@fill x");
        QTest::newRow("colours 3 to 9; 2 and = plain, left out at the end")
            << QByteArray("{signal: [{name: 'd', wave: '2345=0', data: 'a b c d e'}]}") << 3
            << QByteArray("d=<  *  *  *  * >___\n@fill . 3 4 5\n@data a b c d  e");
        QTest::newRow("an empty label is written as one")
            << QByteArray("{signal: [{name: 'd', wave: '=3=0', data: ['', 'k']}]}") << 2
            << QByteArray("d=< * *>__\n@fill . 3\n@data \"\" k");
        QTest::newRow("a long label takes more cells a period; a value at the row's end closes")
            << QByteArray("{signal: [{name: 'd', wave: '=.=.', data: 'ADDR DATA'}, {name: 'c', wave: 'p...'}]}") << 4
            << QByteArray("d=<       *      >\n@data ADDR DATA\nc=~~__~~__~~__~~__");
        QTest::newRow("nested groups, an unnamed one, a blank lane; a group of no lanes draws nothing")
            << QByteArray("{signal: [['top', {name: 'a', wave: '1'}, [{name: 'b', wave: '0'}]], {}, ['none'], "
                          "{name: 'c', wave: '1'}]}")
            << 2 << QByteArray("@group top\na=~~\n@group\nb=__\n@end\n@end\n =\nc=~~");
        QTest::newRow("notches between equal bits, after a clock's last half too; H and L draw arrows instead")
            << QByteArray("{signal: [{name: 'a', wave: '0110.10'}, {name: 'b', wave: 'p0n1'}, "
                          "{name: 'c', wave: 'hhlHL'}]}")
            << 2
            << QByteArray("a       =__~~~~____~~__\n@notches     |\nb       =~____~~~\n@notches   |   |\n"
                          "c       =~~~~__~~__\n@notches   |\n@heads         ^ ^");
        QTest::newRow("weak levels dashed, no notch after them")
            << QByteArray("{signal: [{name: 'w', wave: '0u.1d0'}]}") << 2
            << QByteArray("w    =__~~~~~~____\n@weak   uuuu  dd");
        QTest::newRow("arrowheads on every period of P and N")
            << QByteArray("{signal: [{name: 'c', wave: 'P.N.'}, {name: 'e', wave: 'lHhL'}]}") << 2
            << QByteArray("c       =~_~__~_~\n@heads   ^ ^ ^ ^\ne       =__~~~~__\n@notches     |\n@heads     ^   ^");
        QTest::newRow("nodes at the start of their period, edges as they stand")
            << QByteArray("{signal: [{name: 'a', wave: '01..0', node: '.a..b'}, {name: 'b', wave: '0.1.', "
                          "node: '..c'}], edge: ['a~>c t_su', 'c-|->b', 'a<->b 3  ms']}")
            << 2
            << QByteArray("a     =__~~~~~~__\n@nodes   a     b\nb     =____~~~~\n@nodes     c\n@arrow a~>c t_su\n"
                          "@arrow c-|->b\n@arrow a<->b 3 ms");
        QTest::newRow("nodes of a later period, a later lane's name wins")
            << QByteArray("{signal: [{name: 'a', wave: '0.', node: '.F', period: 2, phase: 0.5}, "
                          "{node: 'F'}], edge: ['F->F']}")
            << 2 << QByteArray("a     =_______\n      =\n@nodes F\n@arrow F->F");
        QTest::newRow("head and foot: texts, rich text joined, cycles in cells")
            << QByteArray("{signal: [{name: 'c', wave: 'p...'}], head: {text: 'Read', tick: 0, every: 2}, "
                          "foot: {text: ['tspan', {class: 'h1'}, 'Fig. ', ['tspan', 'A']], tock: 1}}")
            << 2
            << QByteArray("@title Read\n@cycles above 0 every 4 by 2\nc=~_~_~_~_\n@cycles below 1 every 2 middle\n"
                          "@caption Fig. A");
        QTest::newRow("numbers every K from a later cycle start at its period, head and foot")
            << QByteArray("{signal: [{name: 'c', wave: 'p...'}], head: {tick: -1, every: 2}, "
                          "foot: {tock: -7, every: 5}}")
            << 2
            << QByteArray("@cycles above 0 every 4 by 2 at 3\nc=~_~_~_~_\n@cycles below -5 every 10 by 5 at 5 middle");
        QTest::newRow("numbers every K under hbounds start at the first multiple shown")
            << QByteArray("{signal: [{name: 'c', wave: 'p.......'}], head: {tick: 0, every: 5}, "
                          "config: {hbounds: [3, 7]}}")
            << 2 << QByteArray("@cycles above 5 every 10 by 5 at 5\nc=~_~_~_~_");
        QTest::newRow("names a label cannot hold get @label; role characters stay")
            << QByteArray("{signal: [{name: 'a=b', wave: '1'}, {name: ' lead', wave: '0'}, "
                          "{name: '@data x', wave: '1'}, {name: 'rd_en', wave: '0'}]}")
            << 2
            << QByteArray("a?b    =~~\n@label a=b\nlead   =__\n@label \" lead\"\n?data x=~~\n@label \"@data x\"\n"
                          "rd_en  =__");
        QTest::newRow("period stretches a lane, phase shifts it by whole cells")
            << QByteArray("{signal: [{name: 'c', wave: 'p...'}, {name: 's', wave: '01', period: 2}, "
                          "{name: 'h', wave: '010', phase: 0.5}]}")
            << 2 << QByteArray("c=~_~_~_~_\ns=____~~~~\nh=_~~__");
        QTest::newRow("a negative phase starts later")
            << QByteArray("{signal: [{name: 'h', wave: '01', phase: -1}]}") << 2 << QByteArray("h=  __~~");
        QTest::newRow("gaps break the row in the middle of their period")
            << QByteArray("{signal: [{name: 'c', wave: 'p|p'}, {name: 'l', wave: '0|.'}]}") << 2
            << QByteArray("c=~_~:~_\nl=___:__");
        QTest::newRow("hscale multiplies the cells")
            << QByteArray("{signal: [{name: 'c', wave: 'p.'}], config: {hscale: 2}}") << 4 << QByteArray("c=~~__~~__");
        QTest::newRow("hscale past what a row holds takes what fits")
            << QByteArray("{signal: [{name: 'c', wave: '" + QByteArray(30, 'p') + "'}], config: {hscale: 20}}") << 4
            << QByteArray("c=" + QByteArray("~~__").repeated(30));
        QTest::newRow("hbounds shows its periods: values cut at the left open there, cycles count on")
            << QByteArray("{signal: [{name: 'a', wave: '0123456789', data: '0 1 2 3 4 5 6 7 8'}, "
                          "{name: 'b', wave: 'p.........', node: '...a.....c'}], edge: ['a->c'], head: {tick: 0}, "
                          "config: {hbounds: [3, 7]}}")
            << 2
            << QByteArray("@cycles above 3 every 2\na     =< * * *>\n@fill   3 4 5 6\n@data   1 2 3 4\n"
                          "b     =~_~_~_~_\n@nodes a      c\n@arrow a->c");
        QTest::newRow("hbounds from before the first period starts later")
            << QByteArray("{signal: [{name: 'a', wave: '01=3', data: '0 1'}], head: {tick: 0}, "
                          "config: {hbounds: [-2, 4]}}")
            << 2 << QByteArray("@cycles above -2 every 2\na=    __~~< *>\n@fill      . 3\n@data      0 1");
        QTest::newRow("hscale never takes a period past what a row holds")
            << QByteArray("{signal: [{name: 'c'}], config: {hscale: 100}}") << 128 << QByteArray("c=");
        QTest::newRow("an empty signal array is an empty document") << QByteArray("{signal: []}") << 2 << QByteArray();
        QTest::newRow("a period shorter than a cell at eight cells a period takes one")
            << QByteArray("{signal: [{name: 'a', wave: '0101', period: 0.1}, {name: 'c', wave: 'p'}]}") << 8
            << QByteArray("a=_~_~\nc=~~~~____");
        QTest::newRow("periods of no whole cells: the fewest cells that leave every state one")
            << QByteArray("{signal: [{name: 'a', wave: '0101', period: 0.3}]}") << 3 << QByteArray("a=_~_~");
        QTest::newRow("a lane without wave is an empty row with its name")
            << QByteArray("{signal: [{name: 'x'}, {name: 'y', wave: '1'}]}") << 2 << QByteArray("x=\ny=~~");
    }
    void mapping()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, cells);
        QFETCH(QByteArray, rows);
        const wavejson::Import imported = wavejson::convert(json, SymbolTable::defaults());
        QCOMPARE(imported.cellsPerPeriod, cells);
        QCOMPARE(::rows(imported), rows);
        QVERIFY(imported.document.startsWith("# Imported from WaveDrom"));
    }

    // Labels of any text arrive whole; what a line cannot hold is said.
    void hostileLabels_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("quotes, blanks, role characters and '=' as they are")
            << QByteArray("{signal: [{name: 'd', wave: '====', data: ['say \"hi\"', 'a b', '\"q', 'x=[1:0]|*']}]}")
            << QByteArray("@data \"say \"\"hi\"\"\" \"a b\" \"\"\"q\" x=[1:0]|*") << QStringList();
        QTest::newRow("control characters become blanks")
            << QByteArray("{signal: [{name: 'd', wave: '=.', data: ['a\\u0001b\\nc']}]}")
            << QByteArray("@data \"a b c\"")
            << QStringList{"f.json:1:42: warning: 'a\\u0001b\\nc' holds control characters: written as blanks"};
        QTest::newRow("a title's blanks and controls at its end go")
            << QByteArray("{signal: [{name: 'c', wave: '1'}], head: {text: ['tspan', ' Read ', ['b', '\\u0002 ']]}}")
            << QByteArray("@title Read")
            << QStringList{"f.json:1:49: warning: ' Read \\u0002 ' holds control characters: written as blanks"};
        QTest::newRow("characters outside the code page")
            << QByteArray("{signal: [{name: 'd', wave: '=.', data: ['\xe2\x86\x92\xe2\x82\xac']}]}")
            << QByteArray("@data ?\x80")
            << QStringList{"f.json:1:42: warning: '\xe2\x86\x92\xe2\x82\xac' holds characters a Velquor document "
                           "cannot: written as '?'"};
        QTest::newRow("a label longer than a line is cut there")
            << QByteArray("{signal: [{name: 'd', wave: '=.', data: ['" + QByteArray(5000, 'w') + "']}]}")
            << QByteArray("@data " + QByteArray(MaxLineLength - 6, 'w'))
            << QStringList{"f.json:1:42: warning: the labels are longer than the 4096 characters a line holds: cut"};
        QTest::newRow("a name longer than a row's label is cut there")
            << QByteArray("{signal: [{name: '" + QByteArray(5000, 'n') + "', wave: '1'}]}")
            << QByteArray(QByteArray(MaxLineLength - MaxDrawnCells - 1, 'n') + "=~~")
            << QStringList{"f.json:1:18: warning: a name longer than the 3967 characters a row's label holds: cut"};
        QTest::newRow("a title longer than a line is cut there")
            << QByteArray("{signal: [], head: {text: '" + QByteArray(5000, 't') + "'}}")
            << QByteArray("@title " + QByteArray(MaxLineLength - 7, 't'))
            << QStringList{"f.json:1:10: warning: the 'signal' array holds no lanes",
                           "f.json:1:27: warning: a text longer than the 4096 characters a line holds: cut"};
    }
    void hostileLabels()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, line);
        QFETCH(QStringList, expected);
        const wavejson::Import imported = wavejson::convert(json, SymbolTable::defaults());
        QVERIFY2(splitLines(imported.document).contains(line), imported.document.left(300).constData());
        QCOMPARE(warnings(imported), expected);
        for (const QByteArray &l : splitLines(imported.document))
            QVERIFY(l.size() <= MaxLineLength);
    }

    // What the import writes reopens as written: the checks know its lines, and an editor that
    // strips trailing blanks leaves the picture as it was.
    void reopens_data()
    {
        QTest::addColumn<QByteArray>("json");
        for (const QByteArray &json : kEveryConstruct)
            QTest::newRow(json.left(60).constData()) << json;
    }
    void reopens()
    {
        QFETCH(QByteArray, json);
        const wavejson::Import imported = wavejson::convert(json, SymbolTable::defaults());
        const QList<QByteArray> lines = splitLines(imported.document);
        for (const DocumentWarning &w : checkDocument(lines, SymbolTable::defaults(), true))
            QFAIL(qPrintable(formatWarning(QStringLiteral("imported"), w)));
        QCOMPARE(withoutTrailingBlanks(lines), lines);
        QCOMPARE(diagramtest::render(withoutTrailingBlanks(lines)), diagramtest::render(lines));
    }

    // Each case names what does not carry over, once per kind and place, at that place.
    void warns_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("colours, arrows, weak levels, nodes, edges, texts carry over without a word")
            << QByteArray("{signal: [{name: 'a', wave: 'P.N3=4ud', node: '.a.b'}], edge: ['a->b'], "
                          "head: {text: 'h', tick: 0}, foot: {tock: 1}, config: {marks: false}}")
            << QStringList();
        QTest::newRow("skins") << QByteArray("{signal: [{name: 'a', wave: '01'}], config: {skin: 'narrow'}}")
                               << QStringList{
                                      "f.json:1:46: warning: skins are not imported: Velquor draws its own way"};
        QTest::newRow("edges that name no node or are no arrow, nodes that are no letter")
            << QByteArray("{signal: [{name: 'a', wave: '01', node: '.a#'}], edge: ['a->q', 'a?a', 3]}")
            << QStringList{"f.json:1:44: warning: node '#' is no letter or digit: left out",
                           "f.json:1:57: warning: the edge 'a->q' names a node no lane has: left out",
                           "f.json:1:65: warning: the edge 'a?a' is no arrow between two nodes: left out",
                           "f.json:1:72: warning: an edge is a number, not a string: left out"};
        QTest::newRow("a node moved onto the edge of hbounds gives way to one that is there")
            << QByteArray(
                   "{signal: [{name: 'b', wave: 'p...', node: 'c..a'}], edge: ['a->c'], config: {hbounds: [3, 4]}}")
            << QStringList{
                   "f.json:1:47: warning: node 'a' falls on the cell of node 'c', which lies outside the periods "
                   "shown: 'c' left out",
                   "f.json:1:60: warning: the edge 'a->c' names a node no lane has: left out"};
        QTest::newRow("numbers every K that start at a later cycle carry over without a word")
            << QByteArray("{signal: [{name: 'c', wave: 'p'}], head: {tick: -1, every: 5, x: 1}, "
                          "foot: {tock: 2, every: 3}}")
            << QStringList{"f.json:1:63: warning: head key 'x' is not imported"};
        QTest::newRow("fractional phase, rounded")
            << QByteArray("{signal: [{name: 'a', wave: '01', phase: 0.3}]}")
            << QStringList{"f.json:1:42: warning: phase 0.3 is not a whole number of cells at 2 cells a period: "
                           "drawn as 1 cells"};
        QTest::newRow("sub-cycles whose states cannot share their cells evenly")
            << QByteArray("{signal: [{name: 'a', wave: 'p<10101>'}]}")
            << QStringList{"f.json:1:31: warning: a sub-cycle '<...>' whose states cannot share its cells evenly: "
                           "drawn as near as whole cells allow"};
        QTest::newRow("analog lane, unknown keys and characters")
            << QByteArray("{signal: [{name: 'a', wave: ['pw', {d: 'm,0,0'}]}, {name: 'b', wave: '0q', over: '1'}]}")
            << QStringList{"f.json:1:29: warning: analog 'pw' lanes are not drawn: an empty row",
                           "f.json:1:72: warning: 'q' are no WaveDrom wave characters: drawn as undefined",
                           "f.json:1:76: warning: lane key 'over' is not imported"};
        QTest::newRow("names the document cannot hold")
            << QByteArray("{signal: [{name: 'a\xe2\x86\x92', wave: '=.'}]}")
            << QStringList{"f.json:1:18: warning: 'a\xe2\x86\x92' holds characters a Velquor document cannot: "
                           "written as '?'"};
        QTest::newRow("hscale past what a row holds")
            << QByteArray("{signal: [{name: 'a', wave: '" + QByteArray(30, 'p') + "'}], config: {hscale: 20}}")
            << QStringList{"f.json:1:82: warning: hscale 20 would make rows wider than 128 cells: 2 taken"};
        QTest::newRow("a period too short for a cell")
            << QByteArray("{signal: [{name: 'a', wave: '01',\n period: 0.05}]}")
            << QStringList{"f.json:2:10: warning: period 0.05 leaves a state less than a cell even at 8 cells a "
                           "period: 0.125 taken"};
        QTest::newRow("line breaks and other controls in names are escaped")
            << QByteArray("{signal: [{name: 'a\\n=', wave: '01'}, {name: 'b', wave: '0', 'k\\u2028\\t\\x01': 1}]}")
            << QStringList{"f.json:1:18: warning: 'a\\n=' holds control characters: written as blanks",
                           "f.json:1:62: warning: lane key 'k\\u2028\\t\\u0001' is not imported"};
    }
    void warns()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        QCOMPARE(warnings(wavejson::convert(json, SymbolTable::defaults())), expected);
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON5") << QByteArray("{signal: [}") << 1 << 11 << "not JSON5: expected a value";
        QTest::newRow("JavaScript") << QByteArray("var w = {signal: []}") << 1 << 1 << "not JSON5: expected a value";
        QTest::newRow("register picture")
            << QByteArray("{reg: [{bits: 8}]}") << 1 << 2
            << "this is a WaveDrom register or circuit picture ('reg'), not a timing diagram";
        QTest::newRow("circuit picture")
            << QByteArray("\n{ assign: [['out', 'a']] }") << 2 << 3
            << "this is a WaveDrom register or circuit picture ('assign'), not a timing diagram";
        QTest::newRow("no signal") << QByteArray("{config: {}}") << 1 << 1 << "no 'signal' array";
        QTest::newRow("signal not an array") << QByteArray("{signal: 'p..'}") << 1 << 10 << "'signal' is a string";
        QTest::newRow("not an object") << QByteArray("[1]") << 1 << 1 << "expected a WaveDrom object";
        QTest::newRow("wave not a string")
            << QByteArray("{signal: [{name: 'a', wave: 12}]}") << 1 << 29 << "the wave of 'a' is a number";
        QTest::newRow("wider than a row") << QByteArray("{signal: [{name: 'a', wave: '" + QByteArray(65, 'p') + "'}]}")
                                          << 1 << 29 << "everything after period 64 would be cut";
        QTest::newRow("nested too deep") << QByteArray("{signal: " + QByteArray(70, '[') + QByteArray(70, ']') + "}")
                                         << 1 << 73 << "nested deeper than 64";
    }
    void refuses()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, message);
        try {
            wavejson::convert(json, SymbolTable::defaults());
            QFAIL("imported");
        } catch (const wavejson::ImportError &e) {
            QVERIFY2(e.message.contains(message), qPrintable(e.message));
            QCOMPARE(e.pos.line, line);
            QCOMPARE(e.pos.column, column);
        }
    }

    // The characters come from the bindings in force, and a role they lack is named.
    void bindings()
    {
        SymbolTable ones = SymbolTable::defaults();
        diagramtest::bind(ones, Role::HI, '1');
        diagramtest::bind(ones, Role::LO, '0');
        diagramtest::bind(ones, Role::DATACROSS, 'X');
        const QByteArray json = "{signal: [{name: 'c', wave: 'p.'}, {name: 'd', wave: '==', data: 'A1 B'}]}";
        QCOMPARE(rows(wavejson::convert(json, ones)), QByteArray("c=11001100\nd=<   X  >\n@data A1 B"));

        SymbolTable unbound = SymbolTable::defaults();
        unbound.set(Role::DATACROSS, "");
        try {
            wavejson::convert(json, unbound);
            QFAIL("imported");
        } catch (const wavejson::ImportError &e) {
            QVERIFY2(e.message.contains(u"DATACROSS"), qPrintable(e.message));
            QCOMPARE(e.pos.column, 54);
        }
        // A role whose character an earlier role takes would draw as that one.
        SymbolTable shadowed = SymbolTable::defaults();
        diagramtest::bind(shadowed, Role::LO, '-');
        try {
            wavejson::convert("{signal: [{wave: '0'}]}", shadowed);
            QFAIL("imported");
        } catch (const wavejson::ImportError &e) {
            QVERIFY2(e.message.contains(u"LO"), qPrintable(e.message));
        }
    }

    // The imported rows draw as their text says: a clock's edges line up with a level's.
    void drawsAligned()
    {
        const wavejson::Import imported = wavejson::convert(
            "{signal: [{name: 'c', wave: 'p...'}, {name: 'e', wave: '0.1.'}]}", SymbolTable::defaults());
        QCOMPARE(rows(imported), QByteArray("c=~_~_~_~_\ne=____~~~~"));
        const QImage image = diagramtest::render(splitLines(imported.document));
        QVERIFY(!image.isNull());
    }

    void files()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("w.json5"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{signal: [{name: 'a', wave: 12}]}");
        file.close();
        try {
            wavejson::importFile(path, SymbolTable::defaults());
            QFAIL("imported");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), path + QStringLiteral(":1:29: error: the wave of 'a' is a number, not a string"));
        }
    }
};

QTEST_MAIN(TestWaveJson)
#include "tst_wavejson.moc"
