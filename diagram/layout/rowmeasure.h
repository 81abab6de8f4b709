// The document's lines as the diagram measures them, kept from edit to edit: each line's bytes,
// whether it is a row, its label width and cell count, and what its drawn cells hand on to the
// rows below (the bus left open or closed, the markers that letter them and draw full-height
// lines). Lines live in chunks of a few hundred that carry the sums of their lines, so that an
// edit measures only the lines it replaces and a question about the rows above or below a place
// walks chunks, not lines. Copies are cheap snapshots: chunks are never changed once built.
#pragma once

#include "canvas/canvas.h"
#include "language/documentlines.h"
#include "language/symbols.h"
#include "layout/overlay.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

// Walks cells as a row far from the view hands its state on: bus(open) where a bus opens or
// closes, marker(index) at each marker, which returns false to stop there.
template <class Bus, class Marker>
inline void passCells(QByteArrayView cells, const std::array<unsigned char, 256> &pass, Bus &&bus, Marker &&marker)
{
    const char *data = cells.data();
    for (qsizetype i = 0; i < cells.size(); ++i) {
        switch (pass[static_cast<unsigned char>(data[i])]) {
        case PassNothing:
            break;
        case PassBusOpens:
            bus(true);
            break;
        case PassBusCloses:
            bus(false);
            break;
        case PassMarker:
            if (!marker(i))
                return;
            break;
        }
    }
}

// Without a letter a marker's line leaves the pen at the picture's foot, and the next cell's
// first stroke, when it is a line, runs from there up to the row: to the left edge of the cell
// (Near) or a cell further on (Far), at the row's top, middle or bottom. FootNone: the cell first
// moves the pen.
enum FootLead : unsigned char {
    FootNone,
    FootNearTop,
    FootNearMiddle,
    FootNearBottom,
    FootFarTop,
    FootFarMiddle,
    FootFarBottom
};
FootLead footLeadOf(int role);

// The drawn cells (the first MaxDrawnCells) that hold a marker, one bit a cell.
struct MarkerColumns
{
    static_assert(MaxDrawnCells == 128);
    quint64 bits[2] = {0, 0};
    void set(int cell) { bits[cell >> 6] |= quint64(1) << (cell & 63); }
    bool test(int cell) const { return bits[cell >> 6] >> (cell & 63) & 1; }
    bool any() const { return (bits[0] | bits[1]) != 0; }
    int count() const { return __builtin_popcountll(bits[0]) + __builtin_popcountll(bits[1]); }
    MarkerColumns &operator|=(const MarkerColumns &o)
    {
        bits[0] |= o.bits[0];
        bits[1] |= o.bits[1];
        return *this;
    }
    friend bool operator==(const MarkerColumns &, const MarkerColumns &) = default;
};

// One line's measure. Bus: what its drawn cells leave the bus as, or -1 when they leave it alone.
// An annotation line is a kind of its own: never a row, whatever it holds.
struct LineMeasure
{
    int dataStart = -1; // -1: the line is no row
    int cells = 0; // data characters that count
    int labelWidth = 0; // or a title's or caption's text; -1: a byte of it has no advance in the rules
    signed char bus = -1;
    Annotation annotation = Annotation::None;
    MarkerColumns markers;
    bool isRow() const { return dataStart >= 0; }
    bool isAnnotation() const { return annotation != Annotation::None; }
    friend bool operator==(const LineMeasure &, const LineMeasure &) = default;
};

class RowMeasure
{
public:
    // What a measure depends on: the advance of each byte in the canvas's font, and the bytes'
    // roles. An advance may be left out (-1): each costs a glyph load, and a measure needs only
    // those of the bytes its labels hold.
    struct Rules
    {
        std::array<int, 256> advance{};
        std::array<unsigned char, 256> pass{}; // PassAction
        std::array<unsigned char, 256> lead{}; // FootLead
        friend bool operator==(const Rules &, const Rules &) = default;
    };
    static Rules rulesFor(const Canvas &canvas, const SymbolTable &symbols);
    static Rules rulesFor(const Canvas &canvas, const std::array<signed char, 256> &roles);
    // With the advances of the bytes that the labels of lines hold only.
    static Rules rulesFor(const Canvas &canvas, const SymbolTable &symbols, const QList<QByteArray> &lines);
    // Measures every line again when the rules differ from those it was measured by.
    void setRules(const Rules &rules);
    const Rules &rules() const { return m_rules; }
    // The rules again by the canvas and the roles, with the advances the rules hold now, or all
    // of them once a label holds a byte that they leave out.
    void measureBy(const Canvas &canvas, const std::array<signed char, 256> &roles);

    // One line's measure by rules, as the render's measure pass takes it.
    static LineMeasure measureLine(QByteArrayView line, const Rules &rules);

    // All lines at once: bytes holds them back to back, ends[i] is where line i ends.
    void assign(QByteArrayView bytes, const std::vector<qsizetype> &ends);
    void assign(const QList<QByteArray> &lines);
    // Lines first .. first + count - 1 become lines. False, and nothing changes, when the lines
    // are the same bytes as before.
    bool replace(int first, int count, const QList<QByteArray> &lines);

    // Counts every change of the lines, so that a view can tell whether it shows the latest.
    quint64 generation() const { return m_generation; }

    int lineCount() const { return m_lineCount; }
    int rowCount() const { return m_rowCount; }
    int labelWidth() const { return m_labelWidth; } // the widest label
    int maxCells() const { return m_maxCells; }
    // The @title and @caption lines, and the widest of their texts.
    int titleCount() const { return m_titles; }
    int captionCount() const { return m_captions; }
    int titleWidth() const { return m_titleWidth; }
    // The lines that may draw in colour (@fill): without them the picture is all grey.
    int colourLines() const { return m_colourLines; }
    // Calls f(text) for each line of the kind (@title or @caption) in order.
    template <class F>
    void forTexts(Annotation kind, F &&f) const;
    // The cycles, groups, nodes and arrows, made once for each state of the measure.
    const Overlay &overlay() const;
    QByteArrayView line(int index) const;
    QList<QByteArray> lines() const;

    struct RowSpan
    {
        int line = -1;
        int dataStart = 0;
        int dataLength = 0;
    };
    // The row's place in the text; the row number of a line, or -1 for a line that is no row.
    RowSpan rowSpan(int row) const;
    int rowOfLine(int line) const;

    // What the rows above row hand to it: the bus, the markers so far and the cells they are in.
    struct Carried
    {
        bool inBus = false;
        int markers = 0;
        MarkerColumns columns;
    };
    Carried carriedTo(int row) const;
    // The cells that hold a marker in row and the rows below it.
    MarkerColumns columnsFrom(int row) const;

    // The strokes that start at an unlettered marker line's foot (FootLead), of the rows before
    // a place, for one slot: 2 * the marker's cell, + 1 for a stroke that ends a cell further on.
    // In row order, each the row it ends in and where in it (0 top, 1 middle, 2 bottom).
    struct FootStroke
    {
        int row;
        int level;
    };
    class SlotStrokes
    {
    public:
        int slot() const { return m_slot; }
        int size() const { return m_size; }
        FootStroke operator[](int i) const;
        // The first of lo .. hi - 1 whose stroke holds, which holds for all after it too; hi if
        // none. Searches the chunks' runs first, then within one.
        template <class Holds>
        int firstWhere(int lo, int hi, Holds &&holds) const;

    private:
        friend class RowMeasure;
        // A chunk's strokes of the slot.
        struct Run
        {
            const quint16 *rows; // in the chunk, with the level in the top bits
            int count;
            int index; // of the run's first stroke
            int rowBase, rowEnd; // the chunk's
            FootStroke at(int i) const { return {rowBase + (rows[i] & 0x3fff), rows[i] >> 14}; }
        };
        int m_slot = 0;
        int m_size = 0;
        // Into the measure's index of every chunk's runs; the last may hold more than m_size.
        const Run *m_runs = nullptr;
        int m_runCount = 0;
    };
    // Every slot with strokes in rows 0 .. before - 1, in slot order; valid while the measure
    // stays as it is. The index they come from is made once for each state of the measure, so
    // that the windows of one picture each cost their own chunks.
    std::vector<SlotStrokes> footStrokesBefore(int before) const;
    // By cell, the last row before `before` with a marker there, or -1.
    std::array<int, MaxDrawnCells> lastMarkersBefore(int before) const;

    // Calls f(row, line bytes, measure) for rows first .. last - 1 in order.
    template <class F>
    void forRows(int first, int last, F &&f) const;
    // The same with the lines that belong to each row (language/annotationlines: attachesToRow),
    // which may lie in the chunk after the row's: f(row, line bytes, measure, attached lines).
    template <class F>
    void forRowsWithNotes(int first, int last, F &&f) const;
    // The same for those of them with a marker, with the bus as the rows above leave it.
    template <class F>
    void forMarkerRows(int first, int last, F &&f) const;

private:
    static Rules rulesFor(const Canvas &canvas, const std::array<signed char, 256> &roles,
                          const std::array<bool, 256> *taken);

    static constexpr int ChunkLines = 512; // the most lines a chunk is built with
    static constexpr int MergeBelow = 64; // a chunk this small takes in a neighbour

    struct Chunk
    {
        QByteArray bytes;
        std::vector<int> ends;
        std::vector<LineMeasure> measures;
        // Sums of the lines.
        int rows = 0;
        int labelWidth = 0;
        int maxCells = 0;
        int markers = 0;
        int titles = 0;
        int captions = 0;
        int titleWidth = 0;
        int colourLines = 0;
        // The lines of the diagram-wide annotations, each with the chunk's rows before it and the
        // data start of the last of them (-1 without one).
        struct OverlayAt
        {
            int line, rows, aboveDataStart;
        };
        std::vector<OverlayAt> overlayLines;
        bool unmeasured = false; // a label or a title holds a byte without an advance
        signed char bus = -1; // of the last line that changes it
        MarkerColumns columns;
        // By cell, the chunk's last row with a marker there, or -1.
        std::array<qint16, MaxDrawnCells> lastMarker;
        // The foot strokes by slot, then row: rows in the chunk, the level in the top two bits.
        // slotStart[s] .. slotStart[s + 1] - 1 are slot s's; empty without strokes.
        std::vector<quint16> strokes;
        std::vector<int> slotStart;
        quint64 slotBits[2 * MaxDrawnCells / 64] = {};

        int lines() const { return int(ends.size()); }
        QByteArrayView line(int i) const
        {
            const int start = i == 0 ? 0 : ends[size_t(i) - 1];
            return QByteArrayView(bytes.constData() + start, ends[size_t(i)] - start);
        }
        void sum(const Rules &rules);
    };
    using ChunkPtr = std::shared_ptr<const Chunk>;

    struct Piece; // a line on its way into a new chunk
    void rebuild(int firstChunk, int lastChunk, std::vector<Piece> &pieces);
    void total();
    // The chunk holding row (or line), and the rows (lines) of the chunks before it.
    int chunkOfRow(int row, int &rowsBefore) const;
    int chunkOfLine(int line, int &linesBefore) const;

    // The foot strokes of every chunk by slot, made when first asked for after a change.
    struct FootIndex
    {
        std::array<std::vector<SlotStrokes::Run>, 2 * MaxDrawnCells> bySlot;
    };
    const FootIndex &footIndex() const;

    std::vector<ChunkPtr> m_chunks;
    mutable std::shared_ptr<const FootIndex> m_footIndex;
    mutable std::shared_ptr<const Overlay> m_overlay;
    Rules m_rules;
    quint64 m_generation = 0;
    int m_lineCount = 0;
    int m_rowCount = 0;
    int m_labelWidth = 0;
    int m_maxCells = 0;
    int m_titles = 0;
    int m_captions = 0;
    int m_titleWidth = 0;
    int m_colourLines = 0;
    bool m_unmeasured = false;
};

// Whether an annotation line belongs to the row above it (annotationlines' attachesToRow, here
// for the templates).
bool annotationAttaches(Annotation annotation);

// The text of a @title or @caption line: after the keyword and its blanks, within the characters
// that count.
inline QByteArrayView annotationText(QByteArrayView line)
{
    const QByteArrayView considered = line.first(std::min<qsizetype>(line.size(), MaxLineLength));
    return considered.sliced(std::min(annotationTextStart(considered), considered.size()));
}

template <class F>
void RowMeasure::forTexts(Annotation kind, F &&f) const
{
    for (const ChunkPtr &chunk : m_chunks) {
        if ((kind == Annotation::Title ? chunk->titles : chunk->captions) == 0)
            continue;
        for (int i = 0; i < chunk->lines(); ++i)
            if (chunk->measures[size_t(i)].annotation == kind)
                f(annotationText(chunk->line(i)));
    }
}

template <class Holds>
int RowMeasure::SlotStrokes::firstWhere(int lo, int hi, Holds &&holds) const
{
    if (lo >= hi)
        return hi;
    // The runs that hold lo .. hi - 1, then the first whose last stroke there holds.
    const auto runOf = [this](int i) {
        if (i == 0)
            return 0;
        if (i >= m_runs[m_runCount - 1].index)
            return m_runCount - 1;
        return int(std::upper_bound(m_runs, m_runs + m_runCount, i, [](int i, const Run &r) { return i < r.index; })
                   - m_runs)
               - 1;
    };
    int a = runOf(lo), b = runOf(hi - 1) + 1;
    const auto lastIn = [&](int r) { return std::min(hi, m_runs[r].index + m_runs[r].count) - 1; };
    while (a < b) {
        const int mid = a + (b - a) / 2;
        const Run &run = m_runs[mid];
        if (holds(run.at(lastIn(mid) - run.index)))
            b = mid;
        else
            a = mid + 1;
    }
    if (a >= m_runCount || m_runs[a].index >= hi)
        return hi;
    const Run &run = m_runs[a];
    int from = std::max(lo, run.index) - run.index, to = lastIn(a) + 1 - run.index;
    while (from < to) {
        const int mid = from + (to - from) / 2;
        if (holds(run.at(mid)))
            to = mid;
        else
            from = mid + 1;
    }
    return run.index + from;
}

template <class F>
void RowMeasure::forRows(int first, int last, F &&f) const
{
    if (first >= last)
        return;
    int row = 0;
    for (int c = chunkOfRow(first, row); c < int(m_chunks.size()) && row < last; ++c) {
        const Chunk &chunk = *m_chunks[size_t(c)];
        if (row + chunk.rows <= first) {
            row += chunk.rows;
            continue;
        }
        for (int i = 0; i < chunk.lines() && row < last; ++i) {
            const LineMeasure &m = chunk.measures[size_t(i)];
            if (!m.isRow())
                continue;
            if (row >= first)
                f(row, chunk.line(i), m);
            ++row;
        }
    }
}

template <class F>
void RowMeasure::forRowsWithNotes(int first, int last, F &&f) const
{
    if (first >= last)
        return;
    int row = 0;
    struct Held
    {
        int row = -1;
        QByteArrayView line;
        const LineMeasure *measure = nullptr;
    } held;
    std::vector<QByteArrayView> notes;
    const auto hand = [&] {
        if (held.row >= 0)
            f(held.row, held.line, *held.measure, notes);
        held.row = -1;
        notes.clear();
    };
    for (int c = chunkOfRow(first, row); c < int(m_chunks.size()); ++c) {
        const Chunk &chunk = *m_chunks[size_t(c)];
        if (held.row < 0 && row + chunk.rows <= first) {
            row += chunk.rows;
            continue;
        }
        for (int i = 0; i < chunk.lines(); ++i) {
            const LineMeasure &m = chunk.measures[size_t(i)];
            if (!m.isRow()) {
                if (held.row >= 0 && m.isAnnotation() && annotationAttaches(m.annotation))
                    notes.push_back(chunk.line(i));
                continue;
            }
            hand();
            if (row >= last)
                return;
            if (row >= first)
                held = {row, chunk.line(i), &m};
            ++row;
        }
    }
    hand();
}

template <class F>
void RowMeasure::forMarkerRows(int first, int last, F &&f) const
{
    if (first >= last)
        return;
    Carried carried = carriedTo(first);
    bool inBus = carried.inBus;
    int row = 0;
    for (int c = chunkOfRow(first, row); c < int(m_chunks.size()) && row < last; ++c) {
        const Chunk &chunk = *m_chunks[size_t(c)];
        // A chunk whole within the range and without markers only carries the bus on.
        if (row >= first && row + chunk.rows <= last && chunk.markers == 0) {
            if (chunk.bus >= 0)
                inBus = chunk.bus > 0;
            row += chunk.rows;
            continue;
        }
        for (int i = 0; i < chunk.lines() && row < last; ++i) {
            const LineMeasure &m = chunk.measures[size_t(i)];
            if (!m.isRow())
                continue;
            if (row >= first) {
                if (m.markers.any())
                    f(row, chunk.line(i), m, inBus);
                if (m.bus >= 0)
                    inBus = m.bus > 0;
            }
            ++row;
        }
    }
}
