#include "language/documentcheck.h"

#include "language/diagramannotations.h"
#include "language/documentlines.h"

#include <algorithm>
#include <array>

#include <QStringList>

namespace {

// What a byte does to the state that carries from cell to cell; follows the renderer's drawing.
enum Effect : unsigned char { None, Opens, Closes, Marker };

std::array<Effect, 256> effects(const SymbolTable &symbols)
{
    const std::array<signed char, 256> roles = drawRoles(symbols);
    std::array<Effect, 256> table{};
    for (int b = 0; b < 256; ++b) {
        if (roles[size_t(b)] < 0)
            continue;
        switch (Role(roles[size_t(b)])) {
        case Role::DATABEGINSLOW:
        case Role::DATACROSS:
        case Role::DATABEGIN:
            table[size_t(b)] = Opens;
            break;
        case Role::DATAENDSLOW:
        case Role::DATAEND:
            table[size_t(b)] = Closes;
            break;
        case Role::MARKER:
            table[size_t(b)] = Marker;
            break;
        default:
            break;
        }
    }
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

} // namespace

QList<DocumentWarning> checkDocument(const QList<QByteArray> &lines, const SymbolTable &symbols, bool letters)
{
    const std::array<Effect, 256> effect = effects(symbols);
    QList<DocumentWarning> out;
    bool inBus = false;
    int busLine = 0, busColumn = 0;
    int lettered = 0;
    RowText row;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const int lineNo = int(i) + 1;
        if (line.size() > MaxLineLength)
            out.append({DocumentWarning::LinePastLimit, lineNo, MaxLineLength + 1,
                        QStringLiteral("line of %1 characters: those past the %2th are ignored")
                            .arg(line.size())
                            .arg(MaxLineLength)});
        if (!line.isEmpty() && line.front() == '@')
            checkAnnotation(line, lineNo, out);
        if (!splitRow(line, row))
            continue;
        if (row.data.size() > MaxDrawnCells)
            out.append({DocumentWarning::CellsPastLimit, lineNo, int(row.dataStart) + MaxDrawnCells + 1,
                        QStringLiteral("row of %1 cells: those past cell %2 are not drawn")
                            .arg(row.data.size())
                            .arg(MaxDrawnCells)});
        const QByteArrayView drawn = row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells));
        for (qsizetype j = 0; j < drawn.size(); ++j) {
            switch (effect[static_cast<unsigned char>(drawn[j])]) {
            case None:
                break;
            case Opens:
                if (!inBus) {
                    busLine = lineNo;
                    busColumn = int(row.dataStart + j) + 1;
                }
                inBus = true;
                break;
            case Closes:
                inBus = false;
                break;
            case Marker:
                if (letters && ++lettered == LetterCount + 1)
                    out.append({DocumentWarning::MarkerLettersAgain, lineNo, int(row.dataStart + j) + 1,
                                QStringLiteral("27th lettered marker: its letter starts again at \"a\"")});
                break;
            }
        }
    }
    for (const LineWarning &w : checkDiagramAnnotations(lines, symbols))
        out.append({DocumentWarning::DiagramAnnotation, w.line, w.column, w.text});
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
