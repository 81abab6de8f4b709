// The main window: the document editor with its live diagram, menus and status bar. It owns all
// program state.
#pragma once

#include "files/picturesource.h"
#include "language/symbols.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"
#include "widgets/memo.h"
#include "window/desktop.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QTimer;
class TDiskNotice;
class TPaintBox;
class TextRows;
class TfmHelper;

class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    // desktop answers the dialogs; not owned. arguments are the command line after the program.
    // exeFolder, where the settings file is looked for, defaults to the program's folder.
    TForm1(Desktop &desktop, const QStringList &arguments, const QString &exeFolder = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // Creates the symbol list window, hidden; start-up does this right after the window.
    void createHelper();

    // Handlers of the menu items, public so that tests can run them as the menu does.
    void New1Click();
    void Open1Click();
    bool Save1Click(); // false when a Save As dialog was cancelled
    bool SaveAs1Click(); // likewise
    void Export1Click();
    void ExportAs1Click();
    void Exit1Click();
    void Copyimage1Click();
    void Autolabel1Click();
    void Showscale1Click();
    void Instructions1Click();
    void Velquorhelp1Click();
    void About1Click();
    void Memo1Change();
    // Opens a dropped document as Open does, the path standing in for the dialog's answer.
    void openDropped(const QString &path);

    // The modified flag: set by every change of the text, an undo back to the saved text too;
    // cleared by start-up, New, Open, Save and Save As. The document's own undo clean point
    // would forget an edit that was undone.
    bool isModified() const { return m_modified; }

    // The document's lines as bytes, one byte a cell.
    QList<QByteArray> documentLines() const;

    // A large document opens with the window: its diagram is drawn from all of it at once, and
    // the text comes into the editor a slice at a time on the event loop, the editor read-only
    // until all of it is in. A command first waits for the rest.
    bool isLoading() const { return m_loading; }
    static constexpr qsizetype LoadInSlicesFrom = 4'000'000; // characters

    // The program state, to be read: the commands above are what changes it.
    const QString &exeFolder() const { return ExeFolder; }
    const SymbolTable &symbols() const { return Symbols; }
    const RasterCanvas &screenBitmap() const { return *ScreenBitmap; }
    const DiagramRenderer &renderer() const { return Render; } // metrics and the last render's size
    const QString &fileName() const { return FileName; }

    // The form's components, for tests and benchmarks to drive as a user would.
    QScrollArea *ScrollBox1 = nullptr;
    TPaintBox *PaintBox1 = nullptr;
    QSplitter *Splitter1 = nullptr;
    TMemo *Memo1 = nullptr;
    QLabel *StatusPanel0 = nullptr;
    QLabel *StatusPanel1 = nullptr;
    QLabel *StatusPanel2 = nullptr; // the cursor's row and cell
    QLabel *RecoveryPanel = nullptr; // shown while unsaved work cannot be kept in a recovery file
    TDiskNotice *DiskNotice = nullptr; // the open file changed on disk while the text holds edits
    TfmHelper *fmHelper = nullptr;

    QAction *New1 = nullptr, *Open1 = nullptr, *Save1 = nullptr, *SaveAs1 = nullptr, *Export1 = nullptr,
            *ExportAs1 = nullptr, *Exit1 = nullptr;
    QAction *EditUndo1 = nullptr, *EditCut1 = nullptr, *EditCopy1 = nullptr, *EditPaste1 = nullptr,
            *EditSelectAll1 = nullptr;
    QAction *Copyimage1 = nullptr, *Autolabel1 = nullptr, *Showscale1 = nullptr;
    QAction *Instructions1 = nullptr, *Velquorhelp1 = nullptr, *About1 = nullptr;

    static inline const QString Untitled = QStringLiteral("untitled.vqd");

    // Write the unsaved text to the recovery file: a pause in typing, or a few seconds after
    // the first edit since the last write, so that steady typing is kept too.
    QTimer *RecoveryTimer = nullptr; // restarted by every edit
    QTimer *RecoveryDeadline = nullptr; // started by the first

    QString recoveryPath() const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Program state, under the names the rest of the code knows them by.
    QString ExeFolder;
    SymbolTable Symbols;
    std::unique_ptr<RasterCanvas> ScreenBitmap;
    DiagramRenderer Render; // render state: CellWidth, RowHeight, ImageWidth, ...
    QString FileName;
    FileDialogState OpenDialog1;
    FileDialogState SaveDialog1;
    FileDialogState ExportAsDialog; // its own filters (PNG, SVG, PDF) and remembered entry

    void FormCreate(const QStringList &arguments, const QString &exeFolder);
    void FormShow();
    bool FormCloseQuery();
    // ScreenBitmap from the kept lines; the exports draw through the files' own path.
    void RenderDiagram();
    void fitPaintBoxToImage(); // the display surface takes the last render's image size
    void repaintDiagram();
    // RenderDiagram on ScreenBitmap keeping window, then a repaint of the pixels it changed.
    void renderScreen(const QRect &window);
    // The same unless the screen already shows this text with these options, and holds the
    // pixels in view.
    void renderScreenIfBehind();
    // The diagram cell under the text cursor: its band in the view and the status panel.
    void updateCursorCell();
    void PaintBox1MouseDown(QPoint at);
    void createMenus();
    void updateEditActions();
    // Runs a handler; an error stops it and is shown in the error box. False on error.
    bool guarded(const std::function<void()> &handler);
    // Asks "Save changes?" when the document is modified; false when the command must stop.
    bool maybeSave();
    void writeDocument(const QString &path);
    // Loads a document, or the one a Velquor PNG or SVG carries, or a WaveDrom file's import;
    // returns the name to save it as. What did not carry over is added to warnings.
    QString readDocument(const QString &path, QStringList *warnings = nullptr);
    void openFile(const QString &path); // Open's steps after the dialog
    void setDocumentText(const QString &text); // at once, or the first slice of a load
    void loadSlice();
    void finishLoading(); // the rest of a load, at once
    void cancelLoading(); // the text is about to be replaced
    void endLoading();
    void showLoadState(); // "Loading" in the first panel while a load runs
    // An import or a picture's document goes by a name of its own, which Save does not take
    // over unasked; an import is not yet saved anywhere. What did not carry over is told.
    void noteConverted(const QString &path, const QStringList &warnings);
    PictureSource pictureSource(const QList<QByteArray> &lines) const;
    void setStartDocument();
    void offerRecovery();
    void writeRecovery();
    void dropRecovery();
    RenderOptions renderOptions() const;

    // The open file on disk: what it was when last read or written, and the watch that tells
    // when another program changes it.
    struct DiskState
    {
        bool exists = false;
        qint64 size = 0, modifiedNs = 0;
        quint64 device = 0, inode = 0;
        bool operator==(const DiskState &) const = default;
    };
    static DiskState diskState(const QString &path);
    void watchFile(); // after FileName was read or written
    void checkDisk(); // the watch fired: reload, tell, or mark the text modified
    void reloadFromDisk(); // one step Undo takes back; the cursor stays on its line
    void keepAgainstDisk(); // the user keeps the edits: Save will ask before writing over the file
    bool mayOverwrite(); // before Save: asks when the file changed since it was read

    TextRows *m_text = nullptr; // the lines the screen is rendered from, kept by the edits
    // What the last render on the screen showed: the lines' generation and the options.
    struct Shown
    {
        quint64 generation = ~quint64(0);
        bool ruler = false, letters = false;
        bool operator==(const Shown &) const = default;
    };
    Shown m_shown;
    Shown wantedOnScreen();
    Desktop &m_desktop;
    DiagramLayout m_screenLayout; // of ScreenBitmap; an export's render leaves it alone
    bool m_layoutBehind = false; // the text has changed since m_screenLayout was measured
    bool m_editorActive = false;
    bool m_modified = false;
    bool m_helperPlaced = false;
    DiskState m_disk;
    QFileSystemWatcher *m_watcher = nullptr; // child
    QTimer *m_diskSettle = nullptr; // child: a writer's burst of events is checked once
    bool m_goneUnedited = false; // the file went from disk, and the text holds no edit since
    // The name was made for an import or a picture's document: the file there, if any, is not
    // what the editor holds, and Save does not take it over unasked.
    bool m_nameProposed = false;
    bool m_viewCut = false; // the diagram is larger than a widget may be
    bool m_loading = false;
    QTimer *m_loadTimer = nullptr; // child: the next slice of a load
    qsizetype m_cellPanelLength = 0; // the longest text the cell panel has held
    bool m_diskChangedUnseen = false; // changed on disk and kept from the editor at the user's word
};
