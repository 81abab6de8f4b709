// Widget tests of the main window: start-up, live rendering, the marker toggles, the edit actions,
// the error box and the Help commands.
#include "scripteddesktop.h"

#include "fonts.h"
#include "helper.h"
#include "mainwindow.h"
#include "paintbox.h"
#include "rastercanvas.h"
#include "renderer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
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
    canvas.setFont(form.ScreenBitmap->font());
    renderer.RenderDiagram(canvas, form.documentLines(), form.Symbols,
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
    void editActionProperties_data();
    void editActionProperties();

    void everyTextChangeRendersAndRepaintsAtOnce_data();
    void everyTextChangeRendersAndRepaintsAtOnce();
    void markerToggles_data();
    void markerToggles();
    void editActionsFollowFocusAndEditorState();

    void errorBoxText_data();
    void errorBoxText();
    void desktopBoxes();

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

    QCOMPARE(f.ExeFolder, s.dir.path() + u'/');
    QCOMPARE(f.Render.CellWidth, 10);
    QCOMPARE(f.Render.RowHeight, 28);
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    QCOMPARE(f.ScreenBitmap->font().pixelSize(), fonts::pointsToPixels(8, dpi));
    QCOMPARE(QFontInfo(f.ScreenBitmap->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(f.ScreenBitmap->FontColor, qRgb(0, 0, 0));
    for (int i = 0; i < RoleCount; ++i)
        QCOMPARE(f.Symbols.entry(Role(i)).length, settings ? 1 : 0);

    QCOMPARE(f.Memo1->toPlainText(), templateLine + u'\n');
    QVERIFY(!f.Memo1->document()->isModified());
    QVERIFY(!f.Memo1->document()->isUndoAvailable());
    QCOMPARE(f.StatusPanel0->text(), QString());
    QCOMPARE(f.StatusPanel1->text(), QStringLiteral("untitled.vqd"));
    QCOMPARE(f.FileName, QStringLiteral("untitled.vqd"));
    QVERIFY(s.desktop.errors.isEmpty());

    // One row: label column, the cells plus two spare, and the row's height with margins.
    const QSize size(f.ScreenBitmap->TextWidth("SIG0") + 10 * (cells + 2), 35 + 14);
    QCOMPARE(f.ScreenBitmap->image().size(), size);
    QCOMPARE(QSize(f.Render.ImageWidth, f.Render.ImageHeight), size);
    QCOMPARE(f.PaintBox1->size(), size);
    QCOMPARE(f.ScreenBitmap->image(), freshRender(f));
    const int originX = f.ScreenBitmap->TextWidth("SIG0") + 10;
    QCOMPARE(f.ScreenBitmap->image().pixel(originX, 0), cells ? Grey : qRgb(255, 255, 255));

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
    QCOMPARE(f.FileName, QStringLiteral("untitled.vqd"));
    // The steps after the failing one did not run.
    QVERIFY(f.Memo1->document()->isModified());
    QCOMPARE(f.StatusPanel0->text(), QStringLiteral("Modified"));
    QCOMPARE(f.StatusPanel1->text(), QString());
    QCOMPARE(f.ScreenBitmap->image(), freshRender(f));
    QCOMPARE(f.PaintBox1->size(), f.ScreenBitmap->image().size());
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
                          << QStringList{"&New", "-", "&Open", "&Save", "Save &As", "-", "&Export image",
                                         "Export &as...", "-", "E&xit"};
    QTest::newRow("Edit") << 1 << "&Edit"
                          << QStringList{"&Undo", "-", "Cu&t", "&Copy", "&Paste", "Select &All"};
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

void TestMainWindow::editActionProperties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("undo") << "EditUndo1" << "&Undo" << "" << QKeySequence(Qt::CTRL | Qt::Key_Z);
    QTest::newRow("cut") << "EditCut1" << "Cu&t" << "Cut" << QKeySequence(Qt::CTRL | Qt::Key_X);
    QTest::newRow("copy") << "EditCopy1" << "&Copy" << "Copy" << QKeySequence(Qt::CTRL | Qt::Key_C);
    QTest::newRow("paste") << "EditPaste1" << "&Paste" << "Paste" << QKeySequence(Qt::CTRL | Qt::Key_V);
    QTest::newRow("select all") << "EditSelectAll1" << "Select &All" << "" << QKeySequence(Qt::CTRL | Qt::Key_A);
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

void TestMainWindow::everyTextChangeRendersAndRepaintsAtOnce_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("expectedFirstLine");
    QTest::newRow("typing") << Edit::Typing << "SIG0=_~_~_~";
    QTest::newRow("paste") << Edit::Paste << "SIG0=_~_~_-~-";
    QTest::newRow("cut") << Edit::Cut << "SIG0=_~_";
    QTest::newRow("undo") << Edit::Undo << "SIG0=_~_~_";
    QTest::newRow("programmatic") << Edit::Programmatic << "LONGER LABEL=~~~~~~~~~~~~~~";
}

void TestMainWindow::everyTextChangeRendersAndRepaintsAtOnce()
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
    const QImage before = f.ScreenBitmap->image().copy();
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
    const QImage &now = f.ScreenBitmap->image();
    QVERIFY(now != before);
    QCOMPARE(now, freshRender(f));
    QCOMPARE(f.PaintBox1->size(), now.size());
    QVERIFY(paints->count > 0);
    QCOMPARE(paints->sizeAtPaint, now.size());
    QVERIFY(s.desktop.errors.isEmpty());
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
    f.Memo1->document()->setModified(false);
    f.StatusPanel0->clear();
    auto *toggle = f.findChild<QAction *>(item);
    QVERIFY(toggle);
    const QImage checkedImage = f.ScreenBitmap->image().copy();
    const int originX = f.ScreenBitmap->TextWidth("CLK") + 10;
    QCOMPARE(checkedImage.pixel(originX, 0), Grey);
    auto *paints = new PaintCounter(f.PaintBox1);

    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    const QImage &now = f.ScreenBitmap->image();
    QVERIFY(now != checkedImage);
    QCOMPARE(now, freshRender(f));
    if (item == u"Showscale1")
        QCOMPARE(now.pixel(originX, 0), qRgb(255, 255, 255));
    QVERIFY(paints->count > 0);
    QCOMPARE(f.Memo1->toPlainText(), text);
    QVERIFY(!f.Memo1->document()->isModified());
    QCOMPARE(f.StatusPanel0->text(), QString());

    toggle->trigger();
    QVERIFY(toggle->isChecked());
    QCOMPARE(f.ScreenBitmap->image(), checkedImage);
    QCOMPARE(f.StatusPanel0->text(), QString());
    QVERIFY(!f.Memo1->document()->isModified());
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
    f.fmHelper->close();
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
    QTest::newRow("letter") << "Cannot open file a.vqd" << "Cannot open file a.vqd.";
    QTest::newRow("digit") << "Error 5" << "Error 5.";
    QTest::newRow("slash, just above the full stop") << "Cannot create file /tmp/" << "Cannot create file /tmp/.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("hyphen, below the full stop") << "a -" << "a -";
    QTest::newRow("exclamation mark") << "Stop!" << "Stop!";
    QTest::newRow("closing parenthesis") << "(x)" << "(x)";
    QTest::newRow("blank") << "x " << "x ";
    QTest::newRow("non-ASCII letter") << u8"Datei \u00e4" << u8"Datei \u00e4.";
    QTest::newRow("empty") << "" << "";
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
    onNextMessageBox([&](QMessageBox *box) {
        checked = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("Velquor"));
        QCOMPARE(box->text(), QStringLiteral("Cannot open file x."));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    }, Qt::Key_Return);
    desktop.showError(nullptr, QStringLiteral("Cannot open file x"));
    QVERIFY(checked);

    checked = false;
    onNextMessageBox([&](QMessageBox *box) {
        checked = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("Velquor"));
        QCOMPARE(box->text(), QStringLiteral("one\ntwo"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    }, Qt::Key_Escape); // Esc presses OK as well
    desktop.showMessage(nullptr, QStringLiteral("one\ntwo"));
    QVERIFY(checked);
}

void TestMainWindow::instructionsAndAbout()
{
    Session s;
    s.form->Instructions1->trigger();
    QCOMPARE(s.desktop.messages,
             QStringList{QStringLiteral("Enter timing strings...\n"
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
    QTest::newRow("default symbols")
        << true
        << QStringList{"- =Tristate", "~ =Hi edge", "_ =Lo edge", "/ =Hi edge slow", "\\ =Lo edge slow",
                       "[ =Data begin", "] =Data end", "* =Data cross over", "< =Data begin slow",
                       "> =Data end slow", ": =Break", "| =Marker"};
    QTest::newRow("no settings file")
        << false
        << QStringList{" =Tristate", " =Hi edge", " =Lo edge", " =Hi edge slow", " =Lo edge slow",
                       " =Data begin", " =Data end", " =Data cross over", " =Data begin slow",
                       " =Data end slow", " =Break", " =Marker"};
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
    const QPoint expected = clampedToZero
        ? QPoint(0, 0)
        : QPoint(main.left() + (main.width() - own.width()) / 2, main.top() + (main.height() - own.height()) / 2);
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
