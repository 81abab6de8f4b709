#include "language/documentcheck.h"

#include "language/annotationlines.h"
#include "language/diagramannotations.h"
#include "language/documentlines.h"

#include <algorithm>
#include <array>

#include <QStringList>

namespace {

std::array<PassAction, 256> effects(const SymbolTable &symbols)
{
    const std::array<signed char, 256> roles = drawRoles(symbols);
    std::array<PassAction, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = passActionOf(roles[size_t(b)]);
    return table;
}

constexpr int LetterCount = 26;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The annotations this version draws; the others are read as annotation lines, so that they never
// turn into rows, and draw nothing yet.
bool drawn(Annotation annotation)
{
    switch (annotation) {
    case Annotation::Title:
    case Annotation::Caption:
    case Annotation::Fill:
    case Annotation::Data:
    case Annotation::Label:
    case Annotation::Notches:
    case Annotation::Weak:
    case Annotation::Heads:
        return true;
    default:
        return isDiagramAnnotation(annotation);
    }
}

QString keywordList()
{
    QStringList all;
    for (int i = 1; i < AnnotationCount; ++i)
        all << u'@' + QString::fromLatin1(annotationKeyword(Annotation(i)));
    return all.join(QStringLiteral(", "));
}

// "@" and a letter that names no keyword is a comment unless it holds "=", as it always was.
void checkAnnotation(QByteArrayView line, int lineNo, QList<DocumentWarning> &out)
{
    const Annotation annotation = annotationOf(line);
    const QByteArrayView considered = line.first(std::min<qsizetype>(line.size(), MaxLineLength));
    if (annotation == Annotation::None) {
        if (line.size() < 2 || !isAsciiLetter(line[1]) || considered.contains('='))
            return;
        qsizetype end = 1;
        while (end < considered.size() && considered[end] != ' ' && considered[end] != '\t')
            ++end;
        out.append({DocumentWarning::UnknownAnnotation, lineNo, 1,
                    QStringLiteral("unknown annotation '%1'; the annotations are %2")
                        .arg(QString::fromLatin1(considered.first(std::min<qsizetype>(end, 40))), keywordList())});
        return;
    }
    if (!drawn(annotation))
        out.append({DocumentWarning::AnnotationNotDrawn, lineNo, 1,
                    QStringLiteral("'@%1' is an annotation this version does not draw yet")
                        .arg(QString::fromLatin1(annotationKeyword(annotation)))});
}

// The row a list or column line belongs to, and what its lines have said so far.
struct NotedRow
{
    bool seen = false;
    qsizetype dataStart = 0, cells = 0;
    int values = 0;
    RowNotes notes;
};

void checkRowNote(QByteArrayView line, int lineNo, NotedRow &row, QList<DocumentWarning> &out)
{
    const Annotation a = annotationOf(line);
    if (!row.seen) {
        out.append({DocumentWarning::AnnotationInvalid, lineNo, 1,
                    QStringLiteral("'@%1' before the first row speaks of no row")
                        .arg(QString::fromLatin1(annotationKeyword(a)))});
        return;
    }
    AnnotationProblem problem;
    if (!addRowNote(row.notes, line, row.dataStart, row.cells, &problem)) {
        out.append({DocumentWarning::AnnotationInvalid, lineNo, problem.column, problem.text});
        return;
    }
    if (a != Annotation::Fill && a != Annotation::Data)
        return;
    QList<ListEntry> entries;
    parseList(line, entries, nullptr);
    if (entries.size() > row.values)
        out.append({DocumentWarning::AnnotationInvalid, lineNo, entries[row.values].column,
                    QStringLiteral("%1 entries for the row's %2 values: those past it draw nothing")
                        .arg(entries.size())
                        .arg(row.values)});
}

} // namespace

QList<DocumentWarning> checkDocument(const QList<QByteArray> &lines, const SymbolTable &symbols, bool letters)
{
    const std::array<PassAction, 256> effect = effects(symbols);
    QList<DocumentWarning> out;
    bool inBus = false;
    int busLine = 0, busColumn = 0;
    int lettered = 0;
    RowText row;
    NotedRow noted;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const int lineNo = int(i) + 1;
        if (line.size() > MaxLineLength)
            out.append({DocumentWarning::LinePastLimit, lineNo, MaxLineLength + 1,
                        QStringLiteral("line of %1 characters: those past the %2th are ignored")
                            .arg(line.size())
                            .arg(MaxLineLength)});
        if (!line.isEmpty() && line.front() == '@') {
            checkAnnotation(line, lineNo, out);
            // @nodes is checked with the arrows that name its nodes.
            if (const Annotation a = annotationOf(line); attachesToRow(a) && a != Annotation::Nodes)
                checkRowNote(line, lineNo, noted, out);
        }
        if (!splitRow(line, row))
            continue;
        noted = {true, row.dataStart, row.data.size(), 0, {}};
        if (row.data.size() > MaxDrawnCells)
            out.append({DocumentWarning::CellsPastLimit, lineNo, int(row.dataStart) + MaxDrawnCells + 1,
                        QStringLiteral("row of %1 cells: those past cell %2 are not drawn")
                            .arg(row.data.size())
                            .arg(MaxDrawnCells)});
        const QByteArrayView drawn = row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells));
        for (qsizetype j = 0; j < drawn.size(); ++j) {
            switch (effect[static_cast<unsigned char>(drawn[j])]) {
            case PassNothing:
                break;
            case PassBusOpens:
                ++noted.values;
                if (!inBus) {
                    busLine = lineNo;
                    busColumn = int(row.dataStart + j) + 1;
                }
                inBus = true;
                break;
            case PassBusCloses:
                inBus = false;
                break;
            case PassMarker:
                if (letters && ++lettered == LetterCount + 1)
                    out.append({DocumentWarning::MarkerLettersAgain, lineNo, int(row.dataStart + j) + 1,
                                QStringLiteral("27th lettered marker: its letter starts again at \"a\"")});
                break;
            }
        }
    }
    for (const LineWarning &w : checkDiagramAnnotations(lines, symbols))
        out.append({DocumentWarning::AnnotationInvalid, w.line, w.column, w.text});
    if (inBus)
        out.append({DocumentWarning::BusOpenAtEnd, busLine, busColumn,
                    QStringLiteral("bus opened here is still open at the end of the document")});
    std::stable_sort(out.begin(), out.end(), [](const DocumentWarning &a, const DocumentWarning &b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return out;
}

QString formatWarning(const QString &fileName, const DocumentWarning &warning)
{
    return QStringLiteral("%1:%2:%3: warning: %4")
        .arg(fileName)
        .arg(warning.line)
        .arg(warning.column)
        .arg(warning.text);
}
