// The annotation lines that speak of the row above them: lists (@fill, @data, @label) and column
// lines (@notches, @weak, @heads, @nodes), read into what one row's drawing needs.
#pragma once

#include "language/documentlines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRgb>
#include <QString>

// Whether the line belongs to the nearest row above it.
bool attachesToRow(Annotation annotation);
bool isColumnLine(Annotation annotation);

// Where and why a line does not parse: its column from 1, and the words for the user.
struct AnnotationProblem
{
    int column = 0;
    QString text;
};

// A set of the drawn cells, one bit a cell.
struct CellMarks
{
    static_assert(MaxDrawnCells == 128);
    quint64 bits[2] = {0, 0};
    void set(int cell) { bits[cell >> 6] |= quint64(1) << (cell & 63); }
    bool test(int cell) const { return cell >= 0 && cell < MaxDrawnCells && (bits[cell >> 6] >> (cell & 63) & 1); }
    bool any() const { return (bits[0] | bits[1]) != 0; }
};

// The entries of a list: blanks between them, an entry in double quotes may hold blanks and ""
// for a quote. Each entry's column (from 1) goes with it. False, with the problem, when a quote is
// left open or a closing quote is not followed by a blank.
struct ListEntry
{
    QByteArray text;
    int column = 0;
};
bool parseList(QByteArrayView line, QList<ListEntry> &entries, AnnotationProblem *problem);

// A value's fill: plain, one of the palette's colours 3 .. 9, or hatched as undefined.
enum class ValueFill : unsigned char { Plain = 0, Hatched = 1, First = 3, Last = 9 };
// Light colours that stay apart in print and in grey (78% to 92% grey, each at least 1.9% from
// the next), under black strokes and text: 3 yellow, 4 orange, 5 blue, 6 cyan, 7 green, 8 lilac,
// 9 pink.
inline constexpr QRgb FillPalette[7] = {
    qRgb(255, 245, 160), qRgb(255, 202, 145), qRgb(175, 200, 245), qRgb(200, 245, 250),
    qRgb(210, 242, 195), qRgb(210, 190, 238), qRgb(245, 198, 215),
};
// The palette's colour for a digit 3 .. 9.
QRgb fillColour(ValueFill fill);

// The text of an @label line: a quoted entry, or the rest of the line without trailing blanks.
QByteArray labelText(QByteArrayView line);

// What the annotation lines of one row say.
struct RowNotes
{
    QList<ValueFill> fills; // by value, in order
    QList<QByteArray> labels; // by value, in order
    bool hasLabel = false;
    QByteArray label;
    CellMarks notches, weak, heads;
    bool hasFills = false, hasData = false, hasNotches = false, hasWeak = false, hasHeads = false;
    bool any() const { return hasFills || hasData || hasLabel || hasNotches || hasWeak || hasHeads; }
};

// Reads one attached line into notes; dataStart and cells are the row's. A kind the row has had
// already, or a line that does not parse, changes nothing: false, with the problem.
bool addRowNote(RowNotes &notes, QByteArrayView line, qsizetype dataStart, qsizetype cells,
                AnnotationProblem *problem = nullptr);
