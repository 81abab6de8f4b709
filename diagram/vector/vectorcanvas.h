// The vector backend: records the drawing calls, in the overdraw order of the raster backend, for
// the SVG and PDF writers, or to replay on a QPainter for checking.
#pragma once

#include "canvas/canvas.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

class QPainter;

class VectorCanvas : public Canvas
{
public:
    void setSize(int width, int height) override;
    void LineTo(int x, int y) override;
    void TextOut(int x, int y, QByteArrayView text) override;
    void Rectangle(const QRect &r) override;
    void Polygon(const QPoint *points, int count) override;
    void TextOutClipped(int x, int y, QByteArrayView text, int clipLeft, int clipRight) override;

    // Room for about count ops, so a large drawing is not copied as the record grows.
    void reserve(size_t count) { m_ops.reserve(count); }

    // Draws everything recorded since the last setSize, in device pixels of the image.
    void paint(QPainter &painter) const;

    // With a sink, the record is handed to it whenever it holds SinkOps ops, and starts afresh:
    // a drawing of any size then passes through a small record. handOver() gives it the rest.
    // A drawing of more than MaxVectorOps ops throws VelquorError("Out of system resources").
    using Sink = std::function<void(const VectorCanvas &)>;
    void setSink(Sink sink) { m_sink = std::move(sink); }
    void handOver();
    static constexpr size_t SinkOps = 4096;

    // A text op with width > 0 is a box to fill with brush; one with text is a run drawn at a,
    // its baseline textAscent() below a.y. A clipped run is one shown in columns b.x .. b.y - 1
    // only. A polygon is filled with brush through the pixel centres of its points.
    struct Op
    {
        enum Kind { Line, Text, Rect, Polygon, ClippedText } kind;
        QPoint a, b;
        QRgb color; // pen (line, rect outline) or font colour (text)
        QRgb brush; // gaps of dotted lines, text box, rect fill
        PenStyle style;
        int width; // text box width
        int textStart = 0, textLength = 0; // of a run, in the canvas's text; a polygon's points
    };
    const std::vector<Op> &ops() const { return m_ops; }
    QStringView text(const Op &op) const { return QStringView(m_text).mid(op.textStart, op.textLength); }
    int textAscent() const { return ascent(); }
    const QPoint *points(const Op &op) const { return m_points.data() + op.textStart; }

private:
    void room()
    {
        if (m_ops.size() >= m_check) [[unlikely]]
            makeRoom();
    }
    // Hands the record over, and refuses a drawing past MaxVectorOps; then says when to look again.
    void makeRoom();
    void addText(int x, int y, QByteArrayView text, Op::Kind runs, QPoint clip);

    // The runs share one string, which keeps an op small: a large diagram records millions.
    std::vector<Op> m_ops;
    QString m_text;
    std::vector<QPoint> m_points; // of the polygons
    Sink m_sink;
    qint64 m_handedOver = 0; // ops since setSize that the sink has taken
    size_t m_check = SinkOps;
};
