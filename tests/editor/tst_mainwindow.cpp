// Widget tests of the main window: start-up, live rendering, the marker toggles, the edit actions,
// the error box and the Help commands.
#include "scripteddesktop.h"

#include "canvas/fonts.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"
#include "widgets/helper.h"
#include "widgets/paintbox.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <functional>

namespace {

const QString kSettingsFile = QStringLiteral(VELQUOR_DATA "/Velquor.ini");
constexpr QRgb Grey = 0xffc8c8c8;

// A window started in a folder of its own, with or without the settings file beside it.
struct Session
{
    explicit Session(bool settings = true, const QStringList &arguments = {})
    {
        if (settings && !QFile::copy(kSettingsFile, dir.filePath(QStringLiteral("Velquor.ini"))))
            qFatal("cannot copy the settings file");
        form = std::make_unique<TForm1>(desktop, arguments, dir.path() + u'/');
        form->createHelper();
    }

    // Shows and activates the window and gives the editor the keyboard focus.
    bool showWithEditorFocus()
    {
        form->show();
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get()))
            return false;
        form->Memo1->setFocus();
        return QTest::qWaitFor([this] { return form->Memo1->hasFocus(); });
    }

    QTemporaryDir dir;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> form;
};

// Counts the paint events of a widget and remembers its size at the last one.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
    int count = 0;
    QSize sizeAtPaint;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            sizeAtPaint = static_cast<QWidget *>(watched)->size();
        }
        return false;
    }
};

// What the window's text should look like now, drawn independently of the window.
QImage freshRender(const TForm1 &form)
{
    DiagramRenderer renderer;
    RasterCanvas canvas;
    canvas.setFont(form.screenBitmap().font());
    renderer.RenderDiagram(canvas, form.documentLines(), form.symbols(),
                           {form.Showscale1->isChecked(), form.Autolabel1->isChecked()});
    return canvas.image().copy();
}

QString firstLine(const TForm1 &form) { return form.Memo1->document()->firstBlock().text(); }

void cursorToEndOfFirstLine(QPlainTextEdit *memo)
{
    QTextCursor c(memo->document()->firstBlock());
    c.movePosition(QTextCursor::EndOfBlock);
    memo->setTextCursor(c);
}

// One letter per edit action, "-" where it is disabled: U(ndo) X(cut) C(opy) V(paste) A(ll).
QString editState(const TForm1 &f)
{
    QString s;
    s += f.EditUndo1->isEnabled() ? u'U' : u'-';
    s += f.EditCut1->isEnabled() ? u'X' : u'-';
    s += f.EditCopy1->isEnabled() ? u'C' : u'-';
    s += f.EditPaste1->isEnabled() ? u'V' : u'-';
    s += f.EditSelectAll1->isEnabled() ? u'A' : u'-';
    return s;
}

// Runs check on the next modal message box once it is up, then presses key in it.
void onNextMessageBox(std::function<void(QMessageBox *)> check, int key)
{
    auto poll = std::make_shared<std::function<void(int)>>();
    // The pending timer holds the poll, the poll only a weak reference to itself: no cycle.
    *poll = [check, key, self = std::weak_ptr(poll)](int triesLeft) {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            check(box);
            QTest::keyClick(box, Qt::Key(key));
            return;
        }
        if (triesLeft > 0)
            QTimer::singleShot(10, [poll = self.lock(), triesLeft] { (*poll)(triesLeft - 1); });
        else
            qWarning("no message box came up");
    };
    QTimer::singleShot(0, [=] { (*poll)(500); });
}

} // namespace

enum class Edit { Typing, Paste, Cut, Undo, Programmatic };
Q_DECLARE_METATYPE(Edit)

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }
    void init() { QGuiApplication::clipboard()->clear(); }

    void startUp_data();
    void startUp();
    void startUpErrorIsShownAndWindowStillOpens();
    void windowMakeUp();
    void menus_data();
    void menus();
    void accessKeysAreUnique();
    void editActionProperties_data();
    void editActionProperties();

    void everyTextChangeRendersAtOnce_data();
    void everyTextChangeRendersAtOnce();
    void oneEditRendersOnce_data();
    void oneEditRendersOnce();
    void viewMatchesWholeRenderAtEveryScroll();
    void viewMatchesWholeRenderAfterEditFarAway_data();
    void viewMatchesWholeRenderAfterEditFarAway();
    void largeDocumentsEditWithoutError();
    void markerToggles_data();
    void markerToggles();
    void editActionsFollowFocusAndEditorState();

    void errorBoxText_data();
    void errorBoxText();
    void desktopBoxes();
    void fileDialogTitles_data();
    void fileDialogTitles();
    void desktopFileDialogs();

    void instructionsAndAbout();
    void characters_data();
    void characters();
    void helperPlacement_data();
    void helperPlacement();
    void destroyedWhileAWindowOfItsHasFocus_data();
    void destroyedWhileAWindowOfItsHasFocus();
};

void TestMainWindow::startUp_data()
{
    QTest::addColumn<bool>("settings");
    QTest::addColumn<QString>("templateLine");
    QTest::addColumn<int>("cells");
    QTest::newRow("settings beside the program") << true << "SIG0=_~_~_" << 5;
    QTest::newRow("no settings file") << false << "SIG0=" << 0;
}

void TestMainWindow::startUp()
{
    QFETCH(bool, settings);
    QFETCH(QString, templateLine);
    QFETCH(int, cells);
    Session s(settings);
    TForm1 &f = *s.form;

    QCOMPARE(f.exeFolder(), s.dir.path() + u'/');
    QCOMPARE(f.renderer().metrics().cellWidth, 10);
    QCOMPARE(f.renderer().metrics().rowHeight, 28);
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    QCOMPARE(f.screenBitmap().font().pixelSize(), fonts::pointsToPixels(8, dpi));
    QCOMPARE(QFontInfo(f.screenBitmap().font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(f.screenBitmap().FontColor, qRgb(0, 0, 0));
    for (int i = 0; i < RoleCount; ++i)
        QCOMPARE(f.symbols().entry(Role(i)).length, settings ? 1 : 0);

    QCOMPARE(f.Memo1->toPlainText(), templateLine + u'\n');
    QVERIFY(!f.isModified());
    QVERIFY(!f.Memo1->document()->isUndoAvailable());
    QCOMPARE(f.StatusPanel0->text(), QString());
    QCOMPARE(f.StatusPanel1->text(), QStringLiteral("untitled.vqd"));
    QCOMPARE(f.fileName(), QStringLiteral("untitled.vqd"));
    QVERIFY(s.desktop.errors.isEmpty());

    // One row: label column, the cells plus two spare, and the row's height with margins.
    const QSize size(f.screenBitmap().TextWidth("SIG0") + 10 * (cells + 2), 35 + 14);
    QCOMPARE(f.screenBitmap().image().size(), size);
    QCOMPARE(QSize(f.renderer().result().imageWidth, f.renderer().result().imageHeight), size);
    QCOMPARE(f.PaintBox1->size(), size);
    QCOMPARE(f.screenBitmap().image(), freshRender(f));
    const int originX = f.screenBitmap().TextWidth("SIG0") + 10;
    QCOMPARE(f.screenBitmap().image().pixel(originX, 0), cells ? Grey : qRgb(255, 255, 255));

    QVERIFY(f.fmHelper);
    QVERIFY(f.fmHelper->isHidden());
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QVERIFY(f.fmHelper->isHidden());
    QCOMPARE(f.StatusPanel0->text(), QString());
}

void TestMainWindow::startUpErrorIsShownAndWindowStillOpens()
{
    QTemporaryDir elsewhere;
    const QString missing = elsewhere.filePath(QStringLiteral("missing.vqd"));
    Session s(true, {missing});
    TForm1 &f = *s.form;

    // Shown while the window is being made, before it opens.
    QVERIFY(!f.isVisible());
    QCOMPARE(s.desktop.errors.size(), 1);
    QVERIFY2(s.desktop.errors[0].contains(missing), qPrintable(s.desktop.errors[0]));

    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.Memo1->toPlainText(), QStringLiteral("SIG0=_~_~_\n"));
    QCOMPARE(f.fileName(), QStringLiteral("untitled.vqd"));
    // The steps after the failing one did not run.
    QVERIFY(f.isModified());
    QCOMPARE(f.StatusPanel0->text(), QStringLiteral("Modified"));
    QCOMPARE(f.StatusPanel1->text(), QString());
    QCOMPARE(f.screenBitmap().image(), freshRender(f));
    QCOMPARE(f.PaintBox1->size(), f.screenBitmap().image().size());
    QCOMPARE(s.desktop.errors.size(), 1);
}

void TestMainWindow::windowMakeUp()
{
    Session s;
    TForm1 &f = *s.form;
    QCOMPARE(f.windowTitle(), QStringLiteral("Velquor : waveform editor"));
    QCOMPARE(f.size(), QSize(640, 480));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY((f.geometry().center() - screenCentre).manhattanLength() <= 2);
    QCOMPARE(f.PaintBox1->parentWidget(), f.ScrollBox1->viewport());
    QCOMPARE(f.PaintBox1->pos(), QPoint(0, 0));
    QCOMPARE(f.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(f.StatusPanel0->alignment(), Qt::AlignCenter);
    QVERIFY(f.Autolabel1->isCheckable() && f.Autolabel1->isChecked());
    QVERIFY(f.Showscale1->isCheckable() && f.Showscale1->isChecked());
}

void TestMainWindow::menus_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items"); // "-" for a separator
    QTest::newRow("File") << 0 << "&File"
                          << QStringList{"&New",          "-", "&Open", "&Save", "Save &As", "-", "&Export image",
                                         "Expor&t as...", "-", "E&xit"};
    QTest::newRow("Edit") << 1 << "&Edit" << QStringList{"&Undo", "-", "Cu&t", "&Copy", "&Paste", "Select &All"};
    QTest::newRow("Diagram") << 2 << "&Diagram" << QStringList{"Copy image"};
    QTest::newRow("Markers") << 3 << "&Markers" << QStringList{"&Auto label", "Show scale"};
    QTest::newRow("Help") << 4 << "&Help" << QStringList{"Instructions", "Characters", "About"};
}

void TestMainWindow::menus()
{
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(QStringList, items);
    Session s;
    const QList<QAction *> bar = s.form->menuBar()->actions();
    QCOMPARE(bar.size(), 5);
    QAction *menuAction = bar[index];
    QCOMPARE(menuAction->text(), title);
    QVERIFY(menuAction->menu());
    QStringList captions;
    for (const QAction *a : menuAction->menu()->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(captions, items);
}

// Within the menu bar and within each menu no two entries share an access key, so Alt+F and a
// letter always run the entry, never merely highlight one of two.
void TestMainWindow::accessKeysAreUnique()
{
    Session s;
    auto accessKey = [](const QString &caption) -> QChar {
        for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
            if (caption[i] != u'&')
                continue;
            if (caption[i + 1] != u'&')
                return caption[i + 1].toLower();
            ++i; // "&&" is a plain ampersand
        }
        return {};
    };
    auto clashes = [&](const QList<QAction *> &actions) {
        QStringList found;
        QHash<QChar, QString> owner;
        for (const QAction *a : actions) {
            const QChar key = accessKey(a->text());
            if (key.isNull())
                continue;
            if (owner.contains(key))
                found << QStringLiteral("%1 / %2").arg(owner[key], a->text());
            owner.insert(key, a->text());
        }
        return found;
    };
    const QList<QAction *> bar = s.form->menuBar()->actions();
    QCOMPARE(clashes(bar), QStringList());
    for (const QAction *menu : bar) {
        QVERIFY(menu->menu());
        QVERIFY2(clashes(menu->menu()->actions()).isEmpty(),
                 qPrintable(menu->text() + QStringLiteral(": ") + clashes(menu->menu()->actions()).join(u',')));
    }
}

void TestMainWindow::editActionProperties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("undo") << "EditUndo1"
                          << "&Undo"
                          << "" << QKeySequence(Qt::CTRL | Qt::Key_Z);
    QTest::newRow("cut") << "EditCut1"
                         << "Cu&t"
                         << "Cut" << QKeySequence(Qt::CTRL | Qt::Key_X);
    QTest::newRow("copy") << "EditCopy1"
                          << "&Copy"
                          << "Copy" << QKeySequence(Qt::CTRL | Qt::Key_C);
    QTest::newRow("paste") << "EditPaste1"
                           << "&Paste"
                           << "Paste" << QKeySequence(Qt::CTRL | Qt::Key_V);
    QTest::newRow("select all") << "EditSelectAll1"
                                << "Select &All"
                                << "" << QKeySequence(Qt::CTRL | Qt::Key_A);
}

void TestMainWindow::editActionProperties()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QKeySequence, shortcut);
    Session s;
    auto *a = s.form->findChild<QAction *>(name);
    QVERIFY(a);
    QCOMPARE(a->text(), caption);
    QCOMPARE(a->statusTip(), hint);
    QCOMPARE(a->shortcut(), shortcut);
}

void TestMainWindow::everyTextChangeRendersAtOnce_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("expectedFirstLine");
    QTest::newRow("typing") << Edit::Typing << "SIG0=_~_~_~";
    QTest::newRow("paste") << Edit::Paste << "SIG0=_~_~_-~-";
    QTest::newRow("cut") << Edit::Cut << "SIG0=_~_";
    QTest::newRow("undo") << Edit::Undo << "SIG0=_~_~_";
    QTest::newRow("programmatic") << Edit::Programmatic << "LONGER LABEL=~~~~~~~~~~~~~~";
}

void TestMainWindow::everyTextChangeRendersAtOnce()
{
    QFETCH(Edit, edit);
    QFETCH(QString, expectedFirstLine);
    Session s;
    TForm1 &f = *s.form;
    QVERIFY(s.showWithEditorFocus());
    cursorToEndOfFirstLine(f.Memo1);
    if (edit == Edit::Undo) {
        QTest::keyClick(f.Memo1, '~');
        f.StatusPanel0->clear();
    }
    QCOMPARE(f.StatusPanel0->text(), QString());
    const QImage before = f.screenBitmap().image().copy();
    auto *paints = new PaintCounter(f.PaintBox1);

    // No event processing between the change and the checks: all of it happens at once.
    switch (edit) {
    case Edit::Typing:
        QTest::keyClick(f.Memo1, '~');
        break;
    case Edit::Paste:
        QGuiApplication::clipboard()->setText(QStringLiteral("-~-"));
        f.EditPaste1->trigger();
        break;
    case Edit::Cut:
        QTest::keyClick(f.Memo1, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(f.Memo1, Qt::Key_Left, Qt::ShiftModifier);
        f.EditCut1->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("~_"));
        break;
    case Edit::Undo:
        f.EditUndo1->trigger();
        break;
    case Edit::Programmatic:
        f.Memo1->setPlainText(QStringLiteral("LONGER LABEL=~~~~~~~~~~~~~~"));
        break;
    }

    QCOMPARE(firstLine(f), expectedFirstLine);
    QCOMPARE(f.StatusPanel0->text(), QStringLiteral("Modified"));
    const QImage &now = f.screenBitmap().image();
    QVERIFY(now != before);
    QCOMPARE(now, freshRender(f));
    QCOMPARE(f.PaintBox1->size(), now.size());
    // The paint comes on the event loop's next pass, with the text's.
    QCOMPARE(paints->count, 0);
    QCoreApplication::processEvents();
    QVERIFY(paints->count > 0);
    QCOMPARE(paints->sizeAtPaint, now.size());
    QVERIFY(s.desktop.errors.isEmpty());
}

// Each edit renders once and paints at most once, also Enter on an empty line, which the editor
// reports as two changes.
void TestMainWindow::oneEditRendersOnce_data()
{
    QTest::addColumn<QString>("keys"); // typed at the end of the line given; pasted when it holds rows
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("a character") << "~" << 0 << 3;
    QTest::newRow("Enter at the end of a line") << "\n" << 0 << 3;
    QTest::newRow("Enter on an empty line") << "\n\n\n" << 0 << 3;
    QTest::newRow("Enter at the end of the last line") << "\n" << 2 << 3;
    QTest::newRow("Enter and a row") << "\nNEW=~" << 2 << 4;
    QTest::newRow("ten rows pasted") << "\n1=~\n2=_\n3=~\n4=_\n5=~\n6=_\n7=~\n8=_\n9=~\n10=_" << 2 << 13;
}

void TestMainWindow::oneEditRendersOnce()
{
    QFETCH(QString, keys);
    QFETCH(int, line);
    QFETCH(int, rowsAfter);
    Session s;
    TForm1 &f = *s.form;
    QVERIFY(s.showWithEditorFocus());
    f.Memo1->setPlainText(QStringLiteral("A=~_~_\nB=__~~\nC=-[x]-"));
    QTextCursor c(f.Memo1->document()->findBlockByNumber(line));
    c.movePosition(QTextCursor::EndOfBlock);
    f.Memo1->setTextCursor(c);
    QApplication::processEvents();
    auto *paints = new PaintCounter(f.PaintBox1);

    if (keys.contains(u'=')) {
        QGuiApplication::clipboard()->setText(keys);
        f.EditPaste1->trigger();
        QApplication::processEvents();
        QCOMPARE(paints->count, 1);
    } else {
        for (const QChar ch : keys) {
            paints->count = 0;
            if (ch == u'\n')
                QTest::keyClick(f.Memo1, Qt::Key_Return);
            else
                QTest::keyClicks(f.Memo1, QString(ch));
            QApplication::processEvents();
            QVERIFY(paints->count <= 1); // none where nothing in view changed
        }
    }
    QCOMPARE(f.renderer().result().imageHeight, rowsAfter * 35 + 14);
    QCOMPARE(f.screenBitmap().image(), freshRender(f).copy(f.screenBitmap().window()));
}

// The screen bitmap holds only what the scroll box shows, with a margin; at every scroll
// position the view shows the whole picture's pixels, and the scroll bars span all of it.
void TestMainWindow::viewMatchesWholeRenderAtEveryScroll()
{
    Session s;
    TForm1 &f = *s.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QString text;
    for (int r = 0; r < 300; ++r)
        text += QStringLiteral("ROW%1=~~__/~~\\__[D%1*E]--<x>_|_:__ack__~~").arg(r) + QString(u'~').repeated(r % 150)
                + u'\n';
    f.Memo1->setPlainText(text);
    QApplication::processEvents();
    const QImage whole = freshRender(f).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(f.PaintBox1->size(), whole.size());
    QScrollBar *h = f.ScrollBox1->horizontalScrollBar(), *v = f.ScrollBox1->verticalScrollBar();
    QVERIFY(v->maximum() > 5000 && h->maximum() > 500);
    const QSize view = f.ScrollBox1->viewport()->size();
    for (const QPoint at : {QPoint(0, 0), QPoint(0, 60), QPoint(37, 4000), QPoint(h->maximum(), v->maximum()),
                            QPoint(h->maximum() / 2, v->maximum() / 3), QPoint(0, 0)}) {
        h->setValue(at.x());
        v->setValue(at.y());
        QApplication::processEvents();
        const QRect visible = QRect(at, view) & whole.rect();
        QVERIFY(f.screenBitmap().window().contains(visible));
        QVERIFY(f.screenBitmap().image().height() <= view.height() + 2 * TPaintBox::Margin);
        QVERIFY(f.screenBitmap().image().width() <= view.width() + 2 * TPaintBox::Margin);
        const QImage shown = f.PaintBox1->grab(visible).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown, whole.copy(visible));
    }
    // An edit while scrolled keeps the view right.
    v->setValue(v->maximum() / 2);
    QApplication::processEvents();
    QTextCursor c(f.Memo1->document()->findBlockByNumber(150));
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertText(QStringLiteral("[NEW]"));
    const QImage edited = freshRender(f).convertToFormat(QImage::Format_RGB32);
    const QRect visible = QRect(QPoint(h->value(), v->value()), view) & edited.rect();
    QCOMPARE(f.PaintBox1->grab(visible).toImage().convertToFormat(QImage::Format_RGB32), edited.copy(visible));
    QVERIFY(s.desktop.errors.isEmpty());
}

// An edit far from the view changes what the rows hand on to it: the bus, the markers' letters
// and lines, the widest label. The view is the whole render's, and so is the render state.
using FarEdit = std::function<void(TForm1 &)>;

void TestMainWindow::viewMatchesWholeRenderAfterEditFarAway_data()
{
    QTest::addColumn<bool>("letters");
    QTest::addColumn<bool>("viewAtTop");
    QTest::addColumn<FarEdit>("edit");
    // Edits through a cursor of their own leave the editor's cursor, and so the view, in place;
    // those through the editor's cursor move the view, which then goes back to where it was.
    const auto insert = [](int line, int column, const QString &text) {
        return [=](TForm1 &f) {
            QTextCursor c(f.Memo1->document()->findBlockByNumber(line));
            c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
            c.insertText(text);
        };
    };
    QTest::newRow("a bus opened far above") << true << false << FarEdit(insert(15, 12, QStringLiteral("[")));
    QTest::newRow("the close of a bus deleted far above") << true << false << FarEdit([](TForm1 &f) {
        QTextCursor c(f.Memo1->document()->findBlockByNumber(12));
        c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 19);
        c.deleteChar();
    });
    QTest::newRow("a marker added far above") << true << false << FarEdit(insert(5, 13, QStringLiteral("|")));
    QTest::newRow("a marker added far above, no letters")
        << false << false << FarEdit(insert(5, 13, QStringLiteral("|~")));
    QTest::newRow("a marker added far below") << true << true << FarEdit(insert(280, 17, QStringLiteral("|")));
    QTest::newRow("a marker added far below, no letters")
        << false << true << FarEdit(insert(280, 17, QStringLiteral("|")));
    QTest::newRow("the widest label deleted far away") << true << false << FarEdit([](TForm1 &f) {
        QTextCursor c(f.Memo1->document()->findBlockByNumber(2));
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    });
    QTest::newRow("undo of a marker far above") << true << false << FarEdit([insert](TForm1 &f) {
        insert(5, 13, QStringLiteral("|"))(f);
        f.Memo1->document()->undo();
    });
    QTest::newRow("typing and undo far above") << true << false << FarEdit([](TForm1 &f) {
        QTextCursor c(f.Memo1->document()->findBlockByNumber(15));
        c.movePosition(QTextCursor::EndOfBlock);
        f.Memo1->setTextCursor(c);
        QTest::keyClicks(f.Memo1, QStringLiteral("[|"));
        f.Memo1->undo();
        QTest::keyClicks(f.Memo1, QStringLiteral("|"));
    });
    QTest::newRow("a paste of rows far above") << true << false << FarEdit([](TForm1 &f) {
        QGuiApplication::clipboard()->setText(QStringLiteral("P1=[x|\nP2=__|__\n"));
        QTextCursor c(f.Memo1->document()->findBlockByNumber(4));
        f.Memo1->setTextCursor(c);
        f.Memo1->paste();
    });
    QTest::newRow("Enter on an empty line far above") << true << false << FarEdit([](TForm1 &f) {
        f.Memo1->setTextCursor(QTextCursor(f.Memo1->document()->findBlockByNumber(7)));
        QTest::keyClick(f.Memo1, Qt::Key_Return);
    });
}

void TestMainWindow::viewMatchesWholeRenderAfterEditFarAway()
{
    QFETCH(bool, letters);
    QFETCH(bool, viewAtTop);
    QFETCH(FarEdit, edit);
    Session s;
    TForm1 &f = *s.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    if (!letters)
        f.Autolabel1->trigger();
    // No bus characters but a bus from row 9 to 12, markers every tenth row and in the last but
    // one, the widest label on line 2, an empty line 7; plain letters draw the bus lines while a
    // bus is open.
    QString text;
    for (int r = 0; r < 300; ++r) {
        if (r == 7) {
            text += u'\n';
            continue;
        }
        const QString label = r == 2 ? QStringLiteral("THE_WIDEST_LABEL_OF_ALL") : QStringLiteral("R%1").arg(r);
        text += label + QStringLiteral("=~~__/~~\\__ack_")
                + (r % 10 == 3 || r == 298 ? QStringLiteral("_|_") : QString())
                + (r == 9    ? QStringLiteral("[open")
                   : r == 12 ? QStringLiteral("x]")
                             : QString())
                + QString(u'~').repeated(r % 40) + u'\n';
    }
    f.Memo1->setPlainText(text);
    f.Memo1->moveCursor(viewAtTop ? QTextCursor::Start : QTextCursor::End);
    QScrollBar *v = f.ScrollBox1->verticalScrollBar();
    v->setValue(viewAtTop ? 0 : v->maximum());
    QApplication::processEvents();

    edit(f);
    QApplication::processEvents();
    f.Memo1->moveCursor(viewAtTop ? QTextCursor::Start : QTextCursor::End);
    v->setValue(viewAtTop ? 0 : v->maximum());
    QApplication::processEvents();
    DiagramRenderer fresh;
    RasterCanvas canvas;
    canvas.setFont(f.screenBitmap().font());
    fresh.RenderDiagram(canvas, f.documentLines(), f.symbols(), {f.Showscale1->isChecked(), f.Autolabel1->isChecked()});
    const QImage whole = canvas.image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(f.PaintBox1->size(), whole.size());
    const QRect visible =
        QRect(QPoint(f.ScrollBox1->horizontalScrollBar()->value(), v->value()), f.ScrollBox1->viewport()->size())
        & whole.rect();
    QVERIFY(viewAtTop ? visible.top() == 0 : visible.bottom() == whole.height() - 1);
    QCOMPARE(f.PaintBox1->grab(visible).toImage().convertToFormat(QImage::Format_RGB32), whole.copy(visible));
    QCOMPARE(f.renderer().result().imageWidth, fresh.result().imageWidth);
    QCOMPARE(f.renderer().result().imageHeight, fresh.result().imageHeight);
    QCOMPARE(f.renderer().result().inBus, fresh.result().inBus);
    QCOMPARE(f.renderer().result().markerLetter, fresh.result().markerLetter);
    QCOMPARE(f.renderer().result().textHeight, fresh.result().textHeight);
    QVERIFY(s.desktop.errors.isEmpty());
}

// Documents far larger than a whole-image bitmap may be open and edit without an error box.
void TestMainWindow::largeDocumentsEditWithoutError()
{
    Session s;
    TForm1 &f = *s.form;
    QVERIFY(s.showWithEditorFocus());
    QString text;
    const QString row = QStringLiteral("~~__/~~\\__[D0*E1]--<x>_|_:__ack__~~").repeated(4).left(128);
    for (int r = 0; r < 10000; ++r)
        text += QStringLiteral("SIG%1=").arg(r % 100) + row + u'\n';
    f.Memo1->setPlainText(text);
    QTest::keyClick(f.Memo1, '~');
    QTest::keyClick(f.Memo1, Qt::Key_Return);
    QCOMPARE(s.desktop.errors, QStringList());
    QCOMPARE(f.PaintBox1->height(), 10000 * 35 + 14);
    QVERIFY(qint64(f.PaintBox1->width()) * f.PaintBox1->height() * 4 > RasterCanvas::MaxImageBytes);
}

void TestMainWindow::markerToggles_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("auto label") << "Autolabel1";
    QTest::newRow("show scale") << "Showscale1";
}

void TestMainWindow::markerToggles()
{
    QFETCH(QString, item);
    Session s;
    TForm1 &f = *s.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QString text = QStringLiteral("    = |   |\nCLK =~_~_~_~_~_~_");
    f.Memo1->setPlainText(text);
    s.desktop.queueFileAnswer(s.dir.filePath(QStringLiteral("markers.vqd")));
    QVERIFY(f.Save1Click()); // clears "Modified" and the flag
    QCOMPARE(f.StatusPanel0->text(), QString());
    auto *toggle = f.findChild<QAction *>(item);
    QVERIFY(toggle);
    const QImage checkedImage = f.screenBitmap().image().copy();
    const int originX = f.screenBitmap().TextWidth("CLK") + 10;
    QCOMPARE(checkedImage.pixel(originX, 0), Grey);
    auto *paints = new PaintCounter(f.PaintBox1);

    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    const QImage &now = f.screenBitmap().image();
    QVERIFY(now != checkedImage);
    QCOMPARE(now, freshRender(f));
    if (item == u"Showscale1")
        QCOMPARE(now.pixel(originX, 0), qRgb(255, 255, 255));
    QCoreApplication::processEvents();
    QVERIFY(paints->count > 0);
    QCOMPARE(f.Memo1->toPlainText(), text);
    QVERIFY(!f.isModified());
    QCOMPARE(f.StatusPanel0->text(), QString());

    toggle->trigger();
    QVERIFY(toggle->isChecked());
    QCOMPARE(f.screenBitmap().image(), checkedImage);
    QCOMPARE(f.StatusPanel0->text(), QString());
    QVERIFY(!f.isModified());
}

void TestMainWindow::editActionsFollowFocusAndEditorState()
{
    Session s;
    TForm1 &f = *s.form;
    QClipboard *clipboard = QGuiApplication::clipboard();
    QVERIFY(s.showWithEditorFocus());
    QCOMPARE(editState(f), QStringLiteral("----A"));

    f.Memo1->selectAll();
    QCOMPARE(editState(f), QStringLiteral("-XC-A"));
    clipboard->setText(QStringLiteral("x"));
    QCOMPARE(editState(f), QStringLiteral("-XCVA"));
    clipboard->setImage(QImage(4, 4, QImage::Format_RGB32));
    QCOMPARE(editState(f), QStringLiteral("-XC-A"));
    clipboard->setText(QStringLiteral("x"));

    // Opening the Edit menu keeps the editor the target of the actions.
    auto *editMenu = f.findChild<QMenu *>(QStringLiteral("Edit1"));
    QVERIFY(editMenu);
    editMenu->popup(f.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(editMenu));
    QCOMPARE(editState(f), QStringLiteral("-XCVA"));
    editMenu->hide();

    // The focus elsewhere (the symbol list window) disables all of them.
    f.Velquorhelp1->trigger();
    QVERIFY(QTest::qWaitForWindowActive(f.fmHelper));
    QTRY_VERIFY(!f.Memo1->hasFocus());
    QCOMPARE(editState(f), QStringLiteral("-----"));
    QTest::keyClick(f.fmHelper->ListBox1, Qt::Key_Escape); // closes it as it closes a dialog
    QTRY_VERIFY(f.fmHelper->isHidden());
    QVERIFY(s.showWithEditorFocus());
    QCOMPARE(editState(f), QStringLiteral("-XCVA"));

    f.Memo1->moveCursor(QTextCursor::End);
    QTest::keyClick(f.Memo1, 'x');
    QCOMPARE(editState(f), QStringLiteral("U--VA"));

    // Emptied without a selection being involved at the end.
    QTest::keyClick(f.Memo1, Qt::Key_Backspace);
    QTest::keyClick(f.Memo1, Qt::Key_Backspace);
    f.Memo1->moveCursor(QTextCursor::Start);
    while (!f.Memo1->document()->isEmpty())
        QTest::keyClick(f.Memo1, Qt::Key_Delete);
    QCOMPARE(editState(f), QStringLiteral("U--V-"));
    f.EditSelectAll1->trigger();
    QVERIFY(!f.Memo1->textCursor().hasSelection());
}

void TestMainWindow::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Cannot open file a.vqd"
                            << "Cannot open file a.vqd.";
    QTest::newRow("digit") << "Error 5"
                           << "Error 5.";
    QTest::newRow("slash, just above the full stop") << "Cannot create file /tmp/"
                                                     << "Cannot create file /tmp/.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("hyphen, below the full stop") << "a -"
                                                 << "a -";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("closing parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("blank") << "x "
                           << "x ";
    QTest::newRow("non-ASCII letter") << u8"Datei \u00e4" << u8"Datei \u00e4.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMainWindow::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(::errorBoxText(message), shown);
}

void TestMainWindow::desktopBoxes()
{
    QtDesktop desktop;
    bool checked = false;
    onNextMessageBox(
        [&](QMessageBox *box) {
            checked = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("Velquor"));
            QCOMPARE(box->text(), QStringLiteral("Cannot open file x."));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        },
        Qt::Key_Return);
    desktop.showError(nullptr, QStringLiteral("Cannot open file x"));
    QVERIFY(checked);

    checked = false;
    onNextMessageBox(
        [&](QMessageBox *box) {
            checked = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("Velquor"));
            QCOMPARE(box->text(), QStringLiteral("one\ntwo"));
            QCOMPARE(box->icon(), QMessageBox::NoIcon);
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        },
        Qt::Key_Escape); // Esc presses OK as well
    desktop.showMessage(nullptr, QStringLiteral("one\ntwo"));
    QVERIFY(checked);
}

void TestMainWindow::fileDialogTitles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::newRow("Open") << "Open1"
                          << "Open";
    QTest::newRow("Save, untitled") << "Save1"
                                    << "Save As";
    QTest::newRow("Save As") << "SaveAs1"
                             << "Save As";
    QTest::newRow("Export image") << "Export1"
                                  << "Export image";
    QTest::newRow("Export as") << "ExportAs1"
                               << "Export as";
}

// Each file dialog says what it does, also when Save As and Export image share one dialog.
void TestMainWindow::fileDialogTitles()
{
    QFETCH(QString, command);
    QFETCH(QString, title);
    Session s;
    auto *action = s.form->findChild<QAction *>(command);
    QVERIFY(action);
    for (QAction *first : {s.form->Export1, s.form->SaveAs1}) {
        s.desktop.clearRecords();
        s.desktop.queueFileCancel();
        first->trigger();
        s.desktop.queueFileCancel();
        action->trigger();
        QCOMPARE(s.desktop.fileDialogs.size(), 2);
        QCOMPARE(s.desktop.fileDialogs[1].stateSeen.title, title);
    }
}

// Runs act on the next modal file dialog once it is up; records its title.
void onNextFileDialog(QString *title, std::function<void(QFileDialog *)> act)
{
    // Only the pending timer holds the poll, so it is freed once it stops.
    auto poll = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> self = poll;
    *poll = [title, act, self](int triesLeft) {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            *title = dialog->windowTitle();
            act(dialog);
            return;
        }
        if (triesLeft > 0)
            QTimer::singleShot(10, [p = self.lock(), triesLeft] { (*p)(triesLeft - 1); });
        else
            qWarning("no file dialog came up");
    };
    QTimer::singleShot(0, [poll] { (*poll)(500); });
}

// The real dialogs: titled, cancelled and confirmed, and each deleted once whichever of the
// window and the desktop goes first.
void TestMainWindow::desktopFileDialogs()
{
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("chosen.vqd"));
    auto desktop = std::make_unique<QtDesktop>();
    auto window = std::make_unique<QWidget>();
    FileDialogState state;
    state.filters = qtFilters(QStringLiteral("Velquor files|*.vqd|All files|*.*"));
    state.title = QStringLiteral("Open");
    QString seen;

    onNextFileDialog(&seen, [](QFileDialog *d) { d->reject(); });
    QVERIFY(!desktop->runFileDialog(window.get(), FileDialogKind::Open, state));
    QCOMPARE(seen, QStringLiteral("Open"));

    state.title = QStringLiteral("Save As");
    onNextFileDialog(&seen, [chosen](QFileDialog *d) {
        d->selectFile(chosen);
        static_cast<QDialog *>(d)->accept(); // as OK does
    });
    QVERIFY(desktop->runFileDialog(window.get(), FileDialogKind::Save, state));
    QCOMPARE(seen, QStringLiteral("Save As"));
    QCOMPARE(state.fileName, chosen);
    const QList<QFileDialog *> dialogs = window->findChildren<QFileDialog *>();
    QCOMPARE(dialogs.size(), 2); // kept for the next showing, owned by the window

    // The window goes first, as at the program's end: the desktop must not delete them again.
    QPointer<QFileDialog> open = dialogs[0];
    window.reset();
    QVERIFY(!open);
    auto next = std::make_unique<QWidget>();
    onNextFileDialog(&seen, [](QFileDialog *d) { d->reject(); });
    QVERIFY(!desktop->runFileDialog(next.get(), FileDialogKind::Open, state));
    desktop.reset();
    QCOMPARE(next->findChildren<QFileDialog *>().size(), 1); // the desktop going first leaves it be
}

void TestMainWindow::instructionsAndAbout()
{
    Session s;
    s.form->Instructions1->trigger();
    QCOMPARE(s.desktop.messages, QStringList{QStringLiteral("Enter timing strings...\n"
                                                            "start line with \"LABEL=\"\n"
                                                            "then enter waveform data as shown \"Character help\"")});
    s.form->About1->trigger();
    QCOMPARE(s.desktop.messages.size(), 2);
    const QStringList about = s.desktop.messages[1].split(u'\n');
    QCOMPARE(about.size(), 3);
    QCOMPARE(about[0], QStringLiteral("The simple timing diagram editor"));
    QVERIFY(!about[1].isEmpty() && !about[2].isEmpty());
    QVERIFY(s.desktop.errors.isEmpty());
}

void TestMainWindow::characters_data()
{
    QTest::addColumn<bool>("settings");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("default symbols") << true
                                     << QStringList{"- =Tristate",      "~ =Hi edge",         "_ =Lo edge",
                                                    "/ =Hi edge slow",  "\\ =Lo edge slow",   "[ =Data begin",
                                                    "] =Data end",      "* =Data cross over", "< =Data begin slow",
                                                    "> =Data end slow", ": =Break",           "| =Marker"};
    QTest::newRow("no settings file") << false
                                      << QStringList{" =Tristate",      " =Hi edge",         " =Lo edge",
                                                     " =Hi edge slow",  " =Lo edge slow",    " =Data begin",
                                                     " =Data end",      " =Data cross over", " =Data begin slow",
                                                     " =Data end slow", " =Break",           " =Marker"};
}

void TestMainWindow::characters()
{
    QFETCH(bool, settings);
    QFETCH(QStringList, items);
    Session s(settings);
    TForm1 &f = *s.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    auto listed = [&] {
        QStringList l;
        for (int i = 0; i < f.fmHelper->ListBox1->count(); ++i)
            l << f.fmHelper->ListBox1->item(i)->text();
        return l;
    };
    QCOMPARE(f.fmHelper->ListBox1->count(), 1); // the design-time item until first filled

    for (int use = 0; use < 2; ++use) {
        f.Velquorhelp1->trigger();
        QCOMPARE(listed(), items);
        QVERIFY(f.fmHelper->isVisible());
        QVERIFY(f.fmHelper->isWindow());
        QCOMPARE(f.fmHelper->windowModality(), Qt::NonModal);
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(f.fmHelper));
    }
    QVERIFY(f.isEnabled());
    QVERIFY(s.desktop.errors.isEmpty());
}

void TestMainWindow::helperPlacement_data()
{
    QTest::addColumn<QPoint>("mainPos");
    QTest::addColumn<bool>("clampedToZero");
    QTest::newRow("centred over the main window") << QPoint(40, 30) << false;
    QTest::newRow("negative coordinates become 0") << QPoint(-500, -400) << true;
}

void TestMainWindow::helperPlacement()
{
    QFETCH(QPoint, mainPos);
    QFETCH(bool, clampedToZero);
    Session s;
    TForm1 &f = *s.form;
    f.move(mainPos);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QPointer<TfmHelper> helper = f.fmHelper;

    f.Velquorhelp1->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(helper));
    const QRect main = f.frameGeometry();
    const QRect own = helper->frameGeometry();
    const QPoint expected = clampedToZero ? QPoint(0, 0)
                                          : QPoint(main.left() + (main.width() - own.width()) / 2,
                                                   main.top() + (main.height() - own.height()) / 2);
    QCOMPARE(own.topLeft(), expected);

    // Moved and resized by the user, closed, shown again: where and as large as it was.
    helper->move(7, 9);
    helper->resize(300, 200);
    const QRect left = helper->frameGeometry();
    helper->close();
    QVERIFY(helper);
    QVERIFY(helper->isHidden());
    f.Velquorhelp1->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(helper));
    QCOMPARE(helper->frameGeometry(), left);
    QCOMPARE(helper->ListBox1->count(), 12);
}

// Focus leaves each dying window while the main window is destroyed; nothing of it may still
// react then (a sanitizer build reports any use of its deleted parts).
void TestMainWindow::destroyedWhileAWindowOfItsHasFocus_data()
{
    QTest::addColumn<bool>("helper");
    QTest::newRow("editor") << false;
    QTest::newRow("symbol list") << true;
}

void TestMainWindow::destroyedWhileAWindowOfItsHasFocus()
{
    QFETCH(bool, helper);
    Session s;
    QVERIFY(s.showWithEditorFocus());
    if (helper) {
        s.form->Velquorhelp1->trigger();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(s.form->fmHelper));
        s.form->fmHelper->ListBox1->setFocus();
    }
    QPointer<QAction> undo = s.form->EditUndo1;
    s.form.reset();
    QVERIFY(!undo);
    QCoreApplication::processEvents();
    QVERIFY(s.desktop.errors.isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
