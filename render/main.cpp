// velquor-render: draws documents headless, exactly as the editor does, into BMP, PNG, SVG or PDF.
#include "base/error.h"
#include "base/qtnotices.h"
#include "contract.h"
#include "files/diagramexport.h"
#include "files/documentkind.h"
#include "files/filechecks.h"
#include "files/imagefile.h"
#include "files/picturesource.h"
#include "language/documentcheck.h"
#include "import/wavejson.h"
#include "language/symbols.h"
#include "ownfonts.h"
#include "server/server.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// One line, so that scripts can show it as it stands.
int usageError(QString message)
{
    if (!message.endsWith(u'.'))
        message += u'.';
    std::fprintf(stderr, "velquor-render: %s Try 'velquor-render --help'.\n", qPrintable(message));
    return ExitUsage;
}

struct Options
{
    QStringList inputs;
    QString output; // -o: a file, or - for standard output
    QString outDir; // --out-dir: one picture per input
    QString extract; // --extract: a picture whose document is written out
    QString import; // --import: a WaveDrom file whose document is written out
    std::optional<ImageFormat> format; // --format, else the output's extension
    Metrics metrics = ScreenMetrics;
    RenderOptions render;
    bool printSymbols = false;
    bool check = false; // --check: warnings only, nothing written
    bool fatalWarnings = false;
    svgwriter::Scheme scheme = svgwriter::Scheme::Light;
    QSet<QString> texts; // --text: inputs of UTF-8 text, in inputs too
    bool describe = false;
};

QByteArray importDocument(const QString &path, const SymbolTable &symbols, int *warnings,
                          QList<contract::Warning> *collected)
{
    const wavejson::Import imported = wavejson::importFile(path, symbols);
    for (const wavejson::Warning &w : imported.warnings) {
        const contract::Warning found{w.pos.line, w.pos.column, contract::ImportWarningCode, w.text};
        if (collected)
            collected->append(found);
        else
            contract::warning(path, path, found);
    }
    if (warnings)
        *warnings += int(imported.warnings.size());
    return imported.document;
}

// A WaveDrom file becomes its document; what did not carry over goes to standard error, and
// warnings (when given) counts it.
QByteArray importDocument(const QString &path, const SymbolTable &symbols, int *warnings = nullptr)
{
    return importDocument(path, symbols, warnings, nullptr);
}

QByteArray readFile(const QString &path)
{
    QFile file;
    const bool ok =
        path == u"-" ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!ok || QFileInfo(path).isDir())
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    return filechecks::readDocumentBytes(file, path);
}

// splitLines(document) as views of document's bytes, which must outlive them: copies would hold
// the document a second time, most of a large export's memory.
QList<QByteArray> linesIn(const QByteArray &document)
{
    QList<QByteArray> lines;
    const char *const text = document.constData();
    const qsizetype size = document.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char ch = text[i];
        if (ch != '\r' && ch != '\n')
            continue;
        lines.append(QByteArray::fromRawData(text + start, i - start));
        if (ch == '\r' && i + 1 < size && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(QByteArray::fromRawData(text + start, size - start));
    return lines;
}

// The document of input, its warnings on standard error, one line each; warnings counts them for
// --fatal-warnings. A WaveDrom file's are the import's, at their place in the JSON: the document
// made from it holds no place the user wrote.
// collected, when given, takes the warnings instead of standard error. A --text input is UTF-8
// text, made a document as the editor saves one.
QByteArray readInput(const QString &input, const Options &options, const SymbolTable &symbols, int &warnings,
                     QList<contract::Warning> *collected = nullptr)
{
    const bool text = options.texts.contains(input);
    const DocumentKind kind = text || input == u"-" ? DocumentKind::Text : documentkind::of(input);
    if (kind == DocumentKind::WaveJson)
        return importDocument(input, symbols, &warnings, collected);
    QByteArray document;
    if (kind == DocumentKind::Picture) {
        // A picture of ours is drawn from the document it carries, as the editor opens it.
        const PictureSource source = picturesource::read(input);
        if (!source.warning.isEmpty())
            std::fprintf(stderr, "%s: warning: %s\n", qPrintable(input), qPrintable(source.warning));
        document = source.document;
    } else {
        document = text ? contract::documentFromText(readFile(input)) : readFile(input);
    }
    const QList<DocumentWarning> found = checkDocument(linesIn(document), symbols, options.render.letters);
    const QString name = input == u"-" ? QStringLiteral("<stdin>") : input;
    for (const DocumentWarning &w : found) {
        const contract::Warning warning{w.line, w.column, contract::warningCode(w.kind), w.text};
        if (collected)
            collected->append(warning);
        else
            contract::warning(input, name, warning);
    }
    warnings += int(found.size());
    return document;
}

int warningStatus(int warnings, const Options &options)
{
    return warnings > 0 && options.fatalWarnings ? ExitFailure : 0;
}

using Writer = std::function<void(QIODevice &)>;

// To a file through a temporary one, or to standard output for "-".
void writeOutput(const QString &path, const Writer &write)
{
    if (path != u"-") {
        filechecks::checkOutputTarget(path);
        imagefile::writeFile(path, write);
        return;
    }
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        throw VelquorError(QStringLiteral("Stream write error"));
    write(out);
    if (!out.flush())
        throw VelquorError(QStringLiteral("Stream write error"));
}

// Every picture is drawn here, carrying its document and bindings where the format can. Streamed:
// a tall picture goes band by band onto the device, never whole in memory. The source holds the
// document that the lines point into.
Writer drawing(const QByteArray &document, const Options &options, const SymbolTable &symbols)
{
    PictureSource source = picturesource::make(document, symbols);
    QList<QByteArray> lines = linesIn(source.document);
    return [source = std::move(source), lines = std::move(lines), &options, &symbols](QIODevice &out) {
        writeDiagramImage(out, *options.format, lines, symbols, options.render, options.metrics, 96, &source,
                          options.scheme);
    };
}

int printSymbols(const SymbolTable &symbols)
{
    for (int i = 0; i < RoleCount; ++i) {
        const Role role = Role(i);
        const QByteArray text = symbols.entryText(role);
        std::fwrite(roleKey(role), 1, std::strlen(roleKey(role)), stdout);
        std::fputc('=', stdout);
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

int extractDocument(const Options &options)
{
    PictureSource source;
    if (options.extract == u"-") {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw VelquorError(QStringLiteral("Cannot open file -"));
        source = picturesource::read(in, QStringLiteral("-"));
    } else {
        source = picturesource::read(options.extract);
    }
    if (!source.warning.isEmpty())
        std::fprintf(stderr, "velquor-render: warning: %s\n", qPrintable(source.warning));
    writeOutput(options.output, [&source](QIODevice &out) { imagefile::writeAll(out, source.document); });
    return 0;
}

int importOne(const Options &options, const SymbolTable &symbols)
{
    const QByteArray document = importDocument(options.import, symbols);
    writeOutput(options.output, [&document](QIODevice &out) { imagefile::writeAll(out, document); });
    return 0;
}

int renderOne(const Options &options, const SymbolTable &symbols)
{
    int warnings = 0;
    const QString &input = options.inputs.front();
    const char *stage = "cannot-read";
    try {
        const QByteArray document = readInput(input, options, symbols, warnings);
        stage = "cannot-draw";
        writeOutput(options.output, drawing(document, options, symbols));
    } catch (const VelquorError &e) {
        // People are told the input's name by the message itself, as before.
        contract::failure(contract::jsonReport() ? input : QString(), e, stage);
        contract::result(input, "failed", {}, warnings);
        return ExitFailure;
    }
    contract::result(input, "drawn", options.output, warnings);
    return warningStatus(warnings, options);
}

// The document of a --encode TEXT, to -o OUTPUT.
int encodeOne(const Options &options, const QString &text)
{
    try {
        const QByteArray document = contract::documentFromText(readFile(text));
        writeOutput(options.output, [&document](QIODevice &out) { imagefile::writeAll(out, document); });
    } catch (const VelquorError &e) {
        return contract::failure(text, e, "failed");
    }
    return 0;
}

// One JSON line per input on standard output: what a documentation build needs to know of a
// picture before drawing it. Nothing is drawn.
int describeMany(const Options &options, const SymbolTable &symbols)
{
    const contract::PictureOptions picture{*options.format, options.metrics.cellWidth == ExportMetrics.cellWidth,
                                           options.render.ruler, options.render.letters,
                                           options.scheme == svgwriter::Scheme::Auto};
    int warnings = 0, status = 0;
    for (const QString &input : options.inputs) {
        QByteArray line;
        try {
            QList<contract::Warning> found;
            const QByteArray document = readInput(input, options, symbols, warnings, &found);
            line = contract::describe(input, document, found, symbols, picture);
        } catch (const VelquorError &e) {
            line = contract::describeFailure(input, e, "cannot-read");
            status = 1;
        } catch (const std::bad_alloc &) {
            line = contract::describeFailure(input, VelquorError(QStringLiteral("Out of system resources")),
                                             "out-of-memory");
            status = 1;
        }
        if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size()))
            throw VelquorError(QStringLiteral("Stream write error"));
    }
    if (std::fflush(stdout) != 0)
        throw VelquorError(QStringLiteral("Stream write error"));
    return status ? status : warningStatus(warnings, options);
}

int checkMany(const Options &options, const SymbolTable &symbols)
{
    int warnings = 0, status = 0;
    for (const QString &input : options.inputs) {
        const int before = warnings;
        try {
            readInput(input, options, symbols, warnings);
            contract::result(input, "checked", {}, warnings - before);
            continue;
        } catch (const VelquorError &e) {
            status = contract::failure(input, e, "cannot-read");
        } catch (const std::bad_alloc &) {
            status = contract::failure(input, "out-of-memory", QStringLiteral("Out of system resources"));
        }
        contract::result(input, "failed", {}, warnings - before);
    }
    return status ? status : warningStatus(warnings, options);
}

// Each input to DIR/<base name>.<format>; a failing one is reported and the rest still drawn.
int renderMany(const Options &options, const SymbolTable &symbols)
{
    const QString suffix = imageFormatSuffix(*options.format);
    QSet<QString> written;
    int status = 0, warnings = 0;
    for (const QString &input : options.inputs) {
        const QString output = QDir(options.outDir).filePath(QFileInfo(input).completeBaseName() + u'.' + suffix);
        const int before = warnings;
        const char *stage = "output-taken";
        try {
            if (written.contains(output))
                throw VelquorError(QStringLiteral("%1 is written for an earlier input already").arg(output));
            written.insert(output);
            stage = "output-is-input";
            if (filechecks::sameFile(input, output))
                throw VelquorError(QStringLiteral("The output %1 is the input document; nothing written.").arg(output));
            stage = "cannot-read";
            const QByteArray document = readInput(input, options, symbols, warnings);
            stage = "cannot-draw";
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            drawing(document, options, symbols)(buffer);
            filechecks::checkOutputTarget(output);
            // A flush to disk per picture would cost more than drawing it.
            imagefile::writeFile(output, bytes, false);
            contract::result(input, "drawn", output, warnings - before);
            continue;
        } catch (const VelquorError &e) {
            status = contract::failure(input, e, stage);
        } catch (const std::bad_alloc &) {
            status = contract::failure(input, "out-of-memory", QStringLiteral("Out of system resources"));
        }
        contract::result(input, "failed", {}, warnings - before);
    }
    return status ? status : warningStatus(warnings, options);
}

// The options programs use: the report, the picture's description, documents from UTF-8 text.
struct ContractOptions
{
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("text (default), or json: each warning, error and result as one JSON "
                                             "object per line on standard error instead."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption describe{QStringLiteral("describe"),
                                QStringLiteral("Print one JSON object per INPUT: its picture's key, alternative text, "
                                               "size and warnings; draw nothing. Needs --format.")};
    QCommandLineOption text{QStringLiteral("text"),
                            QStringLiteral("An INPUT of UTF-8 text, encoded to Windows-1252 as the editor saves it; "
                                           "may be given several times."),
                            QStringLiteral("FILE")};
    QCommandLineOption encode{QStringLiteral("encode"),
                              QStringLiteral("Write the Velquor document of a UTF-8 text file to -o OUTPUT."),
                              QStringLiteral("TEXT")};
};

ContractOptions addContractOptions(QCommandLineParser &parser)
{
    ContractOptions o;
    parser.addOptions({o.report, o.describe, o.text, o.encode});
    return o;
}

// A usage problem, or nothing.
QString readContractOptions(const QCommandLineParser &parser, const ContractOptions &o)
{
    const QString report = parser.isSet(o.report) ? parser.value(o.report) : QStringLiteral("text");
    if (report != u"text" && report != u"json")
        return QStringLiteral("--report takes text or json");
    contract::setJsonReport(report == u"json");
    const QStringList texts = parser.values(o.text);
    for (const QString &input : parser.positionalArguments())
        if (texts.contains(input))
            return QStringLiteral("%1 is given as INPUT and as --text").arg(input);
    if (QSet<QString>(texts.begin(), texts.end()).size() != texts.size())
        return QStringLiteral("A --text file is given twice");
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    // The render service has options of its own (server/).
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--serve") == 0 || std::strncmp(argv[i], "--serve=", 8) == 0)
            return kroki::serveMain(argc, argv);
    // Headless by nature: no display is needed or used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qtnotices::dropHarmless();
    filechecks::ignoreFileSizeSignal();
    // The options are read, and help, version and bindings answered, without the GUI: only a
    // drawing starts it, and the fonts with it.
    std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
    const auto name = [] {
        QCoreApplication::setApplicationName(QStringLiteral("velquor-render"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VELQUOR_VERSION));
    };
    name();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws Velquor documents as timing diagrams. The output's extension picks the format:\n"
                       ".bmp, .png, .svg or .pdf, unless --format says it."));
    // Its own help option: Qt's would add a --help-all that lists options this program refuses.
    const QCommandLineOption helpOpt({QStringLiteral("h"), QStringLiteral("help")},
                                     QStringLiteral("Displays help on commandline options."));
    parser.addOption(helpOpt);
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("INPUT"),
                                 QStringLiteral("Document file, or - for standard input; several with --out-dir."));
    const QCommandLineOption outputOpt({QStringLiteral("o"), QStringLiteral("output")},
                                       QStringLiteral("Image file to write, or - for standard output."),
                                       QStringLiteral("OUTPUT"));
    const QCommandLineOption outDirOpt(QStringLiteral("out-dir"),
                                       QStringLiteral("Write each INPUT's picture into DIR under its base name."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption formatOpt(QStringLiteral("format"), QStringLiteral("png, svg, pdf or bmp."),
                                       QStringLiteral("FORMAT"));
    const QCommandLineOption scaleOpt(QStringLiteral("scale"),
                                      QStringLiteral("1: screen metrics (default); 2: export metrics."),
                                      QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption noRulerOpt(QStringLiteral("no-ruler"), QStringLiteral("Leave out the grey scale ruler."));
    const QCommandLineOption noLettersOpt(QStringLiteral("no-letters"),
                                          QStringLiteral("Leave out the marker letters."));
    const QCommandLineOption settingsOpt(
        QStringLiteral("settings"),
        QStringLiteral("Read the symbol bindings from FILE instead of Velquor.ini beside the program."),
        QStringLiteral("FILE"));
    const QCommandLineOption printOpt(QStringLiteral("print-symbols"),
                                      QStringLiteral("Print the thirteen bindings, KEY=c, and exit."));
    const QCommandLineOption extractOpt(
        QStringLiteral("extract"), QStringLiteral("Write the document a PNG or SVG of Velquor carries to -o OUTPUT."),
        QStringLiteral("PICTURE"));
    const QCommandLineOption checkOpt(QStringLiteral("check"),
                                      QStringLiteral("Print the warnings on each INPUT and write nothing."));
    const QCommandLineOption fatalOpt(QStringLiteral("fatal-warnings"),
                                      QStringLiteral("Exit with 1 after writing when there was a warning."));
    const QCommandLineOption importOpt(QStringLiteral("import"),
                                       QStringLiteral("Write the Velquor document of a WaveDrom file to -o OUTPUT."),
                                       QStringLiteral("WAVEJSON"));
    const QCommandLineOption schemeOpt(
        QStringLiteral("scheme"),
        QStringLiteral("light: black on white (default); auto: an SVG on no ground whose colours follow the "
                       "page's light or dark scheme (prefers-color-scheme). SVG only."),
        QStringLiteral("SCHEME"), QStringLiteral("light"));
    const QCommandLineOption serveOpt(QStringLiteral("serve"),
                                      QStringLiteral("Serve Kroki's HTTP API on ADDR:PORT (127.0.0.1:8000 if not "
                                                     "given); 'velquor-render --serve --help' lists its options."),
                                      QStringLiteral("ADDR:PORT"));
    parser.addOptions({outputOpt, outDirOpt, formatOpt, scaleOpt, noRulerOpt, noLettersOpt, settingsOpt, printOpt,
                       extractOpt, checkOpt, fatalOpt, importOpt, schemeOpt, serveOpt});
    const ContractOptions contractOpts = addContractOptions(parser);

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOpt)) {
        // Named as the user knows it, not by the path it was started with.
        QString help = parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        if (help.startsWith(usage))
            help.replace(usage.size(), help.indexOf(u' ', usage.size()) - usage.size(),
                         QStringLiteral("velquor-render"));
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("velquor-render %s\n", VELQUOR_VERSION);
        return 0;
    }
    if (const QString problem = readContractOptions(parser, contractOpts); !problem.isEmpty())
        return usageError(problem);

    SymbolTable symbols;
    if (parser.isSet(settingsOpt)) {
        try {
            loadSymbolsFromNamedFile(symbols, parser.value(settingsOpt));
        } catch (const VelquorError &e) {
            return usageError(e.message());
        }
    } else {
        LoadSymbols(symbols, QCoreApplication::applicationDirPath() + u'/', QStringLiteral("Velquor.ini"));
    }

    Options options;
    options.inputs = parser.positionalArguments();
    options.output = parser.value(outputOpt);
    options.outDir = parser.value(outDirOpt);
    options.extract = parser.value(extractOpt);
    options.import = parser.value(importOpt);
    options.printSymbols = parser.isSet(printOpt);
    options.check = parser.isSet(checkOpt);
    options.fatalWarnings = parser.isSet(fatalOpt);
    for (const QString &text : parser.values(contractOpts.text)) {
        options.inputs.append(text);
        options.texts.insert(text);
    }
    options.describe = parser.isSet(contractOpts.describe);
    options.render.ruler = !parser.isSet(noRulerOpt);
    options.render.letters = !parser.isSet(noLettersOpt);
    if (options.printSymbols)
        return printSymbols(symbols);

    if (parser.isSet(extractOpt) && parser.isSet(importOpt))
        return usageError(QStringLiteral("Give --extract or --import, not both."));
    const bool encoding = parser.isSet(contractOpts.encode);
    if (encoding && (parser.isSet(extractOpt) || parser.isSet(importOpt)))
        return usageError(QStringLiteral("Give --encode without --extract or --import."));
    if (options.describe && (parser.isSet(extractOpt) || parser.isSet(importOpt) || encoding || options.check))
        return usageError(QStringLiteral("Give --describe without --extract, --import, --encode or --check."));
    const bool toDocument = parser.isSet(extractOpt) || parser.isSet(importOpt) || encoding;
    const QString documentSource = parser.isSet(extractOpt) ? options.extract
                                   : encoding               ? parser.value(contractOpts.encode)
                                                            : options.import;
    if (toDocument) {
        if (!options.inputs.isEmpty() || parser.isSet(outDirOpt))
            return usageError(parser.isSet(extractOpt)
                                  ? QStringLiteral("--extract takes a PICTURE and -o OUTPUT, no INPUT.")
                              : encoding ? QStringLiteral("--encode takes a TEXT file and -o OUTPUT, no INPUT.")
                                         : QStringLiteral("--import takes a WAVEJSON file and -o OUTPUT, no INPUT."));
        if (!parser.isSet(outputOpt))
            return usageError(QStringLiteral("Missing -o OUTPUT."));
    } else if (options.check) {
        if (parser.isSet(outputOpt) || parser.isSet(outDirOpt))
            return usageError(QStringLiteral("--check writes nothing: give no -o OUTPUT or --out-dir DIR."));
        if (options.inputs.isEmpty())
            return usageError(QStringLiteral("Expected INPUT documents."));
        if (options.inputs.count(u"-"_s) > 1)
            return usageError(QStringLiteral("Standard input can be read once only."));
    } else {
        if (parser.isSet(formatOpt)) {
            options.format = imageFormatNamed(parser.value(formatOpt));
            if (!options.format)
                return usageError(
                    QStringLiteral("Unknown --format: %1 (use png, svg, pdf or bmp)").arg(parser.value(formatOpt)));
        }
        if (options.describe) {
            if (parser.isSet(outputOpt) || parser.isSet(outDirOpt))
                return usageError(QStringLiteral("--describe writes nothing: give no -o OUTPUT or --out-dir DIR."));
            if (options.inputs.isEmpty())
                return usageError(QStringLiteral("Expected INPUT documents."));
            if (options.inputs.count(u"-"_s) > 1)
                return usageError(QStringLiteral("Standard input can be read once only."));
            if (!options.format)
                return usageError(QStringLiteral("--describe needs --format: a picture's key is its format's."));
        } else if (parser.isSet(outDirOpt)) {
            if (parser.isSet(outputOpt))
                return usageError(QStringLiteral("Give -o OUTPUT or --out-dir DIR, not both."));
            if (options.inputs.isEmpty())
                return usageError(QStringLiteral("Expected INPUT documents."));
            if (options.inputs.contains(u"-"))
                return usageError(QStringLiteral("Standard input takes -o OUTPUT, not --out-dir."));
            if (!options.format)
                return usageError(QStringLiteral("--out-dir needs --format."));
            if (!QFileInfo(options.outDir).isDir())
                return usageError(QStringLiteral("Output folder not found: %1").arg(options.outDir));
        } else {
            if (options.inputs.size() != 1)
                return usageError(QStringLiteral("Expected one INPUT document."));
            if (!parser.isSet(outputOpt))
                return usageError(QStringLiteral("Missing -o OUTPUT."));
            if (!options.format && options.output == u"-")
                return usageError(QStringLiteral("-o - needs --format."));
            if (!options.format)
                options.format = imageFormatForPath(options.output);
            if (!options.format)
                return usageError(
                    QStringLiteral("Unknown output format: %1 (use .bmp, .png, .svg or .pdf)").arg(options.output));
        }
        const QString scale = parser.value(scaleOpt);
        if (scale != u"1" && scale != u"2")
            return usageError(QStringLiteral("--scale takes 1 or 2."));
        options.metrics = scale == u"2" ? ExportMetrics : ScreenMetrics;
        const QString scheme = parser.value(schemeOpt);
        if (scheme != u"light" && scheme != u"auto")
            return usageError(QStringLiteral("--scheme takes light or auto."));
        options.scheme = scheme == u"auto" ? svgwriter::Scheme::Auto : svgwriter::Scheme::Light;
        if (options.scheme == svgwriter::Scheme::Auto && *options.format != ImageFormat::Svg)
            return usageError(QStringLiteral("--scheme auto is for SVG only."));
    }

    // Standard input may be the output file too, redirected.
    const auto isInput = [](const QString &input, const QString &output) {
        return output != u"-" && filechecks::sameFile(input == u"-" ? QStringLiteral("/dev/stdin") : input, output);
    };
    if (toDocument && isInput(documentSource, options.output))
        return usageError(QStringLiteral("The output %1 is the %2; nothing written.")
                              .arg(options.output, parser.isSet(extractOpt) ? u"picture"_s
                                                   : encoding               ? u"text"_s
                                                                            : u"WaveDrom file"_s));
    if (!toDocument && !options.check && !options.describe && !parser.isSet(outDirOpt)
        && isInput(options.inputs.front(), options.output))
        return usageError(QStringLiteral("The output %1 is the input document; nothing written.").arg(options.output));

    try {
        if (parser.isSet(extractOpt))
            return extractDocument(options);
        if (options.check)
            return checkMany(options, symbols);
        if (parser.isSet(importOpt))
            return importOne(options, symbols);
        if (encoding)
            return encodeOne(options, documentSource);
        // Only drawing needs the GUI and the fonts.
        app.reset();
        ownfonts::useOnlyOwnFonts();
        app = std::make_unique<QGuiApplication>(argc, argv);
        name();
        if (options.describe)
            return describeMany(options, symbols);
        if (parser.isSet(outDirOpt))
            return renderMany(options, symbols);
        return renderOne(options, symbols);
    } catch (const VelquorError &e) {
        return contract::failure({}, e, "failed");
    } catch (const std::bad_alloc &) {
        return contract::failure({}, "out-of-memory", QStringLiteral("Out of system resources"));
    }
}
