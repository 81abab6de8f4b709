#include "vector/svgwriter.h"

#include "base/error.h"
#include "vector/pathmerger.h"

#include <QIODevice>
#include <QString>

#include <algorithm>
#include <cstring>

using namespace outnumbers;

namespace {

void appendColour(OutBuffer &out, QRgb c)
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
void appendPath(OutBuffer &out, const char *opening, QRgb colour, const char *attributes, const OutBuffer &data)
{
    out.append(opening, std::strlen(opening));
    appendColour(out, colour);
    out.append('"');
    out.append(attributes, std::strlen(attributes));
    out.append(" d=\"");
    out.append(data);
    out.append("\"/>\n");
}

void appendEscaped(OutBuffer &out, QStringView text)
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

void appendBox(OutBuffer &out, const QRect &r)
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

// SVG's syntax for the merged paths; the file goes out in parts as they fill.
class SvgFormat
{
public:
    SvgFormat(QIODevice &out, const VectorCanvas &canvas, QByteArrayView metadata)
        : m_out(out), m_canvas(canvas), m_metadata(metadata)
    {}

    void start(OutBuffer &out);
    void finish(OutBuffer &out) { out.append("</svg>\n"); }
    void drain(OutBuffer &out)
    {
        if (m_out.write(out.data(), out.size()) != out.size())
            throw VelquorError(QStringLiteral("Stream write error"));
        out.clear();
    }

    void moveTo(OutBuffer &body, QPoint a)
    {
        char *p = body.room(2 + 2 * 24);
        *p++ = 'M';
        p = putHalf(p, a.x());
        *p++ = ' ';
        p = putHalf(p, a.y());
        body.done(p);
    }
    void lineTo(OutBuffer &body, QPoint end, QPoint d)
    {
        char *p = body.room(2 + 2 * 24);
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
        body.done(p);
    }
    void lineTo(OutBuffer &body, double x, double y)
    {
        body.append('L');
        appendNumber(body, x);
        body.append(' ');
        appendNumber(body, y);
    }
    void turn(OutBuffer &body, QPoint) { body.append("m0 0"); }
    void dots(OutBuffer &body, double x, double y, QPoint d)
    {
        body.append('M');
        appendNumber(body, x);
        body.append(' ');
        appendNumber(body, y);
        if (d.y() == 0) {
            body.append('h');
            appendInt(body, d.x());
        } else if (d.x() == 0) {
            body.append('v');
            appendInt(body, d.y());
        } else {
            body.append('l');
            appendInt(body, d.x());
            body.append(' ');
            appendInt(body, d.y());
        }
    }
    void box(OutBuffer &body, const QRect &r) { appendBox(body, r); }
    void text(OutBuffer &body, QPoint baseline, QStringView text)
    {
        body.append("<text x=\"");
        appendInt(body, baseline.x());
        body.append("\" y=\"");
        appendInt(body, baseline.y());
        body.append("\">");
        appendEscaped(body, text);
        body.append("</text>\n");
    }
    void paint(OutBuffer &out, PathKind kind, QRgb colour, QRgb brush, const OutBuffer &body);

private:
    QIODevice &m_out;
    const VectorCanvas &m_canvas;
    QByteArrayView m_metadata;
};

void SvgFormat::paint(OutBuffer &out, PathKind kind, QRgb colour, QRgb brush, const OutBuffer &body)
{
    switch (kind) {
    case PathKind::Stroke:
        appendPath(out, "<path fill=\"none\" stroke=\"", colour, " stroke-linecap=\"square\"", body);
        break;
    case PathKind::Dotted:
        // The gaps are painted in the brush colour, then the dots over them.
        static_assert(DotOn == 3 && DotOff == 3, "the dash pattern below is the dotted pen's");
        appendPath(out, "<path fill=\"none\" stroke=\"", brush, "", body);
        appendPath(out, "<path fill=\"none\" stroke=\"", colour, " stroke-dasharray=\"3 3\"", body);
        break;
    case PathKind::Fill:
        appendPath(out, "<path fill=\"", colour, "", body);
        break;
    case PathKind::Text:
        if (colour != qRgb(0, 0, 0)) {
            out.append("<g fill=\"");
            appendColour(out, colour);
            out.append("\">\n");
            out.append(body);
            out.append("</g>\n");
        } else {
            out.append(body);
        }
        break;
    }
}

void SvgFormat::start(OutBuffer &out)
{
    const int w = m_canvas.Width(), h = m_canvas.Height();
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
    appendInt(out, w);
    out.append("\" height=\"");
    appendInt(out, h);
    out.append("\" viewBox=\"0 0 ");
    appendInt(out, w);
    out.append(' ');
    appendInt(out, h);
    out.append("\" xml:space=\"preserve\" font-family=\"'Liberation Sans', Arial, Helvetica, sans-serif\" "
               "font-size=\"");
    appendInt(out, m_canvas.font().pixelSize());
    out.append("px\">\n<title>Velquor timing diagram</title>\n");
    if (!m_metadata.isEmpty()) {
        out.append("<metadata>");
        out.append(m_metadata.data(), size_t(m_metadata.size()));
        out.append("</metadata>\n");
    }
}

} // namespace

namespace svgwriter {

void write(QIODevice &out, const VectorCanvas &canvas, QByteArrayView metadata)
{
    SvgFormat format(out, canvas, metadata);
    PathMerger<SvgFormat> merger(format, canvas);
    merger.take();
    merger.finish();
}

void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, QByteArrayView metadata, const std::function<void()> &draw)
{
    SvgFormat format(out, canvas, metadata);
    PathMerger<SvgFormat> merger(format, canvas);
    mergeWhileDrawing(merger, canvas, draw);
}

} // namespace svgwriter
