#include "layout/renderer.h"

#include "base/error.h"
#include "raster/rastercanvas.h"

#include <algorithm>
#include <climits>

namespace {

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kGrey = qRgb(200, 200, 200);

// Everything from the clear on lands in one pass. Should drawing fail half-way, the batch still
// ends, and that error, not a later one, is the one reported.
struct Batch
{
    Canvas &canvas;
    bool ended = false;
    explicit Batch(Canvas &c) : canvas(c) { canvas.beginBatch(); }
    void end()
    {
        ended = true;
        canvas.endBatch();
    }
    ~Batch()
    {
        if (!ended)
            try {
                canvas.endBatch();
            } catch (...) {}
    }
};

} // namespace

QSize DiagramRenderer::imageSize(int labelWidth, qsizetype maxCells, qint64 rowCount) const
{
    const qint64 width = labelWidth + qint64(CellWidth) * (maxCells + 2);
    const qint64 height = rowCount * (RowHeight + RowHeight / 4) + RowHeight / 2;
    if (width > INT_MAX || height > INT_MAX)
        throw VelquorError(QStringLiteral("Out of system resources"));
    return {int(width), int(height)};
}

void DiagramRenderer::placeImage(Canvas &c, int labelWidth, qsizetype maxCells, qint64 rowCount, DiagramLayout layout)
{
    const QSize size = imageSize(labelWidth, maxCells, rowCount);
    c.setSize(size.width(), size.height());
    ImageHeight = c.Height();
    ImageWidth = c.Width();
    layout.setOriginX(labelWidth + CellWidth);
    m_layout = std::move(layout);
}

int DiagramRenderer::StartOffset(unsigned char c) const
{
    const SymbolTable &s = m_symbols;
    if (s.matches(Role::HI, c) || s.matches(Role::HISLOW, c))
        return 0;
    if (s.matches(Role::TRISTATE, c) || s.matches(Role::DATAENDSLOW, c))
        return RowHeight / 2;
    return RowHeight;
}

void DiagramRenderer::RenderDiagram(Canvas &bitmap, const QList<QByteArray> &lines, const SymbolTable &symbols,
                                    const RenderOptions &options)
{
    m_autoLabel = options.autoLabel;
    takeSymbols(symbols);

    DrawCanvas = &bitmap;
    Canvas &c = bitmap;
    c.BrushColor = kWhite;
    c.Pen = {kBlack, PenStyle::Solid};

    // Measure pass.
    int labelWidth = 0;
    qsizetype maxCells = 0;
    int rowCount = 0;
    RowText row;
    DiagramLayout layout(CellWidth, RowHeight);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (!splitRow(line, row))
            continue;
        labelWidth = std::max(labelWidth, c.TextWidth(row.label));
        maxCells = std::max(maxCells, row.data.size());
        ++rowCount;
        layout.addRow(int(i), row.dataStart, row.data.size());
    }
    CharHeight = c.TextHeight("X");

    placeImage(c, labelWidth, maxCells, rowCount, std::move(layout));

    Batch batch(c);
    drawGround(c, m_layout.originX(), maxCells, options.showScale);
    const int originX = m_layout.originX();

    // Draw pass. The raster canvas by its own type, so that its calls need no virtual dispatch.
    auto *raster = dynamic_cast<RasterCanvas *>(&c);
    InBus = false;
    MarkerLetter = 97;
    int y = RowHeight / 4;
    for (const QByteArray &line : lines) {
        if (!splitRow(line, row))
            continue;
        drawRow(c, raster, row, originX, y);
        y += RowHeight + RowHeight / 4;
    }
    batch.end();
}

RenderPlan DiagramRenderer::PlanDiagram(const Canvas &c, const QList<QByteArray> &lines, const SymbolTable &symbols,
                                        const RenderOptions &options, const std::function<void(int, int)> &accept)
{
    takeSymbols(symbols);
    RenderPlan plan;
    plan.firstMarker.fill(-1);
    plan.lastMarker.fill(-1);
    int labelWidth = 0;
    RowText row;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!splitRow(lines[i], row))
            continue;
        labelWidth = std::max(labelWidth, c.TextWidth(row.label));
        plan.maxCells = std::max(plan.maxCells, row.data.size());
        plan.rows.push_back({int(i), false, 97});
    }
    const QSize size = imageSize(labelWidth, plan.maxCells, qint64(plan.rows.size()));
    plan.width = size.width();
    plan.height = size.height();
    plan.originX = labelWidth + CellWidth;
    plan.charHeight = c.TextHeight("X");
    if (accept)
        accept(plan.width, plan.height);

    bool inBus = false;
    int letter = 97;
    for (int index = 0; index < int(plan.rows.size()); ++index) {
        RenderPlan::Row &start = plan.rows[size_t(index)];
        splitRow(lines[start.line], row);
        start.inBus = inBus;
        start.markerLetter = letter;
        // The state as passCells carries it, over the cells that are drawn.
        const qsizetype cells = std::min<qsizetype>(row.data.size(), MaxDrawnCells);
        bool marked = false;
        for (qsizetype k = 0; k < cells; ++k) {
            switch (m_passAction[static_cast<unsigned char>(row.data[k])]) {
            case PassNothing:
                break;
            case PassBusOpens:
                inBus = true;
                break;
            case PassBusCloses:
                inBus = false;
                break;
            case PassMarker:
                if (plan.firstMarker[size_t(k)] < 0)
                    plan.firstMarker[size_t(k)] = index;
                plan.lastMarker[size_t(k)] = index;
                marked = true;
                if (options.autoLabel) {
                    if (++letter > 122)
                        letter = 97;
                } else {
                    plan.markersByCell[size_t(k)].push_back(index);
                    int further = 0, down = 0;
                    if (k + 1 < cells && firstLineEnd(static_cast<unsigned char>(row.data[k + 1]), further, down))
                        plan.reaches[size_t(2 * k + further)].push_back(
                            {index, RowHeight / 4 + index * (RowHeight + RowHeight / 4) + down});
                }
                break;
            }
        }
        if (marked) {
            plan.markerRows.push_back(index);
            if (!options.autoLabel && plan.firstReachingRow < 0)
                plan.firstReachingRow = index;
        }
    }
    plan.inBusAfter = inBus;
    plan.markerLetterAfter = letter;
    return plan;
}

void DiagramRenderer::takeStateOf(const RenderPlan &plan)
{
    ImageWidth = plan.width;
    ImageHeight = plan.height;
    CharHeight = plan.charHeight;
    InBus = plan.inBusAfter;
    MarkerLetter = plan.markerLetterAfter;
}

void DiagramRenderer::RenderWindow(Canvas &bitmap, const QList<QByteArray> &lines, const RenderPlan &plan,
                                   const SymbolTable &symbols, const RenderOptions &options, int top, int bottom)
{
    m_autoLabel = options.autoLabel;
    takeSymbols(symbols);
    DrawCanvas = &bitmap;
    Canvas &c = bitmap;
    c.BrushColor = kWhite;
    c.Pen = {kBlack, PenStyle::Solid};
    CharHeight = plan.charHeight;
    c.setSize(plan.width, plan.height);
    ImageHeight = c.Height();
    ImageWidth = c.Width();
    Batch batch(c);
    const int originX = plan.originX;
    drawGround(c, originX, plan.maxCells, options.showScale && top < 5);

    // The rows RenderDiagram draws whole for this window: those within a row's height of it.
    const int pitch = RowHeight + RowHeight / 4;
    const auto rowY = [&](int r) { return RowHeight / 4 + r * pitch; };
    const int rowCount = int(plan.rows.size());
    int first = std::clamp((top - 2 * RowHeight - RowHeight / 4) / pitch, 0, rowCount);
    while (first > 0 && rowY(first - 1) + 2 * RowHeight > top)
        --first;
    while (first < rowCount && rowY(first) + 2 * RowHeight <= top)
        ++first;
    int last = first;
    while (last < rowCount && rowY(last) - RowHeight < bottom)
        ++last;

    RowText row;
    const auto rowData = [&](int r) {
        splitRow(lines[plan.rows[size_t(r)].line], row);
        return row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells));
    };
    MarkerColumns above, below;
    for (int cell = 0; cell < MaxDrawnCells; ++cell) {
        if (plan.firstMarker[size_t(cell)] >= 0 && plan.firstMarker[size_t(cell)] < first)
            above.set(cell);
        if (plan.lastMarker[size_t(cell)] >= last)
            below.set(cell);
    }
    // Above the window only marker lines reach into it, each the same line wherever it comes
    // from: one per cell does. Without letters the strokes after them reach up from the foot too.
    // From a row's height below its row on, such a stroke is steeper than two cells are wide and
    // ends below the marker lines' top, so its pixels follow from where it ends; at other metrics
    // every row with a marker is passed as RenderDiagram passes it.
    const bool reachesAbove = plan.firstReachingRow >= 0 && plan.firstReachingRow < first;
    if (reachesAbove && !(RowHeight > 2 * CellWidth && RowHeight / 4 > 5)) {
        for (const int r : plan.markerRows) {
            if (r >= first)
                break;
            InBus = plan.rows[size_t(r)].inBus;
            MarkerLetter = plan.rows[size_t(r)].markerLetter;
            passCells(c, rowData(r), originX, rowY(r));
        }
    } else {
        drawMarkerLines(c, above, originX);
        if (reachesAbove)
            drawReaches(c, plan, first, top, bottom);
    }

    if (first < last) {
        InBus = plan.rows[size_t(first)].inBus;
        MarkerLetter = plan.rows[size_t(first)].markerLetter;
    }
    auto *raster = dynamic_cast<RasterCanvas *>(&c);
    for (int r = first; r < last; ++r) {
        splitRow(lines[plan.rows[size_t(r)].line], row);
        drawRow(c, raster, row, originX, rowY(r));
    }

    // Below it, the marker lines again; what reaches up from the foot ends below the window.
    drawMarkerLines(c, below, originX);
    batch.end();
    InBus = plan.inBusAfter;
    MarkerLetter = plan.markerLetterAfter;
}

bool DiagramRenderer::firstLineEnd(unsigned char ch, int &cells, int &down) const
{
    const int role = m_drawRole[ch];
    if (role < 0)
        return false;
    switch (Role(role)) {
    case Role::HI:
        cells = 0, down = 0;
        return true;
    case Role::LO:
    case Role::PULSE:
        cells = 0, down = RowHeight;
        return true;
    case Role::TRISTATE:
    case Role::DATABEGINSLOW:
        cells = 0, down = RowHeight / 2;
        return true;
    case Role::HISLOW:
        cells = 1, down = 0;
        return true;
    case Role::LOSLOW:
        cells = 1, down = RowHeight;
        return true;
    default:
        return false;
    }
}

void DiagramRenderer::drawReaches(Canvas &c, const RenderPlan &plan, int first, int top, int bottom)
{
    // A stroke from the foot at (x, foot) to (x + dx, y), D = foot - y rows up, has its pixel n
    // rows up at column x + (2 dx n + D) / (2 D) (rasterrules::walkLineRows): column x + v holds
    // rows n from ceil((2v - 1) D / 2dx) to before ceil((2v + 1) D / 2dx), or D. Those spans
    // grow with D, and D falls as the rows go down, so the spans of one column are merged by
    // search, not stroke by stroke. A marker line drawn later covers a stroke's pixels in its
    // column but the foot: only the strokes after the last one there count.
    const int foot = ImageHeight - 2;
    const qint64 nLo = std::max(0, foot - (bottom - 1)), nHi = qint64(foot) - top;
    if (nHi < nLo)
        return;
    // The first index in a .. b - 1 where holds fails; it holds for all before it.
    const auto firstIndex = [](int a, int b, auto &&holds) {
        while (a < b) {
            const int mid = a + (b - a) / 2;
            if (holds(mid))
                a = mid + 1;
            else
                b = mid;
        }
        return a;
    };
    const auto ceilDiv = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
    c.Pen = {kBlack, PenStyle::Solid};
    for (int k = 0; k < MaxDrawnCells; ++k) {
        for (int further = 0; further < 2; ++further) {
            const std::vector<RenderPlan::Reach> &reach = plan.reaches[size_t(2 * k + further)];
            const int count = int(std::partition_point(reach.begin(), reach.end(),
                                                       [first](const RenderPlan::Reach &r) { return r.row < first; })
                                  - reach.begin());
            if (count == 0)
                continue;
            const qint64 dx = qint64(1 + further) * CellWidth;
            const int x = plan.originX + k * CellWidth;
            const auto rise = [&](int i) { return qint64(foot) - reach[size_t(i)].y; };
            for (int v = 0; v <= dx; ++v) {
                const auto lo = [&](int i) { return v == 0 ? 0 : ceilDiv((2 * v - 1) * rise(i), 2 * dx); };
                const auto hi = [&](int i) { return std::min(rise(i), ceilDiv((2 * v + 1) * rise(i), 2 * dx)); };
                // The strokes after the last marker line in this column, if it is one.
                int from = 0;
                if (v % CellWidth == 0 && k + v / CellWidth < MaxDrawnCells) {
                    const std::vector<int> &marks = plan.markersByCell[size_t(k + v / CellWidth)];
                    const auto above = std::lower_bound(marks.begin(), marks.end(), first);
                    if (above != marks.begin()) {
                        // A stroke comes after its own marker's line and before the others in its row.
                        const int last = *(above - 1);
                        from = int(std::partition_point(reach.begin(), reach.begin() + count,
                                                        [&](const RenderPlan::Reach &r) {
                                                            return v == 0 ? r.row < last : r.row <= last;
                                                        })
                                   - reach.begin());
                    }
                }
                // Index order is D falling; first the last stroke whose span ends above nLo.
                int i = firstIndex(from, count, [&](int j) { return hi(j) > nLo; }) - 1;
                while (i >= from) {
                    const qint64 start = lo(i);
                    if (start > nHi)
                        break;
                    qint64 end = hi(i);
                    while (end <= nHi) {
                        const int j = firstIndex(from, i, [&](int m) { return lo(m) > end; });
                        if (j >= i)
                            break;
                        end = hi(j);
                        i = j;
                    }
                    const qint64 a = std::max(start, nLo), b = std::min(end, nHi + 1);
                    if (a < b) {
                        c.MoveTo(x + v, int(foot - a));
                        c.LineTo(x + v, int(foot - b));
                    }
                    if (end > nHi)
                        break;
                    --i;
                }
                // The marker lines end a row above the foot, where every stroke starts.
                if (v == 0 && nLo == 0 && from == count) {
                    c.MoveTo(x, foot);
                    c.LineTo(x, foot - 1);
                }
            }
        }
    }
}

void DiagramRenderer::takeSymbols(const SymbolTable &symbols)
{
    // The editor renders on every keystroke with the same bindings: rebuild only when they change.
    if (m_drawRoleValid && symbols == m_symbols)
        return;
    m_symbols = symbols;
    m_drawRoleValid = true;
    m_drawRole = drawRoles(symbols);
    for (int b = 0; b < 256; ++b)
        m_passAction[size_t(b)] = passActionOf(m_drawRole[size_t(b)]);
}

void DiagramRenderer::drawGround(Canvas &c, int originX, qsizetype maxCells, bool showScale)
{
    // Clear.
    c.Pen.Color = kWhite;
    c.Rectangle(c.ClipRect());
    c.Pen.Color = kBlack;

    if (showScale) {
        c.Pen.Color = kGrey;
        int x = originX;
        c.MoveTo(x, 0);
        for (qsizetype i = 0; i < maxCells; ++i) {
            c.LineTo(x, 4);
            c.MoveTo(x, 0);
            c.LineTo(x + CellWidth, 0);
            x += CellWidth;
        }
        c.Pen.Color = kBlack;
    }
}

void DiagramRenderer::drawRow(Canvas &c, RasterCanvas *raster, const RowText &row, int originX, int y)
{
    const QByteArrayView data = row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells));
    // Everything of a row but its marker lines stays within a row's height of it: a row far
    // from all that the canvas keeps only carries its state on and draws those lines.
    if (!c.keepsRows(y - RowHeight, y + 2 * RowHeight)) {
        if (raster)
            passCells(*raster, data, originX, y);
        else
            passCells(c, data, originX, y);
    } else {
        c.TextOut(3, y + RowHeight / 2 - CharHeight / 2, row.label);
        if (!data.isEmpty()) {
            c.MoveTo(originX, y + StartOffset(static_cast<unsigned char>(data.front())));
            if (raster)
                drawCells(*raster, data, originX, y);
            else
                drawCells(c, data, originX, y);
        }
    }
}

template <class C>
void DiagramRenderer::drawCells(C &c, QByteArrayView data, int x, int y)
{
    const int w = CellWidth, h = RowHeight;
    for (char ch : data) {
        drawSymbolOn(c, static_cast<unsigned char>(ch), x, y, w, h);
        x += w;
    }
}

template <class C>
void DiagramRenderer::passCells(C &c, QByteArrayView data, int x, int y)
{
    // Most cells change nothing here: the table lets the loop pass over them in a few steps.
    const unsigned char *action = m_passAction.data();
    const char *cells = data.data();
    for (qsizetype i = 0; i < data.size(); ++i) {
        switch (action[static_cast<unsigned char>(cells[i])]) {
        case PassNothing:
            break;
        case PassBusOpens:
            InBus = true;
            break;
        case PassBusCloses:
            InBus = false;
            break;
        case PassMarker:
            // Without a letter the pen stays at the line's foot, and the next stroke reaches
            // from there up to this row: the rest of the row is drawn.
            if (!m_autoLabel) {
                drawCells(c, data.sliced(i), x + int(i) * CellWidth, y);
                return;
            }
            drawMarker(c, x + int(i) * CellWidth, y);
            break;
        }
    }
}

void DiagramRenderer::DrawSymbol(unsigned char ch, int x, int y)
{
    if (auto *raster = dynamic_cast<RasterCanvas *>(DrawCanvas))
        drawSymbolOn(*raster, ch, x, y, CellWidth, RowHeight);
    else
        drawSymbolOn(*DrawCanvas, ch, x, y, CellWidth, RowHeight);
}

template <class C>
void DiagramRenderer::drawSymbolOn(C &c, unsigned char ch, int x, int y, int w, int h)
{
    const int m = h / 2, hw = w / 2;
    const int role = m_drawRole[ch];
    if (role < 0) {
        drawPlain(c, ch, x, y, w, h);
        return;
    }
    switch (Role(role)) {
    case Role::TRISTATE:
        c.LineTo(x, y + m);
        c.LineTo(x + w, y + m);
        break;
    case Role::BREAK:
        c.MoveTo(x, y + h);
        c.LineTo(x + hw, y);
        c.MoveTo(x + hw, y + h);
        c.LineTo(x + w, y);
        c.MoveTo(x + w, y + h);
        break;
    case Role::HISLOW:
        c.LineTo(x + w, y);
        break;
    case Role::LOSLOW:
        c.LineTo(x + w, y + h);
        break;
    case Role::HI:
        c.LineTo(x, y);
        c.LineTo(x + w, y);
        break;
    case Role::LO:
        c.LineTo(x, y + h);
        c.LineTo(x + w, y + h);
        break;
    case Role::PULSE:
        c.LineTo(x, y + h);
        c.LineTo(x + hw, y + h);
        c.LineTo(x + hw, y);
        c.LineTo(x + w, y);
        break;
    case Role::DATABEGINSLOW:
        c.LineTo(x, y + m);
        c.LineTo(x + w, y);
        c.MoveTo(x, y + m);
        c.LineTo(x + w, y + h);
        InBus = true;
        break;
    case Role::DATAENDSLOW:
        c.MoveTo(x + w, y + m);
        c.LineTo(x, y);
        c.MoveTo(x, y + h);
        c.LineTo(x + w, y + m);
        InBus = false;
        break;
    case Role::DATACROSS:
        c.MoveTo(x + w, y);
        c.LineTo(x, y + h);
        c.MoveTo(x, y);
        c.LineTo(x + w, y + h);
        InBus = true;
        break;
    case Role::DATABEGIN:
        c.MoveTo(x + w, y);
        c.LineTo(x, y);
        c.LineTo(x, y + h);
        c.LineTo(x + w, y + h);
        InBus = true;
        break;
    case Role::DATAEND:
        c.MoveTo(x, y);
        c.LineTo(x + w, y);
        c.LineTo(x + w, y + h);
        c.MoveTo(x, y + h);
        c.LineTo(x + w, y + h);
        InBus = false;
        break;
    case Role::MARKER:
        drawMarker(c, x, y);
        break;
    }
}

template <class C>
void DiagramRenderer::drawMarker(C &c, int x, int y)
{
    c.Pen = {kGrey, PenStyle::Dot};
    c.MoveTo(x, 5);
    c.LineTo(x, ImageHeight - 2);
    if (m_autoLabel) {
        const char letter = char(MarkerLetter);
        const QByteArrayView text(&letter, 1);
        c.TextOut(x - c.TextWidth(text) / 2, y + RowHeight / 2 - CharHeight / 2, text);
        if (++MarkerLetter > 122)
            MarkerLetter = 97;
    }
    c.Pen = {kBlack, PenStyle::Solid};
}

template <class C>
void DiagramRenderer::drawPlain(C &c, unsigned char ch, int x, int y, int w, int h)
{
    const char byte = char(ch);
    c.TextOut(x + 1, y + h / 2 - CharHeight / 2, QByteArrayView(&byte, 1));
    if (InBus) {
        c.MoveTo(x, y);
        c.LineTo(x + w, y);
        c.MoveTo(x, y + h);
        c.LineTo(x + w, y + h);
    } else {
        c.MoveTo(x + w, y + h);
    }
}

void DiagramRenderer::drawMarkerLines(Canvas &c, const MarkerColumns &columns, int originX)
{
    if (!columns.any())
        return;
    c.Pen = {kGrey, PenStyle::Dot};
    for (int cell = 0; cell < MaxDrawnCells; ++cell) {
        if (!columns.test(cell))
            continue;
        // Every marker in a cell draws the same line: where nothing comes between, once is all.
        const int x = originX + cell * CellWidth;
        c.MoveTo(x, 5);
        c.LineTo(x, ImageHeight - 2);
    }
    c.Pen = {kBlack, PenStyle::Solid};
}

void DiagramRenderer::RenderDiagram(Canvas &bitmap, RowMeasure &rows, const SymbolTable &symbols,
                                    const RenderOptions &options)
{
    m_autoLabel = options.autoLabel;
    takeSymbols(symbols);
    RowMeasure::Rules rules;
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        rules.advance[size_t(b)] = bitmap.TextWidth(QByteArrayView(&byte, 1));
    }
    rules.pass = m_passAction;
    rows.setRules(rules);

    DrawCanvas = &bitmap;
    Canvas &c = bitmap;
    c.BrushColor = kWhite;
    c.Pen = {kBlack, PenStyle::Solid};

    const int labelWidth = rows.labelWidth();
    const qsizetype maxCells = rows.maxCells();
    const int rowCount = rows.rowCount();
    CharHeight = c.TextHeight("X");
    const int slot = RowHeight + RowHeight / 4;
    placeImage(c, labelWidth, maxCells, rowCount, DiagramLayout(CellWidth, RowHeight, rows));

    Batch batch(c);
    drawGround(c, m_layout.originX(), maxCells, options.showScale);
    const int originX = m_layout.originX();
    auto *raster = dynamic_cast<RasterCanvas *>(&c);
    const auto rowY = [&](int row) { return RowHeight / 4 + row * slot; };

    // The rows the canvas keeps anything of lie together: first the last of those above, then
    // the first of those below.
    const auto firstWhere = [](int lo, int hi, auto &&holds) {
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (holds(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    const int near = firstWhere(0, rowCount, [&](int r) { return c.keepsRows(INT_MIN, rowY(r) + 2 * RowHeight); });
    const int far = firstWhere(near, rowCount, [&](int r) { return !c.keepsRows(rowY(r) - RowHeight, INT_MAX); });

    // What the rows above hand on. Their markers' lines land before any row near the view: with
    // letters, one line per cell does; without, the pen stays at a line's foot and the rest of
    // its row is drawn from there, so those rows are drawn as the render from lines draws them.
    const auto passRow = [&](int row, QByteArrayView line, const LineMeasure &m, bool inBus) {
        InBus = inBus;
        const QByteArrayView data = line.sliced(m.dataStart, std::min(m.cells, MaxDrawnCells));
        if (raster)
            passCells(*raster, data, originX, rowY(row));
        else
            passCells(c, data, originX, rowY(row));
    };
    const RowMeasure::Carried above = rows.carriedTo(near);
    MarkerLetter = 97;
    if (m_autoLabel) {
        drawMarkerLines(c, above.columns, originX);
        MarkerLetter = 97 + above.markers % 26;
    } else {
        rows.forMarkerRows(0, near, passRow);
    }
    InBus = above.inBus;

    RowText row;
    rows.forRows(near, far, [&](int index, QByteArrayView line, const LineMeasure &) {
        splitRow(line, row);
        drawRow(c, raster, row, originX, rowY(index));
    });

    // Below, only marker lines reach the view, with letters or without: the strokes from a line's
    // foot end at their rows, below the view.
    const RowMeasure::Carried all = rows.carriedTo(rowCount);
    drawMarkerLines(c, rows.columnsFrom(far), originX);
    if (m_autoLabel)
        MarkerLetter = 97 + all.markers % 26;
    InBus = all.inBus;
    batch.end();
}
