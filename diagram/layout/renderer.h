// Lays out a document as a timing diagram and draws it through a Canvas.
#pragma once

#include "canvas/canvas.h"
#include "language/documentlines.h"
#include "language/symbols.h"
#include "layout/diagramlayout.h"
#include "layout/rowmeasure.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <functional>
#include <vector>

class RasterCanvas;

struct RenderOptions
{
    bool showScale = true; // grey ruler along the top
    bool autoLabel = true; // letters a..z on the markers
};

// What a render settles before it draws: the image's size and, row by row, the state the rows
// above hand on. From it a tall picture is drawn a window of rows at a time (RenderWindow), each
// window costing the rows it shows and the marker lines through it, not the whole document.
struct RenderPlan
{
    int width = 0;
    int height = 0;
    int originX = 0;
    int charHeight = 0;
    qsizetype maxCells = 0;
    struct Row
    {
        int line; // in the document
        bool inBus; // at the row's start
        int markerLetter;
    };
    std::vector<Row> rows;
    // By cell, the first and the last row with a marker there, or -1.
    std::array<int, MaxDrawnCells> firstMarker{}, lastMarker{};
    // Without letters the stroke after a marker reaches up from the picture's foot, so such rows
    // reach every window below them; the first of them, or -1.
    int firstReachingRow = -1;
    std::vector<int> markerRows; // rows with a marker, in order
    // Without letters, each stroke that starts at a marker line's foot, where it ends, by the
    // marker's cell and by whether it ends a cell further on (a slow edge), in row order; and
    // by cell the rows with a marker there.
    struct Reach
    {
        int row;
        int y;
    };
    std::array<std::vector<Reach>, 2 * MaxDrawnCells> reaches;
    std::array<std::vector<int>, MaxDrawnCells> markersByCell;
    // The state after the last row.
    bool inBusAfter = false;
    int markerLetterAfter = 97;
};

// The render state. It lives on between renders; all of it but the metrics is recomputed by the
// next render.
class DiagramRenderer
{
public:
    Canvas *DrawCanvas = nullptr;
    int CellWidth = 10;
    int RowHeight = 28;
    int CharHeight = 0;
    int ImageHeight = 0;
    int ImageWidth = 0;
    bool InBus = false;
    int MarkerLetter = 97;

    // Sizes, clears and draws bitmap from the document lines (bytes, one per cell). The caller has
    // set the bitmap's font. Throws VelquorError when the bitmap cannot be sized; the state and
    // the bitmap's size then stay as they were.
    void RenderDiagram(Canvas &bitmap, const QList<QByteArray> &lines, const SymbolTable &symbols,
                       const RenderOptions &options);
    // The same from kept rows, measured again first where the canvas's font or the symbols differ
    // from those they were measured by. The sizes come from the measure; on a canvas that keeps a
    // window of the image only the rows near it are drawn, and what the others hand on (the bus,
    // the marker letters and lines) comes from the measure too: the pixels and the state after
    // the render are those of the render from lines.
    void RenderDiagram(Canvas &bitmap, RowMeasure &rows, const SymbolTable &symbols, const RenderOptions &options);

    // The measure of a render of lines on bitmap's font, without drawing. Throws VelquorError
    // when the image would be too large for any canvas. accept, when given, sees the image's
    // width and height as soon as they are known, before the rows' states are worked out, and
    // may refuse them by throwing.
    RenderPlan PlanDiagram(const Canvas &bitmap, const QList<QByteArray> &lines, const SymbolTable &symbols,
                           const RenderOptions &options, const std::function<void(int, int)> &accept = {});
    // Draws the rows top .. bottom - 1 of the render that plan describes, on a bitmap that keeps
    // those rows only (RasterCanvas::setWindow): the same pixels there as RenderDiagram draws,
    // and the state afterwards that of the whole render but for its layout.
    void RenderWindow(Canvas &bitmap, const QList<QByteArray> &lines, const RenderPlan &plan,
                      const SymbolTable &symbols, const RenderOptions &options, int top, int bottom);
    // The state a whole render of plan leaves, but for its layout, without drawing: the image's
    // size, the text height, the bus and the marker letter after the last row.
    void takeStateOf(const RenderPlan &plan);

    // Vertical start of a row's pen, from its high level, by the first data character.
    int StartOffset(unsigned char c) const;
    // Draws one cell whose left edge is x on the row whose high level is y.
    void DrawSymbol(unsigned char c, int x, int y);

    // Where the last render that succeeded put its rows and cells.
    const DiagramLayout &layout() const { return m_layout; }

private:
    // The picture's size, or VelquorError("Out of system resources") beyond what a canvas takes.
    QSize imageSize(int labelWidth, qsizetype maxCells, qint64 rowCount) const;
    // Sizes c for the measured rows and keeps their layout; the state stays as it was when c
    // cannot be had.
    void placeImage(Canvas &c, int labelWidth, qsizetype maxCells, qint64 rowCount, DiagramLayout layout);
    void takeSymbols(const SymbolTable &symbols);
    void drawGround(Canvas &c, int originX, qsizetype maxCells, bool showScale);
    // A row in its place: drawn where the canvas keeps it, else only what it hands on.
    void drawRow(Canvas &c, RasterCanvas *raster, const RowText &row, int originX, int y);
    // Only the full-height lines of markers in these cells, as their rows would draw them.
    void drawMarkerLines(Canvas &c, const MarkerColumns &columns, int originX);
    // Where a cell's first stroke ends when it is a line from the pen, in cells right of the
    // cell and pixels below the row's top; false when the cell first moves the pen.
    bool firstLineEnd(unsigned char ch, int &cells, int &down) const;
    // The pixels in rows top .. bottom - 1 that the strokes from a marker line's foot in the
    // rows above first leave there, after those rows' marker lines.
    void drawReaches(Canvas &c, const RenderPlan &plan, int first, int top, int bottom);
    // The drawing, for the canvas's own type.
    template <class C>
    void drawCells(C &c, QByteArrayView data, int x, int y);
    template <class C>
    void passCells(C &c, QByteArrayView data, int x, int y);
    // The metrics come as values: pixel stores could alias members, which would be read again.
    template <class C>
    Q_ALWAYS_INLINE void drawSymbolOn(C &c, unsigned char ch, int x, int y, int w, int h);
    template <class C>
    void drawMarker(C &c, int x, int y);
    template <class C>
    void drawPlain(C &c, unsigned char ch, int x, int y, int w, int h);

    // The first role each byte matches in drawing order, or -1 for a plain character.
    std::array<signed char, 256> m_drawRole{};
    // What a row far from the view does with a byte: nothing (most), or one of PassAction.
    std::array<unsigned char, 256> m_passAction{};
    bool m_drawRoleValid = false;
    SymbolTable m_symbols; // a copy: the bindings of the last render, which m_drawRole follows
    bool m_autoLabel = true;
    DiagramLayout m_layout;
};
