#include "vector/vectorcanvas.h"

#include "base/error.h"
#include "language/codepage.h"

#include <QPainter>
#include <QPen>

void VectorCanvas::setSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        throw VelquorError(QStringLiteral("Out of system resources"));
    m_width = width;
    m_height = height;
    m_ops.clear();
    m_text.clear();
    m_points.clear();
    m_handedOver = 0;
    m_check = SinkOps;
}

void VectorCanvas::makeRoom()
{
    if (m_handedOver + qint64(m_ops.size()) >= MaxVectorOps)
        throw VelquorError(QStringLiteral("Out of system resources"));
    if (m_sink)
        handOver();
    m_check = m_ops.size() + SinkOps;
}

void VectorCanvas::handOver()
{
    if (m_ops.empty() || !m_sink)
        return;
    m_sink(*this);
    m_handedOver += qint64(m_ops.size());
    m_ops.clear();
    m_text.resize(0); // keeps its room, as the ops do
    m_points.clear();
}

void VectorCanvas::LineTo(int x, int y)
{
    room();
    m_ops.push_back({Op::Line, m_pos, {x, y}, Pen.Color, BrushColor, Pen.Style, 0});
    m_pos = {x, y};
}

void VectorCanvas::TextOut(int x, int y, QByteArrayView text) { addText(x, y, text, Op::Text, {}); }

void VectorCanvas::TextOutClipped(int x, int y, QByteArrayView text, int clipLeft, int clipRight)
{
    addText(x, y, text, Op::ClippedText, {clipLeft, clipRight});
}

void VectorCanvas::Polygon(const QPoint *points, int count)
{
    if (count < 3)
        return;
    room();
    m_ops.push_back({Op::Polygon, {}, {}, Pen.Color, BrushColor, PenStyle::Solid, 0, int(m_points.size()), count});
    m_points.insert(m_points.end(), points, points + count);
}

void VectorCanvas::addText(int x, int y, QByteArrayView text, Op::Kind runs, QPoint clip)
{
    room();
    const int w = TextWidth(text);
    // The box is filled once; the text goes in runs, because a control or format character laid
    // out inside a run would not advance as it is measured (a tab jumps to a tab stop), and a
    // control character has no picture and no place in an SVG file.
    if (runs == Op::Text) {
        m_ops.push_back({Op::Text, {x, y}, {}, FontColor, BrushColor, PenStyle::Solid, w});
    } else {
        const int left = std::max(x, clip.x()), right = std::min(x + w, clip.y());
        m_ops.push_back({Op::Text, {left, y}, {}, FontColor, BrushColor, PenStyle::Solid, std::max(right - left, 0)});
    }
    int runX = x;
    int runStart = int(m_text.size());
    auto flush = [&] {
        const int length = int(m_text.size()) - runStart;
        if (length > 0)
            m_ops.push_back({runs, {runX, y}, clip, FontColor, BrushColor, PenStyle::Solid, 0, runStart, length});
        runStart = int(m_text.size());
    };
    int penX = x;
    for (char c : text) {
        const QChar ch = codepage::toUnicode(static_cast<unsigned char>(c));
        const QChar::Category category = ch.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            flush();
            if (category == QChar::Other_Format) {
                m_text += ch;
                m_ops.push_back({runs, {penX, y}, clip, FontColor, BrushColor, PenStyle::Solid, 0, runStart, 1});
                runStart = int(m_text.size());
            }
        } else {
            if (int(m_text.size()) == runStart)
                runX = penX;
            m_text += ch;
        }
        penX += TextWidth(QByteArrayView(&c, 1));
    }
    flush();
    m_pos = {x + w, y};
}

void VectorCanvas::Rectangle(const QRect &r)
{
    room();
    m_ops.push_back({Op::Rect, r.topLeft(), r.bottomRight(), Pen.Color, BrushColor, Pen.Style, 0});
}

void VectorCanvas::paint(QPainter &p) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(font());
    const int lineHeight = TextHeight({});
    for (const Op &op : m_ops) {
        switch (op.kind) {
        case Op::Rect: {
            const QRect r(op.a, op.b);
            p.fillRect(r, QColor(op.brush));
            break; // the outline is drawn in the brush colour whenever this system clears
        }
        case Op::Line: {
            if (op.a == op.b)
                break;
            // Pixel centres, shortened by the end pixel the raster backend leaves out.
            const QPointF d = QPointF(op.b - op.a);
            const qreal len = std::max(std::abs(d.x()), std::abs(d.y()));
            const QPointF from = QPointF(op.a) + QPointF(0.5, 0.5);
            const QPointF to = from + d * ((len - 1) / len);
            if (op.style == PenStyle::Dot) {
                QPen gaps(QColor(op.brush), 1, Qt::SolidLine, Qt::FlatCap);
                p.setPen(gaps);
                p.drawLine(from, to + d / len);
                QPen dots(QColor(op.color), 1, Qt::CustomDashLine, Qt::FlatCap);
                dots.setDashPattern({qreal(DotOn), qreal(DotOff)});
                p.setPen(dots);
                p.drawLine(from - d / len * 0.5, to + d / len * 0.5);
            } else {
                p.setPen(QPen(QColor(op.color), 1, Qt::SolidLine, Qt::SquareCap));
                p.drawLine(from, to);
            }
            break;
        }
        case Op::Polygon: {
            QPolygonF shape;
            for (int i = 0; i < op.textLength; ++i)
                shape << QPointF(points(op)[i]) + QPointF(0.5, 0.5);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(op.brush));
            p.drawPolygon(shape, Qt::OddEvenFill);
            p.setBrush(Qt::NoBrush);
            break;
        }
        case Op::ClippedText:
            p.setClipRect(QRect(op.b.x(), op.a.y(), op.b.y() - op.b.x(), lineHeight));
            p.setPen(QColor(op.color));
            p.drawText(QPoint(op.a.x(), op.a.y() + ascent()), text(op).toString());
            p.setClipping(false);
            break;
        case Op::Text:
            if (op.width > 0)
                p.fillRect(QRect(op.a.x(), op.a.y(), op.width, lineHeight), QColor(op.brush));
            if (op.textLength > 0) {
                p.setPen(QColor(op.color));
                p.drawText(QPoint(op.a.x(), op.a.y() + ascent()), text(op).toString());
            }
            break;
        }
    }
    p.restore();
}
