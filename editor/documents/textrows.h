// The editor's text as kept lines for the diagram: fed from the document's change notices, it
// encodes again only the blocks an edit touched, when the lines are next asked for.
#pragma once

#include "layout/rowmeasure.h"

#include <QObject>

class QPlainTextEdit;
class QTextDocument;

class TextRows : public QObject
{
    Q_OBJECT
public:
    // Follows document from now on; the document must outlive this.
    explicit TextRows(QTextDocument *document, QObject *parent = nullptr);

    // The lines as the document holds them now.
    RowMeasure &rows();

    // Sets the document to text, lines apart at "\n", and the lines from the same text: an open
    // then copies and splits the text once, not again out of the document.
    void setPlainText(QPlainTextEdit *editor, const QString &text);

    // The same in slices: the lines are those of text at once, the editor is emptied and takes
    // the text a slice at a time, each loadSlice adding whole lines for about budgetMs
    // milliseconds. False once all of it is in. The lines stay those of text until then, whatever
    // the document holds; the editor must not be edited meanwhile.
    void startLoading(QPlainTextEdit *editor, const QString &text);
    bool loadSlice(int budgetMs);
    // Stops a load where it is: the lines are the document's again.
    void stopLoading();
    bool isLoading() const { return m_loadEditor != nullptr; }

private:
    void noteChange(int position, int charsRemoved, int charsAdded);
    bool holdsExpected() const;
    void endExpecting();
    // The lines made from text, which the editor is about to hold: its notices are checked
    // against them rather than encoded again.
    void expect(const QString &text);

    QTextDocument *m_document;
    RowMeasure m_rows;
    // Since the lines were last brought up to date, the first m_sameHead and the last
    // m_sameTail of them are untouched; m_blocks is the document's block count at the last
    // notice. No change noted: both are "all".
    int m_sameHead = 0;
    int m_sameTail = 0;
    int m_blocks = 0;
    bool m_behind = false;
    bool m_expecting = false; // the lines are those of the text setPlainText is setting
    qsizetype m_expected = 0; // its length
    QPlainTextEdit *m_loadEditor = nullptr; // while a load is in progress
    QString m_loadText;
    qsizetype m_loaded = 0; // of m_loadText, up to a line break or its end
};
