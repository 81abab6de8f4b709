#include "raster/bandscheduler.h"

void BandScheduler::reset(int top, int bottom, int shift)
{
    clear();
    m_top = top;
    m_bottom = std::max(bottom, top);
    m_shift = shift;
    m_bandRows = 1 << shift;
    const int rows = m_bottom - m_top;
    m_bands.resize(size_t(std::max(1, (rows + m_bandRows - 1) / m_bandRows)));
}

void BandScheduler::clear()
{
    for (auto &band : m_bands)
        band.clear();
    m_tall.clear();
    m_empty = true;
}

const std::vector<quint32> &BandScheduler::stepsFor(int band)
{
    m_steps.clear();
    const int top = bandTop(band), bottom = bandBottom(band);
    // The previous band's steps that reach down into this one, then this band's own: each part
    // is in order, and together they are once merged.
    if (band > 0)
        for (const Short &s : m_bands[size_t(band - 1)])
            if (s.ymax >= top)
                m_steps.push_back(s.step);
    const auto own = m_steps.size();
    for (const Short &s : m_bands[size_t(band)])
        m_steps.push_back(s.step);
    if (own > 0 && own < m_steps.size())
        std::inplace_merge(m_steps.begin(), m_steps.begin() + qsizetype(own), m_steps.end());
    // Tall steps are few beside the short ones, and those of rows above or below the band come
    // before or after all of them: each goes in at its place found by a search, the short steps
    // between them copied as runs.
    m_merged.clear();
    auto next = m_steps.cbegin();
    const auto end = m_steps.cend();
    for (const Tall &t : m_tall) {
        if (t.ymin >= bottom || t.ymax < top)
            continue;
        if (next != end && *next < t.step) {
            const auto at = std::lower_bound(next, end, t.step);
            m_merged.insert(m_merged.end(), next, at);
            next = at;
        }
        m_merged.push_back(t.step);
    }
    if (m_merged.empty())
        return m_steps;
    m_merged.insert(m_merged.end(), next, end);
    return m_merged;
}
