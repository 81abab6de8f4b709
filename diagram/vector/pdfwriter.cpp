#include "vector/pdfwriter.h"

#include "base/error.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace pdfwriter {

namespace {

// Qt stamps the time of writing into the document information; blanked in place (the
// cross-reference offsets stay right), the same diagram always gives the same bytes, so
// documentation builds can cache and compare them.
void dropCreationDate(QByteArray &bytes)
{
    const qsizetype start = bytes.indexOf("/CreationDate (");
    if (start < 0)
        return;
    const qsizetype end = bytes.indexOf(')', start);
    if (end > start)
        bytes.replace(start, end + 1 - start, QByteArray(end + 1 - start, ' '));
}

} // namespace

void write(QIODevice &out, const VectorCanvas &canvas)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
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
    dropCreationDate(bytes);
    if (out.write(bytes) != bytes.size())
        throw VelquorError(QStringLiteral("Stream write error"));
}

} // namespace pdfwriter
