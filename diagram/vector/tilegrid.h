// Where the path merger's open paths have painted, so that a later drawing call knows whether it
// may go past them.
#pragma once

#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <vector>

// Which open slots have touched which tiles since the last flush. Between two flushes drawing
// stays within a few rows of tiles, so a row gets a record from a pool when it is first touched
// and gives it back at the flush: the memory in use follows what is open, not the picture's size.
// A record holds, for each slot, the runs of columns it has touched in that row, sorted and apart:
// a stroke along a row extends the last run, so marking and asking cost the rows an area spans,
// not its width. A tall area (a marker line through the whole picture) would touch every row: it
// is kept by column instead, as the rows of tiles each slot has covered there, so that marking and
// asking cost its width, not its height.
class TileGrid
{
public:
    static constexpr int TileShift = 3; // tiles are 1 x 8 pixels
    static constexpr int TallTileRows = 16; // areas over this many rows of tiles are kept by column
    static constexpr int Slots = 8; // one bit of a mask each

    void reset(int width, int height)
    {
        m_width = width;
        m_height = height;
        m_rowOf.assign(size_t((height + (1 << TileShift) - 1) >> TileShift), -1);
        m_columns.assign(size_t(std::max(width, 0)), Column{});
        m_busy.clear();
        m_busyColumns.clear();
    }

    // Whether a tile of area holds one of the bits of mask.
    bool any(QRect area, quint8 mask) const
    {
        if (!clip(area))
            return false;
        const int top = area.top() >> TileShift, bottom = area.bottom() >> TileShift;
        if (!m_busyColumns.empty() && anyInColumns(area, top, bottom, mask))
            return true;
        // A tall area asks only the rows in use, which are few.
        if (bottom - top + 1 > int(m_busy.size())) {
            for (const int ty : m_busy)
                if (ty >= top && ty <= bottom && anyInRow(m_rows[size_t(m_rowOf[size_t(ty)])], area, mask))
                    return true;
            return false;
        }
        for (int ty = top; ty <= bottom; ++ty)
            if (const int r = m_rowOf[size_t(ty)]; r >= 0 && anyInRow(m_rows[size_t(r)], area, mask))
                return true;
        return false;
    }

    void mark(QRect area, quint8 bit)
    {
        if (!clip(area))
            return;
        const int top = area.top() >> TileShift, bottom = area.bottom() >> TileShift;
        if (bottom - top >= TallTileRows) {
            markColumns(area, top, bottom, bit);
            return;
        }
        const int slot = std::countr_zero(unsigned(bit));
        for (int ty = top; ty <= bottom; ++ty) {
            int &r = m_rowOf[size_t(ty)];
            if (r < 0) {
                r = int(m_busy.size());
                m_busy.push_back(ty);
                if (m_rows.size() < m_busy.size())
                    m_rows.emplace_back();
            }
            Row &row = m_rows[size_t(r)];
            row.used |= bit;
            addRun(row.runs[slot], area.left(), area.right());
        }
    }

    void clear()
    {
        for (size_t i = 0; i < m_busy.size(); ++i) {
            Row &row = m_rows[i];
            for (quint8 bits = row.used; bits; bits &= quint8(bits - 1))
                row.runs[std::countr_zero(unsigned(bits))].clear(); // keeps its room for the next
            row.used = 0;
            m_rowOf[size_t(m_busy[i])] = -1;
        }
        m_busy.clear();
        for (const int x : m_busyColumns)
            m_columns[size_t(x)].mask = 0;
        m_busyColumns.clear();
    }

private:
    struct Run
    {
        int lo, hi; // columns, inclusive
    };
    using Runs = std::vector<Run>; // sorted, neither overlapping nor touching
    struct Row
    {
        quint8 used = 0; // the slots with runs here
        Runs runs[Slots];
    };
    // The rows of tiles from top to bottom that each slot of mask covers in this column; one span
    // per slot holds every tall area of it there, which may say "touched" for a gap between two.
    struct Column
    {
        quint8 mask = 0;
        int top[Slots] = {}, bottom[Slots] = {};
    };

    // The first run that ends at or after x.
    static Runs::const_iterator firstEndingFrom(const Runs &runs, int x)
    {
        return std::partition_point(runs.begin(), runs.end(), [x](const Run &r) { return r.hi < x; });
    }

    static bool anyInRow(const Row &row, QRect area, quint8 mask)
    {
        for (quint8 bits = row.used & mask; bits; bits &= quint8(bits - 1)) {
            const Runs &runs = row.runs[std::countr_zero(unsigned(bits))];
            if (runs.back().hi < area.left())
                continue; // drawing goes on to the right of what is there
            const auto it = firstEndingFrom(runs, area.left());
            if (it->lo <= area.right())
                return true;
        }
        return false;
    }

    static void addRun(Runs &runs, int lo, int hi)
    {
        // Mostly the run goes on from the last one, or starts past it.
        if (runs.empty() || runs.back().hi + 1 < lo) {
            runs.push_back({lo, hi});
            return;
        }
        if (Run &last = runs.back(); last.lo <= hi + 1) {
            last.hi = std::max(last.hi, hi);
            if (lo < last.lo) {
                last.lo = lo;
                while (runs.size() > 1 && runs[runs.size() - 2].hi + 1 >= runs.back().lo) {
                    runs[runs.size() - 2].lo = std::min(runs[runs.size() - 2].lo, runs.back().lo);
                    runs[runs.size() - 2].hi = runs.back().hi;
                    runs.pop_back();
                }
            }
            return;
        }
        // The first run that touches [lo, hi] or lies past it; all that touch it become one.
        auto first = runs.begin() + (firstEndingFrom(runs, lo - 1) - runs.cbegin());
        if (first->lo > hi + 1) {
            runs.insert(first, {lo, hi});
            return;
        }
        auto last = first;
        while (last + 1 != runs.end() && (last + 1)->lo <= hi + 1)
            ++last;
        first->lo = std::min(first->lo, lo);
        first->hi = std::max(last->hi, hi);
        runs.erase(first + 1, last + 1);
    }

    bool anyInColumns(QRect area, int top, int bottom, quint8 mask) const
    {
        for (int x = area.left(); x <= area.right(); ++x) {
            const Column &c = m_columns[size_t(x)];
            for (quint8 bits = c.mask & mask; bits; bits &= quint8(bits - 1)) {
                const int slot = std::countr_zero(unsigned(bits));
                if (c.top[slot] <= bottom && c.bottom[slot] >= top)
                    return true;
            }
        }
        return false;
    }

    void markColumns(QRect area, int top, int bottom, quint8 bit)
    {
        const int slot = std::countr_zero(unsigned(bit));
        for (int x = area.left(); x <= area.right(); ++x) {
            Column &c = m_columns[size_t(x)];
            if (!c.mask)
                m_busyColumns.push_back(x);
            if (c.mask & bit) {
                c.top[slot] = std::min(c.top[slot], top);
                c.bottom[slot] = std::max(c.bottom[slot], bottom);
            } else {
                c.mask |= bit;
                c.top[slot] = top;
                c.bottom[slot] = bottom;
            }
        }
    }

    // QRect::intersected is out of line, and this runs for every drawing call.
    bool clip(QRect &r) const
    {
        if (r.isEmpty())
            return false;
        const int left = std::max(r.left(), 0), top = std::max(r.top(), 0);
        const int right = std::min(r.right(), m_width - 1), bottom = std::min(r.bottom(), m_height - 1);
        if (left > right || top > bottom)
            return false;
        r = QRect(QPoint(left, top), QPoint(right, bottom));
        return true;
    }

    int m_width = 0, m_height = 0;
    std::vector<int> m_rowOf; // by row of tiles: its record, or -1
    std::vector<int> m_busy; // the rows of tiles holding a record, in the order of their records
    std::vector<Row> m_rows; // the records; the first m_busy.size() are in use
    std::vector<Column> m_columns; // tall areas, by column
    std::vector<int> m_busyColumns; // columns holding a mask
};
