// The document as the diagram reads it: lines, and in each line with "=" a row, its label before
// the first "=" and its data after it, one byte a cell.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <algorithm>

inline constexpr int MaxLineLength = 4096; // characters of a line that count at all
inline constexpr int MaxDrawnCells = 128; // data characters drawn per row

// Splits a document into lines at CR LF, lone CR and lone LF; a final empty remainder after the
// last break is no line.
QList<QByteArray> splitLines(QByteArrayView text);

struct RowText
{
    QByteArrayView label; // trimmed of spaces and controls
    QByteArrayView data; // all of it, as measured
    qsizetype dataStart = 0; // in the line
};

inline QByteArrayView trimLabel(QByteArrayView v)
{
    const auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!v.isEmpty() && trimmed(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && trimmed(v.back()))
        v.chop(1);
    return v;
}

// A row is a line with "="; only its first MaxLineLength characters count.
inline bool splitRow(QByteArrayView line, RowText &row)
{
    const QByteArrayView considered = line.first(std::min<qsizetype>(line.size(), MaxLineLength));
    const qsizetype eq = considered.indexOf('=');
    if (eq < 0)
        return false;
    row.label = trimLabel(considered.first(eq));
    row.data = considered.sliced(eq + 1);
    row.dataStart = eq + 1;
    return true;
}
