#include "layout/diagramlayout.h"

#include "language/documentlines.h"

#include <algorithm>

void DiagramLayout::addRow(int line, qsizetype dataStart, qsizetype dataLength)
{
    m_rows.append(RowSpan{line, int(dataStart), int(dataLength)});
}

int DiagramLayout::rowTop(int row) const
{
    const int q = m_rowHeight / 4;
    return q + row * slotHeight() - q / 2;
}

CellRef DiagramLayout::cellAtText(TextPos pos) const
{
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), pos.line,
                                     [](const RowSpan &r, int line) { return r.line < line; });
    if (it == m_rows.end() || it->line != pos.line)
        return {};
    const qsizetype cell = pos.column - it->dataStart;
    if (cell < 0 || cell > it->dataLength)
        return {};
    return {int(it - m_rows.begin()), int(cell)};
}

QRect DiagramLayout::cellRect(CellRef ref) const
{
    if (ref.row < 0 || ref.row >= rowCount() || ref.cell < 0 || ref.cell >= MaxDrawnCells)
        return {};
    return QRect(m_originX + ref.cell * m_cellWidth, rowTop(ref.row), m_cellWidth, slotHeight());
}

TextPos DiagramLayout::textAt(QPoint p) const
{
    if (m_rows.isEmpty())
        return {};
    const int offset = p.y() - rowTop(0);
    // Floor division, so the few pixels above the first slot belong to the first row.
    const int row = std::clamp(offset < 0 ? -1 : offset / slotHeight(), 0, rowCount() - 1);
    const RowSpan &r = m_rows[row];
    qsizetype cell = 0;
    if (p.x() >= m_originX)
        cell = std::min<qsizetype>((p.x() - m_originX) / m_cellWidth, r.dataLength);
    return {r.line, r.dataStart + cell};
}
