// The raster canvas's modes: which pixels a render keeps, its buffers, batches, and replaying
// held steps band by band.
#include "raster/rastercanvas.h"

#include "base/error.h"
#include "raster/rasterrules.h"

#include <algorithm>

namespace {

// Images up to about a last-level cache are drawn at once: all of them stays cached anyway.
// Larger ones wait and are drawn band by band, each band small enough to stay cached while all
// its steps land.
constexpr qsizetype DeferBytes = qsizetype(16) << 20;
constexpr qsizetype BandBytes = qsizetype(2) << 20;
// Drawn at once, the image is cleared, and its tall steps (the clear, marker lines) land, a
// strip of rows at a time just ahead of the strokes, while that strip is still in the cache.
constexpr qsizetype StripBytes = qsizetype(256) << 10;

} // namespace

void RasterCanvas::setWindow(const QRect &window)
{
    m_keep = Keep::Window;
    m_wanted = window.normalized();
    m_keepChanged = true;
}

void RasterCanvas::setWholeImage()
{
    m_keep = Keep::Whole;
    m_keepChanged = true;
}

void RasterCanvas::setSize(int width, int height)
{
    if (width == m_width && height == m_height && !m_keepChanged && (!m_image.isNull() || m_keep != Keep::Whole))
        return;
    if (width <= 0 || height <= 0)
        throw VelquorError(QStringLiteral("Out of system resources"));
    const QRect kept = m_keep == Keep::Whole ? QRect(0, 0, width, height) : m_wanted & QRect(0, 0, width, height);
    if (m_keep == Keep::Whole && qint64(width) * height * 4 > MaxImageBytes)
        throw VelquorError(QStringLiteral("Out of system resources"));
    // The buffer is kept while its size stays.
    if (kept.size() != m_image.size() || m_image.isNull() != kept.isEmpty()) {
        QImage img;
        if (!kept.isEmpty()) {
            img = QImage(kept.size(), QImage::Format_RGB32);
            if (img.isNull())
                throw VelquorError(QStringLiteral("Out of system resources"));
        }
        m_image = std::move(img);
    }
    // Steps held for the old image have no pixels left to land on.
    clearSteps();
    m_keepChanged = false;
    m_width = width;
    m_height = height;
    m_bits = reinterpret_cast<QRgb *>(m_image.bits());
    m_stride = m_image.bytesPerLine() / qsizetype(sizeof(QRgb));
    m_bufLeft = kept.left();
    m_bufTop = kept.top();
    m_bufRows = kept.height();
    m_clipLeft = kept.left();
    m_clipRight = kept.left() + kept.width();
    m_keepTop = kept.top();
    m_keepBottom = kept.top() + kept.height();
    if (m_batching)
        layoutBands();
}

void RasterCanvas::fontChanged()
{
    // Held glyph steps refer to the glyphs about to go.
    settle();
    flush();
    for (auto &g : m_glyphs)
        g.reset();
}

void RasterCanvas::beginBatch()
{
    if (!m_batching)
        layoutBands();
    m_batching = true;
    m_direct = !m_deferring;
    m_bits = reinterpret_cast<QRgb *>(m_image.bits());
    m_pending.clear();
    m_ready = m_deferring ? m_height : 0;
}

void RasterCanvas::catchUp(int ymax)
{
    const int to = std::min(m_height, std::max(ymax + 1, m_ready + m_stripRows));
    for (const Op &op : m_pending)
        execute(op, m_ready, to);
    m_ready = to;
    std::erase_if(m_pending, [to](const Op &op) { return op.ymax < to; });
}

void RasterCanvas::settle()
{
    if (!m_pending.empty())
        catchUp(m_height - 1);
    m_ready = m_height;
}

void RasterCanvas::endBatch()
{
    m_batching = false;
    m_direct = false;
    settle();
    flush();
    m_deferring = false;
}

void RasterCanvas::layoutBands()
{
    // A power of two of rows, so that finding a step's band is a shift.
    const int rows = m_keepBottom - m_keepTop;
    const qsizetype rowBytes = qsizetype(m_clipRight - m_clipLeft) * 4;
    int shift = 0;
    while (shift < 30 && (rowBytes << (shift + 1)) <= BandBytes && (1 << shift) < rows)
        ++shift;
    m_bands.reset(m_keepTop, m_keepBottom, shift);
    // The whole image waits only when it is too large to stay cached; a window always waits, to
    // drop what it does not show.
    m_deferring = m_keep != Keep::Whole || (qsizetype(m_width) * m_height * 4 > DeferBytes && m_bands.bandCount() > 1);
    m_direct = m_batching && !m_deferring;
    m_stripRows = int(std::clamp<qsizetype>(StripBytes / std::max<qsizetype>(rowBytes, 1), 1, std::max(rows, 1)));
}

void RasterCanvas::clearSteps()
{
    m_pending.clear();
    m_ready = m_batching && !m_deferring ? 0 : m_height;
    m_ops.clear();
    m_points.clear();
    m_clippedMasks.clear();
    m_bands.clear();
}

void RasterCanvas::flush()
{
    if (m_ops.empty())
        return;
    m_bits = reinterpret_cast<QRgb *>(m_image.bits());
    if (!m_image.isNull())
        for (int b = 0; b < m_bands.bandCount(); ++b)
            drawBand(b);
    clearSteps();
}

void RasterCanvas::drawBand(int band)
{
    // Vertical lines that follow one another wait and land together.
    const int top = m_bands.bandTop(band), bottom = m_bands.bandBottom(band);
    for (const quint32 i : m_bands.stepsFor(band)) {
        const Op &op = m_ops[i];
        if (op.kind == OpKind::VLine) {
            m_current.push_back(i);
        } else {
            drainVLines(top, bottom);
            execute(op, top, bottom);
        }
    }
    drainVLines(top, bottom);
}

void RasterCanvas::drainVLines(int top, int bottom)
{
    if (m_current.size() >= 4)
        executeVLines(m_current.data(), m_current.data() + m_current.size(), top, bottom);
    else
        for (const quint32 i : m_current)
            execute(m_ops[i], top, bottom);
    m_current.clear();
}

void RasterCanvas::executeVLines(const quint32 *first, const quint32 *last, int top, int bottom)
{
    // Vertical lines that follow one another only write pixels, never read them, so only the
    // last write to each pixel counts: a line whose rows a later one at the same x covers can
    // go, and lines at different x may land in any order. Many marker lines through a band
    // but at few x thus cost what their x do.
    if (m_lastAt.size() != size_t(m_width))
        m_lastAt.assign(size_t(m_width), -1);
    m_run.clear();
    for (const quint32 *i = last; i != first;) {
        const Op &op = m_ops[*--i];
        const int r0 = std::max(op.ymin, top), r1 = std::min(op.ymax, bottom - 1);
        if (r0 > r1)
            continue;
        int &latest = m_lastAt[size_t(op.a)];
        if (latest >= 0) {
            const Op &later = m_ops[m_run[size_t(latest)]];
            if (std::max(later.ymin, top) <= r0 && std::min(later.ymax, bottom - 1) >= r1)
                continue;
        } else {
            latest = int(m_run.size());
        }
        m_run.push_back(*i);
    }
    for (const quint32 i : m_run)
        m_lastAt[size_t(m_ops[i].a)] = -1;
    // By x, which keeps the cache lines of one column warm for the next, and at one x in order:
    // by x, then by step number.
    m_byX.clear();
    for (const quint32 i : m_run)
        m_byX.push_back(quint64(m_ops[i].a) << 32 | i);
    std::sort(m_byX.begin(), m_byX.end());
    for (const quint64 key : m_byX)
        execute(m_ops[quint32(key)], top, bottom);
}
