#include "layout/overlay.h"

#include <algorithm>
#include <array>
#include <cmath>

Overlay Overlay::build(const QList<OverlayLine> &lines, int rowCount, const MarkerAt &markerAt)
{
    Overlay o;
    o.m_empty = lines.isEmpty();
    struct Open
    {
        QByteArrayView name;
        int width;
        int firstRow;
    };
    std::vector<Open> open;
    const auto close = [&](int lastRow) {
        const Open g = open.back();
        open.pop_back();
        if (lastRow < g.firstRow)
            return; // no rows: nothing to bracket
        const int level = int(open.size());
        o.m_groups.append({g.name, g.width, level, g.firstRow, lastRow});
        if (int(o.m_levelWidths.size()) <= level)
            o.m_levelWidths.resize(size_t(level) + 1, 0);
        o.m_levelWidths[size_t(level)] = std::max(o.m_levelWidths[size_t(level)], std::max(0, g.width));
    };
    std::array<int, 128> nodeOf;
    nodeOf.fill(-1);
    QList<std::pair<ArrowLine, int>> arrows; // with the row above
    for (const OverlayLine &l : lines) {
        switch (l.kind) {
        case Annotation::Cycles: {
            CyclesLine c;
            AnnotationError error;
            if (parseCycles(l.line, c, error))
                (c.below ? o.m_below : o.m_above).append(c);
            break;
        }
        case Annotation::Group:
            open.push_back({groupName(l.line), l.nameWidth, l.rowsBefore});
            break;
        case Annotation::End:
            if (!open.empty())
                close(l.rowsBefore - 1);
            break;
        case Annotation::Nodes:
            if (l.aboveDataStart < 0)
                break;
            for (const NodeMark &mark : parseNodes(l.line, l.aboveDataStart)) {
                int &index = nodeOf[size_t(mark.name)];
                if (index >= 0)
                    continue; // named once; the check warns of the second
                index = int(o.m_nodes.size());
                o.m_nodes.append(Node{mark.name, Point{l.rowsBefore - 1, mark.cell}});
            }
            break;
        case Annotation::Arrow: {
            ArrowLine a;
            AnnotationError error;
            if (parseArrow(l.line, a, error))
                arrows.append({a, l.rowsBefore - 1});
            break;
        }
        default:
            break;
        }
    }
    while (!open.empty())
        close(rowCount - 1);
    // A name that is no node is the marker line of that letter, at the height of the row above.
    // Each letter's marker is looked for once: the search walks the rows' sums.
    std::array<int, 26> markerCell;
    markerCell.fill(-2);
    const auto endpoint = [&](char name, int rowAbove, Point &at) {
        if (const int index = nodeOf[size_t(name)]; index >= 0) {
            at = o.m_nodes[index].at;
            return true;
        }
        if (name < 'a' || name > 'z' || rowAbove < 0)
            return false;
        int &cell = markerCell[size_t(name - 'a')];
        if (cell == -2) {
            int row = 0;
            if (!markerAt(name - 'a', row, cell))
                cell = -1;
        }
        if (cell < 0)
            return false;
        at = {rowAbove, cell};
        return true;
    };
    for (const auto &[a, rowAbove] : arrows) {
        Arrow arrow{a, {}, {}};
        if (endpoint(a.from, rowAbove, arrow.from) && endpoint(a.to, rowAbove, arrow.to))
            o.m_arrows.append(arrow);
    }
    return o;
}

Overlay Overlay::ofLines(const QList<QByteArray> &lines, const std::array<signed char, 256> &roles,
                         const Canvas &canvas)
{
    QList<OverlayLine> found;
    int rows = 0, aboveDataStart = -1;
    RowText row;
    for (const QByteArray &line : lines) {
        if (splitRow(line, row)) {
            ++rows;
            aboveDataStart = int(row.dataStart);
            continue;
        }
        if (const Annotation a = annotationOf(line); isDiagramAnnotation(a))
            found.append({a, line, rows, rows > 0 ? aboveDataStart : -1,
                          a == Annotation::Group ? canvas.TextWidth(groupName(line)) : 0});
    }
    if (found.isEmpty())
        return {};
    // The first 26 markers, found in one pass when an arrow first asks for one.
    std::vector<Point> markers;
    bool looked = false;
    const auto markerAt = [&](int k, int &markerRow, int &markerCell) {
        if (!looked) {
            looked = true;
            int r = 0;
            for (const QByteArray &line : lines) {
                if (!splitRow(line, row))
                    continue;
                const QByteArrayView data = row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells));
                for (qsizetype j = 0; j < data.size() && markers.size() < 26; ++j)
                    if (roles[static_cast<unsigned char>(data[j])] == int(Role::MARKER))
                        markers.push_back({r, int(j)});
                if (markers.size() == 26)
                    break;
                ++r;
            }
        }
        if (k >= int(markers.size()))
            return false;
        markerRow = markers[size_t(k)].row;
        markerCell = markers[size_t(k)].cell;
        return true;
    };
    return build(found, rows, markerAt);
}

namespace overlay {

namespace {

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kWhite = qRgb(255, 255, 255);

int nameColumn(int width, int cellWidth) { return width > 0 ? width + cellWidth / 2 : 0; }

// Text centred on (x, y) on a white box a little wider than the text's own.
void boxedText(Canvas &c, int x, int y, QByteArrayView text, int charHeight)
{
    const int w = c.TextWidth(text);
    const int tx = x - w / 2, ty = y - charHeight / 2;
    if (!c.keepsRows(ty, ty + charHeight))
        return;
    c.Pen = {kWhite, PenStyle::Solid};
    c.Rectangle(QRect(tx - 2, ty, w + 4, charHeight));
    c.Pen = {kBlack, PenStyle::Solid};
    c.TextOut(tx, ty, text);
}

QPoint pixelOf(const Overlay::Point &p, const OverlayPlace &place)
{
    return {place.originX + p.cell * place.cellWidth, place.rowY(p.row) + place.rowHeight / 2};
}

int headLength(const OverlayPlace &place) { return std::max(4, place.cellWidth * 4 / 5); }

// The two ends of a stroke through tip, back along the direction from `from`, turned by ±turn.
std::pair<QPoint, QPoint> wings(QPoint from, QPoint tip, double length, double turn)
{
    const double dx = tip.x() - from.x(), dy = tip.y() - from.y();
    const double d = std::hypot(dx, dy);
    const double ux = dx / d, uy = dy / d;
    const double c = std::cos(turn), s = std::sin(turn);
    const auto end = [&](double sign) {
        const double rx = ux * c - sign * uy * s, ry = sign * ux * s + uy * c;
        return QPoint(int(std::lround(tip.x() - length * rx)), int(std::lround(tip.y() - length * ry)));
    };
    return {end(1), end(-1)};
}

// The last point before the path's end that differs from it, looking from end towards start.
QPoint before(const QList<QPoint> &path, bool atEnd)
{
    const QPoint tip = atEnd ? path.back() : path.front();
    for (qsizetype i = 1; i < path.size(); ++i) {
        const QPoint p = atEnd ? path[path.size() - 1 - i] : path[i];
        if (p != tip)
            return p;
    }
    return tip;
}

QPoint halfway(const QList<QPoint> &path)
{
    double total = 0;
    for (qsizetype i = 1; i < path.size(); ++i)
        total += std::hypot(path[i].x() - path[i - 1].x(), path[i].y() - path[i - 1].y());
    double left = total / 2;
    for (qsizetype i = 1; i < path.size(); ++i) {
        const double dx = path[i].x() - path[i - 1].x(), dy = path[i].y() - path[i - 1].y();
        const double d = std::hypot(dx, dy);
        if (d >= left && d > 0)
            return {int(std::lround(path[i - 1].x() + dx * left / d)),
                    int(std::lround(path[i - 1].y() + dy * left / d))};
        left -= d;
    }
    return path.front();
}

} // namespace

qint64 groupsWidth(const std::vector<int> &levelWidths, int cellWidth)
{
    qint64 width = 0;
    for (int w : levelWidths)
        width += nameColumn(w, cellWidth) + cellWidth;
    return width;
}

void drawCycles(Canvas &c, const Overlay &o, const OverlayPlace &place)
{
    const int band = bandHeight(place.rowHeight);
    const auto drawBand = [&](const CyclesLine &cycles, int y) {
        const int ty = y + band / 2 - place.charHeight / 2;
        if (!c.keepsRows(ty, ty + place.charHeight))
            return;
        // A number stands at a cycle's edge, the diagram's right end included, or in the middle of
        // a whole cycle; the first at the left edge of cell 'at'.
        const qsizetype first = cycles.at - 1, cells = place.maxCells - first;
        for (qsizetype i = 0; cycles.middle ? (i + 1) * cycles.every <= cells : i * cycles.every <= cells; ++i) {
            const QByteArray number = QByteArray::number(cycles.start + i * cycles.step);
            int x = place.originX + int(first + i * cycles.every) * place.cellWidth;
            if (cycles.middle)
                x += cycles.every * place.cellWidth / 2;
            c.TextOut(x - c.TextWidth(number) / 2, ty, number);
        }
    };
    const qsizetype above = o.cyclesAbove().size();
    for (qsizetype k = 0; k < above; ++k)
        drawBand(o.cyclesAbove()[k], place.top - int(above - k) * band);
    for (qsizetype k = 0; k < o.cyclesBelow().size(); ++k)
        drawBand(o.cyclesBelow()[k], place.bottom + int(k) * band);
}

void drawGroups(Canvas &c, const Overlay &o, const OverlayPlace &place)
{
    const int cw = place.cellWidth;
    std::vector<int> columnX(o.levelWidths().size(), LabelX);
    for (size_t l = 1; l < columnX.size(); ++l)
        columnX[l] = columnX[l - 1] + nameColumn(o.levelWidths()[l - 1], cw) + cw;
    const int reach = place.rowHeight / 12;
    c.Pen = {kBlack, PenStyle::Solid};
    for (const Overlay::Group &g : o.groups()) {
        const int top = place.rowY(g.firstRow) - reach;
        const int bottom = place.rowY(g.lastRow) + place.rowHeight + reach;
        if (!c.keepsRows(top, bottom + 1))
            continue;
        const int x = columnX[size_t(g.level)];
        const int levelWidth = o.levelWidths()[size_t(g.level)];
        const int bx = x + nameColumn(levelWidth, cw);
        c.MoveTo(bx + cw / 2, top);
        c.LineTo(bx, top);
        c.LineTo(bx, bottom);
        c.LineTo(bx + cw / 2, bottom);
        if (!g.name.isEmpty()) {
            const int ty = (top + bottom + 1) / 2 - place.charHeight / 2;
            if (c.keepsRows(ty, ty + place.charHeight))
                c.TextOut(x + levelWidth - c.TextWidth(g.name), ty, g.name);
        }
    }
}

QList<QPoint> arrowPath(const Overlay::Arrow &a, const OverlayPlace &place)
{
    const QPoint p = pixelOf(a.from, place), q = pixelOf(a.to, place);
    const int mx = (p.x() + q.x()) / 2;
    QList<QPoint> path{p};
    const auto bezier = [&](std::array<QPointF, 4> k) {
        constexpr int Steps = 16;
        for (int i = 1; i <= Steps; ++i) {
            const double t = double(i) / Steps, u = 1 - t;
            const double x =
                u * u * u * k[0].x() + 3 * u * u * t * k[1].x() + 3 * u * t * t * k[2].x() + t * t * t * k[3].x();
            const double y =
                u * u * u * k[0].y() + 3 * u * u * t * k[1].y() + 3 * u * t * t * k[2].y() + t * t * t * k[3].y();
            const QPoint at(int(std::lround(x)), int(std::lround(y)));
            if (at != path.back())
                path.append(at);
        }
    };
    // A quadratic curve through control point k as the cubic it equals.
    const auto quadratic = [&](QPointF k) {
        bezier(
            {QPointF(p), QPointF(p) + 2.0 / 3 * (k - QPointF(p)), QPointF(q) + 2.0 / 3 * (k - QPointF(q)), QPointF(q)});
    };
    switch (a.line.path) {
    case ArrowPath::Straight:
    case ArrowPath::Span:
        path.append(q);
        break;
    case ArrowPath::Curved:
        bezier({QPointF(p), QPointF(mx, p.y()), QPointF(mx, q.y()), QPointF(q)});
        break;
    case ArrowPath::CurvedLeavingLevel:
        quadratic(QPointF(mx, p.y()));
        break;
    case ArrowPath::CurvedArrivingLevel:
        quadratic(QPointF(mx, q.y()));
        break;
    case ArrowPath::CornerAcrossFirst:
        path << QPoint(q.x(), p.y()) << q;
        break;
    case ArrowPath::CornerDownFirst:
        path << QPoint(p.x(), q.y()) << q;
        break;
    case ArrowPath::Step:
        path << QPoint(mx, p.y()) << QPoint(mx, q.y()) << q;
        break;
    }
    path.erase(std::unique(path.begin(), path.end()), path.end());
    return path;
}

void drawMarks(Canvas &c, const Overlay &o, const OverlayPlace &place)
{
    const int head = headLength(place);
    c.Pen = {kBlack, PenStyle::Solid};
    QList<std::pair<QPoint, QByteArrayView>> labels;
    for (const Overlay::Arrow &a : o.arrows()) {
        const QList<QPoint> path = arrowPath(a, place);
        if (path.size() < 2)
            continue;
        QRect box;
        for (const QPoint &p : path)
            box |= QRect(p, QSize(1, 1));
        box.adjust(-head, -head, head, head);
        const QPoint middle = halfway(path);
        if (!a.line.label.isEmpty()) {
            labels.append({middle, a.line.label});
            box |= QRect(middle.x(), middle.y() - place.charHeight / 2 - 1, 1, place.charHeight + 2);
        }
        if (!c.keepsRows(box.top(), box.bottom() + 1))
            continue;
        c.MoveTo(path.front().x(), path.front().y());
        for (qsizetype i = 1; i < path.size(); ++i)
            c.LineTo(path[i].x(), path[i].y());
        const auto stroke = [&](QPoint from, QPoint to) {
            c.MoveTo(from.x(), from.y());
            c.LineTo(to.x(), to.y());
        };
        for (const bool atEnd : {false, true}) {
            const QPoint tip = atEnd ? path.back() : path.front();
            const QPoint from = before(path, atEnd);
            if (a.line.path == ArrowPath::Span) {
                const auto [l, r] = wings(from, tip, head / 2.0, M_PI / 2);
                stroke(l, r);
            } else if (atEnd ? a.line.headAtTo : a.line.headAtFrom) {
                const auto [l, r] = wings(from, tip, head, M_PI / 7);
                stroke(tip, l);
                stroke(tip, r);
            }
        }
    }
    // The letters over the arrows' ends, and the labels over everything.
    for (const Overlay::Node &n : o.nodes())
        if (isVisibleNode(n.name)) {
            const QPoint at = pixelOf(n.at, place);
            boxedText(c, at.x(), at.y(), QByteArrayView(&n.name, 1), place.charHeight);
        }
    for (const auto &[at, text] : labels)
        boxedText(c, at.x(), at.y(), text, place.charHeight);
}

} // namespace overlay
