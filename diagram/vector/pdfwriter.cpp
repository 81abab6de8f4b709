#include "vector/pdfwriter.h"

#include "base/error.h"
#include "vector/vectorcanvas.h"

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

} // namespace

namespace pdfwriter {

void write(QIODevice &out, const VectorCanvas &canvas)
{
    Pages pages(out);
    pages.finish(canvas);
}

void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, const std::function<void()> &draw)
{
    Pages pages(out);
    struct Unhook
    {
        VectorCanvas &canvas;
        ~Unhook() { canvas.setSink({}); }
    } unhook{canvas};
    canvas.setSink([&pages](const VectorCanvas &c) { pages.paint(c); });
    draw();
    canvas.handOver();
    pages.finish(canvas);
}

} // namespace pdfwriter
