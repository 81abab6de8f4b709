// The window at the screen's dpi, run once per dpi (VELQUOR_DPI, with the offscreen screen given
// that dpi): device pixels are the unit, so the window keeps 640 x 480, controls and fonts follow
// the dpi, the diagram is drawn 1:1 and the export's text is 10 pt at that dpi.
#include "windowtest.h"

#include "raster/rastercanvas.h"
#include "widgets/devicepixels.h"
#include "widgets/helper.h"

#include <QApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QtEndian>

#include <cmath>

using namespace windowtest;

namespace {

int dpi() { return qEnvironmentVariableIntValue("VELQUOR_DPI"); }
// A size designed at 120 dpi, at this screen's dpi.
int designed(int pixels) { return int(std::lround(pixels * dpi() / 120.0)); }

} // namespace

class TestScreenDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(dpi() > 0, "VELQUOR_DPI names the screen's dpi");
        fonts::ensureLoaded();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void screenIsTakenAtItsDpi()
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->logicalDotsPerInch(), qreal(dpi()));
        QCOMPARE(screen->devicePixelRatio(), 1.0);
        QCOMPARE(screenDpi(), qreal(dpi()));
    }

    void windowKeepsItsSizeAndDrawsOneToOne()
    {
        Window w;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QCOMPARE(w->size(), QSize(640, 480));
        QCOMPARE(w->devicePixelRatioF(), 1.0);
        // The screen shows the diagram's own pixels: 10-pixel cells, no resampling.
        const QImage &bitmap = w->screenBitmap().image();
        const QImage shown = w->PaintBox1->grab().toImage().convertToFormat(bitmap.format());
        QCOMPARE(shown.size(), bitmap.size());
        QCOMPARE(shown, bitmap);
        QCOMPARE(w->renderer().metrics().cellWidth, 10);
        QCOMPARE(w->renderer().metrics().rowHeight, 28);
    }

    void controlsAndFontsFollowTheDpi()
    {
        Window w;
        w->createHelper();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QCOMPARE(w->screenBitmap().font().pixelSize(), int(std::lround(8 * dpi() / 72.0)));
        QCOMPARE(w->Memo1->font().pixelSize(), designed(17));
        QCOMPARE(w->Splitter1->handleWidth(), designed(8));
        // Point sizes of the controls' own font become pixels at this dpi.
        const QFont font = w->menuBar()->font();
        QVERIFY(std::abs(QFontInfo(font).pixelSize() - font.pointSizeF() * dpi() / 72) <= 1);

        // Two panels that look like two, and "Modified" fits in the first.
        QCOMPARE(w->StatusPanel0->width(), designed(70));
        for (const QLabel *panel : {w->StatusPanel0, w->StatusPanel1}) {
            QVERIFY(panel->frameShape() != QFrame::NoFrame);
            QVERIFY(panel->frameWidth() > 0);
        }
        w.typeAtEnd(QStringLiteral("~"));
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        const QLabel *panel0 = w->StatusPanel0;
        const int room = panel0->contentsRect().width() - 2 * panel0->margin();
        QVERIFY2(panel0->fontMetrics().horizontalAdvance(w.panel0()) <= room,
                 qPrintable(QStringLiteral("%1 px of text in %2 px")
                                .arg(panel0->fontMetrics().horizontalAdvance(w.panel0()))
                                .arg(room)));

        // The symbol list keeps its outer size; its font follows the dpi.
        w->Velquorhelp1->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(w->fmHelper));
        QCOMPARE(w->fmHelper->size(), QSize(220, 366));
        QCOMPARE(w->fmHelper->ListBox1->font().pixelSize(), designed(17));
    }

    // However long the document's path, the window keeps its size and the cell panel stays whole
    // in view: the file name gives way.
    void longFileNameLeavesThePanelsInView()
    {
        Window w(Window::Later);
        const QString folder = w.path(QString(70, u'f') + u'/' + QString(70, u'g'));
        QVERIFY(QDir().mkpath(folder));
        const QString doc = folder + u'/' + QString(40, u'd') + QStringLiteral(".vqd");
        QVERIFY(writeBytes(doc, "CLOCK=" + QByteArray(90, '~') + "\r\n"));
        w.start({doc});
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QTextCursor cursor = w->Memo1->textCursor();
        cursor.setPosition(6 + 77);
        w->Memo1->setTextCursor(cursor);
        QCOMPARE(w->StatusPanel2->text(), QStringLiteral("Row 1, cell 78"));
        QTest::qWait(50); // the status bar lays out on the next pass of the event loop
        QCOMPARE(w->size(), QSize(640, 480));
        for (const QLabel *panel : {w->StatusPanel0, w->StatusPanel1, w->StatusPanel2}) {
            const QRect inWindow(panel->mapTo(w.form.get(), QPoint(0, 0)), panel->size());
            QVERIFY2(w->rect().contains(inWindow), qPrintable(panel->text()));
        }
        // As wide as it asks to be, its frame's inset included, so that no digit is cut off.
        QVERIFY2(w->StatusPanel2->width() >= w->StatusPanel2->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 px wide, asks %2")
                                .arg(w->StatusPanel2->width())
                                .arg(w->StatusPanel2->sizeHint().width())));
    }

    void exportTextIsTenPointAtTheScreenDpi()
    {
        Window w;
        w.replaceText(QStringLiteral("CHIP SELECT=~\\____/~\n"));
        w.desktop.queueFileAnswer(w.path("doc.bmp"));
        w->Export1->trigger();
        QVERIFY(w.desktop.errors.isEmpty());
        const QByteArray bmp = readBytes(w.path("doc.bmp"));
        QVERIFY(bmp.startsWith("BM") && bmp.size() > 26);
        RasterCanvas tenPoint;
        tenPoint.setFont(fonts::diagramFont(10, dpi()));
        // The label column is as wide as the label in that font, then 8 cells and 2 spare.
        const int width = qFromLittleEndian<qint32>(bmp.constData() + 18);
        QCOMPARE(width, tenPoint.TextWidth("CHIP SELECT") + 20 * (8 + 2));
    }
};

// The program's own start: device pixels chosen before the application exists. QTEST_MAIN is
// not used, since it makes fonts assume 96 dpi.
int main(int argc, char *argv[])
{
    useDevicePixels();
    QApplication app(argc, argv);
    TestScreenDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screendpi.moc"
