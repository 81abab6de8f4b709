#include "vector/svgwriter.h"

#include "base/error.h"
#include "language/annotationlines.h"
#include "vector/pathmerger.h"

#include <QIODevice>
#include <QString>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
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

// The colours the renderer draws with, by the part they play; in the dark scheme ink turns light,
// the rule grey a mid grey, and white, which only ever paints over something to hide it, shows
// the page. The light rules repeat the attributes, for readers of the style alone.
struct SchemeColour
{
    QRgb light;
    char role; // of the class names vq-s<role> (stroke) and vq-f<role> (fill)
    const char *dark;
};
constexpr SchemeColour kSchemeColours[] = {
    {qRgb(0, 0, 0), 'i', "#e6e6e6"},
    {qRgb(200, 200, 200), 'r', "#707070"},
    {qRgb(255, 255, 255), 'e', "none"},
};

// The fills of values, in the dark scheme dark colours under the light text. Their rules come at
// the end, only in pictures that use them.
constexpr SchemeColour kFillColours[] = {
    {FillPalette[0], '3', "#5a5224"}, {FillPalette[1], '4', "#5e3f22"}, {FillPalette[2], '5', "#2a3a5e"},
    {FillPalette[3], '6', "#1f4d52"}, {FillPalette[4], '7', "#2e4d28"}, {FillPalette[5], '8', "#45355f"},
    {FillPalette[6], '9', "#5a2e3e"},
};

int fillColourIndex(QRgb c)
{
    for (int i = 0; i < int(std::size(kFillColours)); ++i)
        if (kFillColours[i].light == (c | 0xff000000u))
            return i;
    return -1;
}

const SchemeColour *schemeColour(QRgb c)
{
    for (const SchemeColour &s : kSchemeColours)
        if (s.light == (c | 0xff000000u))
            return &s;
    return nullptr;
}

// opening, up to the colour's quotes; then the colour, more attributes, and the path data. With a
// class list, the attribute goes before the data.
void appendPath(OutBuffer &out, const char *opening, QRgb colour, const char *attributes, const OutBuffer &data,
                const OutBuffer *classes = nullptr)
{
    out.append(opening, std::strlen(opening));
    appendColour(out, colour);
    out.append('"');
    out.append(attributes, std::strlen(attributes));
    if (classes && !classes->isEmpty()) {
        out.append(" class=\"");
        out.append(*classes);
        out.append('"');
    }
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
    SvgFormat(QIODevice &out, const VectorCanvas &canvas, const svgwriter::Metadata &metadata, svgwriter::Scheme scheme)
        : m_out(out), m_canvas(canvas), m_metadata(metadata), m_auto(scheme == svgwriter::Scheme::Auto)
    {}

    void start(OutBuffer &out);
    void finish(OutBuffer &out);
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
    void box(OutBuffer &body, const QRect &r)
    {
        // The ground is the page's in the auto scheme.
        if (m_auto && r == QRect(0, 0, m_canvas.Width(), m_canvas.Height()))
            return;
        appendBox(body, r);
    }
    void text(OutBuffer &body, QPoint baseline, QStringView text)
    {
        body.append("<text");
        textFrom(body, baseline, text);
    }
    void polygon(OutBuffer &body, const QPoint *points, int count)
    {
        for (int i = 0; i < count; ++i) {
            char *p = body.room(2 + 2 * 24);
            *p++ = i == 0 ? 'M' : 'L';
            p = putHalf(p, points[i].x());
            *p++ = ' ';
            p = putHalf(p, points[i].y());
            body.done(p);
        }
        body.append('z');
    }
    // Each clipped run names its own clip, by the picture's id and a count.
    void clippedText(OutBuffer &body, QPoint baseline, QStringView text, const QRect &clip)
    {
        body.append("<clipPath id=\"");
        appendClipId(body);
        body.append("\"><path d=\"");
        appendBox(body, clip);
        body.append("\"/></clipPath>\n<text clip-path=\"url(#");
        appendClipId(body);
        body.append(")\"");
        textFrom(body, baseline, text);
        ++m_clips;
    }
    void paint(OutBuffer &out, PathKind kind, QRgb colour, QRgb brush, const OutBuffer &body);

private:
    // A <text> element from its position on, once its name and any attribute before are written.
    static void textFrom(OutBuffer &body, QPoint baseline, QStringView text)
    {
        body.append(" x=\"");
        appendInt(body, baseline.x());
        body.append("\" y=\"");
        appendInt(body, baseline.y());
        body.append("\">");
        appendEscaped(body, text);
        body.append("</text>\n");
    }
    void appendClipId(OutBuffer &out)
    {
        if (!m_clipSumTaken) {
            const QByteArray size = QByteArray::number(m_canvas.Width()) + 'x' + QByteArray::number(m_canvas.Height());
            uLong sum = crc32_z(0, reinterpret_cast<const Bytef *>(size.constData()), size_t(size.size()));
            if (m_metadata)
                m_metadata([&sum](QByteArrayView piece) {
                    sum = crc32_z(sum, reinterpret_cast<const Bytef *>(piece.data()), size_t(piece.size()));
                });
            m_clipSum = quint32(sum & 0xffffffffUL);
            m_clipSumTaken = true;
        }
        char id[40];
        const int n = std::snprintf(id, sizeof id, "vq-clip-%08x-%d", unsigned(m_clipSum), m_clips);
        out.append(id, size_t(n));
    }

    // The class list of a path painted with colour in property 's' (stroke) or 'f' (fill); empty
    // outside the auto scheme and for a colour it does not know.
    const OutBuffer &classes(char property, QRgb colour, bool dots = false)
    {
        m_classes.clear();
        if (!m_auto)
            return m_classes;
        if (const SchemeColour *s = schemeColour(colour)) {
            const char name[] = {'v', 'q', '-', property, s->role};
            m_classes.append(name, sizeof name);
        } else if (const int i = fillColourIndex(colour); i >= 0 && property == 'f') {
            const char name[] = {'v', 'q', '-', 'f', kFillColours[i].role};
            m_classes.append(name, sizeof name);
            m_fillsUsed |= 1u << i;
        }
        if (dots) {
            if (!m_classes.isEmpty())
                m_classes.append(' ');
            m_classes.append("vq-d");
        }
        return m_classes;
    }
    void appendStyle(OutBuffer &out) const;

    QIODevice &m_out;
    const VectorCanvas &m_canvas;
    const svgwriter::Metadata &m_metadata;
    bool m_auto;
    OutBuffer m_classes;
    // Auto scheme: the white boxes, which hide the dotted lines beneath them in the dark scheme
    // too, through a mask; its id is the picture's own, so that pictures set inline in one page
    // keep theirs apart.
    OutBuffer m_erase;
    bool m_dotted = false;
    unsigned m_fillsUsed = 0; // of kFillColours, by bit
    char m_maskId[20] = {};
    quint32 m_clipSum = 0;
    bool m_clipSumTaken = false;
    int m_clips = 0;
};

void SvgFormat::appendStyle(OutBuffer &out) const
{
    // One rule for each colour's strokes and fills, in the light colours and then the dark.
    const auto appendRules = [&out](bool dark) {
        for (const SchemeColour &s : kSchemeColours) {
            for (const char *property : {"stroke", "fill"}) {
                out.append(".vq-");
                out.append(property[0]);
                out.append(s.role);
                out.append('{');
                out.append(property, std::strlen(property));
                out.append(':');
                if (dark)
                    out.append(s.dark, std::strlen(s.dark));
                else
                    appendColour(out, s.light);
                out.append('}');
            }
        }
    };
    out.append("<style>\n");
    appendRules(false);
    out.append("\n@media (prefers-color-scheme: dark) {\n.velquor{fill:");
    out.append(kSchemeColours[0].dark, std::strlen(kSchemeColours[0].dark));
    out.append('}');
    appendRules(true);
    out.append(".vq-d{mask:url(#");
    out.append(m_maskId, std::strlen(m_maskId));
    out.append(")}\n}\n</style>\n");
}

void SvgFormat::finish(OutBuffer &out)
{
    if (m_auto && m_dotted) {
        const int w = m_canvas.Width(), h = m_canvas.Height();
        // In <defs>, so that a reader that knows no masks draws nothing of it.
        out.append("<defs><mask id=\"");
        out.append(m_maskId, std::strlen(m_maskId));
        out.append("\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"");
        appendInt(out, w);
        out.append("\" height=\"");
        appendInt(out, h);
        out.append("\">\n<path fill=\"#fff\" d=\"");
        appendBox(out, QRect(0, 0, w, h));
        out.append("\"/>\n");
        if (!m_erase.isEmpty()) {
            out.append("<path fill=\"#000\" d=\"");
            out.append(m_erase);
            out.append("\"/>\n");
        }
        out.append("</mask></defs>\n");
    }
    if (m_fillsUsed) {
        out.append("<style>\n@media (prefers-color-scheme: dark) {\n");
        for (int i = 0; i < int(std::size(kFillColours)); ++i) {
            if (!(m_fillsUsed >> i & 1))
                continue;
            out.append(".vq-f");
            out.append(kFillColours[i].role);
            out.append("{fill:");
            out.append(kFillColours[i].dark, std::strlen(kFillColours[i].dark));
            out.append('}');
        }
        out.append("\n}\n</style>\n");
    }
    out.append("</svg>\n");
}

void SvgFormat::paint(OutBuffer &out, PathKind kind, QRgb colour, QRgb brush, const OutBuffer &body)
{
    switch (kind) {
    case PathKind::Stroke:
        appendPath(out, "<path fill=\"none\" stroke=\"", colour, " stroke-linecap=\"square\"", body,
                   &classes('s', colour));
        break;
    case PathKind::Dotted:
        // The gaps are painted in the brush colour, then the dots over them.
        static_assert(DotOn == 3 && DotOff == 3, "the dash pattern below is the dotted pen's");
        appendPath(out, "<path fill=\"none\" stroke=\"", brush, "", body, &classes('s', brush));
        appendPath(out, "<path fill=\"none\" stroke=\"", colour, " stroke-dasharray=\"3 3\"", body,
                   &classes('s', colour, true));
        m_dotted = true;
        break;
    case PathKind::Fill:
        appendPath(out, "<path fill=\"", colour, "", body, &classes('f', colour));
        if (m_auto && (colour | 0xff000000u) == qRgb(255, 255, 255))
            m_erase.append(body);
        break;
    case PathKind::Text:
    case PathKind::ClippedText:
        if (colour != qRgb(0, 0, 0)) {
            out.append("<g fill=\"");
            appendColour(out, colour);
            out.append('"');
            if (const OutBuffer &names = classes('f', colour); !names.isEmpty()) {
                out.append(" class=\"");
                out.append(names);
                out.append('"');
            }
            out.append(">\n");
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
    if (m_auto)
        out.append("px\" class=\"velquor\">\n");
    else
        out.append("px\">\n");
    out.append("<title>Velquor timing diagram</title>\n");
    if (m_auto) {
        const QByteArray size = QByteArray::number(w) + 'x' + QByteArray::number(h);
        uLong sum = crc32_z(0, reinterpret_cast<const Bytef *>(size.constData()), size_t(size.size()));
        if (m_metadata)
            m_metadata([&sum](QByteArrayView piece) {
                sum = crc32_z(sum, reinterpret_cast<const Bytef *>(piece.data()), size_t(piece.size()));
            });
        std::snprintf(m_maskId, sizeof m_maskId, "vq-erase-%08lx", sum & 0xffffffffUL);
        appendStyle(out);
    }
    if (m_metadata) {
        // Sent on as it comes; the tags only once there is something between them.
        bool any = false;
        m_metadata([&](QByteArrayView piece) {
            if (piece.isEmpty())
                return;
            if (!any)
                out.append("<metadata>");
            any = true;
            out.append(piece.data(), size_t(piece.size()));
            if (out.size() >= 1 << 18)
                drain(out);
        });
        if (any)
            out.append("</metadata>\n");
    }
}

} // namespace

namespace svgwriter {

namespace {

Metadata whole(QByteArrayView metadata)
{
    if (metadata.isEmpty())
        return {};
    return [metadata](const std::function<void(QByteArrayView)> &put) { put(metadata); };
}

} // namespace

void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, QByteArrayView metadata, const std::function<void()> &draw,
                       Scheme scheme)
{
    writeWhileDrawing(out, canvas, whole(metadata), draw, scheme);
}

void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, const Metadata &metadata,
                       const std::function<void()> &draw, Scheme scheme)
{
    SvgFormat format(out, canvas, metadata, scheme);
    PathMerger<SvgFormat> merger(format, canvas);
    mergeWhileDrawing(merger, canvas, draw);
}

} // namespace svgwriter
