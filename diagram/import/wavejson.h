// WaveDrom's timing diagrams (WaveJSON) turned into Velquor documents, written with the symbol
// bindings in force. What cannot be carried over is reported, never dropped in silence.
#pragma once

#include "import/json5.h"
#include "language/symbols.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace wavejson {

// The cells a WaveDrom period may take: fewer than two leave a bus no room for its value, more
// than eight only stretch the picture.
inline constexpr int MinCellsPerPeriod = 2;
inline constexpr int MaxCellsPerPeriod = 8;

struct Warning
{
    json5::Position pos;
    QString text;
};

struct Import
{
    QByteArray document; // Windows-1252, lines joined by CR LF
    QList<Warning> warnings; // in the order of the JSON text
    int cellsPerPeriod = 0;
};

// Refusals, at the place in the JSON text they concern.
struct ImportError
{
    json5::Position pos;
    QString message;
};

// Throws ImportError; nothing is evaluated, only read.
Import convert(QByteArrayView json, const SymbolTable &symbols);

// "FILE:LINE:COL: warning: TEXT", as compilers write them.
QString warningLine(const QString &file, const Warning &warning);

// Reads and converts a file; every failure is a VelquorError "FILE:LINE:COL: error: TEXT" or the
// reading error of the file itself.
Import importFile(const QString &path, const SymbolTable &symbols);

} // namespace wavejson
