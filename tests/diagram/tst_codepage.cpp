// The 8-bit code page of documents: every byte maps to one character and back.
#include "language/codepage.h"

#include <QTest>

class TestCodepage : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips()
    {
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString text = codepage::decode(all);
        QCOMPARE(text.size(), 256);
        QByteArray back;
        qsizetype bad = -1;
        QVERIFY(codepage::encode(text, back, &bad));
        QCOMPARE(back, all);
        QCOMPARE(codepage::encodeLossy(text), all);
        for (int b = 0; b < 256; ++b)
            QCOMPARE(codepage::fromUnicode(codepage::toUnicode(uchar(b)).unicode()), b);
    }

    void mapping_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("unicode");
        QTest::newRow("ASCII") << 0x41 << 0x41;
        QTest::newRow("euro") << 0x80 << 0x20AC;
        QTest::newRow("undefined 0x81") << 0x81 << 0x81;
        QTest::newRow("undefined 0x8D") << 0x8D << 0x8D;
        QTest::newRow("undefined 0x8F") << 0x8F << 0x8F;
        QTest::newRow("undefined 0x90") << 0x90 << 0x90;
        QTest::newRow("undefined 0x9D") << 0x9D << 0x9D;
        QTest::newRow("left quote") << 0x93 << 0x201C;
        QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
        QTest::newRow("Latin-1") << 0xE9 << 0xE9;
    }
    void mapping()
    {
        QFETCH(int, byte);
        QFETCH(int, unicode);
        QCOMPARE(int(codepage::toUnicode(uchar(byte)).unicode()), unicode);
        QCOMPARE(codepage::fromUnicode(char32_t(unicode)), byte);
    }

    void unmappable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("badIndex");
        QTest::addColumn<QByteArray>("lossy");
        QTest::newRow("Greek") << QString::fromUtf8("ab\xce\xb1") << qsizetype(2) << QByteArray("ab?");
        QTest::newRow("C1 not in the page") << QString(QChar(0x80)) << qsizetype(0) << QByteArray("?");
        QTest::newRow("emoji: one replacement")
            << QString::fromUtf8("x\xf0\x9f\x98\x80y") << qsizetype(1) << QByteArray("x?y");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << qsizetype(0) << QByteArray("?");
    }
    void unmappable()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, badIndex);
        QFETCH(QByteArray, lossy);
        QByteArray out = "untouched";
        qsizetype bad = -1;
        QVERIFY(!codepage::encode(text, out, &bad));
        QCOMPARE(bad, badIndex);
        QCOMPARE(codepage::encodeLossy(text), lossy);
    }

    // The editor's whole text in one pass: the pieces between separators, each as encodeLossy
    // gives it, wherever an unmappable character falls in a run of ASCII; the same with "\n",
    // which hides among the ASCII, as the separator of an opened file's text.
    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        const QChar sep = QChar::ParagraphSeparator;
        QTest::newRow("empty") << QString() << QList<QByteArray>{""};
        QTest::newRow("separators only") << QString(sep) + sep << QList<QByteArray>{"", "", ""};
        QTest::newRow("long ASCII rows") << QString(u'~').repeated(37) + sep + QString(u'_').repeated(16) + sep
                                         << QList<QByteArray>{QByteArray(37, '~'), QByteArray(16, '_'), ""};
        QTest::newRow("short rows inside sixteen units")
            << QStringLiteral("A=~") + sep + QStringLiteral("B=_") + sep + QStringLiteral("C=|||||||||||||||||") + sep
            << QList<QByteArray>{"A=~", "B=_", "C=|||||||||||||||||", ""};
        QTest::newRow("code page and lossy inside ASCII runs")
            << QStringLiteral("CLOCK=~~__~~__~~__") + QChar(0x20AC) + QStringLiteral("~~__~~__~~") + QChar(0x3B1) + sep
                   + QString::fromUtf8("A=\xf0\x9f\x98\x80~~~~~~~~~~")
            << QList<QByteArray>{"CLOCK=~~__~~__~~__\x80~~__~~__~~?", "A=?~~~~~~~~~~"};
        QTest::newRow("pair across sixteen units")
            << QString(u'~').repeated(15) + QString::fromUtf8("\xf0\x9f\x98\x80") + u'_'
            << QList<QByteArray>{QByteArray(15, '~') + "?_"};
        QTest::newRow("units above 0x7FFF among ASCII")
            << QString(u'_').repeated(7) + QChar(0xFF21) + QString(u'_').repeated(7) + QChar(0x8000) + u'~'
            << QList<QByteArray>{QByteArray(7, '_') + '?' + QByteArray(7, '_') + "?~"};
        QTest::newRow("high surrogate before a separator")
            << QString(QChar(0xD800)) + sep + QChar(0xDC00) + u'x' << QList<QByteArray>{"?", "?x"};
        QTest::newRow("line separator inside a line")
            << QStringLiteral("A=~") + QChar::LineSeparator + u'_' << QList<QByteArray>{"A=~?_"};
    }
    void lines()
    {
        QFETCH(QString, text);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(codepage::encodeLinesLossy(text, QChar::ParagraphSeparator), lines);
        const QString newlines = QString(text).replace(QChar::ParagraphSeparator, u'\n');
        std::vector<qsizetype> ends;
        const QByteArray all = codepage::encodeLinesLossy(newlines, u'\n', ends);
        QList<QByteArray> pieces;
        for (size_t i = 0; i < ends.size(); ++i)
            pieces.append(all.sliced(i ? ends[i - 1] : 0, ends[i] - (i ? ends[i - 1] : 0)));
        QCOMPARE(pieces, lines);
        if (lines.size() == 1)
            QCOMPARE(codepage::encodeLossy(text), lines.front());
    }

    // Positions in the editor's text and in the bytes the diagram draws agree at every character.
    void positions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QStringLiteral("A=~~__");
        QTest::newRow("emoji: one byte") << QString::fromUtf8("A=\xf0\x9f\x98\x80~\xf0\x9f\x98\x80_");
        QTest::newRow("lone surrogates") << QString(QChar(0xDC00)) + u'=' + QChar(0xD800);
    }
    void positions()
    {
        QFETCH(QString, text);
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i > 0 && text[i - 1].isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
                continue; // inside a pair: no cursor stands there
            const qsizetype b = codepage::byteIndex(text, i);
            QCOMPARE(b, codepage::encodeLossy(text.first(i)).size());
            QCOMPARE(codepage::utf16Index(text, b), i);
        }
        const qsizetype bytes = codepage::encodeLossy(text).size();
        QCOMPARE(codepage::utf16Index(text, bytes + 5), text.size());
    }
};

QTEST_MAIN(TestCodepage)
#include "tst_codepage.moc"
