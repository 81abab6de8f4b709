// The JSON5 reader: what it accepts and refuses agrees with Debian's python3-json5, and every
// refusal and every value says where it stands.
#include "import/json5.h"

#include <QTest>
#include <cmath>

// Each private slot runs as one test, and QTEST_APPLESS_MAIN at the end drives them all without a
// QApplication; a slot named x_data fills the rows that the slot named x then reads through
// QFETCH, column by column in the order they are added.
class TestJson5 : public QObject
{
    Q_OBJECT

private slots:
    // accept: what python3-json5 (0.9.10) says, checked case by case with json5.loads, but where
    // it refuses what the JSON5 grammar allows (signs before hexadecimal numbers, Infinity and
    // NaN; a raw line or paragraph separator in a string). Where the refusal's place is known,
    // line and column of it.
    void acceptance_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        // Accepted rows carry line and column 0, which acceptance reads as no place to check.
        const auto yes = [](const char *name, const QByteArray &text) {
            QTest::newRow(name) << text << true << 0 << 0;
        };
        const auto no = [](const char *name, const QByteArray &text, int line, int column) {
            QTest::newRow(name) << text << false << line << column;
        };
        yes("unquoted keys", "{a: 1, $b_2: 'x'}");
        yes("trailing commas", "{a: [1, 2,], }");
        yes("single quotes with escape", "'it\\'s'");
        yes("line comment", "// note\n{a: 1}");
        yes("block comment over lines", "/* a\n b */ [1]");
        yes("comment after the value", "{a:1}//x");
        yes("hexadecimal", "0X1f");
        yes("leading and trailing dot", "[.5, 5., 1.e5, +.5, -.5]");
        yes("exponents and signs", "[1e-3, +1, -0, 0.0e+0, 1e400]");
        yes("NaN and infinities", "[NaN, Infinity, -Infinity, -NaN]");
        yes("literals", "[true, false, null]");
        // An escape the grammar does not name, such as \q, is still accepted.
        yes("every escape", "'\\b\\f\\n\\r\\t\\v\\0\\x41\\u00e9\\q'");
        yes("line continuation LF and CR LF", "['a\\\nb', 'a\\\r\nb']");
        yes("quoted, reserved and Unicode keys", "{'a b': 1, \"c\": 2, if: 3, true: 4, \xc3\xa9t\xc3\xa9: 5}");
        yes("escaped key", "{\\u0061b: 1, a\\u0031: 2}");
        yes("duplicate keys", "{a: 1, a: 2}");
        yes("byte order mark, no-break and ideographic spaces", "\xef\xbb\xbf{\xc2\xa0"
                                                                "a:\xe3\x80\x80"
                                                                "1}");
        // The explicit length of 7 keeps the zero byte and the bytes after it; built from the
        // literal alone, the array would stop at the zero.
        yes("tab and zero byte in a string", QByteArray("'a\tb\0c'", 7));
        yes("zero-width non-joiner in a name", "{a\xe2\x80\x8c: 1}");
        yes("CR LF between members", "{a: 1,\r\n b: 2}");
        // Sixty-four open brackets is the deepest nesting accepted; the 65-deep row below is
        // refused at column 65, the bracket that crosses the bound.
        yes("nested 64 deep", QByteArray(64, '[') + QByteArray(64, ']'));
        yes("signs before hexadecimal, Infinity and NaN", "[-0x1, +0X1f, +Infinity, +NaN]");
        yes("raw line and paragraph separators in a string", "['a\xe2\x80\xa8"
                                                             "b', \"c\xe2\x80\xa9\"]");
        no("empty", "", 1, 1);
        no("blanks only", "  \n ", 2, 2);
        no("comment not closed", "[1,\n /* never", 2, 2);
        // Column 3 is just past the prefix, where the first hexadecimal digit was wanted.
        no("hexadecimal without digits", "0x", 1, 3);
        no("lone dot", ".", 1, 2);
        no("exponent without digits", "1e", 1, 3);
        no("leading zero", "01", 1, 2);
        no("two signs", "+-1", 1, 2);
        no("space after the sign", "- 1", 1, 2);
        no("sign before a hexadecimal prefix alone", "-0x", 1, 4);
        no("underscore in a number", "1_000", 1, 2);
        no("undefined", "undefined", 1, 1);
        no("Infinity with more letters", "Infinityx", 1, 1);
        no("raw line break in a string", "'a\nb'", 1, 3);
        no("backslash digit", "'\\1'", 1, 3);
        // After \0 a digit is refused; column 4 is that digit, since the quote, backslash and 0
        // fill columns 1 to 3.
        no("zero then digit", "'\\01'", 1, 4);
        no("short hex escape", "'\\x4'", 1, 5);
        // Column 6 is the closing quote, where a fourth hexadecimal digit was wanted after u, 1
        // and 2 in columns 3 to 5.
        no("short unicode escape", "'\\u12'", 1, 6);
        no("brace unicode escape", "'\\u{41}'", 1, 4);
        no("string not closed", "[\n 'abc", 2, 2);
        no("double comma", "[1,,2]", 1, 4);
        no("leading comma", "[,1]", 1, 2);
        no("comma alone in an object", "{,}", 1, 2);
        no("missing comma", "[1 2]", 1, 4);
        // Column 8 is the quote of the second key: {, the three characters of 'a', the colon, 1
        // and the space fill columns 1 to 7.
        no("missing comma between members", "{'a':1 'b':2}", 1, 8);
        no("missing colon", "{a 1}", 1, 4);
        no("number as key", "{1: 2}", 1, 2);
        no("name starting with a digit", "{\xd9\xa1: 1}", 1, 2);
        no("object not closed", "{a: 1", 1, 6);
        no("array not closed", "[1, 2", 1, 6);
        no("two values", "1 2", 1, 3);
        // Six bytes keep the trailing zero, which stands in column 6 right after the
        // five-character object and is refused as text after the value.
        no("zero byte after the value", QByteArray("{a:1}\0", 6), 1, 6);
        no("hash comment", "# c\n1", 1, 1);
        no("lone slash", "/ 1", 1, 1);
        no("regular expression", "/a/", 1, 1);
        no("template literal", "`a`", 1, 1);
        no("JavaScript statement", "var x = {signal: []};", 1, 1);
        no("JavaScript call", "({signal: []})", 1, 1);
        // The object takes twelve characters, so the dot that follows it is column 13.
        no("JavaScript after the object", "{signal: []}.signal", 1, 13);
        no("invalid UTF-8", "['\xc3(']", 1, 3);
        // The reference gives up on its own recursion limit before 64; the bound is ours.
        no("nested 65 deep", QByteArray(65, '[') + QByteArray(65, ']'), 1, 65);
    }
    void acceptance()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accept);
        QFETCH(int, line);
        QFETCH(int, column);
        // A row passes when parse returns for an accepted text, or throws ParseError for a refused
        // one with a non-empty message; the refusal's text is shown if an accepted row throws.
        try {
            json5::parse(text);
            QVERIFY2(accept, "accepted");
        } catch (const json5::ParseError &e) {
            QVERIFY2(!accept, qPrintable(e.text()));
            QVERIFY(!e.message.isEmpty());
            if (line) {
                QCOMPARE(e.pos.line, line);
                QCOMPARE(e.pos.column, column);
            }
        }
    }

    void values()
    {
        const json5::Value v =
            json5::parse("{n: [0x10, -2.5e1, .5, 'a\\u00e9\\x41'], a: 1, a: 2, s: \"\\uD83D\\uDE00\"}");
        QCOMPARE(v.type, json5::Type::Object);
        const json5::Value *n = v.member(u"n");
        QVERIFY(n);
        QCOMPARE(n->items.size(), size_t(4));
        QCOMPARE(n->items[0].number, 16.0);
        QCOMPARE(n->items[1].number, -25.0);
        QCOMPARE(n->items[2].number, 0.5);
        QCOMPARE(n->items[3].string, QString::fromUtf8("a\xc3\xa9"
                                                       "A"));
        QCOMPARE(v.member(u"a")->number, 2.0); // the last one, as JavaScript keeps it
        QCOMPARE(v.member(u"s")->string, QString::fromUtf8("\xf0\x9f\x98\x80"));
        QVERIFY(std::isnan(json5::parse("NaN").number));
        QVERIFY(std::isinf(json5::parse("-Infinity").number));
        // The backslash before CR LF removes both bytes as one line continuation, leaving only a
        // and b.
        QCOMPARE(json5::parse("'a\\\r\nb'").string, QStringLiteral("ab"));
    }

    // Numbers as JavaScript reads them: a sign before any form, and what lies beyond a double's
    // range infinite above it and 0 below it, keeping the sign.
    void numbers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("number");
        QTest::newRow("negative hexadecimal") << QByteArray("-0x1") << -1.0;
        QTest::newRow("positive hexadecimal") << QByteArray("+0xFF") << 255.0;
        QTest::newRow("plus Infinity") << QByteArray("+Infinity") << qInf();
        // 1e-400 lies below the smallest subnormal double, so it reads as 0, and -1e-400 reads as
        // -0.
        QTest::newRow("underflow") << QByteArray("1e-400") << 0.0;
        QTest::newRow("negative underflow") << QByteArray("-1e-400") << -0.0;
        QTest::newRow("underflow from a fraction") << QByteArray("0.000001e-320") << 0.0;
        // Even an exponent too long for any integer type must still give 0, not an error.
        QTest::newRow("underflow, long exponent") << QByteArray("1e-99999999999999999999999") << 0.0;
        QTest::newRow("subnormal") << QByteArray("1e-310") << 1e-310;
        QTest::newRow("overflow") << QByteArray("1e400") << qInf();
        QTest::newRow("negative overflow") << QByteArray("-1e400") << -qInf();
        // 0.0001e313 is 1e309, just above the largest double, so it reads as infinity; the
        // fraction and the exponent must be weighed together.
        QTest::newRow("overflow from a fraction") << QByteArray("0.0001e313") << qInf();
        QTest::newRow("overflow of many digits") << QByteArray("1" + QByteArray(400, '0')) << qInf();
        // A zero mantissa stays 0 whatever the exponent, never infinity or NaN.
        QTest::newRow("zero with a huge exponent") << QByteArray("0e99999") << 0.0;
        QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << 1.7976931348623157e308;
    }
    void numbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, number);
        const double read = json5::parse(text).number;
        // -0.0 and 0.0 compare equal, so the sign bit is checked apart to tell the underflow rows
        // from one another.
        QCOMPARE(read, number);
        QCOMPARE(std::signbit(read), std::signbit(number));
    }

    // NaN rows stay out of numbers; here only that the result is NaN is checked, not its sign.
    void nanWithSign()
    {
        QVERIFY(std::isnan(json5::parse("+NaN").number));
        QVERIFY(std::isnan(json5::parse("-NaN").number));
    }

    // A raw line separator in a string ends a line, as it does between values: what follows it
    // stands on the next line, and the string is no longer one line's characters.
    void separatorInString()
    {
        const json5::Value v = json5::parse("{a: 'x\xe2\x80\xa8y', b: 1}");
        QCOMPARE(v.member(u"a")->string, QStringLiteral("x\u2028y"));
        QVERIFY(!v.member(u"a")->verbatim);
        // Column 5 is b: after the separator come y, the quote, the comma and a space in columns 1
        // to 4.
        QCOMPARE(v.members[1].keyPos.line, 2);
        QCOMPARE(v.members[1].keyPos.column, 5);
    }

    // Every value and key knows its line and column, counted in characters over CR LF, LF and CR.
    void positions()
    {
        const QByteArray text = "{\r\n  \xc3\xa9: 'x',\n  wave: \"p..\", // c\r  k: [1,\n     {}]}";
        const json5::Value v = json5::parse(text);
        QCOMPARE(v.members.size(), size_t(3));
        QCOMPARE(v.members[0].keyPos.line, 2);
        QCOMPARE(v.members[0].keyPos.column, 3);
        // The é counts as one column although it is two bytes, so the colon is column 4, the space
        // 5 and the quote 6.
        QCOMPARE(v.members[0].value.pos.column, 6); // after a two-byte character
        const json5::Value *wave = v.member(u"wave");
        QCOMPARE(wave->pos.line, 3);
        // The string's quote follows w, a, v, e, the colon and a space in columns 3 to 8.
        QCOMPARE(wave->pos.column, 9);
        // A string written with no escape is verbatim; the string with \t at the end of this slot
        // is not.
        QVERIFY(wave->verbatim);
        const json5::Value *k = v.member(u"k");
        QCOMPARE(k->pos.line, 4);
        QCOMPARE(k->items[1].pos.line, 5);
        QCOMPARE(k->items[1].pos.column, 6);
        QVERIFY(!json5::parse("'a\\tb'").verbatim);
    }

    void sizeBound()
    {
        // A single digit padded with blanks to one byte over MaxBytes is refused for its size
        // alone, and the message names the limit in MiB.
        QByteArray big(json5::MaxBytes + 1, ' ');
        big[0] = '1';
        try {
            json5::parse(big);
            QFAIL("accepted");
        } catch (const json5::ParseError &e) {
            QVERIFY(e.message.contains(u"MiB"));
        }
        // At exactly MaxBytes the same text still parses, so the bound lets through inputs of
        // MaxBytes bytes.
        QByteArray fits(json5::MaxBytes, ' ');
        fits[0] = '1';
        QCOMPARE(json5::parse(fits).number, 1.0);
    }
};

QTEST_APPLESS_MAIN(TestJson5)
#include "tst_json5.moc"
