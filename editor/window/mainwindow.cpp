// The window put together: its widgets, menus and start-up, the close, and the Help commands.
#include "window/mainwindow.h"

#include "base/error.h"
#include "canvas/fonts.h"
#include "documents/textrows.h"
#include "files/diagramexport.h"
#include "files/documentkind.h"
#include "language/codepage.h"
#include "widgets/devicepixels.h"
#include "widgets/disknotice.h"
#include "widgets/helper.h"
#include "widgets/paintbox.h"
#include "widgets/statuspanel.h"
#include "window/windowtexts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

TForm1::TForm1(Desktop &desktop, const QStringList &arguments, const QString &exeFolder, QWidget *parent)
    : QMainWindow(parent), m_desktop(desktop)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Velquor : waveform editor"));
    // Control sizes are designed at 120 dpi and follow the screen; the window's size does not.
    const qreal scale = screenDpi() / 120.0;
    auto scaled = [scale](int v) { return int(std::lround(v * scale)); };

    PaintBox1 = new TPaintBox;
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    PaintBox1->setFixedSize(2048, 2048);
    ScrollBox1 = new QScrollArea;
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidget(PaintBox1);
    ScrollBox1->setWidgetResizable(false);

    Memo1 = new TMemo;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont(QStringLiteral("Liberation Mono"));
    memoFont.setStyleHint(QFont::Monospace);
    memoFont.setPixelSize(scaled(17));
    Memo1->setFont(memoFont);
    m_text = new TextRows(Memo1->document(), this);

    Splitter1 = new QSplitter(Qt::Vertical);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->addWidget(ScrollBox1);
    Splitter1->addWidget(Memo1);
    Splitter1->setHandleWidth(scaled(8));
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({scaled(129), 480});
    DiskNotice = new TDiskNotice;
    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(DiskNotice);
    column->addWidget(Splitter1, 1);
    setCentralWidget(central);
    // The text is where the user works: it takes the keys from the start.
    ScrollBox1->setFocusPolicy(Qt::NoFocus);
    Memo1->setFocus();

    StatusPanel0 = new QLabel;
    StatusPanel0->setFixedWidth(scaled(70));
    StatusPanel0->setAlignment(Qt::AlignCenter);
    StatusPanel1 = new QLabel;
    // A long path is cut off rather than pushing the cell panel out of its room.
    StatusPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusPanel2 = new TStatusPanel;
    RecoveryPanel = new QLabel;
    RecoveryPanel->setObjectName(QStringLiteral("RecoveryPanel"));
    RecoveryPanel->setTextFormat(Qt::PlainText);
    for (QLabel *panel : {StatusPanel0, StatusPanel1, RecoveryPanel, StatusPanel2})
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1, 1);
    statusBar()->addWidget(RecoveryPanel);
    RecoveryPanel->hide();
    statusBar()->addWidget(StatusPanel2);
    // The cell panel's text changes with nearly every key. A label of fixed size repaints itself
    // alone then; one that may grow asks the status bar to lay out, and that repaints all of it.
    StatusPanel2->setFixedSize(scaled(110), StatusPanel2->sizeHint().height());
    statusBar()->setSizeGripEnabled(true);

    createMenus();

    OpenDialog1.filters = qtFilters(windowtexts::OpenFilter);
    OpenDialog1.title = QStringLiteral("Open");
    SaveDialog1.filters = qtFilters(windowtexts::VqdFilter);
    SaveDialog1.defaultSuffix = QStringLiteral("vqd");

    // Files dropped anywhere on the window, the editor included, open as documents; the editor
    // takes no drops of its own.
    setAcceptDrops(true);
    Memo1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);

    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { guarded([this] { Memo1Change(); }); });
    // An edit moves the cursor before it re-renders: the band waits for the new layout.
    connect(Memo1->document(), &QTextDocument::contentsChange, this, [this] { m_layoutBehind = true; });
    connect(Memo1, &QPlainTextEdit::cursorPositionChanged, this, &TForm1::updateCursorCell);
    connect(PaintBox1, &TPaintBox::clicked, this, &TForm1::PaintBox1MouseDown);
    // Scrolling brings parts into view that the screen bitmap does not hold: the whole diagram is
    // rendered again for them, and the paint goes on.
    connect(PaintBox1, &TPaintBox::pixelsWanted, this, [this] {
        if (ScreenBitmap)
            guarded([this] {
                ScreenBitmap->setWindow(PaintBox1->wantedWindow());
                RenderDiagram();
            });
    });
    connect(Memo1, &QPlainTextEdit::undoAvailable, this, &TForm1::updateEditActions);
    connect(Memo1, &QPlainTextEdit::copyAvailable, this, &TForm1::updateEditActions);
    connect(Memo1, &QPlainTextEdit::selectionChanged, this, &TForm1::updateEditActions);
    // Select All follows emptiness, which no other signal reports.
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm1::updateEditActions);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TForm1::updateEditActions);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Opening a menu must not count as leaving the editor.
        if (now && !qobject_cast<QMenu *>(now) && !qobject_cast<QMenuBar *>(now))
            m_editorActive = now == Memo1;
        updateEditActions();
    });

    resize(640, 480);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    RecoveryTimer = new QTimer(this);
    RecoveryTimer->setInterval(3000);
    RecoveryDeadline = new QTimer(this);
    RecoveryDeadline->setInterval(5000);
    for (QTimer *timer : {RecoveryTimer, RecoveryDeadline}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &TForm1::writeRecovery);
    }

    // An atomic replace ends the watch on the old file; the folder's watch tells of the new one.
    m_watcher = new QFileSystemWatcher(this);
    m_diskSettle = new QTimer(this);
    m_diskSettle->setSingleShot(true);
    m_diskSettle->setInterval(150);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_diskSettle, qOverload<>(&QTimer::start));
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_diskSettle, qOverload<>(&QTimer::start));
    connect(m_diskSettle, &QTimer::timeout, this, [this] {
        guarded([this] {
            finishLoading();
            checkDisk();
        });
    });
    connect(DiskNotice, &TDiskNotice::reloadClicked, this, [this] { guarded([this] { reloadFromDisk(); }); });
    connect(DiskNotice, &TDiskNotice::keepClicked, this, &TForm1::keepAgainstDisk);

    guarded([&] { FormCreate(arguments, exeFolder); });
    guarded([this] { offerRecovery(); });
    updateEditActions();
}

TForm1::~TForm1()
{
    // The children die in the base destructor, when this is no longer a TForm1 and the actions
    // are already gone; focus moving off a dying child must not reach our handlers then.
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
}

void TForm1::createMenus()
{
    auto item = [this](QMenu *menu, const QString &name, const QString &caption, auto handler,
                       QKeySequence::StandardKey key = QKeySequence::UnknownKey, const char *otherwise = nullptr) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(name);
        // The desktop's own keys, shown in the menu; where a desktop has none, the common one.
        QList<QKeySequence> keys = QKeySequence::keyBindings(key);
        if (keys.isEmpty() && otherwise)
            keys = {QKeySequence(QLatin1StringView(otherwise))};
        a->setShortcuts(keys);
        connect(a, &QAction::triggered, this, [this, handler] {
            guarded([this, handler] {
                finishLoading();
                (this->*handler)();
            });
        });
        return a;
    };
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    New1 = item(file, QStringLiteral("New1"), QStringLiteral("&New"), &TForm1::New1Click, QKeySequence::New);
    file->addSeparator();
    Open1 = item(file, QStringLiteral("Open1"), QStringLiteral("&Open"), &TForm1::Open1Click, QKeySequence::Open);
    Save1 = item(file, QStringLiteral("Save1"), QStringLiteral("&Save"), &TForm1::Save1Click, QKeySequence::Save);
    SaveAs1 = item(file, QStringLiteral("SaveAs1"), QStringLiteral("Save &As"), &TForm1::SaveAs1Click,
                   QKeySequence::SaveAs, "Ctrl+Shift+S");
    file->addSeparator();
    Export1 = item(file, QStringLiteral("Export1"), QStringLiteral("&Export image"), &TForm1::Export1Click);
    ExportAs1 = item(file, QStringLiteral("ExportAs1"), QStringLiteral("Expor&t as..."), &TForm1::ExportAs1Click);
    file->addSeparator();
    Exit1 =
        item(file, QStringLiteral("Exit1"), QStringLiteral("E&xit"), &TForm1::Exit1Click, QKeySequence::Quit, "Ctrl+Q");

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("Edit1"));
    auto editAction = [&](const QString &name, const QString &caption, const QString &hint,
                          QKeySequence::StandardKey key, void (QPlainTextEdit::*slot)()) {
        QAction *a = edit->addAction(caption);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setStatusTip(hint);
        a->setToolTip(hint.isEmpty() ? caption : hint);
        connect(a, &QAction::triggered, Memo1, slot);
        return a;
    };
    EditUndo1 =
        editAction(QStringLiteral("EditUndo1"), QStringLiteral("&Undo"), {}, QKeySequence::Undo, &QPlainTextEdit::undo);
    edit->addSeparator();
    EditCut1 = editAction(QStringLiteral("EditCut1"), QStringLiteral("Cu&t"), QStringLiteral("Cut"), QKeySequence::Cut,
                          &QPlainTextEdit::cut);
    EditCopy1 = editAction(QStringLiteral("EditCopy1"), QStringLiteral("&Copy"), QStringLiteral("Copy"),
                           QKeySequence::Copy, &QPlainTextEdit::copy);
    EditPaste1 = editAction(QStringLiteral("EditPaste1"), QStringLiteral("&Paste"), QStringLiteral("Paste"),
                            QKeySequence::Paste, &QPlainTextEdit::paste);
    EditSelectAll1 = editAction(QStringLiteral("EditSelectAll1"), QStringLiteral("Select &All"), {},
                                QKeySequence::SelectAll, &QPlainTextEdit::selectAll);
    connect(edit, &QMenu::aboutToShow, this, &TForm1::updateEditActions);

    QMenu *diagram = menuBar()->addMenu(QStringLiteral("&Diagram"));
    diagram->setObjectName(QStringLiteral("Diagram1"));
    Copyimage1 = item(diagram, QStringLiteral("Copyimage1"), QStringLiteral("Copy image"), &TForm1::Copyimage1Click);

    QMenu *markers = menuBar()->addMenu(QStringLiteral("&Markers"));
    markers->setObjectName(QStringLiteral("Markers1"));
    Autolabel1 = item(markers, QStringLiteral("Autolabel1"), QStringLiteral("&Auto label"), &TForm1::Autolabel1Click);
    Showscale1 = item(markers, QStringLiteral("Showscale1"), QStringLiteral("Show scale"), &TForm1::Showscale1Click);
    for (QAction *a : {Autolabel1, Showscale1}) {
        a->setCheckable(true);
        a->setChecked(true);
    }

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    Instructions1 =
        item(help, QStringLiteral("Instructions1"), QStringLiteral("Instructions"), &TForm1::Instructions1Click);
    Velquorhelp1 = item(help, QStringLiteral("Velquorhelp1"), QStringLiteral("Characters"), &TForm1::Velquorhelp1Click);
    About1 = item(help, QStringLiteral("About1"), QStringLiteral("About"), &TForm1::About1Click);
}

RenderOptions TForm1::renderOptions() const { return {Showscale1->isChecked(), Autolabel1->isChecked()}; }

bool TForm1::guarded(const std::function<void()> &handler)
{
    QString message;
    try {
        handler();
        return true;
    } catch (const VelquorError &e) {
        message = e.message();
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("Out of system resources");
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    }
    m_desktop.showError(this, message);
    return false;
}

void TForm1::FormCreate(const QStringList &arguments, const QString &exeFolder)
{
    ExeFolder = exeFolder.isEmpty() ? QCoreApplication::applicationDirPath() + u'/' : exeFolder;
    ScreenBitmap = std::make_unique<RasterCanvas>();
    ScreenBitmap->FontColor = qRgb(0, 0, 0);
    ScreenBitmap->setFont(fonts::diagramFont(8, screenDpi()));
    ScreenBitmap->setWindow(PaintBox1->wantedWindow());
    PaintBox1->setSource(ScreenBitmap.get());
    Render.setMetrics(ScreenMetrics);
    LoadSymbols(Symbols, ExeFolder, QStringLiteral("Velquor.ini"));
    setStartDocument();
    FileName = Untitled;
    QString opened;
    QStringList warnings;
    // The extension test ignores case; the path itself is used as given.
    if (!arguments.isEmpty() && documentkind::opensUnasked(arguments.front())) {
        opened = QDir::current().absoluteFilePath(arguments.front());
        FileName = readDocument(opened, &warnings);
    }
    m_modified = false;
    renderScreenIfBehind();
    StatusPanel0->clear();
    StatusPanel1->setText(FileName);
    showLoadState();
    repaintDiagram();
    watchFile();
    if (!opened.isEmpty() && FileName != opened)
        noteConverted(opened, warnings);
}

void TForm1::createHelper()
{
    fmHelper = new TfmHelper(this);
    fmHelper->hide();
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        guarded([this] { FormShow(); });
}

void TForm1::FormShow()
{
    if (ScreenBitmap)
        renderScreenIfBehind();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool allow = false;
    guarded([&] { allow = FormCloseQuery(); });
    event->setAccepted(allow);
    if (allow)
        dropRecovery(); // saved, or the user chose to lose the changes
}

bool TForm1::FormCloseQuery() { return maybeSave(); }

void TForm1::Exit1Click() { close(); }

void TForm1::Instructions1Click()
{
    m_desktop.showMessage(this, QStringLiteral("Enter timing strings...\n"
                                               "start line with \"LABEL=\"\n"
                                               "then enter waveform data as shown \"Character help\""));
}

void TForm1::About1Click()
{
    m_desktop.showMessage(this, QStringLiteral("The simple timing diagram editor\n"
                                               "Made by the Velquor developers with Qt %1\n"
                                               "Questions and bug reports: the Velquor issue tracker")
                                    .arg(QString::fromLatin1(qVersion())));
}

void TForm1::Velquorhelp1Click()
{
    struct Item
    {
        Role role;
        const char *text;
    };
    static constexpr Item kItems[] = {
        {Role::TRISTATE, " =Tristate"},
        {Role::HI, " =Hi edge"},
        {Role::LO, " =Lo edge"},
        {Role::HISLOW, " =Hi edge slow"},
        {Role::LOSLOW, " =Lo edge slow"},
        {Role::DATABEGIN, " =Data begin"},
        {Role::DATAEND, " =Data end"},
        {Role::DATACROSS, " =Data cross over"},
        {Role::DATABEGINSLOW, " =Data begin slow"},
        {Role::DATAENDSLOW, " =Data end slow"},
        {Role::BREAK, " =Break"},
        {Role::MARKER, " =Marker"},
    };
    if (!fmHelper)
        createHelper();
    fmHelper->ListBox1->clear();
    for (const Item &item : kItems)
        fmHelper->ListBox1->addItem(codepage::decode(Symbols.entryText(item.role)) + QString::fromLatin1(item.text));
    if (!m_helperPlaced) {
        m_helperPlaced = true;
        const QRect main = frameGeometry();
        QSize own = fmHelper->frameGeometry().size();
        // A window never shown has no frame yet: assume it will get the main window's.
        if (!fmHelper->testAttribute(Qt::WA_WState_Created))
            own += main.size() - size();
        fmHelper->move(std::max(0, main.left() + (main.width() - own.width()) / 2),
                       std::max(0, main.top() + (main.height() - own.height()) / 2));
    }
    fmHelper->show();
    fmHelper->raise();
    fmHelper->activateWindow();
}
