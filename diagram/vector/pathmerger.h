// What the SVG and PDF writers share: the recorded drawing walked in order, consecutive strokes of
// one pen gathered into one path wherever the order of painting allows, and each path handed to
// the file format to write.
#pragma once

#include "vector/outbuffer.h"
#include "vector/tilegrid.h"
#include "vector/vectorcanvas.h"

#include <QStringView>

#include <algorithm>
#include <cstdlib>

enum class PathKind { Stroke, Dotted, Fill, Text, ClippedText };

// Format writes the pieces in its own syntax, all in image pixels with y down:
//   start(out), finish(out)                 what comes before and after the paths
//   moveTo(body, a)                         a new subpath at the centre of pixel a
//   lineTo(body, end, d)                    a straight line to the centre of pixel end, going d
//   lineTo(body, x, y)                      a line to a point between pixel centres
//   turn(body, at)                          a new subpath where the last one ends, at pixel at
//   dots(body, x, y, d)                     a dotted line from (x, y) covering d pixels
//   box(body, r)                            a rectangle to fill
//   text(body, baseline, text)              a run of text
//   polygon(body, points, count)            a polygon through pixel centres to fill, clockwise
//   clippedText(body, baseline, text, clip) a run of text shown inside clip only
//   paint(out, kind, colour, brush, body)   one gathered path or group of runs
//   drain(out)                              out's bytes sent on; out cleared
template <class Format>
class PathMerger
{
public:
    PathMerger(Format &format, const VectorCanvas &canvas) : m_format(format), m_canvas(canvas) {}

    // The ops the canvas holds now, after those of earlier calls.
    void take();
    void finish();

private:
    // Merging strokes moves them later in the file, past whatever was drawn in between. That is
    // only sound where the two do not overlap, so each open path marks the tiles it has touched,
    // and a drawing call that falls on a tile of a path painted after its own flushes all open
    // paths first.
    static constexpr int kMaxSlots = TileGrid::Slots;
    struct Slot
    {
        PathKind kind;
        QRgb colour;
        QRgb brush;
        OutBuffer body; // path data, or the text runs
        bool pending = false; // a stroke segment whose end is not yet written
        QPoint from, to;
    };

    void start();
    void takePolygon(const VectorCanvas::Op &op);
    // The open slot the drawing goes to, flushing first where it would paint out of order.
    Slot &place(PathKind kind, QRgb colour, QRgb brush, QRect area, QRect more = {});
    void flush();
    void write(Slot &slot);
    void addStroke(Slot &slot, QPoint a, QPoint b);
    void endSegment(Slot &slot, bool shortened);
    void drain(bool force)
    {
        if (m_buf.size() >= (force ? 1 : 1 << 18))
            m_format.drain(m_buf);
    }

    Format &m_format;
    const VectorCanvas &m_canvas;
    bool m_started = false;
    OutBuffer m_buf;
    TileGrid m_tiles;
    Slot m_slots[kMaxSlots]; // the first m_open are open, in the order they will be painted
    int m_open = 0;
    int m_last = 0; // the slot of the last drawing call
    QRect m_box; // of the last text, which its runs fall in
    std::vector<QPoint> m_ordered; // a polygon's points, clockwise
};

template <class Format>
typename PathMerger<Format>::Slot &PathMerger<Format>::place(PathKind kind, QRgb colour, QRgb brush, QRect area,
                                                             QRect more)
{
    // One pen draws many calls in a row, and open slots never share a pen.
    const auto matches = [&](const Slot &s) { return s.kind == kind && s.colour == colour && s.brush == brush; };
    int index = -1;
    if (m_last < m_open && matches(m_slots[m_last])) {
        index = m_last;
    } else {
        for (int i = 0; i < m_open; ++i)
            if (matches(m_slots[i]))
                index = i;
    }
    if (index >= 0) {
        // Only open slots have marks, so the last open one goes on without asking.
        const quint8 later = quint8(((1u << m_open) - 1) & ~((2u << index) - 1));
        if (later && (m_tiles.any(area, later) || (!more.isEmpty() && m_tiles.any(more, later)))) {
            flush();
            index = -1;
        }
    }
    if (index < 0) {
        if (m_open == kMaxSlots)
            flush();
        index = m_open++;
        Slot &slot = m_slots[index];
        slot.kind = kind;
        slot.colour = colour;
        slot.brush = brush;
        slot.pending = false;
    }
    // Nothing is painted before the first slot, so its tiles are never asked about.
    if (index > 0) {
        m_tiles.mark(area, quint8(1u << index));
        if (!more.isEmpty()) // a slope's cap
            m_tiles.mark(more, quint8(1u << index));
    }
    m_last = index;
    return m_slots[index];
}

template <class Format>
void PathMerger<Format>::flush()
{
    for (int i = 0; i < m_open; ++i)
        write(m_slots[i]);
    m_open = 0;
    m_tiles.clear();
    drain(false);
}

// Segments are written with their full end while the next one goes on from there (the shared
// pixel is drawn by the next anyway); only a segment that ends a run is shortened, because a
// line leaves out its end pixel.
template <class Format>
void PathMerger<Format>::endSegment(Slot &slot, bool shortened)
{
    if (!slot.pending)
        return;
    slot.pending = false;
    const QPoint d = slot.to - slot.from;
    if (!shortened || d.x() == 0 || d.y() == 0) {
        // One pixel short of the end along the line, on whole pixels: no rounding to do.
        const QPoint end = shortened ? slot.to - QPoint((d.x() > 0) - (d.x() < 0), (d.y() > 0) - (d.y() < 0)) : slot.to;
        if (shortened && end == slot.from)
            return;
        m_format.lineTo(slot.body, end, d);
        return;
    }
    const int len = std::max(std::abs(d.x()), std::abs(d.y()));
    if (len <= 1)
        return;
    const double f = double(len - 1) / len;
    m_format.lineTo(slot.body, slot.from.x() + 0.5 + d.x() * f, slot.from.y() + 0.5 + d.y() * f);
}

namespace pathmerger {

// Whether step goes on in the direction of along, which is level or upright.
inline bool goesStraightOn(QPoint along, QPoint step)
{
    if (along.y() == 0)
        return step.y() == 0 && (step.x() > 0) == (along.x() > 0) && step.x() != 0;
    return step.x() == 0 && (step.y() > 0) == (along.y() > 0) && step.y() != 0;
}

} // namespace pathmerger

template <class Format>
void PathMerger<Format>::addStroke(Slot &slot, QPoint a, QPoint b)
{
    // A slope always ends short of its end pixel, as the raster draws it; so its smoothing stays
    // within its bounding box but for the cap at its start.
    const QPoint pendingStep = slot.to - slot.from;
    const bool goesOn = slot.pending && slot.to == a && (pendingStep.x() == 0 || pendingStep.y() == 0);
    if (goesOn && pathmerger::goesStraightOn(pendingStep, b - a)) {
        slot.to = b; // one longer segment: some renderers notch even a straight join
        return;
    }
    if (goesOn) {
        // A turn starts a new subpath: square caps fill the corner pixel in any renderer, where
        // a miter join is drawn bevelled by some.
        endSegment(slot, false);
        m_format.turn(slot.body, a);
    } else {
        endSegment(slot, true);
        m_format.moveTo(slot.body, a);
    }
    slot.pending = true;
    slot.from = a;
    slot.to = b;
}

template <class Format>
void PathMerger<Format>::write(Slot &slot)
{
    endSegment(slot, true);
    if (slot.body.isEmpty())
        return;
    m_format.paint(m_buf, slot.kind, slot.colour, slot.brush, slot.body);
    slot.body.clear();
}

template <class Format>
void PathMerger<Format>::start()
{
    m_started = true;
    m_tiles.reset(m_canvas.Width(), m_canvas.Height());
    m_format.start(m_buf);
}

template <class Format>
void PathMerger<Format>::take()
{
    if (!m_started)
        start();
    const int lineHeight = m_canvas.TextHeight({});
    const int ascent = m_canvas.textAscent();
    for (const VectorCanvas::Op &op : m_canvas.ops()) {
        switch (op.kind) {
        case VectorCanvas::Op::Rect: {
            const QRect r(op.a, op.b);
            if (r.isEmpty())
                break;
            m_format.box(place(PathKind::Fill, op.brush, 0, r).body, r);
            break;
        }
        case VectorCanvas::Op::Line: {
            if (op.a == op.b)
                break;
            // A level or edge on pixel centres covers its pixels exactly; a slope is smoothed
            // into the pixels around its start.
            const QRect area(QPoint(std::min(op.a.x(), op.b.x()), std::min(op.a.y(), op.b.y())),
                             QPoint(std::max(op.a.x(), op.b.x()), std::max(op.a.y(), op.b.y())));
            const QRect cap =
                op.a.x() != op.b.x() && op.a.y() != op.b.y() ? QRect(op.a - QPoint(1, 1), QSize(3, 3)) : QRect();
            if (op.style == PenStyle::Dot) {
                Slot &slot = place(PathKind::Dotted, op.color, op.brush, area, cap);
                // Dots start on the first pixel's edge and cover as many pixels as the line is long.
                const QPoint d = op.b - op.a;
                const double len = std::max(std::abs(d.x()), std::abs(d.y()));
                m_format.dots(slot.body, op.a.x() + 0.5 - d.x() / len * 0.5, op.a.y() + 0.5 - d.y() / len * 0.5, d);
            } else {
                addStroke(place(PathKind::Stroke, op.color, 0, area, cap), op.a, op.b);
            }
            break;
        }
        case VectorCanvas::Op::Polygon:
            takePolygon(op);
            break;
        case VectorCanvas::Op::ClippedText: {
            const QRect clip(op.b.x(), op.a.y(), op.b.y() - op.b.x(), lineHeight);
            const QStringView text = m_canvas.text(op);
            if (!clip.isEmpty() && text.count(u' ') != text.size())
                m_format.clippedText(place(PathKind::ClippedText, op.color, 0, m_box).body,
                                     QPoint(op.a.x(), op.a.y() + ascent), text, clip);
            break;
        }
        case VectorCanvas::Op::Text: {
            const QStringView text = m_canvas.text(op);
            if (text.isEmpty()) {
                m_box = QRect(op.a.x(), op.a.y(), std::max(op.width, 1), lineHeight);
                if (op.width > 0)
                    m_format.box(place(PathKind::Fill, op.brush, 0, m_box).body, m_box);
            } else if (text.count(u' ') != text.size()) { // blanks show nothing over their box
                m_format.text(place(PathKind::Text, op.color, 0, m_box).body, QPoint(op.a.x(), op.a.y() + ascent),
                              text);
            }
            break;
        }
        }
        drain(false);
    }
}

template <class Format>
void PathMerger<Format>::takePolygon(const VectorCanvas::Op &op)
{
    const QPoint *points = m_canvas.points(op);
    const int count = op.textLength;
    // Fills of one colour share a path, whose subpaths add up: each goes round the same way.
    qint64 area2 = 0;
    QPoint lo = points[0], hi = points[0];
    for (int i = 0; i < count; ++i) {
        const QPoint p = points[i], q = points[(i + 1) % count];
        area2 += qint64(p.x()) * q.y() - qint64(q.x()) * p.y();
        lo = QPoint(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()));
        hi = QPoint(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()));
    }
    if (area2 == 0)
        return;
    m_ordered.assign(points, points + count);
    if (area2 < 0)
        std::reverse(m_ordered.begin(), m_ordered.end());
    m_format.polygon(place(PathKind::Fill, op.brush, 0, QRect(lo, hi)).body, m_ordered.data(), count);
}

template <class Format>
void PathMerger<Format>::finish()
{
    if (!m_started)
        start();
    flush();
    m_format.finish(m_buf);
    drain(true);
}

// Runs draw() on canvas with the record handed to merger in parts as it fills.
template <class Merger, class Draw>
void mergeWhileDrawing(Merger &merger, VectorCanvas &canvas, const Draw &draw)
{
    struct Unhook
    {
        VectorCanvas &canvas;
        ~Unhook() { canvas.setSink({}); }
    } unhook{canvas};
    canvas.setSink([&merger](const VectorCanvas &) { merger.take(); });
    draw();
    canvas.handOver();
    merger.finish();
}
