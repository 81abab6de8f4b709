// What the language accepts but does not draw as written: text past the limits, a bus left open,
// marker letters that start again, a line that looks like an annotation but names no keyword. A pass of its own, so
// that drawing never pays for it.
#pragma once

#include "language/symbols.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct DocumentWarning
{
    enum Kind {
        CellsPastLimit,
        LinePastLimit,
        BusOpenAtEnd,
        MarkerLettersAgain,
        UnknownAnnotation,
        AnnotationNotDrawn,
        AnnotationInvalid, // an annotation line that does not parse, or has no row
    };
    Kind kind = CellsPastLimit;
    int line = 0; // from 1
    int column = 0; // from 1, the character's place in its line
    QString text;
};

// In document order. letters: whether the render letters its markers.
QList<DocumentWarning> checkDocument(const QList<QByteArray> &lines, const SymbolTable &symbols, bool letters);

// FILE:LINE:COL: warning: TEXT, as compilers write it, for editors and log readers.
QString formatWarning(const QString &fileName, const DocumentWarning &warning);
