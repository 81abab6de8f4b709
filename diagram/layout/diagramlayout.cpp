#include "layout/diagramlayout.h"

#include "language/documentlines.h"

#include <algorithm>

void DiagramLayout::addRow(int line, qsizetype dataStart, qsizetype dataLength)
{
    m_rows.append(RowSpan{line, int(dataStart), int(dataLength)});
}

DiagramLayout::RowSpan DiagramLayout::span(int row) const
{
    if (!m_measured)
        return m_rows[row];
    return m_measure.rowSpan(row);
}

int DiagramLayout::rowOfLine(int line) const
{
    if (m_measured)
        return m_measure.rowOfLine(line);
    const auto it =
        std::lower_bound(m_rows.begin(), m_rows.end(), line, [](const RowSpan &r, int line) { return r.line < line; });
    return it == m_rows.end() || it->line != line ? -1 : int(it - m_rows.begin());
}

int DiagramLayout::rowTop(int row) const
{
    const int q = m_rowHeight / 4;
    return m_originY + q + row * slotHeight() - q / 2;
}

CellRef DiagramLayout::cellAtText(TextPos pos) const
{
    const int row = rowOfLine(pos.line);
    if (row < 0)
        return {};
    const RowSpan r = span(row);
    const qsizetype cell = pos.column - r.dataStart;
    if (cell < 0 || cell > r.dataLength)
        return {};
    return {row, int(cell)};
}

QRect DiagramLayout::cellRect(CellRef ref) const
{
    if (ref.row < 0 || ref.row >= rowCount() || ref.cell < 0 || ref.cell >= MaxDrawnCells)
        return {};
    return QRect(m_originX + ref.cell * m_cellWidth, rowTop(ref.row), m_cellWidth, slotHeight());
}

TextPos DiagramLayout::textAt(QPoint p) const
{
    if (rowCount() == 0)
        return {};
    const int offset = p.y() - rowTop(0);
    // Floor division, so the few pixels above the first slot belong to the first row.
    const int row = std::clamp(offset < 0 ? -1 : offset / slotHeight(), 0, rowCount() - 1);
    const RowSpan r = span(row);
    qsizetype cell = 0;
    if (p.x() >= m_originX)
        cell = std::min<qsizetype>((p.x() - m_originX) / m_cellWidth, r.dataLength);
    return {r.line, r.dataStart + cell};
}
