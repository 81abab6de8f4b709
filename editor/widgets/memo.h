// The text the user types the diagram in. Qt shapes a line again on every paint; an edit that
// moves the lines (Enter, a paste, a delete) or scrolls the text sideways repaints every line in
// view, so the lines in view keep their shaped glyphs between paints.
#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>

class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void holdShapesInView();

    // The first and last line that hold their glyphs. Cursors, because the document moves them
    // along with its edits, so the lines between them can still be found and let go.
    QTextCursor m_heldFirst;
    QTextCursor m_heldLast;
};
