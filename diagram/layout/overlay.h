// What the diagram-wide annotation lines add to a diagram: the bands of cycle numbers over and
// under it, the group brackets left of the labels, the nodes and the arrows drawn over the rows.
// Made from those lines alone (a few in any document), so that the view can keep it beside the
// rows' sums and draw it whole into any window.
#pragma once

#include "canvas/canvas.h"
#include "language/diagramannotations.h"
#include "language/symbols.h"

#include <QList>

#include <array>
#include <functional>
#include <vector>

// A diagram-wide annotation line in its place: the rows before it, and the data start of the row
// above it (-1 without one). nameWidth: a group's name as measured, -1 when not.
struct OverlayLine
{
    Annotation kind = Annotation::None;
    QByteArrayView line;
    int rowsBefore = 0;
    int aboveDataStart = -1;
    int nameWidth = 0;
};

class Overlay
{
public:
    struct Group
    {
        QByteArrayView name;
        int nameWidth = 0;
        int level = 0; // 0 outermost
        int firstRow = 0, lastRow = 0;
    };
    // A point at the left edge of a cell, at mid-height of a row.
    struct Point
    {
        int row = 0;
        int cell = 0;
    };
    struct Node
    {
        char name = 0;
        Point at;
    };
    struct Arrow
    {
        ArrowLine line;
        Point from, to;
    };

    // markerAt(k, row, cell): where the k-th marker (from 0) of the document stands, if there is one.
    using MarkerAt = std::function<bool(int k, int &row, int &cell)>;
    static Overlay build(const QList<OverlayLine> &lines, int rowCount, const MarkerAt &markerAt);
    // From all of a document's lines, for a render that draws every row; roles by byte as the
    // renderer draws them, the names measured on canvas.
    static Overlay ofLines(const QList<QByteArray> &lines, const std::array<signed char, 256> &roles,
                           const Canvas &canvas);

    bool isEmpty() const { return m_empty; }
    const QList<CyclesLine> &cyclesAbove() const { return m_above; }
    const QList<CyclesLine> &cyclesBelow() const { return m_below; }
    const QList<Group> &groups() const { return m_groups; }
    // The widest name at each level of nesting; as many as the deepest nesting.
    const std::vector<int> &levelWidths() const { return m_levelWidths; }
    const QList<Node> &nodes() const { return m_nodes; }
    const QList<Arrow> &arrows() const { return m_arrows; }

private:
    QList<CyclesLine> m_above, m_below;
    QList<Group> m_groups;
    std::vector<int> m_levelWidths;
    QList<Node> m_nodes;
    QList<Arrow> m_arrows;
    bool m_empty = true;
};

// Where the overlay lands in a picture, from the renderer's metrics and frame.
struct OverlayPlace
{
    int cellWidth = 10;
    int rowHeight = 28;
    int charHeight = 0;
    int originX = 0; // the left edge of cell 1
    int top = 0; // the diagram's top, the ruler's row
    int bottom = 0; // the diagram's foot, over the bands under it
    qsizetype maxCells = 0;
    int rowY(int row) const { return top + rowHeight / 4 + row * (rowHeight + rowHeight / 4); }
};

namespace overlay {

// A band of cycle numbers: as tall as a row's text needs, the same at every font.
inline int bandHeight(int rowHeight) { return rowHeight * 3 / 4; }
// The columns of the group brackets, before the labels.
qint64 groupsWidth(const std::vector<int> &levelWidths, int cellWidth);
// Where the labels start, right of the group brackets.
inline constexpr int LabelX = 3;

// The bands over the diagram end at place.top, those under it start at place.bottom.
void drawCycles(Canvas &c, const Overlay &o, const OverlayPlace &place);
void drawGroups(Canvas &c, const Overlay &o, const OverlayPlace &place);
// Over the rows: the nodes, then the arrows, then the arrows' labels.
void drawMarks(Canvas &c, const Overlay &o, const OverlayPlace &place);

// The arrow's line as drawn, corners and flattened curves, in pixels, from its start.
QList<QPoint> arrowPath(const Overlay::Arrow &a, const OverlayPlace &place);

} // namespace overlay
