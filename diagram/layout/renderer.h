// Lays out a document as a timing diagram and draws it through a Canvas.
#pragma once

#include "canvas/canvas.h"
#include "language/documentlines.h"
#include "language/symbols.h"
#include "layout/diagramlayout.h"
#include "layout/rowmeasure.h"

#include <QByteArray>
#include <QList>
#include <QSize>

#include <array>
#include <vector>

class RasterCanvas;

struct RenderOptions
{
    bool ruler = true; // the grey ruler along the top (Markers > Show scale)
    bool letters = true; // the letters a..z on the markers (Markers > Auto label)
};

// A cell's width and a row's height in pixels: what sets the picture's geometry.
struct RenderMetrics
{
    int cellWidth = 10;
    int rowHeight = 28;
};

// What the last render, or takeStateOf, leaves: the picture's size, the height of its text, and
// the bus and the next marker's letter after the last row.
struct RenderResult
{
    int imageWidth = 0;
    int imageHeight = 0;
    int textHeight = 0;
    bool inBus = false;
    int markerLetter = 'a';
    QSize imageSize() const { return {imageWidth, imageHeight}; }
    friend bool operator==(const RenderResult &, const RenderResult &) = default;
};

// Draws with the metrics it is given; its result lives on between renders, and each render
// replaces all of it.
class DiagramRenderer
{
public:
    // The next marker's letter: 'a' .. 'z', then 'a' again.
    static constexpr int FirstLetter = 'a';
    static constexpr int LetterCount = 26;
    // The letter after this many markers.
    static int letterAfter(int markers) { return FirstLetter + markers % LetterCount; }

    DiagramRenderer() = default;
    explicit DiagramRenderer(const RenderMetrics &metrics) { setMetrics(metrics); }
    // For the next render on; the result stays the last render's until then.
    void setMetrics(const RenderMetrics &metrics)
    {
        CellWidth = metrics.cellWidth;
        RowHeight = metrics.rowHeight;
    }
    RenderMetrics metrics() const { return {CellWidth, RowHeight}; }
    RenderResult result() const { return {ImageWidth, ImageHeight, CharHeight, InBus, MarkerLetter}; }

    // Sizes, clears and draws bitmap from the document lines (bytes, one per cell). The caller has
    // set the bitmap's font. Throws VelquorError when the bitmap cannot be sized; the state and
    // the bitmap's size then stay as they were.
    void RenderDiagram(Canvas &bitmap, const QList<QByteArray> &lines, const SymbolTable &symbols,
                       const RenderOptions &options);
    // The same from kept rows, measured again first where the canvas's font or the symbols differ
    // from those they were measured by. The sizes come from the measure; on a canvas that keeps a
    // window of the image only the rows near it are drawn, and what the others hand on (the bus,
    // the marker letters and lines, the strokes from an unlettered marker line's foot) comes from
    // the measure too: the pixels and the state after the render are those of the render from
    // lines, also when drawing fails once the canvas is sized. The view draws so, and so does each
    // window of a raster export.
    void RenderDiagram(Canvas &bitmap, RowMeasure &rows, const SymbolTable &symbols, const RenderOptions &options);

    // The result a render of rows on canvas would leave, without drawing, and its layout. Throws
    // VelquorError when the image would be too large for any canvas; the state then stays.
    RenderResult takeStateOf(const Canvas &canvas, RowMeasure &rows, const SymbolTable &symbols,
                             const RenderOptions &options);

    // Vertical start of a row's pen, from its high level, by the first data character, under the
    // symbols of the last render.
    int StartOffset(unsigned char c) const;

    // Where the last render that succeeded put its rows and cells.
    const DiagramLayout &layout() const { return m_layout; }

private:
    int CellWidth = 10;
    int RowHeight = 28;
    int CharHeight = 0;
    int ImageHeight = 0;
    int ImageWidth = 0;
    bool InBus = false;
    int MarkerLetter = FirstLetter;

    // What sets the picture's size: the rows, and the titles over and captions under them.
    struct Frame
    {
        int labelWidth = 0;
        qsizetype maxCells = 0;
        qint64 rowCount = 0;
        int titles = 0;
        int captions = 0;
        int titleWidth = 0;
        // The bands of cycle numbers, and the group brackets' columns.
        int cyclesAbove = 0;
        int cyclesBelow = 0;
        std::vector<int> levelWidths;
        void takeOverlay(const Overlay &o);
    };
    static Frame frameOf(const RowMeasure &rows);
    // Where the overlay of the diagram-wide annotations lands.
    OverlayPlace overlayPlace(qsizetype maxCells) const;
    // The picture's size, or VelquorError("Out of system resources") beyond what a canvas takes.
    QSize imageSize(const Frame &frame) const;
    // Sizes c for the measured rows and keeps their layout; the state stays as it was when c
    // cannot be had.
    void placeImage(Canvas &c, const Frame &frame, DiagramLayout layout);
    // The frame's places: the diagram's top and bottom, below the titles and over the captions.
    void takeFrame(const Frame &frame);
    // The lines of text of @title (over the diagram) or @caption (under it), centred.
    template <class Texts>
    void drawTexts(Canvas &c, int top, Texts &&forTexts);
    void takeSymbols(const SymbolTable &symbols);
    // What every render does first: the options, the symbols, the canvas and its pen.
    void enter(Canvas &c, const SymbolTable &symbols, const RenderOptions &options);
    // The bus and the marker letter after the rows that carried sums up.
    void takeStateAfter(const RowMeasure::Carried &carried);
    void drawGround(Canvas &c, int originX, qsizetype maxCells, bool showScale);
    // A row in its place: drawn where the canvas keeps it, else only what it hands on. notes: the
    // lines that belong to it (language/annotationlines).
    void drawRow(Canvas &c, RasterCanvas *raster, const RowText &row, int originX, int y,
                 const std::vector<QByteArrayView> &notes = {});
    // A row with the notes of its lines (layout/rownotes.cpp); false when they change nothing of
    // its drawing, which is then any row's.
    bool drawNotedRow(Canvas &c, const RowText &row, const std::vector<QByteArrayView> &notes, int originX, int y);
    // One cell as drawCells draws it, on the raster canvas by its type where it is one.
    void drawCell(Canvas &c, RasterCanvas *raster, unsigned char ch, int x, int y);
    void drawNotch(Canvas &c, int x, int level, int y);
    void drawHead(Canvas &c, int x, int from, int to);
    // Only the full-height lines of markers in these cells, as their rows would draw them.
    void drawMarkerLines(Canvas &c, const MarkerColumns &columns, int originX);
    // The pixels in rows top .. bottom - 1 that the strokes from a marker line's foot in rows
    // 0 .. first - 1 leave there, after those rows' marker lines.
    void drawReaches(Canvas &c, const RowMeasure &rows, int first, int top, int bottom, int originX);
    // The drawing, for the canvas's own type.
    template <class C>
    void drawCells(C &c, QByteArrayView data, int x, int y);
    template <class C>
    void passRow(C &c, QByteArrayView data, int x, int y);
    // The metrics come as values: pixel stores could alias members, which would be read again.
    template <class C>
    Q_ALWAYS_INLINE void drawSymbolOn(C &c, unsigned char ch, int x, int y, int w, int h);
    template <class C>
    void drawMarker(C &c, int x, int y);
    template <class C>
    void drawPlain(C &c, unsigned char ch, int x, int y, int w, int h);
    // What a plain character draws besides its letter: the bus's two lines through its cell, or
    // the pen on to the cell's right at the low level.
    template <class C>
    void plainLines(C &c, int x, int y, int w, int h)
    {
        if (InBus) {
            c.MoveTo(x, y);
            c.LineTo(x + w, y);
            c.MoveTo(x, y + h);
            c.LineTo(x + w, y + h);
        } else {
            c.MoveTo(x + w, y + h);
        }
    }

    // The first role each byte matches in drawing order, or -1 for a plain character.
    std::array<signed char, 256> m_drawRole{};
    // What a row far from the view does with a byte: nothing (most), or one of PassAction.
    std::array<unsigned char, 256> m_passAction{};
    bool m_drawRoleValid = false;
    SymbolTable m_symbols; // a copy: the bindings of the last render, which m_drawRole follows
    bool m_autoLabel = true;
    DiagramLayout m_layout;
    // The diagram between the titles and the captions: its top (the ruler's) and its bottom.
    int m_top = 0;
    int m_bottom = 0;
    int m_captionsTop = 0; // under the bands of cycle numbers below the diagram
    int m_labelX = overlay::LabelX; // right of the group brackets
};
