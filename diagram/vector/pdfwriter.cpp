#include "vector/pdfwriter.h"

#include "base/error.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QDateTime>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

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

void paint(QIODevice &out, const VectorCanvas &canvas)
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

} // namespace

namespace pdfwriter {

void write(QIODevice &out, const VectorCanvas &canvas)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    paint(buffer, canvas);
    settleDate(bytes);
    if (out.write(bytes) != bytes.size())
        throw VelquorError(QStringLiteral("Stream write error"));
}

} // namespace pdfwriter
