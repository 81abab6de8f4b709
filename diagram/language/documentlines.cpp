#include "language/documentlines.h"

QList<QByteArray> splitLines(QByteArrayView text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch != '\r' && ch != '\n')
            continue;
        lines.append(text.sliced(start, i - start).toByteArray());
        if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.sliced(start).toByteArray());
    return lines;
}

namespace {

constexpr QByteArrayView kKeywords[AnnotationCount] = {
    "",     "title", "caption", "cycles", "arrow",   "group", "end",
    "data", "fill",  "label",   "nodes",  "notches", "weak",  "heads",
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The keyword's length after the "@", up to a blank or the end of the line.
qsizetype wordLength(QByteArrayView line)
{
    qsizetype n = 1;
    while (n < line.size() && !isBlank(line[n]))
        ++n;
    return n - 1;
}

} // namespace

Annotation annotationOf(QByteArrayView line)
{
    if (line.size() < 2 || line.front() != '@')
        return Annotation::None;
    const QByteArrayView word = line.sliced(1, wordLength(line));
    for (int i = 1; i < AnnotationCount; ++i)
        if (word == kKeywords[i])
            return Annotation(i);
    return Annotation::None;
}

QByteArrayView annotationKeyword(Annotation annotation) { return kKeywords[int(annotation)]; }

qsizetype annotationTextStart(QByteArrayView line)
{
    qsizetype at = line.isEmpty() ? 0 : 1 + wordLength(line);
    while (at < line.size() && isBlank(line[at]))
        ++at;
    return at;
}
