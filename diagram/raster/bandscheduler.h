// Orders recorded drawing steps by the bands of rows they touch, so that a picture can be turned
// into pixels one band at a time, in any order of bands, each band's steps in recorded order. The
// screen view draws the bands of what the scroll box shows; the file exports draw every band
// into one small buffer and hand it on.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

class BandScheduler
{
public:
    // Rows top .. bottom - 1 in bands of 1 << shift rows, the first starting at top.
    void reset(int top, int bottom, int shift);
    // Forgets the steps, keeps the bands.
    void clear();

    // Step number step touches rows ymin .. ymax (inclusive, inside the rows of reset). Steps
    // come in increasing number.
    void add(quint32 step, int ymin, int ymax)
    {
        ymin = std::max(ymin, m_top);
        ymax = std::min(ymax, m_bottom - 1);
        if (ymin > ymax)
            return;
        if (ymax - ymin < m_bandRows)
            m_bands[size_t((ymin - m_top) >> m_shift)].push_back({step, ymax});
        else
            m_tall.push_back({step, ymin, ymax});
        m_empty = false;
    }
    bool empty() const { return m_empty; }

    int bandCount() const { return int(m_bands.size()); }
    int bandTop(int band) const { return m_top + (band << m_shift); }
    int bandBottom(int band) const { return std::min(m_bottom, bandTop(band) + m_bandRows); }
    // The steps that touch the band, in recorded order; valid until the next call.
    const std::vector<quint32> &stepsFor(int band);

private:
    // A step shorter than a band touches its own band and at most the next one.
    struct Short
    {
        quint32 step;
        int ymax;
    };
    struct Tall
    {
        quint32 step;
        int ymin, ymax;
    };
    int m_top = 0, m_bottom = 0, m_shift = 0, m_bandRows = 1;
    bool m_empty = true;
    std::vector<std::vector<Short>> m_bands; // by band, the short steps starting in it
    std::vector<Tall> m_tall; // the rest, in order
    std::vector<quint32> m_steps;
    std::vector<quint32> m_merged;
};
