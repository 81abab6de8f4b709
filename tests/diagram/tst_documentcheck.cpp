// The warnings on a document: where text is dropped or a bus or the marker letters run on, found
// by their own pass and in step with what the renderer draws.
#include "diagramtest.h"
#include "language/documentcheck.h"

#include <QTest>

using namespace diagramtest;

namespace {

// "ROLE=c;ROLE=" over the defaults; an empty value unsets the role.
SymbolTable withBindings(const QByteArray &bindings)
{
    SymbolTable symbols = defaultSymbols();
    for (const QByteArray &binding : bindings.split(';')) {
        if (binding.isEmpty())
            continue;
        const qsizetype eq = binding.indexOf('=');
        for (int i = 0; i < RoleCount; ++i)
            if (binding.first(eq) == roleKey(Role(i)))
                symbols.set(Role(i), binding.sliced(eq + 1));
    }
    return symbols;
}

QStringList summary(const QList<DocumentWarning> &warnings)
{
    static const char *const kinds[] = {"cells", "line", "bus", "letters", "unknown", "undrawn", "invalid"};
    QStringList out;
    for (const DocumentWarning &w : warnings)
        out << QStringLiteral("%1 %2:%3").arg(QLatin1String(kinds[w.kind])).arg(w.line).arg(w.column);
    return out;
}

} // namespace

class TestDocumentCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void warnings_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("bindings");
        QTest::addColumn<bool>("letters");
        QTest::addColumn<QStringList>("expected");
        const QByteArray markers26 = "A=" + QByteArray(26, '|');
        QTest::newRow("clean") << QByteArray("A=~~__\nnote\nB=[ab]<cd>") << QByteArray() << true << QStringList{};
        QTest::newRow("128 cells") << "A=" + QByteArray(128, '~') << QByteArray() << true << QStringList{};
        QTest::newRow("129 cells") << "A=" + QByteArray(129, '~') << QByteArray() << true << QStringList{"cells 1:131"};
        QTest::newRow("cells after a spaced label")
            << "  AB = " + QByteArray(300, '_') << QByteArray() << true << QStringList{"cells 1:135"};
        QTest::newRow("4096 characters") << QByteArray(4096, 'n') << QByteArray() << true << QStringList{};
        QTest::newRow("4097 characters, no row")
            << QByteArray(4097, 'n') << QByteArray() << true << QStringList{"line 1:4097"};
        QTest::newRow("= only past 4096")
            << QByteArray(4100, 'n') + "=~~" << QByteArray() << true << QStringList{"line 1:4097"};
        QTest::newRow("long row") << "A=" + QByteArray(5000, '~') << QByteArray() << true
                                  << QStringList{"cells 1:131", "line 1:4097"};
        QTest::newRow("bus open") << QByteArray("A=~[ab") << QByteArray() << true << QStringList{"bus 1:4"};
        QTest::newRow("cross opens") << QByteArray("A=__*x") << QByteArray() << true << QStringList{"bus 1:5"};
        QTest::newRow("closed on a later row")
            << QByteArray("A=[ab\nnote\nB=cd]") << QByteArray() << true << QStringList{};
        QTest::newRow("reopened after a close")
            << QByteArray("A=[a]~<b*c>\nB=~[x") << QByteArray() << true << QStringList{"bus 2:4"};
        QTest::newRow("opener past cell 128")
            << "A=" + QByteArray(128, '~') + "[" << QByteArray() << true << QStringList{"cells 1:131"};
        QTest::newRow("closer past cell 128")
            << "A=[" + QByteArray(127, 'a') + "]" << QByteArray() << true << QStringList{"bus 1:3", "cells 1:131"};
        QTest::newRow("bus of the first row before cells of the second")
            << "A=[x\nB=" + QByteArray(130, '~') << QByteArray() << true << QStringList{"bus 1:3", "cells 2:131"};
        QTest::newRow("line breaks of every kind")
            << QByteArray("A=~\r\nB=~\rC=~\nD=[") << QByteArray() << true << QStringList{"bus 4:3"};
        QTest::newRow("26 markers") << markers26 << QByteArray() << true << QStringList{};
        QTest::newRow("27th marker") << markers26 + "~|" << QByteArray() << true << QStringList{"letters 1:30"};
        QTest::newRow("27th marker on a later row")
            << markers26 + "\nB=~~|" << QByteArray() << true << QStringList{"letters 2:5"};
        QTest::newRow("60 markers, one warning")
            << "A=" + QByteArray(60, '|') << QByteArray() << true << QStringList{"letters 1:29"};
        QTest::newRow("markers without letters")
            << "A=" + QByteArray(60, '|') << QByteArray() << false << QStringList{};
        QTest::newRow("marker past cell 128") << "A=" + QByteArray(26, '|') + QByteArray(102, '~') + "|" << QByteArray()
                                              << true << QStringList{"cells 1:131"};
        // A character bound to two roles plays the one drawing tests first.
        QTest::newRow("HI before MARKER")
            << "A=" + QByteArray(30, '~') << QByteArray("MARKER=~") << true << QStringList{};
        QTest::newRow("marker once HI is unset")
            << "A=" + QByteArray(30, '~') << QByteArray("HI=;MARKER=~") << true << QStringList{"letters 1:29"};
        QTest::newRow("TRISTATE before DATABEGIN")
            << QByteArray("A=-x") << QByteArray("DATABEGIN=-") << true << QStringList{};
        QTest::newRow("rebound opener") << QByteArray("A=[x{y") << QByteArray("DATABEGIN={") << true
                                        << QStringList{"bus 1:5"};
        // An annotation line is no row: its "=" and role characters are text, here words that do not parse.
        QTest::newRow("annotation holding a bus")
            << QByteArray("@cycles A=[x") << QByteArray() << true << QStringList{"invalid 1:9"};
        QTest::newRow("annotation with 27 markers")
            << "@arrow =" + QByteArray(30, '|') << QByteArray() << true << QStringList{"invalid 1:8"};
        QTest::newRow("unknown annotation")
            << QByteArray("A=~\n@colour red") << QByteArray() << true << QStringList{"unknown 2:1"};
        QTest::newRow("keyword run on") << QByteArray("@titles") << QByteArray() << true << QStringList{"unknown 1:1"};
        QTest::newRow("unknown word with = is a row")
            << QByteArray("@colour=[x") << QByteArray() << true << QStringList{"bus 1:9"};
        QTest::newRow("not in column 1") << QByteArray(" @cycles x=[y") << QByteArray() << true
                                         << QStringList{"bus 1:12"};
        QTest::newRow("@ and no letter") << QByteArray("@ 5 MHz\n@1st") << QByteArray() << true << QStringList{};
        QTest::newRow("titles and captions draw")
            << QByteArray("@title A=[x\n@caption |||") << QByteArray() << true << QStringList{};
        // Lists and column lines belong to the row above, past comments and other annotation lines.
        QTest::newRow("lists and columns of a row") << QByteArray(
            "D      =--[A*B*C]--<x>\nnote\n@title T\n@fill 3 x . 9\n@data \"a b\" \"say \"\"hi\"\"\" = [\n"
            "@label A=B\n@notches ^  ^\n@weak    .^^\n@heads         ^")
                                                    << QByteArray() << true << QStringList{};
        QTest::newRow("before the first row") << QByteArray("@fill 3\n@heads ^\nA=[x]") << QByteArray() << true
                                              << QStringList{"invalid 1:1", "invalid 2:1"};
        QTest::newRow("a fill that is no fill")
            << QByteArray("A=[x*y]\n@fill 3 red") << QByteArray() << true << QStringList{"invalid 2:9"};
        QTest::newRow("quote left open") << QByteArray("A=[x]\n@data a \"b c") << QByteArray() << true
                                         << QStringList{"invalid 2:9"};
        QTest::newRow("text after a closing quote")
            << QByteArray("A=[x]\n@data \"b\"c") << QByteArray() << true << QStringList{"invalid 2:10"};
        QTest::newRow("more entries than values")
            << QByteArray("A=[x*y]--<z>\n@fill 3 4 5 6 7") << QByteArray() << true << QStringList{"invalid 2:13"};
        QTest::newRow("a second list of a kind")
            << QByteArray("A=[x]\n@fill 3\n@fill 4") << QByteArray() << true << QStringList{"invalid 3:1"};
        QTest::newRow("two quoted labels")
            << QByteArray("A=[x]\n@label \"a\" \"b\"") << QByteArray() << true << QStringList{"invalid 2:12"};
        QTest::newRow("mark left of the first cell")
            << QByteArray("ABCDEFGHI=~~__\n@notches ^") << QByteArray() << true << QStringList{"invalid 2:10"};
        QTest::newRow("mark past the last cell")
            << QByteArray("ABCDEFGHI=~~\n@weak       ^") << QByteArray() << true << QStringList{"invalid 2:13"};
        QTest::newRow("unset closer") << QByteArray("A=[x]") << QByteArray("DATAEND=") << true
                                      << QStringList{"bus 1:3"};
    }
    void warnings()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, bindings);
        QFETCH(bool, letters);
        QFETCH(QStringList, expected);
        const QList<QByteArray> lines = splitLines(document);
        const SymbolTable symbols = withBindings(bindings);
        const QList<DocumentWarning> warnings = checkDocument(lines, symbols, letters);
        QCOMPARE(summary(warnings), expected);

        // The bus the warning names is the one the drawing leaves open.
        DiagramRenderer r;
        render(lines, symbols, {false, letters}, ScreenMetrics, &r);
        QCOMPARE(r.result().inBus, expected.join(u' ').contains(u"bus"));
    }

    void unknownAnnotationNamesTheKeywords()
    {
        const QList<DocumentWarning> warnings = checkDocument({"@colour 3 4"}, defaultSymbols(), true);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.front().text.startsWith(u"unknown annotation '@colour'; the annotations are @title, "),
                 qPrintable(warnings.front().text));
    }

    void format()
    {
        const QList<DocumentWarning> warnings = checkDocument({"A=~[x"}, defaultSymbols(), true);
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(formatWarning(QStringLiteral("doc/t.vqd"), warnings.front()),
                 QStringLiteral("doc/t.vqd:1:4: warning: bus opened here is still open at the end of the document"));
    }
};

QTEST_MAIN(TestDocumentCheck)
#include "tst_documentcheck.moc"
