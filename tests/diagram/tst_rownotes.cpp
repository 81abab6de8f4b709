// The lines that speak of the row above them, as drawn: what they leave alone, and the pixels of
// each, at the screen metrics.
#include "diagramtest.h"

#include "files/diagramexport.h"
#include "language/annotationlines.h"

#include <QBuffer>
#include <QTest>
#include <QXmlStreamReader>

using namespace diagramtest;

namespace {

QImage draw(const QByteArray &document) { return render(splitLines(document), defaultSymbols(), plain()); }

// Where the cells of the first row, labelled "D", start; and the first row's top.
int originX() { return textWidth("D") + ScreenMetrics.cellWidth; }
constexpr int kTop = 28 / 4;

} // namespace

class TestRowNotes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    // What a line does not say, it does not draw: each pair draws the same pixels.
    void drawsAsTheOtherDocument_data()
    {
        QTest::addColumn<QByteArray>("noted");
        QTest::addColumn<QByteArray>("same");
        QTest::newRow("a line that does not parse") << QByteArray("D=[A*B]\n@fill 3 red") << QByteArray("D=[A*B]");
        QTest::newRow("before the first row") << QByteArray("@fill 3\nD=[A*B]") << QByteArray("D=[A*B]");
        QTest::newRow("plain fills") << QByteArray("D=[A*B]\n@fill 2 .") << QByteArray("D=[A*B]");
        QTest::newRow("an empty label blanks its value, the next keeps its characters")
            << QByteArray("D=--[AB*CD]\n@data \"\"") << QByteArray("D=--[  *CD]");
        QTest::newRow("blanks leave the hatching whole")
            << QByteArray("D=--[    ]\n@fill x") << QByteArray("D=--[AB  ]\n@fill x\n@data \"\"");
        QTest::newRow("entries past the values") << QByteArray("D=[A]\n@data \"\" more") << QByteArray("D=[ ]");
        QTest::newRow("@label in place of the row's") << QByteArray("   =~~__\n@label SIG") << QByteArray("SIG=~~__");
        QTest::newRow("@label widens the label column")
            << QByteArray("A=~~\n@label WIDER\nB=__") << QByteArray("WIDER=~~\nB=__");
        QTest::newRow("past comments and titles to the row above")
            << QByteArray("D=[A*B]\nnote\n@title T\n@fill 3 4") << QByteArray("@title T\nD=[A*B]\n@fill 3 4\nnote");
        QTest::newRow("a second line of a kind")
            << QByteArray("D=[A*B]\n@fill 3\n@fill 4") << QByteArray("D=[A*B]\n@fill 3");
        QTest::newRow("a notch where the level changes")
            << QByteArray("D       =__~~\n@notches   ^") << QByteArray("D       =__~~");
        QTest::newRow("a head where no edge is")
            << QByteArray("D       =~~~~\n@heads   ^") << QByteArray("D       =~~~~");
        QTest::newRow("a mark left of the first cell")
            << QByteArray("DATA_LABEL=~~__\n@weak    ^") << QByteArray("DATA_LABEL=~~__");
    }
    void drawsAsTheOtherDocument()
    {
        QFETCH(QByteArray, noted);
        QFETCH(QByteArray, same);
        QCOMPARE(draw(noted), draw(same));
    }

    // One pixel of each construct, from the first cell's left edge and the row's top, and what
    // it is without the line under the first row.
    void pixels_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<QRgb>("without");
        const QRgb yellow = fillColour(ValueFill(3)) | 0xff000000, pink = fillColour(ValueFill(9)) | 0xff000000;
        const QByteArray bus = "D=[    *    ]";
        QTest::newRow("a filled value") << bus + "\n@fill 3" << QPoint(35, 5) << yellow << White;
        QTest::newRow("under its slanted end") << bus + "\n@fill 3" << QPoint(53, 12) << yellow << White;
        QTest::newRow("not past its crossing") << bus + "\n@fill 3" << QPoint(57, 12) << White << White;
        QTest::newRow("the second value") << bus + "\n@fill 2 9" << QPoint(95, 5) << pink << White;
        QTest::newRow("the first left plain") << bus + "\n@fill 2 9" << QPoint(35, 5) << White << White;
        QTest::newRow("the strokes over the fill") << bus + "\n@fill 3" << QPoint(35, 0) << Black << Black;
        QTest::newRow("a marker's gaps in a filled value")
            << QByteArray("D=[  |    ]\n@fill 3\nE=~~~~") << QPoint(30, 44) << White << White;
        QTest::newRow("a notch's gap") << QByteArray("D       =~~~~\n@notches  ^") << QPoint(10, 0) << White << Black;
        QTest::newRow("a notch's point") << QByteArray("D       =~~~~\n@notches  ^") << QPoint(10, 5) << Black << White;
        QTest::newRow("a weak level's gap")
            << QByteArray("D       =~~~~\n@weak     ^") << QPoint(14, 0) << White << Black;
        QTest::newRow("a head beside its edge")
            << QByteArray("D       =__~~\n@heads     ^") << QPoint(19, 5) << Black << White;
    }
    void pixels()
    {
        QFETCH(QByteArray, document);
        QFETCH(QPoint, at);
        QFETCH(QRgb, colour);
        QFETCH(QRgb, without);
        const QPoint p(originX() + at.x(), kTop + at.y());
        QCOMPARE(QColor(draw(document).pixel(p)), QColor(colour));
        QList<QByteArray> bare = splitLines(document);
        bare.removeAt(1); // the line under the first row
        QCOMPARE(QColor(render(bare, defaultSymbols(), plain()).pixel(p)), QColor(without));
    }

    // Undefined values are hatched inside their box and nowhere else; a label too wide for its
    // value is cut at the value's box.
    void hatchingAndClippingStayInTheBox()
    {
        const QImage hatched = draw("D=--[     ]--[  ]\n@fill x");
        const QImage plainBus = draw("D=--[     ]--[  ]");
        const int x0 = originX() + 2 * 10, x1 = originX() + 9 * 10, y0 = kTop, y1 = kTop + 28;
        int inked = 0, changedOutside = 0;
        for (int y = 0; y < hatched.height(); ++y)
            for (int x = 0; x < hatched.width(); ++x) {
                const bool differs = hatched.pixel(x, y) != plainBus.pixel(x, y);
                if (x > x0 && x < x1 && y > y0 && y < y1)
                    inked += differs;
                else
                    changedOutside += differs;
            }
        QCOMPARE(changedOutside, 0);
        QVERIFY2(inked > 30 && inked < (x1 - x0) * 28 / 3, qPrintable(QString::number(inked)));

        const QImage clipped = draw("D=--[  ]--\n@data \"a label far wider than its value\"");
        const QImage blank = draw("D=--[  ]--");
        for (int y = 0; y < clipped.height(); ++y)
            for (int x = 0; x < clipped.width(); ++x)
                if (x <= originX() + 2 * 10 || x >= originX() + 6 * 10)
                    QVERIFY2(clipped.pixel(x, y) == blank.pixel(x, y),
                             qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        QVERIFY(clipped != blank);
    }

    // The files keep what the view shows: a PNG in colour, every label whole as SVG text.
    void filesKeepColoursAndLabels()
    {
        const QList<QByteArray> lines =
            splitLines("D=--[  *     ]--\n@fill 3 x\n@data \"a[23:16] = far too wide\" \"sd10, sd11\"\n@label D=1");
        const auto written = [&](ImageFormat format, svgwriter::Scheme scheme = svgwriter::Scheme::Light) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            writeDiagramImage(buffer, format, lines, defaultSymbols(), plain(), ScreenMetrics, 96, nullptr, scheme);
            return bytes;
        };
        // In the dark scheme a fill turns dark under the light text, by a rule of its own.
        const QByteArray autoSvg = written(ImageFormat::Svg, svgwriter::Scheme::Auto);
        QVERIFY(autoSvg.contains("class=\"vq-f3\""));
        QVERIFY(autoSvg.contains("@media (prefers-color-scheme: dark) {\n.vq-f3{fill:#"));
        QVERIFY(!written(ImageFormat::Svg).contains("vq-f"));
        const QImage png = QImage::fromData(written(ImageFormat::Png), "PNG");
        QCOMPARE(png.convertToFormat(QImage::Format_RGB32), render(lines, defaultSymbols(), plain()));
        QXmlStreamReader svg(written(ImageFormat::Svg));
        QStringList texts;
        while (!svg.atEnd())
            if (svg.readNext() == QXmlStreamReader::StartElement && svg.name() == u"text")
                texts << svg.readElementText();
        QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
        QCOMPARE(texts, (QStringList{"D=1", "a[23:16] = far too wide", "sd10, sd11"}));
    }
};

QTEST_MAIN(TestRowNotes)
#include "tst_rownotes.moc"
