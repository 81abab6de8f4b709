#include "svgwriter.h"

#include "error.h"
#include "vectorcanvas.h"

#include <QIODevice>
#include <QString>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Merging strokes moves them later in the file, past whatever was drawn in between. That is only
// sound where the two do not overlap, so each open <path> marks the tiles it has touched, and a
// drawing call that falls on a tile of a path painted after its own flushes all open paths first.
// Tiles are one pixel wide, as a cell's text box starts one pixel after the last stroke before it.
constexpr int kTileWidth = 1;
constexpr int kTileHeight = 8;
constexpr int kMaxSlots = 8; // one mask bit each
constexpr int kEpochs = 255; // the rest of a tile's 16 bits

// QByteArray appends one character out of line; the writer appends millions of them.
class Buf
{
public:
    void append(char c) { m_s.push_back(c); }
    void append(const char *s) { m_s.append(s); }
    void append(const char *s, qsizetype n) { m_s.append(s, size_t(n)); }
    void append(const Buf &b) { m_s.append(b.m_s); }
    bool isEmpty() const { return m_s.empty(); }
    qsizetype size() const { return qsizetype(m_s.size()); }
    const char *data() const { return m_s.data(); }
    void clear() { m_s.clear(); }

private:
    std::string m_s;
};

void appendInt(Buf &out, qint64 v)
{
    char buf[24];
    char *end = buf + sizeof buf, *p = end;
    const bool negative = v < 0;
    quint64 u = negative ? quint64(-v) : quint64(v);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        *--p = '-';
    out.append(p, end - p);
}

// Two decimals at most, no trailing zeros.
void appendNumber(Buf &out, double v)
{
    const qint64 hundredths = std::llround(v * 100);
    if (hundredths % 100 == 0) {
        appendInt(out, hundredths / 100);
        return;
    }
    if (hundredths < 0)
        out.append('-');
    const quint64 u = quint64(std::llabs(hundredths));
    appendInt(out, qint64(u / 100));
    out.append('.');
    out.append(char('0' + u / 10 % 10));
    if (u % 10)
        out.append(char('0' + u % 10));
}

void appendColour(Buf &out, QRgb c)
{
    static const char hex[] = "0123456789abcdef";
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    out.append('#');
    if (r % 17 == 0 && g % 17 == 0 && b % 17 == 0) {
        for (int v : {r, g, b})
            out.append(hex[v / 17]);
    } else {
        for (int v : {r, g, b}) {
            out.append(hex[v >> 4]);
            out.append(hex[v & 15]);
        }
    }
}

// opening, up to the colour's quotes; then the colour, more attributes, and the path data.
void appendPath(Buf &out, const char *opening, QRgb colour, const char *attributes, const Buf &data)
{
    out.append(opening);
    appendColour(out, colour);
    out.append('"');
    out.append(attributes);
    out.append(" d=\"");
    out.append(data);
    out.append("\"/>\n");
}

void appendEscaped(Buf &out, QStringView text)
{
    for (char c : text.toUtf8()) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        default:
            out.append(c);
        }
    }
}

void appendBox(Buf &out, const QRect &r)
{
    out.append('M');
    appendInt(out, r.x());
    out.append(' ');
    appendInt(out, r.y());
    out.append('h');
    appendInt(out, r.width());
    out.append('v');
    appendInt(out, r.height());
    out.append('h');
    appendInt(out, -r.width());
    out.append('z');
}

class Writer
{
public:
    Writer(QIODevice &out, const VectorCanvas &canvas)
        : m_out(out), m_canvas(canvas), m_tilesX((canvas.Width() + kTileWidth - 1) / kTileWidth),
          m_tilesY((canvas.Height() + kTileHeight - 1) / kTileHeight), m_tiles(size_t(m_tilesX) * size_t(m_tilesY), 0)
    {}

    void run(QByteArrayView metadata);

private:
    enum class Kind { Stroke, Dotted, Fill, Text };
    struct Slot
    {
        Kind kind;
        QRgb colour;
        QRgb brush;
        Buf body; // path data, or the <text> elements
        bool pending = false; // a stroke segment whose end is not yet written
        QPoint from, to;
    };

    // The open slot the drawing goes to, flushing first where it would paint out of order.
    int place(Kind kind, QRgb colour, QRgb brush, QRect area, QRect more = {});
    bool overlapsLater(QRect area, int index) const;
    void mark(QRect area, int index);
    void flush();
    void write(Slot &slot);
    void addStroke(Slot &slot, QPoint a, QPoint b);
    void endSegment(Slot &slot, bool shortened);
    void drain(bool force);

    QIODevice &m_out;
    const VectorCanvas &m_canvas;
    Buf m_buf;
    int m_tilesX, m_tilesY;
    std::vector<quint16> m_tiles; // epoch << kMaxSlots | mask of the slots that touched it
    quint32 m_epoch = 1;
    std::vector<Slot> m_slots; // open, in the order they will be painted
};

// QRect::intersected is out of line, and this runs for every drawing call.
QRect clipped(QRect r, int width, int height)
{
    const int left = std::max(r.left(), 0), top = std::max(r.top(), 0);
    const int right = std::min(r.right(), width - 1), bottom = std::min(r.bottom(), height - 1);
    return r.isEmpty() || left > right || top > bottom ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

bool Writer::overlapsLater(QRect area, int index) const
{
    area = clipped(area, m_canvas.Width(), m_canvas.Height());
    if (area.isEmpty())
        return false;
    const quint32 later = ~((2u << index) - 1) & ((1u << kMaxSlots) - 1);
    for (int ty = area.top() / kTileHeight; ty <= area.bottom() / kTileHeight; ++ty)
        for (int tx = area.left() / kTileWidth; tx <= area.right() / kTileWidth; ++tx) {
            const quint32 t = m_tiles[size_t(ty) * size_t(m_tilesX) + size_t(tx)];
            if (t >> kMaxSlots == m_epoch && (t & later))
                return true;
        }
    return false;
}

void Writer::mark(QRect area, int index)
{
    area = clipped(area, m_canvas.Width(), m_canvas.Height());
    if (area.isEmpty())
        return;
    const quint32 bit = 1u << index;
    for (int ty = area.top() / kTileHeight; ty <= area.bottom() / kTileHeight; ++ty)
        for (int tx = area.left() / kTileWidth; tx <= area.right() / kTileWidth; ++tx) {
            quint16 &t = m_tiles[size_t(ty) * size_t(m_tilesX) + size_t(tx)];
            if (t >> kMaxSlots != m_epoch)
                t = quint16(m_epoch << kMaxSlots);
            t = quint16(t | bit);
        }
}

int Writer::place(Kind kind, QRgb colour, QRgb brush, QRect area, QRect more)
{
    int index = -1;
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].kind == kind && m_slots[i].colour == colour && m_slots[i].brush == brush)
            index = int(i);
    if (index >= 0 && (overlapsLater(area, index) || overlapsLater(more, index))) {
        flush();
        index = -1;
    }
    if (index < 0) {
        if (m_slots.size() == kMaxSlots)
            flush();
        m_slots.push_back({kind, colour, brush, {}, false, {}, {}});
        index = int(m_slots.size()) - 1;
    }
    mark(area, index);
    mark(more, index);
    return index;
}

void Writer::flush()
{
    for (Slot &slot : m_slots)
        write(slot);
    m_slots.clear();
    if (++m_epoch > kEpochs) {
        std::fill(m_tiles.begin(), m_tiles.end(), 0);
        m_epoch = 1;
    }
    drain(false);
}

// Segments are written with their full end while the next one goes on from there (the shared
// pixel is drawn by the next anyway); only a segment that ends a run is shortened, because a
// line leaves out its end pixel.
void Writer::endSegment(Slot &slot, bool shortened)
{
    if (!slot.pending)
        return;
    slot.pending = false;
    const QPoint d = slot.to - slot.from;
    Buf &out = slot.body;
    if (!shortened) {
        if (d.y() == 0) {
            out.append('H');
            appendNumber(out, slot.to.x() + 0.5);
        } else if (d.x() == 0) {
            out.append('V');
            appendNumber(out, slot.to.y() + 0.5);
        } else {
            out.append('L');
            appendNumber(out, slot.to.x() + 0.5);
            out.append(' ');
            appendNumber(out, slot.to.y() + 0.5);
        }
        return;
    }
    const int len = std::max(std::abs(d.x()), std::abs(d.y()));
    if (len <= 1)
        return;
    const double f = double(len - 1) / len;
    const double x = slot.from.x() + 0.5 + d.x() * f, y = slot.from.y() + 0.5 + d.y() * f;
    if (d.y() == 0) {
        out.append('H');
        appendNumber(out, x);
    } else if (d.x() == 0) {
        out.append('V');
        appendNumber(out, y);
    } else {
        out.append('L');
        appendNumber(out, x);
        out.append(' ');
        appendNumber(out, y);
    }
}

// The unit step of a line, to tell a turn from a straight continuation.
QPoint direction(QPoint d)
{
    const int g = std::gcd(std::abs(d.x()), std::abs(d.y()));
    return g ? d / g : d;
}

void Writer::addStroke(Slot &slot, QPoint a, QPoint b)
{
    // A slope always ends short of its end pixel, as the raster draws it; so its smoothing stays
    // within its bounding box but for the cap at its start.
    const QPoint pendingStep = slot.to - slot.from;
    const bool goesOn = slot.pending && slot.to == a && (pendingStep.x() == 0 || pendingStep.y() == 0);
    if (goesOn && direction(b - a) == direction(slot.to - slot.from)) {
        slot.to = b; // one longer segment: some renderers notch even a straight join
        return;
    }
    if (goesOn) {
        // A turn starts a new subpath: square caps fill the corner pixel in any renderer, where
        // a miter join is drawn bevelled by some.
        endSegment(slot, false);
        slot.body.append("m0 0");
    } else {
        endSegment(slot, true);
        slot.body.append('M');
        appendNumber(slot.body, a.x() + 0.5);
        slot.body.append(' ');
        appendNumber(slot.body, a.y() + 0.5);
    }
    slot.pending = true;
    slot.from = a;
    slot.to = b;
}

void Writer::write(Slot &slot)
{
    endSegment(slot, true);
    if (slot.body.isEmpty())
        return;
    switch (slot.kind) {
    case Kind::Stroke:
        appendPath(m_buf, "<path fill=\"none\" stroke=\"", slot.colour, " stroke-linecap=\"square\"", slot.body);
        break;
    case Kind::Dotted:
        // The gaps are painted in the brush colour, then the dots over them.
        static_assert(DotOn == 3 && DotOff == 3, "the dash pattern below is the dotted pen's");
        appendPath(m_buf, "<path fill=\"none\" stroke=\"", slot.brush, "", slot.body);
        appendPath(m_buf, "<path fill=\"none\" stroke=\"", slot.colour, " stroke-dasharray=\"3 3\"", slot.body);
        break;
    case Kind::Fill:
        appendPath(m_buf, "<path fill=\"", slot.colour, "", slot.body);
        break;
    case Kind::Text:
        if (slot.colour != qRgb(0, 0, 0)) {
            m_buf.append("<g fill=\"");
            appendColour(m_buf, slot.colour);
            m_buf.append("\">\n");
            m_buf.append(slot.body);
            m_buf.append("</g>\n");
        } else {
            m_buf.append(slot.body);
        }
        break;
    }
    slot.body.clear();
}

void Writer::drain(bool force)
{
    if (m_buf.size() < (force ? 1 : 1 << 18))
        return;
    if (m_out.write(m_buf.data(), m_buf.size()) != m_buf.size())
        throw VelquorError(QStringLiteral("Stream write error"));
    m_buf.clear();
}

void Writer::run(QByteArrayView metadata)
{
    const int w = m_canvas.Width(), h = m_canvas.Height();
    m_buf.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
    appendInt(m_buf, w);
    m_buf.append("\" height=\"");
    appendInt(m_buf, h);
    m_buf.append("\" viewBox=\"0 0 ");
    appendInt(m_buf, w);
    m_buf.append(' ');
    appendInt(m_buf, h);
    m_buf.append("\" xml:space=\"preserve\" font-family=\"'Liberation Sans', Arial, Helvetica, sans-serif\" "
                 "font-size=\"");
    appendInt(m_buf, m_canvas.font().pixelSize());
    m_buf.append("px\">\n<title>Velquor timing diagram</title>\n");
    if (!metadata.isEmpty()) {
        m_buf.append("<metadata>");
        m_buf.append(metadata.data(), metadata.size());
        m_buf.append("</metadata>\n");
    }

    const int lineHeight = m_canvas.TextHeight({});
    const int ascent = m_canvas.textAscent();
    QRect box; // of the last text, which its runs fall in
    for (const VectorCanvas::Op &op : m_canvas.ops()) {
        switch (op.kind) {
        case VectorCanvas::Op::Rect: {
            const QRect r(op.a, op.b);
            if (r.isEmpty())
                break;
            appendBox(m_slots[size_t(place(Kind::Fill, op.brush, 0, r))].body, r);
            break;
        }
        case VectorCanvas::Op::Line: {
            if (op.a == op.b)
                break;
            // A level or edge on pixel centres covers its pixels exactly; a slope is smoothed
            // into the pixels around its start.
            const QRect area = QRect(op.a, op.b).normalized();
            const QRect cap =
                op.a.x() != op.b.x() && op.a.y() != op.b.y() ? QRect(op.a - QPoint(1, 1), QSize(3, 3)) : QRect();
            if (op.style == PenStyle::Dot) {
                Slot &slot = m_slots[size_t(place(Kind::Dotted, op.color, op.brush, area, cap))];
                // Dots start on the first pixel's edge and cover as many pixels as the line is long.
                const QPoint d = op.b - op.a;
                const double len = std::max(std::abs(d.x()), std::abs(d.y()));
                const double x = op.a.x() + 0.5 - d.x() / len * 0.5, y = op.a.y() + 0.5 - d.y() / len * 0.5;
                slot.body.append('M');
                appendNumber(slot.body, x);
                slot.body.append(' ');
                appendNumber(slot.body, y);
                if (d.y() == 0) {
                    slot.body.append('h');
                    appendInt(slot.body, d.x());
                } else if (d.x() == 0) {
                    slot.body.append('v');
                    appendInt(slot.body, d.y());
                } else {
                    slot.body.append('l');
                    appendInt(slot.body, d.x());
                    slot.body.append(' ');
                    appendInt(slot.body, d.y());
                }
            } else {
                addStroke(m_slots[size_t(place(Kind::Stroke, op.color, 0, area, cap))], op.a, op.b);
            }
            break;
        }
        case VectorCanvas::Op::Text: {
            const QStringView text = m_canvas.text(op);
            if (text.isEmpty()) {
                box = QRect(op.a.x(), op.a.y(), std::max(op.width, 1), lineHeight);
                if (op.width > 0)
                    appendBox(m_slots[size_t(place(Kind::Fill, op.brush, 0, box))].body, box);
            } else if (text.count(u' ') != text.size()) { // blanks show nothing over their box
                Slot &slot = m_slots[size_t(place(Kind::Text, op.color, 0, box))];
                slot.body.append("<text x=\"");
                appendInt(slot.body, op.a.x());
                slot.body.append("\" y=\"");
                appendInt(slot.body, op.a.y() + ascent);
                slot.body.append("\">");
                appendEscaped(slot.body, text);
                slot.body.append("</text>\n");
            }
            break;
        }
        }
        drain(false);
    }
    flush();
    m_buf.append("</svg>\n");
    drain(true);
}

} // namespace

namespace svgwriter {

void write(QIODevice &out, const VectorCanvas &canvas, QByteArrayView metadata) { Writer(out, canvas).run(metadata); }

} // namespace svgwriter
