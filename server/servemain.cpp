// velquor-render --serve: the service's own options, then the same font set-up as a drawing.
#include "base/error.h"
#include "base/qtnotices.h"
#include "language/symbols.h"
#include "ownfonts.h"
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <cstdio>
#include <thread>

namespace kroki {

namespace {

int usage(const QString &message)
{
    std::fprintf(stderr, "velquor-render: %s Try 'velquor-render --serve --help'.\n", qPrintable(message));
    return 2;
}

// Bytes, with an optional K, M or G (powers of 1024).
std::optional<qint64> parseBytes(QString text)
{
    qint64 factor = 1;
    const QChar last = text.isEmpty() ? QChar() : text.back().toUpper();
    if (last == u'K' || last == u'M' || last == u'G') {
        factor = last == u'K' ? 1 << 10 : last == u'M' ? 1 << 20 : 1 << 30;
        text.chop(1);
    }
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n <= 0 || n > (qint64(1) << 40) / factor)
        return std::nullopt;
    return n * factor;
}

} // namespace

int serveMain(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qtnotices::dropHarmless();
    // The fonts are set up before the application exists, as for any drawing, and loaded once
    // here rather than by the first request on some worker.
    ownfonts::useOnlyOwnFonts();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velquor-render"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELQUOR_VERSION));

    // --serve with no address takes the default; the parser wants a value after it.
    QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf(u"--serve"_qs);
    if (at >= 0 && (at + 1 == args.size() || args[at + 1].startsWith(u'-')))
        args.insert(at + 1, QStringLiteral("127.0.0.1:8000"));

    ServerSettings s;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves Kroki's HTTP API for the diagram types velquor and wavedrom, as SVG, PNG and PDF:\n"
                       "GET /TYPE/FORMAT/ENCODED, POST /TYPE/FORMAT, POST /TYPE, POST /, GET /health, GET /metrics.\n"
                       "Runs until SIGTERM or SIGINT, then lets the requests in flight finish. See docs/server.md."));
    const QCommandLineOption helpOpt({QStringLiteral("h"), QStringLiteral("help")},
                                     QStringLiteral("Displays help on the service's options."));
    const auto opt = [](const char *name, const QString &help, const char *value = nullptr) {
        return value ? QCommandLineOption(QString::fromLatin1(name), help, QString::fromLatin1(value))
                     : QCommandLineOption(QString::fromLatin1(name), help);
    };
    const QCommandLineOption serveOpt =
        opt("serve", QStringLiteral("Listen on ADDR:PORT (default 127.0.0.1:8000)."), "ADDR:PORT");
    const QCommandLineOption workersOpt = opt(
        "workers", QStringLiteral("Render workers (default: one per core, %1).").arg(QThread::idealThreadCount()), "N");
    const QCommandLineOption ioOpt =
        opt("io-threads",
            QStringLiteral("Threads that read requests and write answers (default: one per two workers)."), "N");
    const QCommandLineOption queueOpt =
        opt("queue", QStringLiteral("Renders that may wait for a worker; more are answered 503 (default 64 a worker)."),
            "N");
    const QCommandLineOption bodyOpt = opt("max-body", QStringLiteral("Largest request body (default 1M)."), "BYTES");
    const QCommandLineOption urlOpt =
        opt("max-url", QStringLiteral("Longest URL with its query string (default 16K)."), "BYTES");
    const QCommandLineOption sourceOpt =
        opt("max-source", QStringLiteral("Largest diagram source, as decoded and inflated (default 1M)."), "BYTES");
    const QCommandLineOption rowsOpt =
        opt("max-rows", QStringLiteral("Most rows a diagram may draw (default 2000)."), "N");
    const QCommandLineOption cellsOpt =
        opt("max-cells", QStringLiteral("Most cells a diagram may draw, all rows together (default 250000)."), "N");
    const QCommandLineOption connOpt =
        opt("max-connections", QStringLiteral("Most connections open at once (default 2048)."), "N");
    const QCommandLineOption headerOpt =
        opt("header-timeout",
            QStringLiteral("Seconds a request may take to arrive whole, from the connection's start or the last answer "
                           "(default 10)."),
            "S");
    const QCommandLineOption idleOpt =
        opt("idle-timeout", QStringLiteral("Seconds a connection may stay silent (default 30)."), "S");
    const QCommandLineOption shutdownOpt =
        opt("shutdown-timeout", QStringLiteral("Seconds the requests in flight get after SIGTERM (default 10)."), "S");
    const QCommandLineOption cacheOpt =
        opt("cache-bytes", QStringLiteral("Memory for the cache of answers (default 64M; 0: no cache)."), "BYTES");
    const QCommandLineOption settingsOpt =
        opt("settings", QStringLiteral("Read the symbol bindings from FILE instead of Velquor.ini beside the program."),
            "FILE");
    const QCommandLineOption fatalOpt =
        opt("fatal-warnings", QStringLiteral("Answer 400 with the warnings rather than draw a diagram that has any."));
    const QCommandLineOption quietOpt = opt("no-access-log", QStringLiteral("Write no line per request."));
    parser.addOption(helpOpt);
    parser.addOptions({serveOpt, workersOpt, ioOpt, queueOpt, bodyOpt, urlOpt, sourceOpt, rowsOpt, cellsOpt, connOpt,
                       headerOpt, idleOpt, shutdownOpt, cacheOpt, settingsOpt, fatalOpt, quietOpt});
    if (!parser.parse(args))
        return usage(parser.errorText() + u'.');
    if (parser.isSet(helpOpt)) {
        QString help = parser.helpText();
        const QString prefix = QStringLiteral("Usage: ");
        if (help.startsWith(prefix))
            help.replace(prefix.size(), help.indexOf(u'\n') - prefix.size(),
                         QStringLiteral("velquor-render --serve [ADDR:PORT] [options]"));
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("--serve takes no INPUT documents."));

    const QString listen = parser.value(serveOpt);
    const qsizetype colon = listen.lastIndexOf(u':');
    bool portOk = false;
    const uint port = colon >= 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    if (colon <= 0 || !portOk || port > 65535)
        return usage(QStringLiteral("--serve takes ADDR:PORT, as 127.0.0.1:8000 or [::1]:8000, not %1.").arg(listen));
    s.address = listen.left(colon).toLatin1();
    s.port = quint16(port);

    const auto count = [&](const QCommandLineOption &o, auto &target, qint64 least) -> bool {
        if (!parser.isSet(o))
            return true;
        bool ok = false;
        const qint64 n = parser.value(o).toLongLong(&ok);
        if (!ok || n < least || n > 1000000000)
            return false;
        target = decltype(+target)(n);
        return true;
    };
    const auto bytes = [&](const QCommandLineOption &o, qint64 &target) -> bool {
        if (!parser.isSet(o))
            return true;
        const std::optional<qint64> n = parseBytes(parser.value(o));
        if (!n)
            return false;
        target = *n;
        return true;
    };
    qint64 maxRows = s.draw.maxRows;
    const std::pair<const QCommandLineOption *, bool> checks[] = {
        {&workersOpt, count(workersOpt, s.workers, 1)},
        {&ioOpt, count(ioOpt, s.ioThreads, 1)},
        {&queueOpt, count(queueOpt, s.queue, 1)},
        {&bodyOpt, bytes(bodyOpt, s.maxBody)},
        {&urlOpt, bytes(urlOpt, s.maxUrl)},
        {&sourceOpt, bytes(sourceOpt, s.maxSource)},
        {&rowsOpt, count(rowsOpt, maxRows, 1)},
        {&cellsOpt, count(cellsOpt, s.draw.maxCells, 1)},
        {&connOpt, count(connOpt, s.maxConnections, 1)},
        {&headerOpt, count(headerOpt, s.headerTimeout, 1)},
        {&idleOpt, count(idleOpt, s.idleTimeout, 1)},
        {&shutdownOpt, count(shutdownOpt, s.shutdownTimeout, 0)},
        {&cacheOpt, parser.value(cacheOpt) == u"0" ? (s.cacheBytes = 0, true) : bytes(cacheOpt, s.cacheBytes)},
    };
    for (const auto &[o, ok] : checks)
        if (!ok)
            return usage(
                QStringLiteral("--%1 takes a positive number, not '%2'.").arg(o->names().front(), parser.value(*o)));
    s.draw.maxRows = int(maxRows);
    s.draw.fatalWarnings = parser.isSet(fatalOpt);
    s.accessLog = !parser.isSet(quietOpt);
    if (parser.isSet(settingsOpt)) {
        try {
            loadSymbolsFromNamedFile(s.symbols, parser.value(settingsOpt));
        } catch (const VelquorError &e) {
            return usage(e.message());
        }
    } else {
        LoadSymbols(s.symbols, QCoreApplication::applicationDirPath() + u'/', QStringLiteral("Velquor.ini"));
    }

    keepBuffersInHeap();
    // A drawing of each format before any worker exists loads the fonts, the PDF's font subset and
    // HarfBuzz's tables, so no request pays for them and no worker sets them up while another reads
    // them. The PNG on a thread of its own, whose kept canvas ends with it.
    const auto warmUp = [&s](ImageFormat format) {
        draw(DiagramRequest{DiagramType::Velquor, format, "clk=_~_~|\r\nbus=<A*B>", {}}, s.symbols, s.draw);
    };
    warmUp(ImageFormat::Svg);
    warmUp(ImageFormat::Pdf);
    std::thread(warmUp, ImageFormat::Png).join();
    return serve(s);
}

} // namespace kroki
