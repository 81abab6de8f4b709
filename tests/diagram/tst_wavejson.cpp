// The WaveJSON import: the document it writes for each kind of lane, the warnings for what does
// not carry over, and the refusals, each at its place in the JSON text.
#include "import/wavejson.h"

#include "base/error.h"
#include "diagramtest.h"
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
            << QByteArray("p=~_~_~_\nn=_~_~~~");
        QTest::newRow("blank lanes and nested groups")
            << QByteArray("{signal: [['top', {name: 'a', wave: '1'}, ['in', {name: 'b', wave: '0'}]], {}, "
                          "{name: 'c', wave: '1'}]}")
            << 2 << QByteArray("top.a   =~~\ntop.in.b=__\n        =\nc       =~~");
        QTest::newRow("bus values open, cross, close; x is written as x")
            << QByteArray("{signal: [{name: 'd', wave: 'x=.=0', data: ['A', 'B']}]}") << 3
            << QByteArray("d=<xx*A    *B>___");
        QTest::newRow("undefined after undefined is one stretch")
            << QByteArray("{signal: [{name: 'u', wave: 'xx.x0'}]}") << 2 << QByteArray("u=<xxxxxx>__");
        QTest::newRow("a long label takes more cells a period")
            << QByteArray("{signal: [{name: 'd', wave: '=.=.', data: 'ADDR DATA'}, {name: 'c', wave: 'p...'}]}") << 4
            << QByteArray("d=<ADDR   *DATA   \nc=~~__~~__~~__~~__");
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
        QVERIFY(!imported.document.startsWith("#") || !imported.document.split('\n').front().contains('='));
    }

    // Each case names what does not carry over, once per kind and place, at that place.
    void warns_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("colours and arrows: one each per wave, at the first")
            << QByteArray("{signal: [{name: 'a', wave: 'P.N3=4'}]}")
            << QStringList{"f.json:1:30: warning: the edge arrows of 'P', 'N' are not drawn",
                           "f.json:1:33: warning: the colours of '3', '4' are not drawn: every data value looks alike"};
        QTest::newRow("pull-up and pull-down") << QByteArray("{signal: [\n {name: 'a', wave: '0u.d'}]}")
                                               << QStringList{"f.json:2:22: warning: pull-up 'u' is drawn as high",
                                                              "f.json:2:24: warning: pull-down 'd' is drawn as low"};
        QTest::newRow("arrows, nodes, texts and skins")
            << QByteArray("{signal: [{name: 'a', wave: '01', node: '.a'}], edge: ['a->b'], head: {text: 'h'},\n"
                          " foot: {tock: 1}, config: {skin: 'narrow'}}")
            << QStringList{"f.json:1:35: warning: node marks for arrows are not drawn",
                           "f.json:1:49: warning: arrows between nodes ('edge') are not drawn",
                           "f.json:1:65: warning: the head text and its tick marks are not drawn",
                           "f.json:2:2: warning: the foot text and its tick marks are not drawn",
                           "f.json:2:28: warning: skins are not imported: Velquor draws its own way"};
        QTest::newRow("fractional phase, rounded")
            << QByteArray("{signal: [{name: 'a', wave: '01', phase: 0.3}]}")
            << QStringList{"f.json:1:42: warning: phase 0.3 is not a whole number of cells at 2 cells a period: "
                           "drawn as 1 cells"};
        QTest::newRow("sub-cycles share a period")
            << QByteArray("{signal: [{name: 'a', wave: '0<10>1'}]}")
            << QStringList{"f.json:1:31: warning: sub-cycles '<...>' are drawn with their states sharing one "
                           "period evenly"};
        QTest::newRow("analog lane, unknown keys and characters")
            << QByteArray("{signal: [{name: 'a', wave: ['pw', {d: 'm,0,0'}]}, {name: 'b', wave: '0q', over: '1'}]}")
            << QStringList{"f.json:1:29: warning: analog 'pw' lanes are not drawn: an empty row",
                           "f.json:1:72: warning: 'q' are no WaveDrom wave characters: drawn as undefined",
                           "f.json:1:76: warning: lane key 'over' is not imported"};
        QTest::newRow("a label too long for eight cells is cut")
            << QByteArray("{signal: [{name: 'a', wave: '=0', data: ['LONGLABEL']}]}")
            << QStringList{"f.json:1:42: warning: the label 'LONGLABEL' is cut to 'LONGLA': 8 cells a period leave "
                           "it 6"};
        QTest::newRow("names and labels the document cannot hold")
            << QByteArray("{signal: [{name: 'a\xe2\x86\x92', wave: '=.', data: '[x]'}]}")
            << QStringList{"f.json:1:18: warning: 'a\xe2\x86\x92' holds characters a Velquor document cannot: "
                           "written as '?'",
                           "f.json:1:43: warning: '[x]' holds characters that draw strokes here: written as '?'"};
        QTest::newRow("a period too short for a cell")
            << QByteArray("{signal: [{name: 'a', wave: '01',\n period: 0.05}]}")
            << QStringList{"f.json:2:10: warning: period 0.05 leaves a state less than a cell even at 8 cells a "
                           "period: 0.125 taken"};
        QTest::newRow("line breaks and other controls in names are escaped")
            << QByteArray("{signal: [{name: 'a\\n=', wave: '01'}, {name: 'b', wave: '0', 'k\\u2028\\t\\x01': 1}]}")
            << QStringList{"f.json:1:18: warning: the name 'a\\n=' holds '=': written as '?'",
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
        QCOMPARE(rows(wavejson::convert(json, ones)), QByteArray("c=11001100\nd=<A? XB  "));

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
