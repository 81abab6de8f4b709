#include "svgwriter.h"

#include "error.h"
#include "vectorcanvas.h"

#include <QIODevice>
#include <QString>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Merging strokes moves them later in the file, past whatever was drawn in between. That is only
// sound where the two do not overlap, so each open <path> marks the tiles it has touched, and a
// drawing call that falls on a tile of a path painted after its own flushes all open paths first.
constexpr int kTile = 4;
constexpr int kMaxSlots = 8; // one mask bit each

void appendInt(QByteArray &out, qint64 v)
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
void appendNumber(QByteArray &out, double v)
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

void appendColour(QByteArray &out, QRgb c)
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

void appendEscaped(QByteArray &out, const QString &text)
{
    for (char c : text.toUtf8()) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        default: out.append(c);
        }
    }
}

void appendBox(QByteArray &out, const QRect &r)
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
        : m_out(out), m_canvas(canvas),
          m_tilesX((canvas.Width() + kTile - 1) / kTile), m_tilesY((canvas.Height() + kTile - 1) / kTile),
          m_tiles(size_t(m_tilesX) * size_t(m_tilesY), 0)
    {
    }

    void run(QByteArrayView metadata);

private:
    enum class Kind { Stroke, Dotted, Fill, Text };
    struct Slot
    {
        Kind kind;
        QRgb colour;
        QRgb brush;
        QByteArray body; // path data, or the <text> elements
        bool pending = false; // a stroke segment whose end is not yet written
        QPoint from, to;
    };

    int place(Kind kind, QRgb colour, QRgb brush, QRect area);
    void flush();
    void write(Slot &slot);
    void addStroke(Slot &slot, QPoint a, QPoint b);
    void endSegment(Slot &slot, bool shortened);
    void drain(bool force);

    QIODevice &m_out;
    const VectorCanvas &m_canvas;
    QByteArray m_buf;
    int m_tilesX, m_tilesY;
    std::vector<quint32> m_tiles; // epoch << kMaxSlots | mask of the slots that touched it
    quint32 m_epoch = 1;
    std::vector<Slot> m_slots; // open, in the order they will be painted
};

int Writer::place(Kind kind, QRgb colour, QRgb brush, QRect area)
{
    area = area.intersected(m_canvas.ClipRect());
    const int tx0 = std::max(area.left(), 0) / kTile, tx1 = std::max(area.right(), 0) / kTile;
    const int ty0 = std::max(area.top(), 0) / kTile, ty1 = std::max(area.bottom(), 0) / kTile;
    int index = -1;
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].kind == kind && m_slots[i].colour == colour && m_slots[i].brush == brush)
            index = int(i);
    if (index >= 0 && !area.isEmpty()) {
        const quint32 later = ~((2u << index) - 1) & ((1u << kMaxSlots) - 1);
        for (int ty = ty0; ty <= ty1 && index >= 0; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx) {
                const quint32 t = m_tiles[size_t(ty) * size_t(m_tilesX) + size_t(tx)];
                if (t >> kMaxSlots == m_epoch && (t & later)) {
                    flush();
                    index = -1;
                    break;
                }
            }
    }
    if (index < 0) {
        if (m_slots.size() == kMaxSlots)
            flush();
        m_slots.push_back({kind, colour, brush, {}, false, {}, {}});
        index = int(m_slots.size()) - 1;
    }
    if (!area.isEmpty()) {
        const quint32 bit = 1u << index;
        for (int ty = ty0; ty <= ty1; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx) {
                quint32 &t = m_tiles[size_t(ty) * size_t(m_tilesX) + size_t(tx)];
                if (t >> kMaxSlots != m_epoch)
                    t = m_epoch << kMaxSlots;
                t |= bit;
            }
    }
    return index;
}

void Writer::flush()
{
    for (Slot &slot : m_slots)
        write(slot);
    m_slots.clear();
    if (++m_epoch == 1u << (32 - kMaxSlots)) {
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
    QByteArray &out = slot.body;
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
    const bool goesOn = slot.pending && slot.to == a;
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
        m_buf.append("<path fill=\"none\" stroke=\"");
        appendColour(m_buf, slot.colour);
        m_buf.append("\" stroke-linecap=\"square\" d=\"");
        m_buf.append(slot.body);
        m_buf.append("\"/>\n");
        break;
    case Kind::Dotted:
        // The gaps are painted in the brush colour, then the dots over them.
        m_buf.append("<path fill=\"none\" stroke=\"");
        appendColour(m_buf, slot.brush);
        m_buf.append("\" d=\"");
        m_buf.append(slot.body);
        m_buf.append("\"/>\n<path fill=\"none\" stroke=\"");
        appendColour(m_buf, slot.colour);
        m_buf.append("\" stroke-dasharray=\"");
        appendInt(m_buf, DotOn);
        m_buf.append(' ');
        appendInt(m_buf, DotOff);
        m_buf.append("\" d=\"");
        m_buf.append(slot.body);
        m_buf.append("\"/>\n");
        break;
    case Kind::Fill:
        m_buf.append("<path fill=\"");
        appendColour(m_buf, slot.colour);
        m_buf.append("\" d=\"");
        m_buf.append(slot.body);
        m_buf.append("\"/>\n");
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
    if (m_out.write(m_buf) != m_buf.size())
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
            // One pixel around the line for the smoothing of a renderer.
            const QRect area = QRect(op.a, op.b).normalized().adjusted(-1, -1, 1, 1);
            if (op.style == PenStyle::Dot) {
                Slot &slot = m_slots[size_t(place(Kind::Dotted, op.color, op.brush, area))];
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
                addStroke(m_slots[size_t(place(Kind::Stroke, op.color, 0, area))], op.a, op.b);
            }
            break;
        }
        case VectorCanvas::Op::Text:
            if (op.text.isEmpty()) {
                box = QRect(op.a.x(), op.a.y(), std::max(op.width, 1), lineHeight);
                if (op.width > 0)
                    appendBox(m_slots[size_t(place(Kind::Fill, op.brush, 0, box))].body, box);
            } else if (op.text.count(u' ') != op.text.size()) { // blanks show nothing over their box
                // Glyphs may reach a pixel past their box.
                Slot &slot = m_slots[size_t(place(Kind::Text, op.color, 0, box.adjusted(-1, -1, 1, 1)))];
                slot.body.append("<text x=\"");
                appendInt(slot.body, op.a.x());
                slot.body.append("\" y=\"");
                appendInt(slot.body, op.a.y() + ascent);
                slot.body.append("\">");
                appendEscaped(slot.body, op.text);
                slot.body.append("</text>\n");
            }
            break;
        }
        drain(false);
    }
    flush();
    m_buf.append("</svg>\n");
    drain(true);
}

} // namespace

namespace svgwriter {

void write(QIODevice &out, const VectorCanvas &canvas, QByteArrayView metadata)
{
    Writer(out, canvas).run(metadata);
}

} // namespace svgwriter
