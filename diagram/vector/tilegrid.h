// Where the path merger's open paths have painted, so that a later drawing call knows whether it
// may go past them.
#pragma once

#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// Which open slots have touched which tiles since the last flush. Between two flushes drawing
// stays within a few rows of tiles, so a row gets its masks from a pool when it is first touched
// and gives them back at the flush, cleared where they were set: the memory in use follows what is
// open, not the picture's size. A tall area (a marker line through the whole picture) would touch
// every row: it is kept by column instead, as the rows of tiles each slot has covered there, so
// that marking and asking cost its width, not its height.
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
        m_rows.assign(size_t((height + (1 << TileShift) - 1) >> TileShift), Row{});
        m_columns.assign(size_t(std::max(width, 0)), Column{});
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
                if (ty >= top && ty <= bottom && anyInRow(m_rows[size_t(ty)], area, mask))
                    return true;
            return false;
        }
        for (int ty = top; ty <= bottom; ++ty)
            if (anyInRow(m_rows[size_t(ty)], area, mask))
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
        for (int ty = top; ty <= bottom; ++ty) {
            Row &row = m_rows[size_t(ty)];
            if (row.chunk < 0) {
                row.chunk = takeChunk();
                row.lo = area.left();
                row.hi = area.right();
                m_busy.push_back(ty);
            } else {
                row.lo = std::min(row.lo, area.left());
                row.hi = std::max(row.hi, area.right());
            }
            quint8 *tiles = m_pool.data() + size_t(row.chunk) * size_t(m_width);
            for (int x = area.left(); x <= area.right(); ++x)
                tiles[x] |= bit;
        }
    }

    void clear()
    {
        for (const int ty : m_busy) {
            Row &row = m_rows[size_t(ty)];
            std::memset(m_pool.data() + size_t(row.chunk) * size_t(m_width) + row.lo, 0, size_t(row.hi - row.lo + 1));
            m_free.push_back(row.chunk);
            row.chunk = -1;
        }
        m_busy.clear();
        for (const int x : m_busyColumns)
            m_columns[size_t(x)].mask = 0;
        m_busyColumns.clear();
    }

private:
    struct Row
    {
        int chunk = -1; // in the pool, or none
        int lo = 0, hi = 0; // the columns set since the last clear
    };
    // The rows of tiles from top to bottom that each slot of mask covers in this column; one span
    // per slot holds every tall area of it there, which may say "touched" for a gap between two.
    struct Column
    {
        quint8 mask = 0;
        int top[Slots] = {}, bottom[Slots] = {};
    };

    bool anyInRow(const Row &row, QRect area, quint8 mask) const
    {
        if (row.chunk < 0)
            return false;
        const quint8 *tiles = m_pool.data() + size_t(row.chunk) * size_t(m_width);
        const int last = std::min(area.right(), row.hi);
        for (int x = std::max(area.left(), row.lo); x <= last; ++x)
            if (tiles[x] & mask)
                return true;
        return false;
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

    int takeChunk()
    {
        if (!m_free.empty()) {
            const int chunk = m_free.back();
            m_free.pop_back();
            return chunk;
        }
        const int chunk = int(m_pool.size() / size_t(m_width));
        m_pool.resize(m_pool.size() + size_t(m_width), 0);
        return chunk;
    }

    int m_width = 0, m_height = 0;
    std::vector<Row> m_rows; // by row of tiles
    std::vector<int> m_busy; // rows holding a chunk
    std::vector<int> m_free; // chunks, all clear
    std::vector<quint8> m_pool; // chunks of one mask per column
    std::vector<Column> m_columns; // tall areas, by column
    std::vector<int> m_busyColumns; // columns holding a mask
};
