#include "vector/svgwriter.h"

#include "base/error.h"
#include "vector/tilegrid.h"
#include "vector/vectorcanvas.h"

#include <QIODevice>
#include <QString>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Merging strokes moves them later in the file, past whatever was drawn in between. That is only
// sound where the two do not overlap, so each open <path> marks the tiles it has touched, and a
// drawing call that falls on a tile of a path painted after its own flushes all open paths first.
// Tiles are one pixel wide, as a cell's text box starts one pixel after the last stroke before it.
constexpr int kMaxSlots = 8; // one mask bit each

// QByteArray and std::string append out of line; the writer appends millions of short pieces, so
// it writes into room it asked for and says where it stopped.
class Buf
{
public:
    Buf() = default;
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    ~Buf() { std::free(m_data); }

    // At least n bytes to write at the end; done() then says how many were written.
    char *room(size_t n)
    {
        if (m_capacity - m_size < n)
            grow(n);
        return m_data + m_size;
    }
    void done(char *end) { m_size = size_t(end - m_data); }

    void append(char c) { *room(1) = c, ++m_size; }
    void append(const char *s, size_t n)
    {
        std::memcpy(room(n), s, n);
        m_size += n;
    }
    template <size_t N>
    void append(const char (&s)[N])
    {
        append(s, N - 1);
    }
    void append(const Buf &b) { append(b.m_data, b.m_size); }
    bool isEmpty() const { return m_size == 0; }
    qsizetype size() const { return qsizetype(m_size); }
    const char *data() const { return m_data; }
    void clear() { m_size = 0; } // keeps the room

private:
    void grow(size_t n)
    {
        const size_t capacity = std::max({m_capacity * 2, m_size + n, size_t(256)});
        char *data = static_cast<char *>(std::realloc(m_data, capacity));
        if (!data)
            throw std::bad_alloc();
        m_data = data;
        m_capacity = capacity;
    }

    char *m_data = nullptr;
    size_t m_size = 0, m_capacity = 0;
};

char *putUInt(char *p, quint64 u)
{
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    int n = 1;
    if (u < 100000) // coordinates
        n += (u >= 10) + (u >= 100) + (u >= 1000) + (u >= 10000);
    else
        for (quint64 v = u; v >= 10; v /= 10)
            ++n;
    char *end = p + n;
    for (; u >= 100; u /= 100) {
        end -= 2;
        std::memcpy(end, pairs + 2 * (u % 100), 2);
    }
    if (u >= 10)
        std::memcpy(end - 2, pairs + 2 * u, 2);
    else
        end[-1] = char('0' + u);
    return p + n;
}

char *putInt(char *p, qint64 v)
{
    if (v < 0) {
        *p++ = '-';
        return putUInt(p, quint64(0) - quint64(v));
    }
    return putUInt(p, quint64(v));
}

void appendInt(Buf &out, qint64 v) { out.done(putInt(out.room(21), v)); }

// v + 0.5, as appendNumber writes it.
char *putHalf(char *p, qint64 v)
{
    if (v < 0) {
        *p++ = '-';
        v = -v - 1;
    }
    p = putUInt(p, quint64(v));
    *p++ = '.';
    *p++ = '5';
    return p;
}

// Two decimals at most, no trailing zeros.
void appendNumber(Buf &out, double v)
{
    const qint64 hundredths = std::llround(v * 100);
    char *p = out.room(24);
    if (hundredths % 100 == 0) {
        out.done(putInt(p, hundredths / 100));
        return;
    }
    if (hundredths < 0)
        *p++ = '-';
    const quint64 u = quint64(std::llabs(hundredths));
    p = putUInt(p, u / 100);
    *p++ = '.';
    *p++ = char('0' + u / 10 % 10);
    if (u % 10)
        *p++ = char('0' + u % 10);
    out.done(p);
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
    out.append(opening, std::strlen(opening));
    appendColour(out, colour);
    out.append('"');
    out.append(attributes, std::strlen(attributes));
    out.append(" d=\"");
    out.append(data);
    out.append("\"/>\n");
}

void appendEscaped(Buf &out, QStringView text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray utf8 = ascii ? QByteArray() : text.toUtf8();
    const qsizetype n = ascii ? text.size() : utf8.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = ascii ? char(text[i].unicode()) : utf8[i];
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
    char *p = out.room(5 + 4 * 21);
    *p++ = 'M';
    p = putInt(p, r.x());
    *p++ = ' ';
    p = putInt(p, r.y());
    *p++ = 'h';
    p = putInt(p, r.width());
    *p++ = 'v';
    p = putInt(p, r.height());
    *p++ = 'h';
    p = putInt(p, -qint64(r.width()));
    *p++ = 'z';
    out.done(p);
}

class Writer
{
public:
    Writer(QIODevice &out, const VectorCanvas &canvas, QByteArrayView metadata)
        : m_out(out), m_canvas(canvas), m_metadata(metadata)
    {}

    // The ops the canvas holds now, after those of earlier calls.
    void take();
    void finish();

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

    void start();
    // The open slot the drawing goes to, flushing first where it would paint out of order.
    Slot &place(Kind kind, QRgb colour, QRgb brush, QRect area, QRect more = {});
    void flush();
    void write(Slot &slot);
    void addStroke(Slot &slot, QPoint a, QPoint b);
    void endSegment(Slot &slot, bool shortened);
    void drain(bool force);

    QIODevice &m_out;
    const VectorCanvas &m_canvas;
    QByteArrayView m_metadata;
    bool m_started = false;
    Buf m_buf;
    TileGrid m_tiles;
    Slot m_slots[kMaxSlots]; // the first m_open are open, in the order they will be painted
    int m_open = 0;
    QRect m_box; // of the last text, which its runs fall in
};

Writer::Slot &Writer::place(Kind kind, QRgb colour, QRgb brush, QRect area, QRect more)
{
    int index = -1;
    for (int i = 0; i < m_open; ++i)
        if (m_slots[i].kind == kind && m_slots[i].colour == colour && m_slots[i].brush == brush)
            index = i;
    if (index >= 0) {
        const quint8 later = quint8(~((2u << index) - 1));
        if (m_tiles.any(area, later) || m_tiles.any(more, later)) {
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
        m_tiles.mark(more, quint8(1u << index));
    }
    return m_slots[index];
}

void Writer::flush()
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
void Writer::endSegment(Slot &slot, bool shortened)
{
    if (!slot.pending)
        return;
    slot.pending = false;
    const QPoint d = slot.to - slot.from;
    Buf &out = slot.body;
    if (!shortened || d.x() == 0 || d.y() == 0) {
        // One pixel short of the end along the line, on whole pixels: no rounding to do.
        const QPoint end = shortened ? slot.to - QPoint((d.x() > 0) - (d.x() < 0), (d.y() > 0) - (d.y() < 0)) : slot.to;
        if (shortened && end == slot.from)
            return;
        char *p = out.room(2 + 2 * 24);
        if (d.y() == 0) {
            *p++ = 'H';
            p = putHalf(p, end.x());
        } else if (d.x() == 0) {
            *p++ = 'V';
            p = putHalf(p, end.y());
        } else {
            *p++ = 'L';
            p = putHalf(p, end.x());
            *p++ = ' ';
            p = putHalf(p, end.y());
        }
        out.done(p);
        return;
    }
    const int len = std::max(std::abs(d.x()), std::abs(d.y()));
    if (len <= 1)
        return;
    const double f = double(len - 1) / len;
    const double x = slot.from.x() + 0.5 + d.x() * f, y = slot.from.y() + 0.5 + d.y() * f;
    out.append('L');
    appendNumber(out, x);
    out.append(' ');
    appendNumber(out, y);
}

// Whether step goes on in the direction of along, which is level or upright.
bool goesStraightOn(QPoint along, QPoint step)
{
    if (along.y() == 0)
        return step.y() == 0 && (step.x() > 0) == (along.x() > 0) && step.x() != 0;
    return step.x() == 0 && (step.y() > 0) == (along.y() > 0) && step.y() != 0;
}

void Writer::addStroke(Slot &slot, QPoint a, QPoint b)
{
    // A slope always ends short of its end pixel, as the raster draws it; so its smoothing stays
    // within its bounding box but for the cap at its start.
    const QPoint pendingStep = slot.to - slot.from;
    const bool goesOn = slot.pending && slot.to == a && (pendingStep.x() == 0 || pendingStep.y() == 0);
    if (goesOn && goesStraightOn(pendingStep, b - a)) {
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
        char *p = slot.body.room(2 + 2 * 24);
        *p++ = 'M';
        p = putHalf(p, a.x());
        *p++ = ' ';
        p = putHalf(p, a.y());
        slot.body.done(p);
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

void Writer::start()
{
    m_started = true;
    const int w = m_canvas.Width(), h = m_canvas.Height();
    m_tiles.reset(w, h);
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
    if (!m_metadata.isEmpty()) {
        m_buf.append("<metadata>");
        m_buf.append(m_metadata.data(), size_t(m_metadata.size()));
        m_buf.append("</metadata>\n");
    }
}

void Writer::take()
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
            appendBox(place(Kind::Fill, op.brush, 0, r).body, r);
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
                Slot &slot = place(Kind::Dotted, op.color, op.brush, area, cap);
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
                addStroke(place(Kind::Stroke, op.color, 0, area, cap), op.a, op.b);
            }
            break;
        }
        case VectorCanvas::Op::Text: {
            const QStringView text = m_canvas.text(op);
            if (text.isEmpty()) {
                m_box = QRect(op.a.x(), op.a.y(), std::max(op.width, 1), lineHeight);
                if (op.width > 0)
                    appendBox(place(Kind::Fill, op.brush, 0, m_box).body, m_box);
            } else if (text.count(u' ') != text.size()) { // blanks show nothing over their box
                Buf &body = place(Kind::Text, op.color, 0, m_box).body;
                body.append("<text x=\"");
                appendInt(body, op.a.x());
                body.append("\" y=\"");
                appendInt(body, op.a.y() + ascent);
                body.append("\">");
                appendEscaped(body, text);
                body.append("</text>\n");
            }
            break;
        }
        }
        drain(false);
    }
}

void Writer::finish()
{
    if (!m_started)
        start();
    flush();
    m_buf.append("</svg>\n");
    drain(true);
}

} // namespace

namespace svgwriter {

void write(QIODevice &out, const VectorCanvas &canvas, QByteArrayView metadata)
{
    Writer writer(out, canvas, metadata);
    writer.take();
    writer.finish();
}

void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, QByteArrayView metadata, const std::function<void()> &draw)
{
    Writer writer(out, canvas, metadata);
    struct Unhook
    {
        VectorCanvas &canvas;
        ~Unhook() { canvas.setSink({}); }
    } unhook{canvas};
    canvas.setSink([&writer](const VectorCanvas &) { writer.take(); });
    draw();
    canvas.handOver();
    writer.finish();
}

} // namespace svgwriter
