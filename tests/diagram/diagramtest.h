// Helpers shared by the diagram tests: default symbols, rendering to an image, pixel checks.
#pragma once

#include "canvas/fonts.h"
#include "files/diagramexport.h"
#include "language/symbols.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QPoint>

namespace diagramtest {

inline constexpr QRgb Black = 0xff000000;
inline constexpr QRgb White = 0xffffffff;
inline constexpr QRgb Grey = 0xffc8c8c8;

inline SymbolTable defaultSymbols() { return SymbolTable::defaults(); }

inline void bind(SymbolTable &s, Role role, char c) { s.set(role, QByteArrayView(&c, 1)); }

// Renders at the given metrics on a fresh raster canvas; state receives the render state.
inline QImage render(const QList<QByteArray> &lines, const SymbolTable &symbols = defaultSymbols(),
                     RenderOptions options = {}, Metrics metrics = ScreenMetrics, DiagramRenderer *state = nullptr)
{
    DiagramRenderer local;
    DiagramRenderer &r = state ? *state : local;
    r.setMetrics(metrics);
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints));
    r.RenderDiagram(canvas, lines, symbols, options);
    return canvas.image().convertToFormat(QImage::Format_RGB32);
}

inline RenderOptions plain() { return {false, false}; } // no ruler, no letters

// Text width in the diagram font at the given metrics.
inline int textWidth(QByteArrayView text, Metrics metrics = ScreenMetrics)
{
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints));
    return canvas.TextWidth(text);
}

inline int textHeight(Metrics metrics = ScreenMetrics)
{
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints));
    return canvas.TextHeight("X");
}

inline QList<QPoint> points(std::initializer_list<std::pair<int, int>> xy)
{
    QList<QPoint> out;
    for (auto [x, y] : xy)
        out.append({x, y});
    return out;
}

// Takes room bytes, then refuses every write: a disk that fills up part-way.
class LimitedDevice : public QIODevice
{
public:
    explicit LimitedDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        if (len > m_room)
            return -1;
        m_room -= len;
        return len;
    }

private:
    qint64 m_room;
};

} // namespace diagramtest
