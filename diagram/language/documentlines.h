// The document as the diagram reads it: lines, and in each line with "=" a row, its label before
// the first "=" and its data after it, one byte a cell; a line that starts with "@" and a keyword
// is an annotation, never a row.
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

// The keywords of annotation lines, as written after the "@".
enum class Annotation : unsigned char {
    None, // no annotation line
    Title,
    Caption,
    Cycles,
    Arrow,
    Group,
    End,
    Data,
    Fill,
    Label,
    Nodes,
    Notches,
    Weak,
    Heads,
};
inline constexpr int AnnotationCount = 14; // with None

// The keyword of an annotation line: "@", a keyword, then a blank or the end of the line.
Annotation annotationOf(QByteArrayView line);
// The keyword as written, without the "@"; empty for None.
QByteArrayView annotationKeyword(Annotation annotation);
// Where an annotation's text starts: after the keyword and the blanks that follow it.
qsizetype annotationTextStart(QByteArrayView line);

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

// A row is a line with "=" that is no annotation; only its first MaxLineLength characters count.
inline bool splitRow(QByteArrayView line, RowText &row)
{
    if (!line.isEmpty() && line.front() == '@' && annotationOf(line) != Annotation::None)
        return false;
    const QByteArrayView considered = line.first(std::min<qsizetype>(line.size(), MaxLineLength));
    const qsizetype eq = considered.indexOf('=');
    if (eq < 0)
        return false;
    row.label = trimLabel(considered.first(eq));
    row.data = considered.sliced(eq + 1);
    row.dataStart = eq + 1;
    return true;
}
