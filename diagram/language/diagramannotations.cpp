#include "language/diagramannotations.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView considered(QByteArrayView line) { return line.first(std::min<qsizetype>(line.size(), MaxLineLength)); }

// The words of an annotation's text, each with where it starts.
struct Words
{
    QByteArrayView line;
    qsizetype at;
    explicit Words(QByteArrayView l) : line(considered(l)), at(annotationTextStart(line)) {}
    bool atEnd() const { return at >= line.size(); }
    int column() const { return int(at) + 1; }
    QByteArrayView next()
    {
        const qsizetype from = at;
        while (at < line.size() && !isBlank(line[at]))
            ++at;
        const QByteArrayView word = line.sliced(from, at - from);
        while (at < line.size() && isBlank(line[at]))
            ++at;
        return word;
    }
};

constexpr qint64 kLargest = 1000000000; // a number beyond this is surely a slip

bool toNumber(QByteArrayView word, qint64 &out)
{
    qsizetype i = word.startsWith('-') || word.startsWith('+') ? 1 : 0;
    if (i == word.size())
        return false;
    qint64 n = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        n = n * 10 + (word[i] - '0');
        if (n > kLargest)
            return false;
    }
    out = word.startsWith('-') ? -n : n;
    return true;
}

bool fail(AnnotationError &error, int column, QString text)
{
    error = {column, std::move(text)};
    return false;
}

QString quoted(QByteArrayView word)
{
    return u'\'' + QString::fromLatin1(word.first(std::min<qsizetype>(word.size(), 40))) + u'\'';
}

} // namespace

bool parseCycles(QByteArrayView line, CyclesLine &out, AnnotationError &error)
{
    Words words(line);
    CyclesLine c;
    int column = words.column();
    QByteArrayView word = words.next();
    if (word == "above" || word == "below")
        c.below = word == "below";
    else
        return fail(error, column, QStringLiteral("@cycles needs 'above' or 'below' first, not %1").arg(quoted(word)));
    column = words.column();
    if (!toNumber(words.next(), c.start))
        return fail(
            error, column,
            QStringLiteral("@cycles needs the first cycle's number after '%1'").arg(c.below ? u"below" : u"above"));
    column = words.column();
    if (words.next() != "every")
        return fail(error, column, QStringLiteral("@cycles needs 'every CELLS' after its first number"));
    column = words.column();
    qint64 every = 0;
    if (!toNumber(words.next(), every) || every < 1 || every > MaxLineLength)
        return fail(error, column, QStringLiteral("'every' needs a number of cells from 1 to %1").arg(MaxLineLength));
    c.every = int(every);
    bool atSeen = false;
    while (!words.atEnd()) {
        column = words.column();
        word = words.next();
        if (word == "by" && c.step == 1 && !atSeen && !c.middle) {
            column = words.column();
            if (!toNumber(words.next(), c.step))
                return fail(error, column, QStringLiteral("'by' needs the step from one number to the next"));
        } else if (word == "at" && !atSeen && !c.middle) {
            atSeen = true;
            column = words.column();
            qint64 at = 0;
            if (!toNumber(words.next(), at) || at < 1 || at > MaxLineLength)
                return fail(error, column, QStringLiteral("'at' needs a cell from 1 to %1").arg(MaxLineLength));
            c.at = int(at);
        } else if (word == "middle" && !c.middle) {
            c.middle = true;
        } else {
            return fail(error, column,
                        QStringLiteral("%1 is not understood here; @cycles ends with [by STEP] [at CELL] [middle]")
                            .arg(quoted(word)));
        }
    }
    out = c;
    return true;
}

namespace {

struct ShapeName
{
    QByteArrayView text;
    ArrowPath path;
};
constexpr ShapeName kShapes[] = {
    {"-|-", ArrowPath::Step},
    {"-~", ArrowPath::CurvedLeavingLevel},
    {"~-", ArrowPath::CurvedArrivingLevel},
    {"-|", ArrowPath::CornerAcrossFirst},
    {"|-", ArrowPath::CornerDownFirst},
    {"-", ArrowPath::Straight},
    {"~", ArrowPath::Curved},
};

bool isShapeChar(char c) { return c == '-' || c == '~' || c == '|' || c == '<' || c == '>' || c == '+'; }

} // namespace

bool parseArrow(QByteArrayView line, ArrowLine &out, AnnotationError &error)
{
    const QByteArrayView text = considered(line);
    qsizetype at = annotationTextStart(text);
    const auto skipBlanks = [&] {
        while (at < text.size() && isBlank(text[at]))
            ++at;
    };
    const auto column = [&] { return int(at) + 1; };
    ArrowLine a;
    if (at >= text.size() || !isNodeName(text[at]))
        return fail(error, column(), QStringLiteral("@arrow needs a node or marker letter to start from"));
    a.from = text[at];
    a.fromColumn = column();
    ++at;
    skipBlanks();
    const qsizetype shapeStart = at;
    while (at < text.size() && isShapeChar(text[at]))
        ++at;
    QByteArrayView shape = text.sliced(shapeStart, at - shapeStart);
    const auto badShape = [&] {
        // Quote what was meant as the shape: up to the next blank or name.
        qsizetype end = at;
        while (end < text.size() && !isBlank(text[end]) && !isNodeName(text[end]))
            ++end;
        shape = text.sliced(shapeStart, end - shapeStart);
        return fail(error, int(shapeStart) + 1,
                    shape.isEmpty() ? QStringLiteral("@arrow needs a shape: -, ~, -~, ~-, -|, |-, -|- or +, "
                                                     "with < and > for heads")
                                    : QStringLiteral("%1 is no arrow shape: -, ~, -~, ~-, -|, |-, -|- or +, "
                                                     "with < and > for heads")
                                          .arg(quoted(shape)));
    };
    if (shape == "+") {
        a.path = ArrowPath::Span;
    } else {
        a.headAtFrom = shape.startsWith('<');
        a.headAtTo = shape.endsWith('>');
        const QByteArrayView body = shape.sliced(a.headAtFrom ? 1 : 0).chopped(a.headAtTo ? 1 : 0);
        const auto found =
            std::find_if(std::begin(kShapes), std::end(kShapes), [&](const ShapeName &s) { return s.text == body; });
        if (found == std::end(kShapes))
            return badShape();
        a.path = found->path;
    }
    skipBlanks();
    if (at < text.size() && !isBlank(text[at]) && !isNodeName(text[at]))
        return badShape();
    if (at >= text.size() || !isNodeName(text[at]))
        return fail(error, column(), QStringLiteral("@arrow needs a node or marker letter to end at"));
    a.to = text[at];
    a.toColumn = column();
    ++at;
    if (at < text.size() && !isBlank(text[at]))
        return fail(error, column(), QStringLiteral("a node's name is one letter or digit, then a blank"));
    skipBlanks();
    a.label = text.sliced(at);
    while (!a.label.isEmpty() && isBlank(a.label.back()))
        a.label.chop(1);
    out = a;
    return true;
}

QList<NodeMark> parseNodes(QByteArrayView line, qsizetype dataStart, QList<AnnotationError> *errors)
{
    const QByteArrayView text = considered(line);
    QList<NodeMark> marks;
    for (qsizetype i = annotationTextStart(text); i < text.size(); ++i) {
        const char ch = text[i];
        if (isBlank(ch) || ch == '.')
            continue;
        const int column = int(i) + 1;
        if (!isNodeName(ch)) {
            if (errors)
                errors->append({column, QStringLiteral("%1 names no node: a node is a letter or digit")
                                            .arg(quoted(QByteArrayView(&ch, 1)))});
        } else if (i < dataStart) {
            if (errors)
                errors->append(
                    {column,
                     QStringLiteral("node '%1' stands left of the first cell of the row above").arg(QLatin1Char(ch))});
        } else {
            marks.append({ch, int(i - dataStart), column});
        }
    }
    return marks;
}

QByteArrayView groupName(QByteArrayView line)
{
    const QByteArrayView text = considered(line);
    QByteArrayView name = text.sliced(std::min(annotationTextStart(text), text.size()));
    while (!name.isEmpty() && isBlank(name.back()))
        name.chop(1);
    return name;
}

bool parseEnd(QByteArrayView line, AnnotationError &error)
{
    const QByteArrayView text = considered(line);
    const qsizetype at = annotationTextStart(text);
    if (at < text.size())
        return fail(error, int(at) + 1, QStringLiteral("@end takes no words: it closes the group last opened"));
    return true;
}

QList<LineWarning> checkDiagramAnnotations(const QList<QByteArray> &lines, const SymbolTable &symbols)
{
    const std::array<signed char, 256> roles = drawRoles(symbols);
    QList<LineWarning> out;
    int markers = 0;
    bool rowSeen = false;
    qsizetype dataStart = 0;
    struct Open
    {
        int line;
        QByteArrayView name;
    };
    std::vector<Open> open;
    std::array<int, 128> nodeLine;
    nodeLine.fill(0);
    struct Pending
    {
        int line;
        ArrowLine arrow;
        bool rowAbove;
    };
    QList<Pending> arrows;
    RowText row;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const int lineNo = int(i) + 1;
        if (splitRow(line, row)) {
            rowSeen = true;
            dataStart = row.dataStart;
            for (char c : row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells)))
                markers += roles[static_cast<unsigned char>(c)] == int(Role::MARKER);
            continue;
        }
        const Annotation kind = annotationOf(line);
        if (!isDiagramAnnotation(kind))
            continue;
        AnnotationError error;
        switch (kind) {
        case Annotation::Cycles: {
            CyclesLine cycles;
            if (!parseCycles(line, cycles, error))
                out.append({lineNo, error.column, error.text});
            break;
        }
        case Annotation::Group:
            open.push_back({lineNo, groupName(line)});
            break;
        case Annotation::End:
            if (!parseEnd(line, error))
                out.append({lineNo, error.column, error.text});
            if (open.empty())
                out.append({lineNo, 1, QStringLiteral("@end without its @group")});
            else
                open.pop_back();
            break;
        case Annotation::Nodes: {
            if (!rowSeen) {
                out.append(
                    {lineNo, 1, QStringLiteral("@nodes before the first row: it names points of the row above")});
                break;
            }
            QList<AnnotationError> errors;
            for (const NodeMark &mark : parseNodes(line, dataStart, &errors)) {
                int &first = nodeLine[size_t(mark.name)];
                if (first > 0)
                    errors.append({mark.column, QStringLiteral("node '%1' is named on line %2 already; this one is "
                                                               "not drawn")
                                                    .arg(QLatin1Char(mark.name))
                                                    .arg(first)});
                else
                    first = lineNo;
            }
            for (const AnnotationError &e : errors)
                out.append({lineNo, e.column, e.text});
            break;
        }
        case Annotation::Arrow: {
            ArrowLine arrow;
            if (parseArrow(line, arrow, error))
                arrows.append({lineNo, arrow, rowSeen});
            else
                out.append({lineNo, error.column, error.text});
            break;
        }
        default:
            break;
        }
    }
    for (const Open &g : open)
        out.append({g.line, 1,
                    QStringLiteral("group '%1' is still open at the end: it closes at the last row")
                        .arg(QString::fromLatin1(g.name.first(std::min<qsizetype>(g.name.size(), 40))))});
    for (const Pending &p : arrows) {
        for (const auto &[name, column] :
             {std::pair{p.arrow.from, p.arrow.fromColumn}, std::pair{p.arrow.to, p.arrow.toColumn}}) {
            if (nodeLine[size_t(name)] > 0)
                continue;
            if (name >= 'a' && name <= 'z' && name - 'a' < markers) {
                if (!p.rowAbove)
                    out.append({p.line, column,
                                QStringLiteral("an arrow to a marker line stands under a row: "
                                               "it runs at that row's height")});
                continue;
            }
            out.append(
                {p.line, column,
                 QStringLiteral("'%1' names no node and no marker; the arrow is not drawn").arg(QLatin1Char(name))});
        }
    }
    return out;
}
