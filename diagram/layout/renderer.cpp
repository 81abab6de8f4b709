#include "layout/renderer.h"

#include "base/error.h"
#include "language/annotationlines.h"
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

DiagramRenderer::Frame DiagramRenderer::frameOf(const RowMeasure &rows)
{
    Frame f;
    f.labelWidth = rows.labelWidth();
    f.maxCells = rows.maxCells();
    f.rowCount = rows.rowCount();
    f.titles = rows.titleCount();
    f.captions = rows.captionCount();
    f.titleWidth = rows.titleWidth();
    f.takeOverlay(rows.overlay());
    return f;
}

void DiagramRenderer::Frame::takeOverlay(const Overlay &o)
{
    cyclesAbove = int(o.cyclesAbove().size());
    cyclesBelow = int(o.cyclesBelow().size());
    levelWidths = o.levelWidths();
}

OverlayPlace DiagramRenderer::overlayPlace(qsizetype maxCells) const
{
    return {CellWidth, RowHeight, CharHeight, m_layout.originX(), m_top, m_bottom, maxCells};
}

QSize DiagramRenderer::imageSize(const Frame &f) const
{
    qint64 width = f.labelWidth + overlay::groupsWidth(f.levelWidths, CellWidth) + qint64(CellWidth) * (f.maxCells + 2);
    if (f.titles + f.captions > 0)
        width = std::max(width, f.titleWidth + 2 * qint64(CellWidth));
    const qint64 height = (f.rowCount * (RowHeight + RowHeight / 4) + RowHeight / 2)
                          + qint64(f.titles + f.captions) * RowHeight
                          + qint64(f.cyclesAbove + f.cyclesBelow) * overlay::bandHeight(RowHeight);
    if (width > INT_MAX || height > INT_MAX)
        throw VelquorError(QStringLiteral("Out of system resources"));
    return {int(width), int(height)};
}

void DiagramRenderer::takeFrame(const Frame &f)
{
    const int band = overlay::bandHeight(RowHeight);
    m_top = f.titles * RowHeight + f.cyclesAbove * band;
    m_captionsTop = ImageHeight - f.captions * RowHeight;
    m_bottom = m_captionsTop - f.cyclesBelow * band;
    m_labelX = overlay::LabelX + int(overlay::groupsWidth(f.levelWidths, CellWidth)); // imageSize bounds it
}

void DiagramRenderer::placeImage(Canvas &c, const Frame &frame, DiagramLayout layout)
{
    const QSize size = imageSize(frame);
    c.setSize(size.width(), size.height());
    ImageHeight = c.Height();
    ImageWidth = c.Width();
    takeFrame(frame);
    layout.setOriginX(m_labelX - overlay::LabelX + frame.labelWidth + CellWidth);
    layout.setOriginY(m_top);
    m_layout = std::move(layout);
}

template <class Texts>
void DiagramRenderer::drawTexts(Canvas &c, int top, Texts &&forTexts)
{
    int y = top;
    forTexts([&](QByteArrayView text) {
        if (c.keepsRows(y, y + RowHeight))
            c.TextOut((ImageWidth - c.TextWidth(text)) / 2, y + RowHeight / 2 - CharHeight / 2, text);
        y += RowHeight;
    });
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

void DiagramRenderer::enter(Canvas &c, const SymbolTable &symbols, const RenderOptions &options)
{
    m_autoLabel = options.letters;
    takeSymbols(symbols);
    c.BrushColor = kWhite;
    c.Pen = {kBlack, PenStyle::Solid};
}

void DiagramRenderer::RenderDiagram(Canvas &bitmap, const QList<QByteArray> &lines, const SymbolTable &symbols,
                                    const RenderOptions &options)
{
    enter(bitmap, symbols, options);
    Canvas &c = bitmap;

    // Measure pass.
    Frame frame;
    RowText row;
    DiagramLayout layout(CellWidth, RowHeight);
    QList<QByteArrayView> titles, captions;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (!splitRow(line, row)) {
            const Annotation a = annotationOf(line);
            if (a == Annotation::Title || a == Annotation::Caption) {
                const QByteArrayView text = annotationText(line);
                (a == Annotation::Title ? titles : captions).append(text);
                frame.titleWidth = std::max(frame.titleWidth, c.TextWidth(text));
            } else if (a == Annotation::Label) {
                frame.labelWidth = std::max(frame.labelWidth, c.TextWidth(labelText(line)));
            }
            continue;
        }
        frame.labelWidth = std::max(frame.labelWidth, c.TextWidth(row.label));
        frame.maxCells = std::max(frame.maxCells, row.data.size());
        ++frame.rowCount;
        layout.addRow(int(i), row.dataStart, row.data.size());
    }
    frame.titles = int(titles.size());
    frame.captions = int(captions.size());
    const Overlay overlay = Overlay::ofLines(lines, m_drawRole, c);
    frame.takeOverlay(overlay);
    CharHeight = c.TextHeight("X");

    placeImage(c, frame, std::move(layout));

    Batch batch(c);
    drawGround(c, m_layout.originX(), frame.maxCells, options.ruler);
    const int originX = m_layout.originX();
    const auto each = [](const QList<QByteArrayView> &texts) {
        return [&texts](auto &&f) {
            for (QByteArrayView text : texts)
                f(text);
        };
    };
    drawTexts(c, 0, each(titles));
    drawTexts(c, m_captionsTop, each(captions));
    const OverlayPlace place = overlayPlace(frame.maxCells);
    if (!overlay.isEmpty()) {
        overlay::drawCycles(c, overlay, place);
        overlay::drawGroups(c, overlay, place);
    }

    // Draw pass. The raster canvas by its own type, so that its calls need no virtual dispatch.
    auto *raster = dynamic_cast<RasterCanvas *>(&c);
    InBus = false;
    MarkerLetter = FirstLetter;
    int y = m_top + RowHeight / 4;
    std::vector<QByteArrayView> notes;
    RowText next;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!splitRow(lines[i], row))
            continue;
        notes.clear();
        for (qsizetype j = i + 1; j < lines.size() && !splitRow(lines[j], next); ++j)
            if (attachesToRow(annotationOf(lines[j])))
                notes.push_back(lines[j]);
        drawRow(c, raster, row, originX, y, notes);
        y += RowHeight + RowHeight / 4;
    }
    if (!overlay.isEmpty())
        overlay::drawMarks(c, overlay, place);
    batch.end();
}

RenderResult DiagramRenderer::takeStateOf(const Canvas &canvas, RowMeasure &rows, const SymbolTable &symbols,
                                          const RenderOptions &options)
{
    takeSymbols(symbols);
    rows.measureBy(canvas, m_drawRole);
    const Frame frame = frameOf(rows);
    const QSize size = imageSize(frame);
    m_autoLabel = options.letters;
    ImageWidth = size.width();
    ImageHeight = size.height();
    takeFrame(frame);
    CharHeight = canvas.TextHeight("X");
    takeStateAfter(rows.carriedTo(rows.rowCount()));
    m_layout = DiagramLayout(CellWidth, RowHeight, rows);
    m_layout.setOriginX(m_labelX - overlay::LabelX + rows.labelWidth() + CellWidth);
    m_layout.setOriginY(m_top);
    return result();
}

void DiagramRenderer::takeStateAfter(const RowMeasure::Carried &carried)
{
    InBus = carried.inBus;
    MarkerLetter = m_autoLabel ? letterAfter(carried.markers) : FirstLetter;
}

namespace {

// The first of lo .. hi - 1 where holds, which holds for all after it too; hi if none.
template <class Holds>
qint64 firstWhere(qint64 lo, qint64 hi, Holds &&holds)
{
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (holds(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

} // namespace

void DiagramRenderer::drawReaches(Canvas &c, const RowMeasure &rows, int first, int top, int bottom, int originX)
{
    // A stroke from the foot at (x, foot) to (x + dx, y), D = foot - y rows up, has its pixel n
    // rows up at column x + (2 dx n + D) / (2 D) (rasterrules::walkLineRows): column x + v holds
    // rows n from ceil((2v - 1) D / 2dx) to before ceil((2v + 1) D / 2dx), or D. Those spans
    // grow with D, and D falls as the rows go down, so the spans of one column are merged by
    // search, not stroke by stroke. A marker line drawn later covers a stroke's pixels in its
    // column but the foot: only the strokes after the last one there count.
    const int foot = m_bottom - 2;
    const qint64 nLo = std::max(0, foot - (bottom - 1)), nHi = qint64(foot) - top;
    if (nHi < nLo)
        return;
    const std::vector<RowMeasure::SlotStrokes> footSlots = rows.footStrokesBefore(first);
    if (footSlots.empty())
        return;
    const std::array<int, MaxDrawnCells> lastMarker = rows.lastMarkersBefore(first);
    const int pitch = RowHeight + RowHeight / 4;
    const int levelDown[3] = {0, RowHeight / 2, RowHeight};
    const auto ceilDiv = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
    c.Pen = {kBlack, PenStyle::Solid};
    for (const RowMeasure::SlotStrokes &reach : footSlots) {
        const int k = reach.slot() / 2, further = reach.slot() % 2;
        const int count = reach.size();
        const qint64 dx = qint64(1 + further) * CellWidth;
        const int x = originX + k * CellWidth;
        const auto riseOf = [&](const RowMeasure::FootStroke &s) {
            return qint64(foot) - (m_top + RowHeight / 4 + qint64(s.row) * pitch + levelDown[s.level]);
        };
        for (int v = 0; v <= dx; ++v) {
            const auto lo = [&](qint64 rise) { return v == 0 ? 0 : ceilDiv((2 * v - 1) * rise, 2 * dx); };
            const auto hi = [&](qint64 rise) { return std::min(rise, ceilDiv((2 * v + 1) * rise, 2 * dx)); };
            // The strokes after the last marker line in this column, if it is one. A stroke comes
            // after its own marker's line and before the others in its row.
            int from = 0;
            if (v % CellWidth == 0 && k + v / CellWidth < MaxDrawnCells) {
                const int last = lastMarker[size_t(k + v / CellWidth)];
                if (last >= 0)
                    from = reach.firstWhere(0, count, [&](const RowMeasure::FootStroke &s) {
                        return v == 0 ? s.row >= last : s.row > last;
                    });
            }
            // Index order is D falling; first the last stroke whose span ends above nLo.
            int i = reach.firstWhere(from, count, [&](const RowMeasure::FootStroke &s) { return hi(riseOf(s)) <= nLo; })
                    - 1;
            while (i >= from) {
                const qint64 rise = riseOf(reach[i]);
                const qint64 start = lo(rise);
                if (start > nHi)
                    break;
                qint64 end = hi(rise);
                while (end <= nHi) {
                    const int j = reach.firstWhere(
                        from, i, [&](const RowMeasure::FootStroke &s) { return lo(riseOf(s)) <= end; });
                    if (j >= i)
                        break;
                    end = hi(riseOf(reach[j]));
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

    const int top = m_top;
    if (showScale && c.keepsRows(top, top + 5)) {
        c.Pen.Color = kGrey;
        int x = originX;
        c.MoveTo(x, top);
        for (qsizetype i = 0; i < maxCells; ++i) {
            c.LineTo(x, top + 4);
            c.MoveTo(x, top);
            c.LineTo(x + CellWidth, top);
            x += CellWidth;
        }
        c.Pen.Color = kBlack;
    }
}

void DiagramRenderer::drawRow(Canvas &c, RasterCanvas *raster, const RowText &row, int originX, int y,
                              const std::vector<QByteArrayView> &notes)
{
    const QByteArrayView data = row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells));
    // Everything of a row but its marker lines stays within a row's height of it: a row far
    // from all that the canvas keeps only carries its state on and draws those lines.
    if (!c.keepsRows(y - RowHeight, y + 2 * RowHeight)) {
        if (raster)
            passRow(*raster, data, originX, y);
        else
            passRow(c, data, originX, y);
    } else if (notes.empty() || !drawNotedRow(c, row, notes, originX, y)) {
        c.TextOut(m_labelX, y + RowHeight / 2 - CharHeight / 2, row.label);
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
void DiagramRenderer::passRow(C &c, QByteArrayView data, int x, int y)
{
    // Most cells change nothing here: the table lets the walk pass over them in a few steps.
    passCells(
        data, m_passAction, [this](bool open) { InBus = open; },
        [&](qsizetype i) {
            // Without a letter the pen stays at the line's foot, and the next stroke reaches
            // from there up to this row: the rest of the row is drawn.
            if (!m_autoLabel) {
                drawCells(c, data.sliced(i), x + int(i) * CellWidth, y);
                return false;
            }
            drawMarker(c, x + int(i) * CellWidth, y);
            return true;
        });
}

void DiagramRenderer::drawCell(Canvas &c, RasterCanvas *raster, unsigned char ch, int x, int y)
{
    if (raster)
        drawSymbolOn(*raster, ch, x, y, CellWidth, RowHeight);
    else
        drawSymbolOn(c, ch, x, y, CellWidth, RowHeight);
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
    c.MoveTo(x, m_top + 5);
    c.LineTo(x, m_bottom - 2);
    if (m_autoLabel) {
        const char letter = char(MarkerLetter);
        const QByteArrayView text(&letter, 1);
        c.TextOut(x - c.TextWidth(text) / 2, y + RowHeight / 2 - CharHeight / 2, text);
        MarkerLetter = letterAfter(MarkerLetter - FirstLetter + 1);
    }
    c.Pen = {kBlack, PenStyle::Solid};
}

template <class C>
void DiagramRenderer::drawPlain(C &c, unsigned char ch, int x, int y, int w, int h)
{
    const char byte = char(ch);
    c.TextOut(x + 1, y + h / 2 - CharHeight / 2, QByteArrayView(&byte, 1));
    plainLines(c, x, y, w, h);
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
        c.MoveTo(x, m_top + 5);
        c.LineTo(x, m_bottom - 2);
    }
    c.Pen = {kBlack, PenStyle::Solid};
}

void DiagramRenderer::RenderDiagram(Canvas &bitmap, RowMeasure &rows, const SymbolTable &symbols,
                                    const RenderOptions &options)
{
    enter(bitmap, symbols, options);
    rows.measureBy(bitmap, m_drawRole);
    Canvas &c = bitmap;

    const Frame frame = frameOf(rows);
    const qsizetype maxCells = frame.maxCells;
    const int rowCount = int(frame.rowCount);
    CharHeight = c.TextHeight("X");
    placeImage(c, frame, DiagramLayout(CellWidth, RowHeight, rows));
    // From here on the state is the whole render's whatever happens.
    const RowMeasure::Carried all = rows.carriedTo(rowCount);
    struct StateAfter
    {
        DiagramRenderer &r;
        const RowMeasure::Carried &all;
        ~StateAfter() { r.takeStateAfter(all); }
    } after{*this, all};

    Batch batch(c);
    drawGround(c, m_layout.originX(), maxCells, options.ruler);
    const int originX = m_layout.originX();
    auto *raster = dynamic_cast<RasterCanvas *>(&c);
    if (frame.titles > 0)
        drawTexts(c, 0, [&rows](auto &&f) { rows.forTexts(Annotation::Title, f); });
    if (frame.captions > 0)
        drawTexts(c, m_captionsTop, [&rows](auto &&f) { rows.forTexts(Annotation::Caption, f); });
    const Overlay &overlay = rows.overlay();
    const OverlayPlace place = overlayPlace(maxCells);
    if (!overlay.isEmpty()) {
        overlay::drawCycles(c, overlay, place);
        overlay::drawGroups(c, overlay, place);
    }
    const int slot = RowHeight + RowHeight / 4;
    const auto rowY = [&](int row) { return m_top + RowHeight / 4 + row * slot; };

    // The rows the canvas keeps anything of lie together, near..far - 1, and so do the pixel rows
    // it keeps, top..bottom - 1.
    const int near =
        int(firstWhere(0, rowCount, [&](qint64 r) { return c.keepsRows(INT_MIN, rowY(int(r)) + 2 * RowHeight); }));
    const int far =
        int(firstWhere(near, rowCount, [&](qint64 r) { return !c.keepsRows(rowY(int(r)) - RowHeight, INT_MAX); }));

    // What the rows above hand on. Their markers' lines land before any row near the view, one
    // line per cell. Without letters the pen stays at a line's foot and the next cell's first
    // stroke runs from there up to its row: where such a stroke is steeper than two cells are
    // wide from a row's height below its row on, and ends below the marker lines' top, its
    // pixels in the window follow from where it ends (drawReaches); at other metrics the rows
    // with a marker are drawn as the render from lines draws them.
    const RowMeasure::Carried above = rows.carriedTo(near);
    if (m_autoLabel || above.markers == 0 || (RowHeight > 2 * CellWidth && RowHeight / 4 > 5)) {
        drawMarkerLines(c, above.columns, originX);
        if (!m_autoLabel && above.markers > 0) {
            const int top = int(firstWhere(0, ImageHeight, [&](qint64 y) { return c.keepsRows(INT_MIN, int(y) + 1); }));
            const int bottom =
                int(firstWhere(top, ImageHeight, [&](qint64 y) { return !c.keepsRows(int(y), INT_MAX); }));
            drawReaches(c, rows, near, top, bottom, originX);
        }
    } else {
        rows.forMarkerRows(0, near, [&](int row, QByteArrayView line, const LineMeasure &m, bool inBus) {
            InBus = inBus;
            const QByteArrayView data = line.sliced(m.dataStart, std::min(m.cells, MaxDrawnCells));
            if (raster)
                passRow(*raster, data, originX, rowY(row));
            else
                passRow(c, data, originX, rowY(row));
        });
    }
    takeStateAfter(above);

    RowText row;
    rows.forRowsWithNotes(
        near, far, [&](int index, QByteArrayView line, const LineMeasure &, const std::vector<QByteArrayView> &notes) {
            splitRow(line, row);
            drawRow(c, raster, row, originX, rowY(index), notes);
        });

    // Below, only marker lines reach the view, with letters or without: the strokes from a line's
    // foot end at their rows, below the view.
    drawMarkerLines(c, rows.columnsFrom(far), originX);
    if (!overlay.isEmpty())
        overlay::drawMarks(c, overlay, place);
    batch.end();
}
