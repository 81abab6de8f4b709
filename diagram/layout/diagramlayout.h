// Where the rows and cells of a rendered diagram lie, and how they map to places in the document
// text. Filled by the render's measure pass, so that anything drawn over the picture (a cursor
// band) or reading clicks on it lines up with what was drawn.
#pragma once

#include "layout/rowmeasure.h"

#include <QList>
#include <QPoint>
#include <QRect>

// A cell of the diagram: the row among the diagram's rows (lines with "=") and the cell within
// that row's data, both from 0. A cell may lie beyond the drawn ones.
struct CellRef
{
    int row = -1;
    int cell = -1;
    bool isValid() const { return row >= 0; }
    friend bool operator==(const CellRef &, const CellRef &) = default;
};

// A place in the document: a line (from 0) and a byte column in it, before that byte.
struct TextPos
{
    int line = -1;
    qsizetype column = 0;
    bool isValid() const { return line >= 0; }
    friend bool operator==(const TextPos &, const TextPos &) = default;
};

class DiagramLayout
{
public:
    DiagramLayout() = default;
    DiagramLayout(int cellWidth, int rowHeight) : m_cellWidth(cellWidth), m_rowHeight(rowHeight) {}
    // The rows of kept lines, as they stand now: a snapshot that later edits leave alone.
    DiagramLayout(int cellWidth, int rowHeight, const RowMeasure &rows)
        : m_measure(rows), m_measured(true), m_cellWidth(cellWidth), m_rowHeight(rowHeight)
    {}

    // Measure pass: a row on document line `line`, its data starting at byte dataStart, with
    // dataLength bytes that count. Rows come in document order.
    void addRow(int line, qsizetype dataStart, qsizetype dataLength);
    void setOriginX(int originX) { m_originX = originX; }
    // Where the diagram starts below its titles.
    void setOriginY(int originY) { m_originY = originY; }

    int rowCount() const { return m_measured ? m_measure.rowCount() : int(m_rows.size()); }
    int originX() const { return m_originX; }

    // The cell a text cursor at pos stands on: the one whose character follows it, or, at the
    // end of the data, the next free cell. Invalid in a label, on the "=" and off the rows.
    CellRef cellAtText(TextPos pos) const;
    // The cell's column in its row, from halfway into the gap above the row to halfway into the
    // gap below, in image pixels. Empty for cells that are never drawn (beyond the 128th).
    QRect cellRect(CellRef ref) const;
    // Where a click at p in the image puts the text cursor: before the character of the cell hit,
    // at the row's data start on a label, at its data end right of it. Invalid without rows.
    TextPos textAt(QPoint p) const;

private:
    using RowSpan = RowMeasure::RowSpan;
    RowSpan span(int row) const;
    int rowOfLine(int line) const; // -1 for a line that is no row
    int rowTop(int row) const; // the row's slot, as cellRect gives it
    int slotHeight() const { return m_rowHeight + m_rowHeight / 4; }

    QList<RowSpan> m_rows;
    RowMeasure m_measure; // or the rows from here
    bool m_measured = false;
    int m_cellWidth = 10;
    int m_rowHeight = 28;
    int m_originX = 0;
    int m_originY = 0;
};
