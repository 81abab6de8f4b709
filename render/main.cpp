// velquor-render: draws a document headless, exactly as the editor does, into BMP, PNG, SVG or PDF.
#include "diagramexport.h"
#include "error.h"
#include "filechecks.h"
#include "imagefile.h"
#include "symbols.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

int usageError(const QString &message)
{
    std::fprintf(stderr, "velquor-render: %s\nTry 'velquor-render --help'.\n", qPrintable(message));
    return ExitUsage;
}

int failure(const QString &message)
{
    std::fprintf(stderr, "velquor-render: %s\n", qPrintable(message));
    return ExitFailure;
}

QByteArray readInput(const QString &path)
{
    QFile file;
    const bool ok = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                 : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!ok || QFileInfo(path).isDir())
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    return filechecks::readDocumentBytes(file, path);
}

} // namespace

int main(int argc, char *argv[])
{
    // Headless by nature: no display is needed or used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    filechecks::ignoreFileSizeSignal();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velquor-render"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Draws a Velquor document as a timing diagram. The output's extension picks the format:\n"
        ".bmp, .png, .svg or .pdf."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Document file, or - for standard input."));
    const QCommandLineOption outputOpt({QStringLiteral("o"), QStringLiteral("output")},
                                       QStringLiteral("Image file to write."), QStringLiteral("OUTPUT"));
    const QCommandLineOption scaleOpt(QStringLiteral("scale"),
                                      QStringLiteral("1: screen metrics (default); 2: export metrics."),
                                      QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption noRulerOpt(QStringLiteral("no-ruler"), QStringLiteral("Leave out the grey scale ruler."));
    const QCommandLineOption noLettersOpt(QStringLiteral("no-letters"), QStringLiteral("Leave out the marker letters."));
    const QCommandLineOption settingsOpt(QStringLiteral("settings"),
                                         QStringLiteral("Read the symbol bindings from FILE instead of Velquor.ini beside the program."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption printOpt(QStringLiteral("print-symbols"),
                                      QStringLiteral("Print the thirteen bindings, KEY=c, and exit."));
    parser.addOptions({outputOpt, scaleOpt, noRulerOpt, noLettersOpt, settingsOpt, printOpt});

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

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

    if (parser.isSet(printOpt)) {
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

    const QStringList inputs = parser.positionalArguments();
    if (inputs.size() != 1)
        return usageError(QStringLiteral("Expected one INPUT document."));
    if (!parser.isSet(outputOpt))
        return usageError(QStringLiteral("Missing -o OUTPUT."));
    const QString output = parser.value(outputOpt);
    const std::optional<ImageFormat> format = imageFormatForPath(output);
    if (!format)
        return usageError(QStringLiteral("Unknown output format: %1 (use .bmp, .png, .svg or .pdf)").arg(output));
    const QString scale = parser.value(scaleOpt);
    if (scale != u"1" && scale != u"2")
        return usageError(QStringLiteral("--scale takes 1 or 2."));

    // Standard input may be the output file too, redirected.
    if (filechecks::sameFile(inputs.front() == u"-" ? QStringLiteral("/dev/stdin") : inputs.front(), output))
        return usageError(QStringLiteral("The output %1 is the input document; nothing written.").arg(output));

    RenderOptions options;
    options.showScale = !parser.isSet(noRulerOpt);
    options.autoLabel = !parser.isSet(noLettersOpt);
    try {
        filechecks::checkOutputTarget(output);
        const QList<QByteArray> lines = splitLines(readInput(inputs.front()));
        const QByteArray bytes = renderToImageFile(*format, lines, symbols, options,
                                                   scale == u"2" ? ExportMetrics : ScreenMetrics);
        imagefile::writeFile(output, bytes);
    } catch (const VelquorError &e) {
        return failure(e.message());
    } catch (const std::bad_alloc &) {
        return failure(QStringLiteral("Out of system resources"));
    }
    return 0;
}
