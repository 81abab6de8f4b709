#include "vector/pdfwriter.h"

#include "base/error.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QDateTime>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <memory>

namespace {

// The page is sized by the first part of the drawing, which comes after the canvas's setSize.
class Pages
{
public:
    explicit Pages(QIODevice &out) : m_out(out) {}

    void paint(const VectorCanvas &canvas)
    {
        if (!m_pdf) {
            m_pdf = std::make_unique<QPdfWriter>(&m_out);
            m_pdf->setResolution(96);
            // One image pixel is 1/96 inch, so the page has the image's aspect ratio exactly.
            m_pdf->setPageSize(QPageSize(QSizeF(canvas.Width() * 72.0 / 96.0, canvas.Height() * 72.0 / 96.0),
                                         QPageSize::Point, QString(), QPageSize::ExactMatch));
            m_pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
            m_pdf->setCreator(QStringLiteral("Velquor"));
            m_pdf->setTitle(QStringLiteral("Velquor timing diagram"));
            if (!m_painter.begin(m_pdf.get()))
                throw VelquorError(QStringLiteral("Out of system resources"));
        }
        canvas.paint(m_painter);
    }

    void finish(const VectorCanvas &canvas)
    {
        if (!m_pdf)
            paint(canvas);
        m_painter.end();
    }

private:
    QIODevice &m_out;
    std::unique_ptr<QPdfWriter> m_pdf;
    QPainter m_painter; // ended before the writer goes
};

// Two exports of one picture are the same bytes, as reproducible builds need: the time Qt stamps
// on the file gives way to SOURCE_DATE_EPOCH or, without it, to blanks, which PDF reads as the
// space between two entries. Same length either way, so the offsets in the file stay true.
void settleDate(QByteArray &pdf)
{
    static const QByteArray key = "/CreationDate (D:";
    const qsizetype at = pdf.indexOf(key);
    const qsizetype end = at < 0 ? -1 : pdf.indexOf(')', at);
    if (end < 0)
        return;
    const qsizetype length = end + 1 - at;
    bool ok = false;
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    QByteArray date;
    if (ok && epoch >= 0)
        date = key + QDateTime::fromSecsSinceEpoch(epoch, Qt::UTC).toString(u"yyyyMMddHHmmss").toLatin1() + "Z)";
    if (date.size() != length)
        date = QByteArray(length, ' ');
    pdf.replace(at, length, date);
}

// Qt writes the date as it starts the file, so the bytes are settled in memory before they go out.
void writeSettled(QIODevice &out, const std::function<void(QIODevice &)> &paint)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    paint(buffer);
    settleDate(bytes);
    if (out.write(bytes) != bytes.size())
        throw VelquorError(QStringLiteral("Stream write error"));
}

} // namespace

namespace pdfwriter {

void write(QIODevice &out, const VectorCanvas &canvas)
{
    writeSettled(out, [&canvas](QIODevice &buffer) {
        Pages pages(buffer);
        pages.finish(canvas);
    });
}

void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, const std::function<void()> &draw)
{
    writeSettled(out, [&](QIODevice &buffer) {
        Pages pages(buffer);
        struct Unhook
        {
            VectorCanvas &canvas;
            ~Unhook() { canvas.setSink({}); }
        } unhook{canvas};
        canvas.setSink([&pages](const VectorCanvas &c) { pages.paint(c); });
        draw();
        canvas.handOver();
        pages.finish(canvas);
    });
}

} // namespace pdfwriter
