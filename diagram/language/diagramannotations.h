// The annotation lines that speak of the whole diagram rather than of one row: numbered cycles
// (@cycles), named points (@nodes) and the arrows between them (@arrow), and groups of rows
// (@group, @end). Read here, word by word, for the renderer and for the document check alike.
#pragma once

#include "language/documentlines.h"
#include "language/symbols.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

// Where and why a line did not parse: the column from 1 in its line.
struct AnnotationError
{
    int column = 0;
    QString text;
};

// @cycles above|below START every CELLS [by STEP] [at CELL] [middle]
struct CyclesLine
{
    bool below = false;
    qint64 start = 0;
    int every = 1; // cells from one number to the next
    qint64 step = 1;
    int at = 1; // the cell, from 1, at whose left edge START stands; none are drawn left of it
    bool middle = false; // in the middle of each cycle rather than at its start
};
bool parseCycles(QByteArrayView line, CyclesLine &out, AnnotationError &error);

// The shapes of an arrow's line, after WaveDrom's edges.
enum class ArrowPath : unsigned char {
    Straight, // -
    Curved, // ~  leaves and arrives level
    CurvedLeavingLevel, // -~
    CurvedArrivingLevel, // ~-
    CornerAcrossFirst, // -|
    CornerDownFirst, // |-
    Step, // -|-
    Span, // +  with tee ends, no heads
};

// @arrow FROM SHAPE TO [LABEL]: blanks around SHAPE are optional; SHAPE is "<" for a head at
// FROM, a line, ">" for a head at TO; or "+".
struct ArrowLine
{
    char from = 0;
    char to = 0;
    int fromColumn = 0, toColumn = 0; // from 1
    ArrowPath path = ArrowPath::Straight;
    bool headAtFrom = false;
    bool headAtTo = false;
    QByteArrayView label; // may be empty
};
bool parseArrow(QByteArrayView line, ArrowLine &out, AnnotationError &error);

// Whether a byte names a node: a letter or digit of ASCII.
inline bool isNodeName(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Drawn in its box, or a point only.
inline bool isVisibleNode(char c) { return !(c >= 'A' && c <= 'Z'); }

// @nodes under a row whose data starts at byte dataStart of its line: each name and the cell (from
// 0) whose column it stands in. Blanks and "." mark nothing; anything else, or a name left of the
// row's first cell, is an error and names no node.
struct NodeMark
{
    char name = 0;
    int cell = 0;
    int column = 0; // from 1
};
QList<NodeMark> parseNodes(QByteArrayView line, qsizetype dataStart, QList<AnnotationError> *errors = nullptr);

// @group NAME: the name, which may be empty. @end: nothing may follow.
QByteArrayView groupName(QByteArrayView line);
bool parseEnd(QByteArrayView line, AnnotationError &error);

// The lines of these kinds are what the overlay of a diagram is made of.
inline bool isDiagramAnnotation(Annotation a)
{
    return a == Annotation::Cycles || a == Annotation::Nodes || a == Annotation::Arrow || a == Annotation::Group
           || a == Annotation::End;
}

// What the check says of these lines: a line that does not parse, an @end without its @group, a
// group left open, a node named twice or before any row, an arrow's end that names no node and
// no marker. In document order by line.
struct LineWarning
{
    int line = 0; // from 1
    int column = 0; // from 1
    QString text;
};
QList<LineWarning> checkDiagramAnnotations(const QList<QByteArray> &lines, const SymbolTable &symbols);
