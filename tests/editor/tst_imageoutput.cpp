// Image output through the window: the exported BMP at doubled metrics, "Export as" in PNG, SVG
// and PDF, and Copy image; none of them touches the document or the screen metrics.
#include "windowtest.h"

#include "../diagram/diagramtest.h"

#include "files/diagramexport.h"
#include "files/imagefile.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"

#include <QApplication>
#include <QMimeData>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

using namespace windowtest;

namespace {

const QString ThreeRows = QStringLiteral("CLK=_~_~_~_~\nCS=~\\________/~\na comment\nDATA=--[B0*B1]--\n");

QList<QByteArray> linesOf(const QString &text)
{
    QList<QByteArray> lines;
    for (const QString &l : text.split(u'\n'))
        lines << l.toLatin1();
    return lines;
}

// The picture the renderer draws at the given metrics, as the reference for the window's output.
QImage reference(const QList<QByteArray> &lines, const SymbolTable &symbols, const Metrics &m)
{
    DiagramRenderer r(m);
    RasterCanvas canvas;
    canvas.FontColor = qRgb(0, 0, 0);
    canvas.setFont(fonts::diagramFont(m.fontPoints));
    r.RenderDiagram(canvas, lines, symbols, {});
    return canvas.image().convertToFormat(QImage::Format_RGB32);
}

int textWidth(const QByteArray &text, int points)
{
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(points));
    return canvas.TextWidth(text);
}

quint32 le32(const QByteArray &b, int at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16
           | quint32(uchar(b[at + 3])) << 24;
}

quint16 le16(const QByteArray &b, int at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); }

// All character data inside <text> elements, and the root's viewBox.
struct SvgText
{
    QString error;
    QString viewBox;
    QStringList texts;
};

SvgText readSvg(const QByteArray &svg)
{
    SvgText out;
    QXmlStreamReader xml(svg);
    int inText = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"svg" && out.viewBox.isEmpty())
                out.viewBox = xml.attributes().value(QStringLiteral("viewBox")).toString();
            if (xml.name() == u"text") {
                ++inText;
                out.texts << QString();
            }
        } else if (xml.isEndElement() && xml.name() == u"text") {
            --inText;
        } else if (xml.isCharacters() && inText > 0) {
            out.texts.last() += xml.text().trimmed();
        }
    }
    if (xml.hasError())
        out.error = xml.errorString();
    return out;
}

} // namespace

class TestImageOutput : public QObject
{
    Q_OBJECT

    // The size of the three-row document's picture at export metrics.
    static QSize threeRowsExportSize()
    {
        const int labels = std::max({textWidth("CLK", 10), textWidth("CS", 10), textWidth("DATA", 10)});
        return {labels + 20 * (12 + 2), 70 * 3 + 28};
    }

private slots:
    void initTestCase()
    {
        fonts::ensureLoaded();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void exportProposesBitmapName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("untitled") << "untitled.vqd"
                                  << "untitled.bmp";
        // The others are opened under the test's folder first.
        QTest::newRow("dot in a folder, none in the name") << "run.1/doc"
                                                           << "run.1/doc.bmp";
        QTest::newRow("two dots in the name") << "run.1/doc.v2.vqd"
                                              << "run.1/doc.v2.bmp";
        QTest::newRow("text file") << "data/notes.txt"
                                   << "data/notes.bmp";
    }

    // A cancelled export only shows its dialog.
    void exportProposesBitmapName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, proposed);
        Window w;
        if (fileName != u"untitled.vqd") {
            fileName = w.path(fileName);
            proposed = w.path(proposed);
            QVERIFY(QDir().mkpath(QFileInfo(fileName).path()));
            QVERIFY(writeBytes(fileName, "A=~_\r\n"));
            w.desktop.queueFileAnswer(fileName);
            w->Open1->trigger();
            w.desktop.fileDialogs.clear();
        }
        const QSize surface = w->PaintBox1->size();
        w.desktop.queueFileCancel();
        w->Export1->trigger();

        QCOMPARE(w.desktop.fileDialogs.size(), 1);
        QCOMPARE(w.desktop.fileDialogs[0].kind, FileDialogKind::Save);
        const FileDialogState seen = w.desktop.fileDialogs[0].stateSeen;
        QCOMPARE(seen.fileName, proposed);
        QCOMPARE(seen.filters, QStringList({"Bitmap files (*.bmp)", "All files (*.*)"}));
        QCOMPARE(w->fileName(), fileName);
        QCOMPARE(w->PaintBox1->size(), surface);
        QCOMPARE(w->renderer().metrics().cellWidth, 10);
        QCOMPARE(w->renderer().metrics().rowHeight, 28);
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files), QStringList{"Velquor.ini"});
    }

    // The export and Save As share one dialog, and so the filter entry last confirmed.
    void exportSharesFilterEntryWithSaveAs()
    {
        Window w;
        w.desktop.queueFileAnswer(w.path("doc.txt"), 1);
        w->SaveAs1->trigger();
        w.desktop.queueFileAnswer(w.path("pic.bmp"), 0);
        w->Export1->trigger();
        w.desktop.queueFileCancel();
        w->SaveAs1->trigger();

        QCOMPARE(w.desktop.fileDialogs.size(), 3);
        QCOMPARE(w.desktop.fileDialogs[0].stateSeen.filterIndex, 0);
        QCOMPARE(w.desktop.fileDialogs[1].stateSeen.filterIndex, 1);
        QCOMPARE(w.desktop.fileDialogs[1].stateSeen.fileName, w.path("doc.bmp"));
        const FileDialogState saveAs = w.desktop.fileDialogs[2].stateSeen;
        QCOMPARE(saveAs.filterIndex, 0);
        QCOMPARE(saveAs.fileName, w.path("doc.txt"));
        QCOMPARE(saveAs.filters, QStringList({"Velquor files (*.vqd)", "Text files (*.txt)", "All files (*.*)"}));
        QCOMPARE(saveAs.defaultSuffix, QStringLiteral("vqd"));
        QVERIFY(QFile::exists(w.path("pic.bmp")));
        QCOMPARE(w.desktop.errors, QStringList());
    }

    // Three rows at doubled metrics: 70 x 3 + 28 = 238 pixels high, a 24-bit bottom-up BMP.
    void exportWritesDoubledBitmap()
    {
        Window w;
        w.replaceText(ThreeRows);
        w.desktop.queueFileAnswer(w.path("three.bmp"));
        w->Export1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());

        const QByteArray bmp = readBytes(w.path("three.bmp"));
        const QSize size = threeRowsExportSize();
        const quint32 rowBytes = (quint32(size.width()) * 3 + 3) & ~3u;
        QCOMPARE(bmp.size(), qsizetype(54 + rowBytes * 238));
        QCOMPARE(bmp.left(2), QByteArray("BM"));
        QCOMPARE(le32(bmp, 2), quint32(bmp.size()));
        QCOMPARE(le32(bmp, 6), 0u); // reserved
        QCOMPARE(le32(bmp, 10), 54u);
        QCOMPARE(le32(bmp, 14), 40u);
        QCOMPARE(qint32(le32(bmp, 18)), size.width());
        QCOMPARE(qint32(le32(bmp, 22)), 238); // positive: bottom-up
        QCOMPARE(le16(bmp, 26), quint16(1));
        QCOMPARE(le16(bmp, 28), quint16(24));
        QCOMPARE(le32(bmp, 30), 0u); // no compression
        QCOMPARE(le32(bmp, 34), rowBytes * 238);
        for (int at : {38, 42, 46, 50}) // resolutions, colours used, important colours
            QCOMPARE(le32(bmp, at), 0u);

        const QImage written = QImage::fromData(bmp, "BMP").convertToFormat(QImage::Format_RGB32);
        QCOMPARE(written, reference(linesOf(ThreeRows), w->symbols(), ExportMetrics));
    }

    // The export draws a window of rows at a time; its file is the whole render's byte for byte,
    // and the form keeps the state that render leaves: markers with and without letters across
    // windows, buses open across rows, with and without the ruler.
    void exportEqualsWholeRender_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("letters");
        QTest::addColumn<bool>("ruler");
        QString tall;
        for (int r = 0; r < 90; ++r)
            tall += QStringLiteral("S%1=%2\n")
                        .arg(r)
                        .arg(r % 3 ? QStringLiteral("~_[D0*~~_/~\\__") : QStringLiteral("_~|~__|_/~~|:_[B1*_|"));
        QTest::newRow("three rows") << ThreeRows << true << true;
        QTest::newRow("markers in many windows") << tall << true << true;
        QTest::newRow("markers without letters") << tall << false << true;
        QTest::newRow("without letters or ruler") << tall << false << false;
        QTest::newRow("empty") << QString() << true << true;
    }
    void exportEqualsWholeRender()
    {
        QFETCH(QString, text);
        QFETCH(bool, letters);
        QFETCH(bool, ruler);
        Window w;
        w.replaceText(text);
        if (!letters)
            w->Autolabel1->trigger();
        if (!ruler)
            w->Showscale1->trigger();
        w.desktop.queueFileAnswer(w.path("out.bmp"));
        w->Export1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());

        DiagramRenderer whole(ExportMetrics);
        RasterCanvas canvas;
        canvas.setFont(fonts::diagramFont(ExportMetrics.fontPoints));
        whole.RenderDiagram(canvas, linesOf(text), w->symbols(), {ruler, letters});
        QVERIFY(readBytes(w.path("out.bmp")) == diagramtest::bmpOf(canvas.image()));
        QCOMPARE(w->renderer().result().imageWidth, whole.result().imageWidth);
        QCOMPARE(w->renderer().result().imageHeight, whole.result().imageHeight);
        QCOMPARE(w->renderer().result().textHeight, whole.result().textHeight);
        QCOMPARE(w->renderer().result().inBus, whole.result().inBus);
        QCOMPARE(w->renderer().result().markerLetter, whole.result().markerLetter);
        QCOMPARE(w->PaintBox1->size(), QSize(whole.result().imageWidth, whole.result().imageHeight));
    }

    // A picture larger than a BMP holds is refused before it is drawn, as velquor-render refuses
    // it: nothing is written, the document stays, and the screen metrics come back.
    void exportTooLargeIsRefused()
    {
        Window w;
        w->show();
        QString text;
        for (int r = 0; r < 40000; ++r)
            text += QStringLiteral("S=~_~_~_~_~_~_~_~_\n");
        w.replaceText(text);
        const QString target = w.path("huge.bmp");
        w.desktop.queueFileAnswer(target);
        w->Export1->trigger();
        QCOMPARE(w.desktop.errors, QStringList{QStringLiteral("The picture is 369 by 2,800,028 pixels, 3,102,431,078 "
                                                              "bytes as a BMP; BMP holds at most 2,147,483,647 bytes: "
                                                              "export as SVG or PDF")});
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Velquor.ini"});
        QCOMPARE(w->renderer().metrics().cellWidth, 10);
        QCOMPARE(w->renderer().metrics().rowHeight, 28);
        QCOMPARE(w->renderer().result().imageHeight, 40000 * 70 + 28);
        QCOMPARE(w->Memo1->document()->blockCount(), 40001);
    }

    // The export leaves the document and the screen picture alone; only the display surface
    // takes the export's size, until the next on-screen render.
    void exportLeavesDocumentAndScreen()
    {
        Window w;
        w->show();
        w.replaceText(ThreeRows);
        const QImage screen = w->screenBitmap().image().copy();
        const QRect screenWindow = w->screenBitmap().window();
        QCOMPARE(w->renderer().result().imageHeight, 3 * 35 + 14);
        w.desktop.queueFileAnswer(w.path("three.bmp"));
        w->Export1->trigger();

        QCOMPARE(w.text(), ThreeRows);
        QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w.panel1(), QStringLiteral("untitled.vqd"));
        QVERIFY(w.modified());
        QCOMPARE(w->renderer().metrics().cellWidth, 10);
        QCOMPARE(w->renderer().metrics().rowHeight, 28);
        QCOMPARE(w->screenBitmap().image(), screen);
        QCOMPARE(w->PaintBox1->size(), threeRowsExportSize());

        w->Copyimage1->trigger();
        QVERIFY(w.desktop.clipboard);
        QCOMPARE(qvariant_cast<QImage>(w.desktop.clipboard->imageData())
                     .copy(screenWindow)
                     .convertToFormat(QImage::Format_RGB32),
                 screen.convertToFormat(QImage::Format_RGB32));

        w.typeAtEnd(QStringLiteral("x"));
        QCOMPARE(w->PaintBox1->size(), QSize(w->renderer().result().imageWidth, w->renderer().result().imageHeight));
        QCOMPARE(w->PaintBox1->height(), 3 * 35 + 14);
    }

    void failedExportRestoresScreenMetrics_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<QString>("message");
        QTest::newRow("cannot create") << ThreeRows << "missing/pic.bmp" << false << "Cannot create file %1";
        QTest::newRow("disk full") << ThreeRows << "pic.bmp" << true << "Stream write error: %1: File too large";
        // Small enough to sit in the file buffer until the commit.
        QTest::newRow("disk full, small picture")
            << QString() << "pic.bmp" << true << "Stream write error: %1: File too large";
    }

    void failedExportRestoresScreenMetrics()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(bool, diskFull);
        QFETCH(QString, message);
        Window w;
        w->show();
        w.replaceText(text);
        const QImage screen = w->screenBitmap().image().copy();
        const QSize picture(w->renderer().result().imageWidth, w->renderer().result().imageHeight);
        const QString target = w.path(name);
        w.desktop.queueFileAnswer(target);
        if (diskFull) {
            FileSizeLimit full(1024);
            QVERIFY(full.ok());
            w->Export1->trigger();
        } else {
            w->Export1->trigger();
        }

        QCOMPARE(w.desktop.errors, QStringList{QString(message).replace(QStringLiteral("%1"), target)});
        QCOMPARE(w->renderer().metrics().cellWidth, 10);
        QCOMPARE(w->renderer().metrics().rowHeight, 28);
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Velquor.ini"});
        QCOMPARE(w.text(), text);
        QVERIFY(w.modified());

        w.typeAtEnd(QStringLiteral("x"));
        QTest::keyClick(w->Memo1, Qt::Key_Backspace);
        QCOMPARE(w->screenBitmap().image(), screen);
        QCOMPARE(w->PaintBox1->size(), picture);
    }

    // Right after start-up the clipboard gets the template line's picture, with an SVG beside.
    void copyImageAfterStartup()
    {
        Window w;
        w->show();
        w->Copyimage1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w.desktop.clipboardSets, 1);
        const QMimeData *data = w.desktop.clipboard.get();
        QVERIFY(data && data->hasImage());
        const QImage copied = qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(copied, w->screenBitmap().image().convertToFormat(QImage::Format_RGB32));
        QCOMPARE(copied, reference({"SIG0=_~_~_"}, w->symbols(), ScreenMetrics));
        QCOMPARE(copied.size(), QSize(textWidth("SIG0", 8) + 10 * 7, 49));

        QVERIFY(data->hasFormat(QStringLiteral("image/svg+xml")));
        const SvgText svg = readSvg(data->data(QStringLiteral("image/svg+xml")));
        QVERIFY2(svg.error.isEmpty(), qPrintable(svg.error));
        QVERIFY2(svg.texts.contains(QStringLiteral("SIG0")), qPrintable(svg.texts.join(u',')));
        QCOMPARE(svg.viewBox, QStringLiteral("0 0 %1 49").arg(copied.width()));
        QVERIFY(!w.modified());
        QCOMPARE(w.panel0(), QString());
    }

    // The screen bitmap holds only the part in view; Copy image renders the whole picture then,
    // and only it meets the whole-image limit.
    void copyImageIsTheWholePicture()
    {
        Window w;
        w->show();
        QString text;
        for (int r = 0; r < 200; ++r)
            text +=
                QStringLiteral("ROW%1=~~__/~~\\__[D%1*E]--<x>_|_:__ack__~~").arg(r) + QString(u'~').repeated(r) + u'\n';
        w.replaceText(text);
        w->ScrollBox1->verticalScrollBar()->setValue(3000);
        w->ScrollBox1->horizontalScrollBar()->setValue(500);
        QApplication::processEvents();
        QVERIFY(w->screenBitmap().image().height() < w->PaintBox1->height() / 4);
        w->Copyimage1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        const QImage copied =
            qvariant_cast<QImage>(w.desktop.clipboard->imageData()).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(copied, reference(linesOf(text), w->symbols(), ScreenMetrics));
        QCOMPARE(w->renderer().result().imageHeight, copied.height());

        // A picture past the limit: the error, and the clipboard as it was.
        QString huge;
        for (int r = 0; r < 10000; ++r)
            huge += QStringLiteral("S=") + QString(u'~').repeated(128) + u'\n';
        w.replaceText(huge);
        QCOMPARE(w.desktop.errors, QStringList());
        w->Copyimage1->trigger();
        QCOMPARE(w.desktop.errors, QStringList{"Out of system resources"});
        QCOMPARE(w.desktop.clipboardSets, 1);
        QCOMPARE(qvariant_cast<QImage>(w.desktop.clipboard->imageData()).convertToFormat(QImage::Format_RGB32), copied);
    }

    // A clipboard held elsewhere: the error, and the clipboard and the document as they were.
    void clipboardFailureChangesNothing()
    {
        Window w;
        w->Copyimage1->trigger();
        const QImage first = qvariant_cast<QImage>(w.desktop.clipboard->imageData());
        w.typeAtEnd(QStringLiteral("CLK=_~_~"));
        const QString text = w.text();
        w.desktop.clipboardFails = true;
        w->Copyimage1->trigger();

        QCOMPARE(w.desktop.errors, QStringList{"Cannot open clipboard"});
        QCOMPARE(w.desktop.clipboardSets, 1);
        QCOMPARE(qvariant_cast<QImage>(w.desktop.clipboard->imageData()), first);
        QCOMPARE(w.text(), text);
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w.panel1(), QStringLiteral("untitled.vqd"));
    }

    // "Export as" takes the format from the typed extension, else from the chosen filter, and
    // proposes the name with the extension of the format last chosen.
    void exportAsPicksFormat_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("png typed") << "pic.png" << 0 << "pic.png" << QByteArray("\x89PNG");
        QTest::newRow("svg by filter") << "pic" << 1 << "pic.svg" << QByteArray("<?xml");
        QTest::newRow("pdf by filter") << "pic" << 2 << "pic.pdf" << QByteArray("%PDF");
        QTest::newRow("typed wins over filter") << "pic.SVG" << 2 << "pic.SVG" << QByteArray("<?xml");
    }

    void exportAsPicksFormat()
    {
        QFETCH(QString, typed);
        QFETCH(int, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        Window w;
        w.replaceText(ThreeRows);
        w.desktop.queueFileAnswer(w.path(typed), filter);
        w->ExportAs1->trigger();
        w.desktop.queueFileCancel();
        w->ExportAs1->trigger();

        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w.desktop.fileDialogs.size(), 2);
        QCOMPARE(w.desktop.fileDialogs[0].stateSeen.fileName, QStringLiteral("untitled.png"));
        const QStringList suffixes{"png", "svg", "pdf"};
        QCOMPARE(w.desktop.fileDialogs[1].stateSeen.fileName, QStringLiteral("untitled.") + suffixes[filter]);
        QCOMPARE(readBytes(w.path(written)).left(magic.size()), magic);
        if (magic.startsWith("\x89PNG"))
            QCOMPARE(QImage(w.path(written)).convertToFormat(QImage::Format_RGB32),
                     reference(linesOf(ThreeRows), w->symbols(), ExportMetrics));
        QCOMPARE(w->renderer().metrics().cellWidth, 10);
        QCOMPARE(w->renderer().metrics().rowHeight, 28);
        QCOMPARE(w.text(), ThreeRows);
        QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
        QVERIFY(w.modified());
    }

    // The SVG is well-formed XML, at export size, with the labels as text.
    void exportAsSvgHoldsText()
    {
        Window w;
        w.replaceText(ThreeRows);
        w.desktop.queueFileAnswer(w.path("three.svg"));
        w->ExportAs1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());

        const SvgText svg = readSvg(readBytes(w.path("three.svg")));
        QVERIFY2(svg.error.isEmpty(), qPrintable(svg.error));
        const QSize size = threeRowsExportSize();
        QCOMPARE(svg.viewBox, QStringLiteral("0 0 %1 %2").arg(size.width()).arg(size.height()));
        for (const char *label : {"CLK", "CS", "DATA"})
            QVERIFY2(svg.texts.contains(QString::fromLatin1(label)), qPrintable(label + (": " + svg.texts.join(u','))));
        QVERIFY(!svg.texts.contains(QStringLiteral("a comment")));
    }

    // The PDF opens in another reader and has the diagram's aspect ratio.
    void exportAsPdfOpens()
    {
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        if (pdftoppm.isEmpty())
            QSKIP("pdftoppm (poppler-utils) is not installed");
        Window w;
        w.replaceText(ThreeRows);
        w.desktop.queueFileAnswer(w.path("three.pdf"));
        w->ExportAs1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());

        QProcess run;
        run.start(pdftoppm, {"-r", "96", "-png", "-singlefile", w.path("three.pdf"), w.path("page")});
        QVERIFY(run.waitForFinished(30000));
        QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
        const QImage page(w.path("page.png"));
        QVERIFY(!page.isNull());
        const QSize size = threeRowsExportSize();
        QVERIFY2(std::abs(page.width() - size.width()) <= 1 && std::abs(page.height() - size.height()) <= 1,
                 qPrintable(QStringLiteral("page %1 x %2").arg(page.width()).arg(page.height())));
        const double ratio = double(page.width()) / page.height();
        QVERIFY(std::abs(ratio - double(size.width()) / size.height()) < 0.01);
        int dark = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                dark += qGray(page.pixel(x, y)) < 128;
        QVERIFY(dark > 200);
    }
};

QTEST_MAIN(TestImageOutput)
#include "tst_imageoutput.moc"
