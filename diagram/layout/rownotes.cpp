// Drawing a row with the lines that belong to it: its values filled, hatched or labelled, its own
// label replaced, and its cells' notches, weak levels and arrowheads.
#include "layout/renderer.h"

#include "language/annotationlines.h"
#include "raster/rastercanvas.h"
#include "raster/rasterrules.h"

#include <algorithm>
#include <climits>

namespace {

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kWhite = qRgb(255, 255, 255);

// One side of a value's box: the x where it is full height, and the x of its point at mid height
// (the same for a bar).
struct Side
{
    int full = 0, apex = 0;
};

struct Value
{
    int first = 0, last = 0; // cells
    Side left, right;
};

// The pixels of a convex polygon through pixel centres by row, as Canvas::Polygon fills them:
// columns a .. b - 1 of each row top .. top + size - 1.
struct Spans
{
    int top = 0;
    std::vector<std::pair<int, int>> rows;
    std::pair<int, int> at(int y) const
    {
        const int i = y - top;
        return i >= 0 && i < int(rows.size()) ? rows[size_t(i)] : std::pair<int, int>{0, 0};
    }
};

Spans spansOf(const std::vector<QPoint> &points)
{
    Spans spans;
    int top = INT_MAX, bottom = INT_MIN;
    for (const QPoint &p : points) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    spans.top = top;
    const int n = int(points.size());
    for (int y = top; y < bottom; ++y) {
        int a = INT_MAX, b = INT_MIN;
        for (int i = 0; i < n; ++i) {
            const QPoint p = points[size_t(i)], q = points[size_t((i + 1) % n)];
            if (!rasterrules::crossesRow(p, q, y))
                continue;
            // The fill's own pixels, so that the hatching stays inside them.
            const int x = rasterrules::crossingX(p, q, y);
            a = std::min(a, x);
            b = std::max(b, x);
        }
        spans.rows.push_back(a <= b ? std::pair<int, int>{a, b} : std::pair<int, int>{0, 0});
    }
    return spans;
}

} // namespace

bool DiagramRenderer::drawNotedRow(Canvas &c, const RowText &row, const std::vector<QByteArrayView> &lines, int originX,
                                   int y)
{
    RowNotes notes;
    for (QByteArrayView line : lines)
        addRowNote(notes, line, row.dataStart, row.data.size());
    if (!notes.any())
        return false;
    const QByteArrayView data = row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells));
    const int w = CellWidth, h = RowHeight, m = h / 2, hw = w / 2;
    const int textTop = y + h / 2 - CharHeight / 2;

    // The values, as the strokes draw their edges: from an opening to the next closing or opening.
    std::vector<Value> values;
    std::vector<int> valueOf(size_t(data.size()), -1);
    int open = -1;
    const auto close = [&](int cell, Side side) {
        if (open < 0)
            return;
        values[size_t(open)].last = cell;
        values[size_t(open)].right = side;
        open = -1;
    };
    for (int k = 0; k < int(data.size()); ++k) {
        const int x = originX + k * w;
        const int role = m_drawRole[static_cast<unsigned char>(data[k])];
        if (role >= 0) {
            switch (Role(role)) {
            case Role::DATABEGIN:
            case Role::DATABEGINSLOW:
                close(k - 1, {x, x});
                values.push_back({k, k, Role(role) == Role::DATABEGIN ? Side{x, x} : Side{x + w, x}, {}});
                open = int(values.size()) - 1;
                break;
            case Role::DATACROSS:
                close(k, {x, x + hw});
                values.push_back({k, k, {x + w, x + hw}, {}});
                open = int(values.size()) - 1;
                break;
            case Role::DATAEND:
                close(k, {x + w, x + w});
                break;
            case Role::DATAENDSLOW:
                close(k, {x, x + w});
                break;
            default:
                break;
            }
        }
        if (open >= 0)
            valueOf[size_t(k)] = open;
    }
    close(int(data.size()) - 1, {originX + int(data.size()) * w, originX + int(data.size()) * w});

    const auto boxOf = [&](const Value &v) {
        std::vector<QPoint> box{{v.left.full, y}, {v.right.full, y}};
        if (v.right.apex != v.right.full)
            box.push_back({v.right.apex, y + m});
        box.push_back({v.right.full, y + h});
        box.push_back({v.left.full, y + h});
        if (v.left.apex != v.left.full)
            box.push_back({v.left.apex, y + m});
        return box;
    };
    const auto fillOf = [&](int i) { return i >= 0 && i < notes.fills.size() ? notes.fills[i] : ValueFill::Plain; };
    const auto brushOf = [&](int i) {
        const ValueFill f = fillOf(i);
        return f == ValueFill::Plain || f == ValueFill::Hatched ? kWhite : fillColour(f);
    };
    const auto labelled = [&](int i) { return i >= 0 && i < notes.labels.size(); };

    c.TextOut(m_labelX, textTop, notes.hasLabel ? QByteArrayView(notes.label) : row.label);

    // The fills go under everything the row draws.
    for (int i = 0; i < int(values.size()); ++i) {
        const ValueFill fill = fillOf(i);
        if (fill == ValueFill::Plain)
            continue;
        const std::vector<QPoint> box = boxOf(values[size_t(i)]);
        if (fill != ValueFill::Hatched) {
            c.BrushColor = fillColour(fill);
            c.Polygon(box.data(), int(box.size()));
            continue;
        }
        // Lines x + y = s, on a grid of the whole picture so that the hatching of values side by
        // side lines up: each from the first to the last of its pixels inside the box.
        const Spans spans = spansOf(box);
        const int step = std::max(4, w / 2);
        const int top = spans.top, bottom = spans.top + int(spans.rows.size());
        const int lo = values[size_t(i)].left.apex, hi = values[size_t(i)].right.apex;
        c.Pen = {kBlack, PenStyle::Solid};
        for (int s = (lo + top) / step * step; s < hi + bottom; s += step) {
            int from = INT_MAX, to = INT_MIN;
            for (int yy = std::max(top, s - hi); yy < bottom && yy <= s - lo; ++yy) {
                const auto [a, b] = spans.at(yy);
                const int x = s - yy;
                if (x >= a && x < b) {
                    from = std::min(from, x);
                    to = std::max(to, x);
                }
            }
            if (from > to)
                continue;
            c.MoveTo(to, s - to);
            c.LineTo(from - 1, s - from + 1);
        }
    }
    c.BrushColor = kWhite;
    if (data.isEmpty())
        return true;

    c.MoveTo(originX, y + StartOffset(static_cast<unsigned char>(data.front())));
    auto *raster = dynamic_cast<RasterCanvas *>(&c);
    for (int k = 0; k < int(data.size()); ++k) {
        const unsigned char ch = static_cast<unsigned char>(data[k]);
        const int x = originX + k * w;
        const int value = valueOf[size_t(k)];
        const QPoint before = c.PenPos();
        const bool weak = notes.weak.test(k);
        // The fill shows through the boxes of the value's letters; the gaps of dotted lines (a
        // marker's, through the whole picture) stay white.
        c.BrushColor = m_drawRole[ch] < 0 ? brushOf(value) : kWhite;
        if (weak)
            c.Pen = {kBlack, PenStyle::Dot};
        // A blank's box would cut a white gap into the hatching.
        const bool blankOnHatch = ch == ' ' && fillOf(value) == ValueFill::Hatched;
        if (m_drawRole[ch] < 0 && (labelled(value) || blankOnHatch)) {
            // A labelled value shows its label, not the row's characters: only the bus's lines.
            plainLines(c, x, y, w, h);
        } else {
            drawCell(c, raster, ch, x, y);
        }
        c.BrushColor = kWhite;
        if (weak)
            c.Pen = {kBlack, PenStyle::Solid};
        const QPoint after = c.PenPos();
        // The level the cell's first stroke goes to at its left edge, for the marks there.
        const int role = m_drawRole[ch];
        const int level = role == int(Role::HI)                               ? y
                          : role == int(Role::LO) || role == int(Role::PULSE) ? y + h
                          : role == int(Role::TRISTATE)                       ? y + m
                                                                              : INT_MIN;
        if (before.x() == x && level != INT_MIN) {
            if (notes.notches.test(k) && level == before.y())
                drawNotch(c, x, level, y);
            if (notes.heads.test(k) && level != before.y())
                drawHead(c, x, before.y(), level);
        }
        c.MoveTo(after.x(), after.y());
    }

    // The labels over what the cells drew, each centred in its value's box at the text's height.
    for (int i = 0; i < int(values.size()) && i < notes.labels.size(); ++i) {
        const QByteArray &label = notes.labels[i];
        if (label.isEmpty())
            continue;
        const Spans spans = spansOf(boxOf(values[size_t(i)]));
        const auto [a0, b0] = spans.at(textTop);
        const auto [a1, b1] = spans.at(textTop + CharHeight - 1);
        const int left = std::max(a0, a1) + 2, right = std::min(b0, b1) - 1;
        if (right <= left)
            continue;
        const int width = c.TextWidth(label);
        c.BrushColor = brushOf(i);
        if (width <= right - left)
            c.TextOut(left + (right - left - width) / 2, textTop, label);
        else
            c.TextOutClipped(left, textTop, label, left, right);
        c.BrushColor = kWhite;
    }
    return true;
}

void DiagramRenderer::drawNotch(Canvas &c, int x, int level, int y)
{
    // A short dip into the level towards the other one, where two equal bits meet.
    const int half = std::max(2, CellWidth / 5), depth = std::max(3, RowHeight / 5);
    const int toward = level <= y + RowHeight / 2 ? depth : -depth;
    c.Pen = {kWhite, PenStyle::Solid};
    c.MoveTo(x - half + 1, level);
    c.LineTo(x + half, level);
    c.Pen = {kBlack, PenStyle::Solid};
    c.MoveTo(x - half, level);
    c.LineTo(x, level + toward);
    c.LineTo(x + half, level);
}

void DiagramRenderer::drawHead(Canvas &c, int x, int from, int to)
{
    // A filled triangle pointing the way the edge goes, its point on the level it reaches,
    // outlined so that the pixels on its edges are the strokes' in every backend.
    const int half = std::max(2, CellWidth / 5), length = std::max(4, RowHeight / 4);
    const int dir = to > from ? 1 : -1;
    const QPoint tri[3] = {{x, to}, {x - half, to - dir * length}, {x + half, to - dir * length}};
    c.BrushColor = kBlack;
    c.Polygon(tri, 3);
    c.BrushColor = kWhite;
    c.Pen = {kBlack, PenStyle::Solid};
    c.MoveTo(tri[0].x(), tri[0].y());
    for (int i = 1; i <= 3; ++i)
        c.LineTo(tri[i % 3].x(), tri[i % 3].y());
}
