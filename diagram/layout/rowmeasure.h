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

#include <QByteArray>
#include <QList>
#include <array>
#include <memory>
#include <vector>

// What a byte of a row far from the view does to the state rows hand on, by the first role it
// matches in drawing order.
enum PassAction : unsigned char { PassNothing, PassBusOpens, PassBusCloses, PassMarker };

PassAction passActionOf(int role);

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
struct LineMeasure
{
    int dataStart = -1; // -1: the line is no row
    int cells = 0; // data characters that count
    int labelWidth = 0;
    signed char bus = -1;
    MarkerColumns markers;
    bool isRow() const { return dataStart >= 0; }
    friend bool operator==(const LineMeasure &, const LineMeasure &) = default;
};

class RowMeasure
{
public:
    // What a measure depends on: the advance of each byte in the canvas's font, and the bytes'
    // roles.
    struct Rules
    {
        std::array<int, 256> advance{};
        std::array<unsigned char, 256> pass{};
        friend bool operator==(const Rules &, const Rules &) = default;
    };
    static Rules rulesFor(const Canvas &canvas, const SymbolTable &symbols);
    // Measures every line again when the rules differ from those it was measured by.
    void setRules(const Rules &rules);
    const Rules &rules() const { return m_rules; }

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

    // Calls f(row, line bytes, measure) for rows first .. last - 1 in order.
    template <class F>
    void forRows(int first, int last, F &&f) const;
    // The same for those of them with a marker, with the bus as the rows above leave it.
    template <class F>
    void forMarkerRows(int first, int last, F &&f) const;

private:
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
        signed char bus = -1; // of the last line that changes it
        MarkerColumns columns;

        int lines() const { return int(ends.size()); }
        QByteArrayView line(int i) const
        {
            const int start = i == 0 ? 0 : ends[size_t(i) - 1];
            return QByteArrayView(bytes.constData() + start, ends[size_t(i)] - start);
        }
        void sum();
    };
    using ChunkPtr = std::shared_ptr<const Chunk>;

    struct Piece; // a line on its way into a new chunk
    void rebuild(int firstChunk, int lastChunk, std::vector<Piece> &pieces);
    void total();
    // The chunk holding row (or line), and the rows (lines) of the chunks before it.
    int chunkOfRow(int row, int &rowsBefore) const;
    int chunkOfLine(int line, int &linesBefore) const;

    std::vector<ChunkPtr> m_chunks;
    Rules m_rules;
    quint64 m_generation = 0;
    int m_lineCount = 0;
    int m_rowCount = 0;
    int m_labelWidth = 0;
    int m_maxCells = 0;
};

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
