#include "contract.h"

#include "canvas/fonts.h"
#include "files/picturesource.h"
#include "language/codepage.h"
#include "language/documentcheck.h"
#include "language/documentlines.h"
#include "layout/renderer.h"
#include "layout/rowmeasure.h"
#include "raster/rastercanvas.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace contract {

namespace {

bool g_json = false;

void writeJsonLine(FILE *to, const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), to);
    std::fflush(to);
}

QJsonObject jsonOf(const Warning &w)
{
    return {
        {u"line"_s, w.line}, {u"column"_s, w.column}, {u"code"_s, QString::fromLatin1(w.code)}, {u"text"_s, w.text}};
}

QJsonObject jsonOf(const VelquorError &error, const char *code)
{
    if (const auto *placed = dynamic_cast<const PlacedError *>(&error))
        return {{u"code"_s, QString::fromLatin1(placed->code())},
                {u"text"_s, placed->text()},
                {u"line"_s, placed->line()},
                {u"column"_s, placed->column()}};
    return {{u"code"_s, QString::fromLatin1(code)}, {u"text"_s, error.message()}};
}

// Each part behind its length, so that no two different lists of parts hash alike.
void addPart(QCryptographicHash &hash, QByteArrayView part)
{
    quint64 size = quint64(part.size());
    char length[8];
    for (char &byte : length) {
        byte = char(size & 0xff);
        size >>= 8;
    }
    hash.addData(QByteArrayView(length, 8));
    hash.addData(part);
}

} // namespace

PlacedError::PlacedError(int line, int column, const char *code, const QString &text)
    : VelquorError(QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(text)), m_line(line),
      m_column(column), m_code(code), m_text(text)
{}

void setJsonReport(bool json) { g_json = json; }

bool jsonReport() { return g_json; }

void warning(const QString &input, const QString &name, const Warning &w)
{
    if (!g_json) {
        std::fprintf(
            stderr, "%s\n",
            qPrintable(QStringLiteral("%1:%2:%3: warning: %4").arg(name).arg(w.line).arg(w.column).arg(w.text)));
        return;
    }
    QJsonObject object = jsonOf(w);
    object.insert(u"type"_s, u"warning"_s);
    object.insert(u"input"_s, input);
    writeJsonLine(stderr, object);
}

int failure(const QString &input, const char *code, const QString &text)
{
    return failure(input, VelquorError(text), code);
}

int failure(const QString &input, const VelquorError &error, const char *code)
{
    if (!g_json) {
        const QString line = input.isEmpty() ? error.message() : input + QStringLiteral(": ") + error.message();
        std::fprintf(stderr, "velquor-render: %s\n", qPrintable(line));
        return 1;
    }
    QJsonObject object = jsonOf(error, code);
    object.insert(u"type"_s, u"error"_s);
    if (!input.isEmpty())
        object.insert(u"input"_s, input);
    writeJsonLine(stderr, object);
    return 1;
}

void result(const QString &input, const char *status, const QString &output, int warnings)
{
    if (!g_json)
        return;
    QJsonObject object{{u"type"_s, u"result"_s},
                       {u"input"_s, input},
                       {u"status"_s, QString::fromLatin1(status)},
                       {u"warnings"_s, warnings}};
    if (!output.isEmpty())
        object.insert(u"output"_s, output);
    writeJsonLine(stderr, object);
}

const char *warningCode(int kind)
{
    switch (DocumentWarning::Kind(kind)) {
    case DocumentWarning::CellsPastLimit:
        return "past-128-cells";
    case DocumentWarning::LinePastLimit:
        return "past-4096-characters";
    case DocumentWarning::BusOpenAtEnd:
        return "bus-open-at-end";
    case DocumentWarning::MarkerLettersAgain:
        return "marker-letters-again";
    case DocumentWarning::UnknownAnnotation:
        return "unknown-annotation";
    case DocumentWarning::AnnotationNotDrawn:
        return "annotation-not-drawn";
    case DocumentWarning::DiagramAnnotation:
        return "bad-diagram-annotation";
    }
    return "warning";
}

QByteArray documentFromText(const QByteArray &utf8)
{
    QByteArray document;
    document.reserve(utf8.size() + utf8.size() / 16);
    const QList<QByteArray> lines = splitLines(utf8);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = int(i) + 1;
        QStringDecoder decoder(QStringDecoder::Utf8,
                               i == 0 ? QStringDecoder::Flag::Default : QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decoder(lines[i]);
        if (decoder.hasError()) {
            const qsizetype bad = text.indexOf(QChar::ReplacementCharacter);
            throw PlacedError(lineNo, int(codepage::byteIndex(text, bad < 0 ? text.size() : bad)) + 1, "not-utf-8",
                              QStringLiteral("bytes that are not UTF-8 text"));
        }
        QByteArray encoded;
        qsizetype bad = -1;
        if (!codepage::encode(text, encoded, &bad)) {
            const char32_t ch = QStringView(text).sliced(bad).toUcs4().value(0);
            // A separator or control would be invisible, or break the message's line.
            const bool shown = QChar::isPrint(ch) && !QChar::isSpace(ch);
            const QString what =
                QStringLiteral("U+%1").arg(QString::number(uint(ch), 16).toUpper().rightJustified(4, u'0'))
                + (shown ? QStringLiteral(" \"%1\"").arg(QString::fromUcs4(&ch, 1)) : QString());
            throw PlacedError(lineNo, int(codepage::byteIndex(text, bad)) + 1, "not-in-code-page",
                              what
                                  + QStringLiteral(" cannot be written in Windows-1252, the code page of Velquor "
                                                   "documents"));
        }
        document += encoded;
        document += "\r\n";
    }
    return document;
}

QByteArray symbolsText(const SymbolTable &symbols)
{
    // The lines a picture embeds, with the line ends --print-symbols writes.
    return picturesource::bindingsText(symbols).replace("\r\n", "\n");
}

QString pictureKey(const QByteArray &document, const SymbolTable &symbols, const PictureOptions &options)
{
    static const char *const kFormat[] = {"bmp", "png", "svg", "pdf"};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addPart(hash, "velquor-picture 1");
    addPart(hash, VELQUOR_VERSION);
    addPart(hash, kFormat[int(options.format)]);
    // Every option that changes the picture's bytes belongs here, and nothing else.
    addPart(hash, options.exportMetrics ? "scale=2" : "scale=1");
    addPart(hash, options.ruler ? "ruler" : "no-ruler");
    addPart(hash, options.letters ? "letters" : "no-letters");
    if (options.autoScheme)
        addPart(hash, "scheme=auto"); // light keys stay what they were before the scheme
    bool dated = false;
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&dated);
    // The PDF writer's own rule for the date it writes.
    addPart(hash, options.format == ImageFormat::Pdf && dated && epoch >= 0 ? QByteArray::number(epoch) : "");
    addPart(hash, symbolsText(symbols));
    addPart(hash, document);
    return QString::fromLatin1(hash.result().toHex());
}

QStringList labels(const QList<QByteArray> &lines)
{
    QStringList found;
    RowText row;
    for (const QByteArray &line : lines)
        if (splitRow(line, row) && !row.label.isEmpty())
            found.append(codepage::decode(row.label));
    return found;
}

QString altText(const QList<QByteArray> &lines)
{
    const QStringList found = labels(lines);
    return found.isEmpty() ? QStringLiteral("Timing diagram")
                           : QStringLiteral("Timing diagram: ") + found.join(QStringLiteral(", "));
}

QByteArray describe(const QString &input, const QByteArray &document, const QList<Warning> &warnings,
                    const SymbolTable &symbols, const PictureOptions &options)
{
    const QList<QByteArray> lines = splitLines(document);
    const Metrics metrics = options.exportMetrics ? ExportMetrics : ScreenMetrics;
    DiagramRenderer renderer;
    renderer.CellWidth = metrics.cellWidth;
    renderer.RowHeight = metrics.rowHeight;
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints, 96));
    RenderOptions render;
    render.showScale = options.ruler;
    render.autoLabel = options.letters;
    // The size as the exports measure it, without drawing.
    RowMeasure rows;
    rows.setRules(RowMeasure::rulesFor(canvas, symbols, lines));
    rows.assign(lines);
    renderer.takeStateOf(canvas, rows, symbols, render);
    QJsonArray found;
    for (const Warning &w : warnings)
        found.append(jsonOf(w));
    const QJsonObject object{{u"input"_s, input},
                             {u"key"_s, pictureKey(document, symbols, options)},
                             {u"alt"_s, altText(lines)},
                             {u"labels"_s, QJsonArray::fromStringList(labels(lines))},
                             {u"width"_s, renderer.ImageWidth},
                             {u"height"_s, renderer.ImageHeight},
                             {u"warnings"_s, found}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray describeFailure(const QString &input, const VelquorError &error, const char *code)
{
    const QJsonObject object{{u"input"_s, input}, {u"error"_s, jsonOf(error, code)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace contract
