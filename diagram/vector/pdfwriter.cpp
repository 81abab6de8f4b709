#include "vector/pdfwriter.h"

#include "base/error.h"
#include "vector/vectorcanvas.h"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace pdfwriter {

void write(QIODevice &out, const VectorCanvas &canvas)
{
    QPdfWriter pdf(&out);
    pdf.setResolution(96);
    // One image pixel is 1/96 inch, so the page has the image's aspect ratio exactly.
    pdf.setPageSize(QPageSize(QSizeF(canvas.Width() * 72.0 / 96.0, canvas.Height() * 72.0 / 96.0), QPageSize::Point,
                              QString(), QPageSize::ExactMatch));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setCreator(QStringLiteral("Velquor"));
    pdf.setTitle(QStringLiteral("Velquor timing diagram"));
    QPainter painter;
    if (!painter.begin(&pdf))
        throw VelquorError(QStringLiteral("Out of system resources"));
    canvas.paint(painter);
    painter.end();
}

} // namespace pdfwriter
