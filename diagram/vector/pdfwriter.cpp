#include "vector/pdfwriter.h"

#include "base/error.h"
#include "language/codepage.h"
#include "vector/pathmerger.h"
#include "vector/pdffont.h"

#include <QDateTime>
#include <QIODevice>

#include <zlib.h>

#include <array>
#include <memory>

using namespace outnumbers;

namespace {

// Colour components as PDF numbers: 0 to 1 in three decimals, which give each of the 256 levels back.
struct Components
{
    std::array<std::array<char, 6>, 256> text{};
    std::array<quint8, 256> length{};
    Components()
    {
        for (int v = 0; v < 256; ++v) {
            const int thousandths = int(std::lround(v * 1000.0 / 255));
            QByteArray s = thousandths == 1000 ? QByteArray("1")
                           : thousandths == 0  ? QByteArray("0")
                                               : "." + QByteArray::number(thousandths).rightJustified(3, '0');
            while (s.size() > 2 && s.endsWith('0'))
                s.chop(1);
            std::memcpy(text[size_t(v)].data(), s.constData(), size_t(s.size()));
            length[size_t(v)] = quint8(s.size());
        }
    }
};

void appendColour(OutBuffer &out, QRgb c, const char *op)
{
    static const Components components;
    for (int v : {qRed(c), qGreen(c), qBlue(c)}) {
        out.append(components.text[size_t(v)].data(), components.length[size_t(v)]);
        out.append(' ');
    }
    out.append(op, std::strlen(op));
    out.append('\n');
}

char *putCentre(char *p, QPoint a)
{
    p = putHalf(p, a.x());
    *p++ = ' ';
    p = putHalf(p, a.y());
    return p;
}

// The page content, deflated as it comes, then the objects that describe it.
class PdfFormat
{
public:
    PdfFormat(QIODevice &out, const VectorCanvas &canvas) : m_out(out), m_canvas(canvas), m_font(canvas) {}
    ~PdfFormat()
    {
        if (m_deflating)
            deflateEnd(&m_z);
    }

    void start(OutBuffer &out);
    void finish(OutBuffer &out);
    void drain(OutBuffer &out);

    void moveTo(OutBuffer &body, QPoint a)
    {
        char *p = putCentre(body.room(4 + 2 * 24), a);
        std::memcpy(p, " m\n", 3);
        body.done(p + 3);
    }
    // Each line is stroked on its own: readers snap a lone line to the pixel grid, as the raster
    // draws it, but smear the lines of a path with several.
    void lineTo(OutBuffer &body, QPoint end, QPoint)
    {
        char *p = putCentre(body.room(6 + 2 * 24), end);
        std::memcpy(p, " l S\n", 5);
        body.done(p + 5);
    }
    void lineTo(OutBuffer &body, double x, double y)
    {
        appendNumber(body, x);
        body.append(' ');
        appendNumber(body, y);
        body.append(" l S\n");
    }
    void turn(OutBuffer &body, QPoint at) { moveTo(body, at); }
    void dots(OutBuffer &body, double x, double y, QPoint d)
    {
        appendNumber(body, x);
        body.append(' ');
        appendNumber(body, y);
        body.append(" m\n");
        appendNumber(body, x + d.x());
        body.append(' ');
        appendNumber(body, y + d.y());
        body.append(" l S\n");
    }
    void box(OutBuffer &body, const QRect &r)
    {
        char *p = body.room(8 + 4 * 21);
        p = putInt(p, r.x());
        *p++ = ' ';
        p = putInt(p, r.y());
        *p++ = ' ';
        p = putInt(p, r.width());
        *p++ = ' ';
        p = putInt(p, r.height());
        std::memcpy(p, " re\n", 4);
        body.done(p + 4);
    }
    // The y axis points down, so the text matrix turns the glyphs upright again.
    void text(OutBuffer &body, QPoint baseline, QStringView text)
    {
        static const char hex[] = "0123456789ABCDEF";
        body.append("1 0 0 -1 ");
        appendInt(body, baseline.x());
        body.append(' ');
        appendInt(body, baseline.y());
        body.append(" Tm <");
        char *p = body.room(size_t(text.size()) * 4);
        for (QChar ch : text) {
            const int byte = codepage::fromUnicode(ch.unicode());
            const quint16 code = m_font.code(uchar(byte < 0 ? '?' : byte));
            *p++ = hex[code >> 12];
            *p++ = hex[(code >> 8) & 15];
            *p++ = hex[(code >> 4) & 15];
            *p++ = hex[code & 15];
        }
        body.done(p);
        body.append("> Tj\n");
    }
    void polygon(OutBuffer &body, const QPoint *points, int count)
    {
        for (int i = 0; i < count; ++i) {
            char *p = putCentre(body.room(4 + 2 * 24), points[i]);
            std::memcpy(p, i == 0 ? " m\n" : " l\n", 3);
            body.done(p + 3);
        }
        body.append("h\n");
    }
    // A clip lasts to the end of its text object's graphics state: each run brings its own.
    void clippedText(OutBuffer &body, QPoint baseline, QStringView text, const QRect &clip)
    {
        body.append("q\n");
        box(body, clip);
        body.append("W n\nBT\n/F1 ");
        appendInt(body, m_canvas.font().pixelSize());
        body.append(" Tf\n");
        this->text(body, baseline, text);
        body.append("ET\nQ\n");
    }
    void paint(OutBuffer &out, PathKind kind, QRgb colour, QRgb brush, const OutBuffer &body);

private:
    void put(const char *data, qint64 size)
    {
        if (m_out.write(data, size) != size)
            throw VelquorError(QStringLiteral("Stream write error"));
        m_written += size;
    }
    void put(const char *text) { put(text, qint64(std::strlen(text))); }
    void put(const QByteArray &bytes) { put(bytes.constData(), bytes.size()); }
    void put(const OutBuffer &out) { put(out.data(), out.size()); }
    void deflateInto(const char *data, size_t size, int flush);
    void object(const QByteArray &whole);

    void strokeColour(OutBuffer &out, QRgb c)
    {
        if (c != m_stroke)
            appendColour(out, m_stroke = c, "RG");
    }
    void fillColour(OutBuffer &out, QRgb c)
    {
        if (c != m_fill)
            appendColour(out, m_fill = c, "rg");
    }
    void cap(OutBuffer &out, int cap)
    {
        if (cap != m_cap) {
            appendInt(out, m_cap = cap);
            out.append(" J\n");
        }
    }
    void dashed(OutBuffer &out, bool on)
    {
        static_assert(DotOn == 3 && DotOff == 3, "the dash pattern below is the dotted pen's");
        if (on != m_dashed) {
            const char *pattern = (m_dashed = on) ? "[3 3] 0 d\n" : "[] 0 d\n";
            out.append(pattern, std::strlen(pattern));
        }
    }

    QIODevice &m_out;
    const VectorCanvas &m_canvas;
    PdfFont m_font;
    qint64 m_written = 0;
    std::vector<qint64> m_offsets{0}; // of each object; 0 is the free list's head
    z_stream m_z{};
    bool m_deflating = false;
    qint64 m_contentStart = 0;
    std::unique_ptr<char[]> m_deflated;
    static constexpr size_t kDeflated = 1 << 16;

    // The graphics state the content has set, so that it is set again only when it changes.
    QRgb m_stroke = qRgb(0, 0, 0), m_fill = qRgb(0, 0, 0);
    int m_cap = 0;
    bool m_dashed = false;
};

// The content is object 1 and its length object 2, then the catalog, the pages, the page and the
// information (3 to 6): the page and the font, which depend on what was drawn, come after it.
constexpr int kFont = 7;

void PdfFormat::start(OutBuffer &out)
{
    put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    m_offsets.push_back(m_written);
    put("1 0 obj\n<< /Length 2 0 R /Filter /FlateDecode >>\nstream\n");
    m_contentStart = m_written;
    if (deflateInit(&m_z, 1) != Z_OK)
        throw VelquorError(QStringLiteral("Out of system resources"));
    m_deflating = true;
    m_deflated.reset(new char[kDeflated]);
    // Image pixels, y down, onto a page of 72 points to 96 pixels.
    out.append("0.75 0 0 -0.75 0 ");
    appendNumber(out, m_canvas.Height() * 0.75);
    out.append(" cm\n");
}

void PdfFormat::drain(OutBuffer &out)
{
    deflateInto(out.data(), size_t(out.size()), Z_NO_FLUSH);
    out.clear();
}

void PdfFormat::deflateInto(const char *data, size_t size, int flush)
{
    m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_z.avail_in = uInt(size);
    do {
        m_z.next_out = reinterpret_cast<Bytef *>(m_deflated.get());
        m_z.avail_out = uInt(kDeflated);
        const int result = deflate(&m_z, flush);
        if (result == Z_STREAM_ERROR)
            throw VelquorError(QStringLiteral("Out of system resources"));
        put(m_deflated.get(), qint64(kDeflated - m_z.avail_out));
    } while (m_z.avail_out == 0 || (flush == Z_FINISH && m_z.avail_in > 0));
}

void PdfFormat::object(const QByteArray &whole)
{
    m_offsets.push_back(m_written);
    put(whole);
}

// A line shortened to nothing leaves its move alone at the end, which must still close.
void appendStrokes(OutBuffer &out, const OutBuffer &body)
{
    out.append(body);
    if (body.size() >= 2 && body.data()[body.size() - 2] == 'm')
        out.append("n\n");
}

void PdfFormat::paint(OutBuffer &out, PathKind kind, QRgb colour, QRgb brush, const OutBuffer &body)
{
    switch (kind) {
    case PathKind::Stroke:
        strokeColour(out, colour);
        cap(out, 2); // square: the pixel at either end is covered, as the raster draws it
        dashed(out, false);
        appendStrokes(out, body);
        break;
    case PathKind::Dotted:
        // The gaps are painted in the brush colour, then the dots over them.
        cap(out, 0);
        strokeColour(out, brush);
        dashed(out, false);
        appendStrokes(out, body);
        strokeColour(out, colour);
        dashed(out, true);
        appendStrokes(out, body);
        break;
    case PathKind::Fill:
        fillColour(out, colour);
        out.append(body);
        out.append("f\n");
        break;
    case PathKind::ClippedText:
        fillColour(out, colour);
        out.append(body);
        break;
    case PathKind::Text:
        out.append("BT\n/F1 ");
        appendInt(out, m_canvas.font().pixelSize());
        out.append(" Tf\n");
        fillColour(out, colour);
        out.append(body);
        out.append("ET\n");
        break;
    }
}

void PdfFormat::finish(OutBuffer &out)
{
    deflateInto(out.data(), size_t(out.size()), Z_FINISH);
    out.clear();
    deflateEnd(&m_z);
    m_deflating = false;
    const qint64 length = m_written - m_contentStart;
    put("\nendstream\nendobj\n");

    const auto number = [](qint64 v) { return QByteArray::number(v); };
    const auto points = [](int pixels) {
        OutBuffer b;
        appendNumber(b, pixels * 0.75);
        return QByteArray(b.data(), b.size());
    };
    object("2 0 obj\n" + number(length) + "\nendobj\n");
    object("3 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n");
    object("4 0 obj\n<< /Type /Pages /Kids [5 0 R] /Count 1 >>\nendobj\n");
    const QByteArray resources = m_font.isUsed() ? " /Resources << /Font << /F1 " + number(kFont) + " 0 R >> >>"
                                                 : QByteArray(" /Resources << >>");
    object("5 0 obj\n<< /Type /Page /Parent 4 0 R /MediaBox [0 0 " + points(m_canvas.Width()) + ' '
           + points(m_canvas.Height()) + ']' + resources + " /Contents 1 0 R >>\nendobj\n");

    // Two exports of one picture are the same bytes, as reproducible builds need: the only date
    // is SOURCE_DATE_EPOCH's.
    QByteArray info = "6 0 obj\n<< /Title (Velquor timing diagram) /Creator (Velquor) /Producer (Velquor)";
    bool ok = false;
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    if (ok && epoch >= 0)
        info += " /CreationDate (D:"
                + QDateTime::fromSecsSinceEpoch(epoch, Qt::UTC).toString(u"yyyyMMddHHmmss").toLatin1() + "Z)";
    object(info + " >>\nendobj\n");
    if (m_font.isUsed())
        for (const QByteArray &o : m_font.objects(kFont))
            object(o);

    const qint64 xref = m_written;
    OutBuffer table;
    table.append("xref\n0 ");
    appendInt(table, qint64(m_offsets.size()));
    table.append("\n0000000000 65535 f \n");
    for (size_t i = 1; i < m_offsets.size(); ++i) {
        const QByteArray offset = number(m_offsets[i]).rightJustified(10, '0');
        table.append(offset.constData(), size_t(offset.size()));
        table.append(" 00000 n \n");
    }
    table.append("trailer\n<< /Size ");
    appendInt(table, qint64(m_offsets.size()));
    table.append(" /Root 3 0 R /Info 6 0 R >>\nstartxref\n");
    appendInt(table, xref);
    table.append("\n%%EOF\n");
    put(table);
}

} // namespace

namespace pdfwriter {

void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, const std::function<void()> &draw)
{
    PdfFormat format(out, canvas);
    PathMerger<PdfFormat> merger(format, canvas);
    mergeWhileDrawing(merger, canvas, draw);
}

} // namespace pdfwriter
