#include "documents/textrows.h"

#include "language/codepage.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <climits>
#include <algorithm>

TextRows::TextRows(QTextDocument *document, QObject *parent) : QObject(parent), m_document(document)
{
    m_blocks = document->blockCount();
    m_behind = true; // everything, at the first question
    connect(document, &QTextDocument::contentsChange, this, &TextRows::noteChange);
}

void TextRows::noteChange(int position, int charsRemoved, int charsAdded)
{
    Q_UNUSED(charsRemoved);
    const int blocks = m_document->blockCount();
    if (m_expecting) { // setPlainText clears, then inserts: the lines are judged at its end
        m_blocks = blocks;
        return;
    }
    // The change replaced the blocks from the one holding its start to the one holding the first
    // character after it; the block count says how many blocks stood there before.
    const QTextBlock first = m_document->findBlock(position);
    QTextBlock last = m_document->findBlock(position + charsAdded);
    if (!last.isValid())
        last = m_document->lastBlock();
    const int a = first.isValid() ? first.blockNumber() : 0;
    const int now = last.blockNumber() - a + 1;
    const int before = now - (blocks - m_blocks);
    if (!m_behind) {
        m_sameHead = m_sameTail = INT_MAX;
        m_behind = true;
    }
    if (before < 1 || a + before > m_blocks) {
        m_sameHead = m_sameTail = 0; // a notice that does not add up: all of it again
    } else {
        m_sameHead = std::min(m_sameHead, a);
        m_sameTail = std::min(m_sameTail, m_blocks - (a + before));
    }
    m_blocks = blocks;
}

bool TextRows::holdsExpected() const
{
    // Qt also starts a block at a lone "\r": the lines made beforehand then do not fit.
    return m_document->blockCount() == m_rows.lineCount() && m_document->characterCount() == m_expected + 1;
}

void TextRows::endExpecting()
{
    m_expecting = false;
    m_behind = !holdsExpected();
    m_sameHead = m_sameTail = 0;
    m_blocks = m_document->blockCount();
}

RowMeasure &TextRows::rows()
{
    if (m_expecting && (m_loadEditor || holdsExpected()))
        return m_rows;
    if (m_expecting)
        endExpecting();
    if (!m_behind)
        return m_rows;
    m_behind = false;
    const int blocks = m_document->blockCount();
    const int kept = m_rows.lineCount();
    const int head = std::min({m_sameHead, blocks, kept});
    const int tail = std::min({m_sameTail, blocks - head, kept - head});
    if (head == 0 && tail == 0) {
        // The raw text holds the lines in order, a paragraph separator between blocks: one copy
        // and one pass, where a block at a time costs a fragment search and a string per line.
        std::vector<qsizetype> ends;
        const QByteArray bytes = codepage::encodeLinesLossy(m_document->toRawText(), QChar::ParagraphSeparator, ends);
        m_rows.assign(bytes, ends);
        return m_rows;
    }
    QList<QByteArray> lines;
    lines.reserve(blocks - tail - head);
    QTextBlock block = m_document->findBlockByNumber(head);
    for (int i = head; i < blocks - tail && block.isValid(); ++i, block = block.next())
        lines.append(codepage::encodeLossy(block.text()));
    m_rows.replace(head, kept - tail - head, lines);
    return m_rows;
}

void TextRows::expect(const QString &text)
{
    stopLoading();
    std::vector<qsizetype> ends;
    const QByteArray bytes = codepage::encodeLinesLossy(text, u'\n', ends);
    m_rows.assign(bytes, ends);
    m_expected = text.size();
    m_expecting = true;
}

void TextRows::setPlainText(QPlainTextEdit *editor, const QString &text)
{
    expect(text);
    struct Done
    {
        TextRows &rows;
        ~Done()
        {
            if (rows.m_expecting)
                rows.endExpecting();
        }
    } done{*this};
    editor->setPlainText(text);
}

void TextRows::startLoading(QPlainTextEdit *editor, const QString &text)
{
    expect(text);
    m_loadEditor = editor;
    m_loadText = text;
    m_loaded = 0;
    editor->clear();
    m_document->setUndoRedoEnabled(false); // the slices are not steps of Undo
}

bool TextRows::loadSlice(int budgetMs)
{
    if (!m_loadEditor)
        return false;
    QElapsedTimer clock;
    clock.start();
    QTextCursor end(m_document);
    end.movePosition(QTextCursor::End);
    // Slices of lines a few thousand long: the clock is read between them, and each is one
    // insertion, whose notices cost what the whole text's would.
    constexpr qsizetype SliceChars = 256 * 1024;
    do {
        qsizetype to = m_loadText.indexOf(u'\n', std::min(m_loaded + SliceChars, m_loadText.size()));
        if (to < 0)
            to = m_loadText.size();
        end.insertText(QStringView(m_loadText).mid(m_loaded, to - m_loaded).toString());
        m_loaded = to;
    } while (m_loaded < m_loadText.size() && clock.elapsed() < budgetMs);
    if (m_loaded < m_loadText.size())
        return true;
    m_loadEditor = nullptr;
    m_loadText = QString();
    m_document->setUndoRedoEnabled(true);
    m_document->setModified(false);
    endExpecting();
    return false;
}

void TextRows::stopLoading()
{
    if (!m_loadEditor)
        return;
    m_loadEditor = nullptr;
    m_loadText = QString();
    m_document->setUndoRedoEnabled(true);
    m_expecting = false;
    m_behind = true;
    m_sameHead = m_sameTail = 0;
    m_blocks = m_document->blockCount();
}
