#include "language/annotationlines.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView considered(QByteArrayView line) { return line.first(std::min<qsizetype>(line.size(), MaxLineLength)); }

QString quoted(QByteArrayView text) { return QString::fromLatin1(text.first(std::min<qsizetype>(text.size(), 40))); }

} // namespace

bool attachesToRow(Annotation a)
{
    switch (a) {
    case Annotation::Data:
    case Annotation::Fill:
    case Annotation::Label:
        return true;
    default:
        return isColumnLine(a);
    }
}

bool isColumnLine(Annotation a)
{
    return a == Annotation::Nodes || a == Annotation::Notches || a == Annotation::Weak || a == Annotation::Heads;
}

QRgb fillColour(ValueFill fill)
{
    const int i = int(fill) - int(ValueFill::First);
    return i >= 0 && i < 7 ? FillPalette[i] : qRgb(255, 255, 255);
}

bool parseList(QByteArrayView line, QList<ListEntry> &entries, AnnotationProblem *problem)
{
    entries.clear();
    const QByteArrayView text = considered(line);
    qsizetype i = annotationTextStart(text);
    while (i < text.size()) {
        if (isBlank(text[i])) {
            ++i;
            continue;
        }
        ListEntry entry;
        entry.column = int(i) + 1;
        if (text[i] != '"') {
            const qsizetype from = i;
            while (i < text.size() && !isBlank(text[i]))
                ++i;
            entry.text = text.sliced(from, i - from).toByteArray();
        } else {
            const qsizetype open = i++;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        entry.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                entry.text += text[i++];
            }
            if (!closed) {
                if (problem)
                    *problem = {int(open) + 1, QStringLiteral("quote opened here is not closed")};
                return false;
            }
            if (i < text.size() && !isBlank(text[i])) {
                if (problem)
                    *problem = {int(i) + 1,
                                QStringLiteral("a blank must follow a closing quote; write \"\" for a quote "
                                               "inside an entry")};
                return false;
            }
        }
        entries.append(std::move(entry));
    }
    return true;
}

QByteArray labelText(QByteArrayView line)
{
    QByteArrayView text = considered(line);
    text = text.sliced(std::min(annotationTextStart(text), text.size()));
    if (text.startsWith('"')) {
        QList<ListEntry> entries;
        if (parseList(line, entries, nullptr) && entries.size() == 1)
            return entries.front().text;
    }
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text.toByteArray();
}

namespace {

bool fail(AnnotationProblem *problem, int column, const QString &text)
{
    if (problem)
        *problem = {column, text};
    return false;
}

bool readFills(RowNotes &notes, const QList<ListEntry> &entries, AnnotationProblem *problem)
{
    QList<ValueFill> fills;
    for (const ListEntry &e : entries) {
        const char c = e.text.size() == 1 ? e.text.front() : 0;
        if (c >= '3' && c <= '9')
            fills.append(ValueFill(c - '0'));
        else if (c == '2' || c == '.')
            fills.append(ValueFill::Plain);
        else if (c == 'x')
            fills.append(ValueFill::Hatched);
        else
            return fail(problem, e.column,
                        QStringLiteral("fill '%1' is none of 3 to 9 (colours), 2 or . (plain) and x (hatched)")
                            .arg(quoted(e.text)));
    }
    notes.fills = std::move(fills);
    notes.hasFills = true;
    return true;
}

// The cells a column line marks: any character but a blank or "." in the column of a cell.
bool readMarks(CellMarks &marks, QByteArrayView line, qsizetype dataStart, qsizetype cells, AnnotationProblem *problem)
{
    const QByteArrayView text = considered(line);
    CellMarks read;
    for (qsizetype i = annotationTextStart(text); i < text.size(); ++i) {
        const char c = text[i];
        if (isBlank(c) || c == '.')
            continue;
        const qsizetype cell = i - dataStart;
        if (cell < 0)
            return fail(problem, int(i) + 1,
                        QStringLiteral("mark left of the row's first cell (column %1); pad the row's label so that "
                                       "its \"=\" stands right of the keyword")
                            .arg(dataStart + 1));
        if (cell >= cells)
            return fail(problem, int(i) + 1, QStringLiteral("mark past the row's last cell, %1").arg(cells));
        if (cell < MaxDrawnCells)
            read.set(int(cell));
    }
    marks = read;
    return true;
}

} // namespace

bool addRowNote(RowNotes &notes, QByteArrayView line, qsizetype dataStart, qsizetype cells, AnnotationProblem *problem)
{
    const Annotation a = annotationOf(line);
    const auto again = [&](bool had) {
        return had
               && !fail(problem, 1,
                        QStringLiteral("the row has an '@%1' line already; only the first counts")
                            .arg(QString::fromLatin1(annotationKeyword(a))));
    };
    switch (a) {
    case Annotation::Fill:
    case Annotation::Data: {
        if (again(a == Annotation::Fill ? notes.hasFills : notes.hasData))
            return false;
        QList<ListEntry> entries;
        if (!parseList(line, entries, problem))
            return false;
        if (a == Annotation::Fill)
            return readFills(notes, entries, problem);
        notes.labels.clear();
        for (ListEntry &e : entries)
            notes.labels.append(std::move(e.text));
        notes.hasData = true;
        return true;
    }
    case Annotation::Label: {
        if (again(notes.hasLabel))
            return false;
        const QByteArrayView text =
            considered(line).sliced(std::min(annotationTextStart(line), considered(line).size()));
        if (text.startsWith('"')) {
            QList<ListEntry> entries;
            if (!parseList(line, entries, problem))
                return false;
            if (entries.size() > 1)
                return fail(problem, entries[1].column,
                            QStringLiteral("a quoted @label is one entry; leave the quotes out for a label of words"));
        }
        notes.label = labelText(line);
        notes.hasLabel = true;
        return true;
    }
    case Annotation::Notches:
        if (again(notes.hasNotches) || !readMarks(notes.notches, line, dataStart, cells, problem))
            return false;
        notes.hasNotches = true;
        return true;
    case Annotation::Weak:
        if (again(notes.hasWeak) || !readMarks(notes.weak, line, dataStart, cells, problem))
            return false;
        notes.hasWeak = true;
        return true;
    case Annotation::Heads:
        if (again(notes.hasHeads) || !readMarks(notes.heads, line, dataStart, cells, problem))
            return false;
        notes.hasHeads = true;
        return true;
    default:
        return true; // not a note of the row's drawing
    }
}
