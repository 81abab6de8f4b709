// velquor-render as a user runs it: formats, options, exit codes, messages and hostile input.
#include "diagramtest.h"
#include "files/filechecks.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace diagramtest;

namespace {

const QString kFixtures = QStringLiteral(VELQUOR_FIXTURES);
// Thirteen ROLE=symbol lines, each ending in a line break, which --print-symbols prints when the
// settings file beside the program is used. printSymbols_data edits copies of it, noSettingsBeside
// cuts the symbol off each line, and describeKey writes it under [Key] to build an equal settings
// file.
const QByteArray kDefaultSymbols = "TRISTATE=-\nPULSE=:\nHISLOW=/\nLOSLOW=\\\nHI=~\nLO=_\nDATABEGINSLOW=<\n"
                                   "DATAENDSLOW=>\nDATACROSS=*\nDATABEGIN=[\nDATAEND=]\nBREAK=:\nMARKER=|\n";

// Outcome of one child process. The defaults describe a child that never started or was killed
// after the time limit: crashed stays true and exitCode stays -1, so any check of !crashed or of a
// status fails for those runs.
struct Run
{
    int exitCode = -1;
    bool crashed = true;
    // The whole standard output and standard error, read only once the child has exited.
    QByteArray out, err;
};

// Gives an empty array for a file that is missing or cannot be opened, so a comparison with
// expected contents fails instead of aborting the run.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Any failure to open or a short write ends the whole test run through qFatal, because every later
// check depends on the exact fixture bytes. Truncate replaces whatever the file held before.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Standard error but for the warnings on the document named, which hostile text may well earn.
QByteArray withoutWarnings(const QByteArray &err, const QString &document)
{
    // Anchored at the start of the line: the document path is escaped so its dots and slashes
    // match literally, then ":line:column: warning: ". For example "/tmp/x/in.vqd:3:7: warning:
    // ..." is dropped, while a line naming any other path is kept.
    const QRegularExpression warning(u"^"_s + QRegularExpression::escape(document) + u":\\d+:\\d+: warning: "_s);
    QByteArray rest;
    // Empty pieces are skipped, so the empty piece after the final line break adds nothing. The
    // result is an empty array when the only lines were warnings on this document.
    for (const QByteArray &line : err.split('\n'))
        if (!line.isEmpty() && !warning.match(QString::fromUtf8(line)).hasMatch())
            rest += line + '\n';
    return rest;
}

} // namespace

// Each test function runs the built program as a separate process against files in a fresh
// temporary folder. The folder's listing therefore shows exactly what that run created or left
// behind.
class TestRenderCli : public QObject
{
    Q_OBJECT

private:
    // Replaced in init before every test function and every data row. Destroying the previous
    // QTemporaryDir removes its folder and everything a run wrote into it.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Absolute path inside the current temporary folder. The name may hold slashes or "..", as in
    // "sub/../in.svg", and is joined without being resolved.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList entries() const
    {
        // The QDir constructor sorts by name, ignoring case, so tests compare against ordered
        // lists such as {"DIR", "IN"}. System adds named pipes and links whose target is a device,
        // and "." and ".." are left out.
        return QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

    // The input bytes go to standard input unless inputFile is set; then the file itself becomes
    // standard input and input is ignored. The environment pairs are laid over the current process
    // environment.
    Run run(const QStringList &args, const QByteArray &input = {},
            const QString &program = QStringLiteral(VELQUOR_RENDER), const QString &inputFile = {},
            const QList<std::pair<QString, QString>> &environment = {})
    {
        QProcess p;
        // Has to be set before start so the child's standard input is opened straight on that file
        // rather than on a pipe.
        if (!inputFile.isEmpty())
            p.setStandardInputFile(inputFile);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // As run by root, in a container or under CI: Qt falls back to a folder of its own, and
        // its notice about that must not reach standard error.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // Inserted after the removal above, so a test could still set XDG_RUNTIME_DIR again or
        // override any other variable.
        for (const auto &[name, value] : environment)
            env.insert(name, value);
        p.setProcessEnvironment(env);
        // The program defaults to the built velquor-render. fileSizeLimit passes /bin/sh instead,
        // and noSettingsBeside passes a copy of the renderer.
        p.start(program, args);
        Run r;
        // A program that cannot be started returns the default Run, which reads as crashed.
        if (!p.waitForStarted())
            return r;
        // Only with a pipe for standard input: closing the write channel gives the child end of
        // input. Without it, a child reading "-" would wait until the 60-second limit. With empty
        // input the child sees end of input at once.
        if (inputFile.isEmpty()) {
            p.write(input);
            p.closeWriteChannel();
        }
        // After 60 seconds the child is killed and then reaped. The returned Run still reads as
        // crashed with status -1, so the test fails.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // CrashExit means the child was ended by a signal. A normal exit with a non-zero status is
        // not a crash.
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        // A sanitizer build stops a faulty child with an ordinary exit code: its report decides.
        if (r.err.contains("Sanitizer") || r.err.contains("runtime error:"))
            QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return r;
    }

private slots:
    void initTestCase() { fonts::ensureLoaded(); }
    void init()
    {
        // A new folder for each test function and each data row, so comparisons of entries() start
        // from an empty folder.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The output's extension picks the format; the file holds exactly what the library draws.
    void formats_data()
    {
        // The extension of name picks the format; "OUT.BMP" checks that an upper-case extension
        // picks it too. magic is the signature the file must begin with. ruler, letters and scale
        // are the drawing options the library call must use to produce the same bytes.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("ruler");
        QTest::addColumn<bool>("letters");
        QTest::addColumn<int>("scale");
        QTest::newRow("bmp") << "out.bmp" << QStringList{} << QByteArray("BM") << int(ImageFormat::Bmp) << true << true
                             << 1;
        QTest::newRow("BMP") << "OUT.BMP" << QStringList{} << QByteArray("BM") << int(ImageFormat::Bmp) << true << true
                             << 1;
        QTest::newRow("png") << "out.png" << QStringList{} << QByteArray("\x89PNG") << int(ImageFormat::Png) << true
                             << true << 1;
        QTest::newRow("svg") << "out.svg" << QStringList{} << QByteArray("<?xml") << int(ImageFormat::Svg) << true
                             << true << 1;
        QTest::newRow("pdf") << "out.pdf" << QStringList{} << QByteArray("%PDF-") << int(ImageFormat::Pdf) << true
                             << true << 1;
        QTest::newRow("scale 2") << "out.bmp" << QStringList{"--scale", "2"} << QByteArray("BM")
                                 << int(ImageFormat::Bmp) << true << true << 2;
        QTest::newRow("no ruler") << "out.png" << QStringList{"--no-ruler"} << QByteArray("\x89PNG")
                                  << int(ImageFormat::Png) << false << true << 1;
        QTest::newRow("no letters") << "out.bmp" << QStringList{"--no-letters"} << QByteArray("BM")
                                    << int(ImageFormat::Bmp) << true << false << 1;
        // "--scale=2" is the equals-sign spelling of the option, while the "scale 2" row passes
        // the value as a separate argument.
        QTest::newRow("both, export") << "out.png" << QStringList{"--no-letters", "--no-ruler", "--scale=2"}
                                      << QByteArray("\x89PNG") << int(ImageFormat::Png) << false << false << 2;
    }
    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, magic);
        QFETCH(int, format);
        QFETCH(bool, ruler);
        QFETCH(bool, letters);
        QFETCH(int, scale);
        const QString doc = kFixtures + QStringLiteral("/example.vqd");
        // Options go after the input and -o, so the order of options and positional arguments is
        // exercised as well.
        const Run r = run(QStringList{doc, QStringLiteral("-o"), path(name)} + options);
        QVERIFY(!r.crashed);
        // The example document draws without warnings, so standard error must stay empty.
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        const QByteArray bytes = readAll(path(name));
        QVERIFY(bytes.startsWith(magic));
        if (ImageFormat(format) == ImageFormat::Pdf)
            return; // carries a creation date
        // The expected bytes are drawn in this process from the same document and default symbols,
        // with the ruler and letter flags of the row, export metrics for scale 2 and screen
        // metrics otherwise. Any difference must therefore come from the program itself.
        const PictureSource source = picturesource::make(readAll(doc), defaultSymbols());
        const QByteArray expected =
            renderToImageFile(ImageFormat(format), splitLines(readAll(doc)), defaultSymbols(), {ruler, letters},
                              scale == 2 ? ExportMetrics : ScreenMetrics, 96, &source);
        // A plain QVERIFY, so a mismatch reports only the failed condition and not the image
        // bytes.
        QVERIFY(bytes == expected);
        if (ImageFormat(format) == ImageFormat::Bmp)
            QCOMPARE(QImage::fromData(bytes).height(), scale == 2 ? 4 * 70 + 28 : 4 * 35 + 14);
    }

    void usageErrors_data()
    {
        // Each row is one wrong use of the program. Its IN, DIR, OUT... and MISSING... arguments
        // are turned into paths in the temporary folder before the run.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("no output") << QStringList{"IN"};
        QTest::newRow("no input") << QStringList{"-o", "OUT.bmp"};
        QTest::newRow("two inputs") << QStringList{"IN", "IN", "-o", "OUT.bmp"};
        QTest::newRow("unknown format") << QStringList{"IN", "-o", "OUT.gif"};
        QTest::newRow("scale 3") << QStringList{"IN", "-o", "OUT.bmp", "--scale", "3"};
        QTest::newRow("scale without value") << QStringList{"IN", "-o", "OUT.bmp", "--scale"};
        QTest::newRow("unknown option") << QStringList{"IN", "-o", "OUT.bmp", "--colour"};
        // Even the extra help option must count as a usage error with status 2, not print help.
        QTest::newRow("Qt's help-all") << QStringList{"IN", "-o", "OUT.bmp", "--help-all"};
        QTest::newRow("missing settings file") << QStringList{"IN", "-o", "OUT.bmp", "--settings", "MISSING.ini"};
        QTest::newRow("settings is a folder") << QStringList{"IN", "-o", "OUT.bmp", "--settings", "DIR"};
        // A missing named settings file is refused even when nothing is drawn.
        QTest::newRow("missing settings, print") << QStringList{"--print-symbols", "--settings", "MISSING.ini"};
        QTest::newRow("out-dir without format") << QStringList{"IN", "--out-dir", "DIR"};
        QTest::newRow("out-dir and -o") << QStringList{"IN", "--out-dir", "DIR", "--format", "png", "-o", "OUT.png"};
        QTest::newRow("out-dir missing") << QStringList{"IN", "--out-dir", "MISSING", "--format", "png"};
        QTest::newRow("out-dir, standard input") << QStringList{"-", "--out-dir", "DIR", "--format", "png"};
        QTest::newRow("unknown --format") << QStringList{"IN", "-o", "OUT.png", "--format", "gif"};
        // "-o -" has no extension to pick a format from, so --format is required.
        QTest::newRow("standard output without format") << QStringList{"IN", "-o", "-"};
        QTest::newRow("extract with input") << QStringList{"IN", "--extract", "IN", "-o", "OUT.vqd"};
        QTest::newRow("extract without output") << QStringList{"--extract", "IN"};
        QTest::newRow("check with -o") << QStringList{"--check", "IN", "-o", "OUT.png"};
        QTest::newRow("check with out-dir") << QStringList{"--check", "IN", "--out-dir", "DIR", "--format", "png"};
        QTest::newRow("check without input") << QStringList{"--check"};
        QTest::newRow("check, standard input twice") << QStringList{"--check", "-", "-"};
        QTest::newRow("unknown scheme") << QStringList{"IN", "-o", "OUT.svg", "--scheme", "dark"};
        // --scheme auto is accepted only for SVG: a PNG output, a PDF chosen by --format over an
        // .svg name, and BMP into a folder are all refused.
        QTest::newRow("scheme auto, png") << QStringList{"IN", "-o", "OUT.png", "--scheme", "auto"};
        QTest::newRow("scheme auto, pdf by format")
            << QStringList{"IN", "-o", "OUT.svg", "--format", "pdf", "--scheme", "auto"};
        QTest::newRow("scheme auto, bmp into a folder")
            << QStringList{"IN", "--out-dir", "DIR", "--format", "bmp", "--scheme", "auto"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        // IN is a valid document, so every refusal here comes from the arguments and not from the
        // input.
        writeAll(path(QStringLiteral("IN")), "A=~_~\r\n");
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("DIR")));
        // Only arguments named IN or DIR, or starting with OUT or MISSING, become paths. Options
        // and values such as "3" or "gif" pass through unchanged.
        for (QString &a : args)
            if (a == u"IN" || a.startsWith(u"OUT") || a.startsWith(u"MISSING") || a == u"DIR")
                a = path(a);
        const Run r = run(args);
        QVERIFY(!r.crashed);
        // Usage errors end with status 2, a prefixed message on standard error and nothing on
        // standard output. The folder still holds only DIR and IN, so no output file was created,
        // not even an empty one.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.startsWith("velquor-render: "), r.err.constData());
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(entries(), (QStringList{"DIR", "IN"}));
    }

    // Every option of --help has its own entry in the man page: a .TP before the line naming it.
    void manPageListsEveryOption()
    {
        const Run r = run({QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        // Read from the source tree, not from an installed copy. If the file is missing, readAll
        // gives one empty line, which the size check below rejects.
        const QStringList man =
            QString::fromUtf8(readAll(QStringLiteral(VELQUOR_SOURCE "/data/man/velquor-render.1"))).split(u'\n');
        QVERIFY(man.size() > 50);
        // Help lines are indented two spaces and may begin with a short form such as "-o, "; the
        // long name without its dashes is captured. MultilineOption lets ^ match at the start of
        // every line of the help text.
        const QRegularExpression option(QStringLiteral("^  (?:-\\w, )?--([a-z-]+)"),
                                        QRegularExpression::MultilineOption);
        QStringList seen;
        for (const QRegularExpressionMatch &m : option.globalMatch(QString::fromUtf8(r.out))) {
            const QString name = m.captured(1);
            seen.append(name);
            // roff escapes each hyphen as "\-", so for example "out-dir" is looked for as
            // "\-\-out\-dir".
            const QString escaped = u"\\-\\-"_s + QString(name).replace(u'-', u"\\-"_s);
            // An entry's heading starts with the option, or with its short form and then the option.
            bool entry = false;
            for (qsizetype i = 1; i < man.size(); ++i) {
                // Everything after the first space of the line, that is the text after the .B
                // macro.
                const QString rest = man[i].section(u' ', 1);
                // A heading that opens with a single escaped hyphen, such as "\-o, \-\-output",
                // lists the short form first. For those it is enough that the long form appears
                // somewhere after it.
                const bool shortFirst = rest.startsWith(u"\\-") && !rest.startsWith(u"\\-\\-");
                // The heading must come right after a .TP line and use .B. The option must be the
                // whole rest of the line, be followed by a space and its argument, or follow a
                // short form.
                if (man[i - 1] == u".TP" && man[i].startsWith(u".B")
                    && (rest == escaped || rest.startsWith(escaped + u' ') || (shortFirst && rest.contains(escaped))))
                    entry = true;
            }
            QVERIFY2(entry, qPrintable(name));
        }
        // The loop above passes on empty help output, so these three names must have been found
        // for the check to mean anything.
        QVERIFY(seen.contains(u"import"_s) && seen.contains(u"scheme"_s) && seen.contains(u"help"_s));
    }

    // --scheme auto: an SVG on no ground whose style follows prefers-color-scheme. Its light
    // form, as real renderers draw it, is the light picture's pixels; its dark form shows what
    // the light one shows, and hides what it hides.
    void schemeAuto_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("options");
        // Read while the rows are built. An empty read would only show up as mismatches later.
        const QByteArray example = readAll(kFixtures + QStringLiteral("/example.vqd"));
        QTest::newRow("example") << example << QStringList{};
        QTest::newRow("example, export metrics, no ruler") << example << QStringList{"--scale", "2", "--no-ruler"};
        QTest::newRow("markers below strokes and over bus text")
            << QByteArray("CLK=~_~_~_~_~_~_~_\r\n   = |  |\r\nBUS=[ABC*DEF*GH]-----\r\n  =  |\r\n") << QStringList{};
    }
    void schemeAuto()
    {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, options);
        // Both external tools are looked up on PATH. Without either one the test is skipped rather
        // than failed.
        const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
        const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
        if (rsvg.isEmpty() || xmllint.isEmpty())
            QSKIP("rsvg-convert or xmllint is missing (scripts/install-deps.sh installs them)");
        writeAll(path(QStringLiteral("in.vqd")), document);
        // The same document and options are drawn once with the light scheme and once with auto,
        // into light.svg and auto.svg.
        for (const QString &scheme : {u"light"_s, u"auto"_s}) {
            const Run r = run(QStringList{path(QStringLiteral("in.vqd")), QStringLiteral("-o"),
                                          path(scheme + u".svg"_s), QStringLiteral("--scheme"), scheme}
                              + options);
            QCOMPARE(r.exitCode, 0);
        }
        const Run byDefault =
            run(QStringList{path(QStringLiteral("in.vqd")), QStringLiteral("-o"), path(QStringLiteral("default.svg"))}
                + options);
        QCOMPARE(byDefault.exitCode, 0);
        // Leaving out --scheme must give bytes identical to --scheme light.
        QCOMPARE(readAll(path(QStringLiteral("default.svg"))), readAll(path(QStringLiteral("light.svg"))));

        const QByteArray svg = readAll(path(QStringLiteral("auto.svg")));
        QProcess lint;
        // With --noout, xmllint only parses the file, and it exits 0 only when auto.svg is
        // well-formed XML.
        lint.start(xmllint, {QStringLiteral("--noout"), path(QStringLiteral("auto.svg"))});
        QVERIFY(lint.waitForFinished(60000));
        QCOMPARE(lint.exitCode(), 0);
        // The start of the dark media block and the "\n}\n</style>" that closes it. media > 0 also
        // rules out "not found" (-1).
        const qsizetype media = svg.indexOf("@media (prefers-color-scheme: dark) {\n");
        const qsizetype mediaEnd = svg.indexOf("\n}\n</style>", media);
        QVERIFY(media > 0 && mediaEnd > media);

        // Rasterises file into file.png with rsvg-convert, on an optional background colour passed
        // with -b, and converts the result to ARGB32 so pixel comparisons use one format. A tool
        // failure ends the whole run.
        const auto draw = [&](const QString &file, const QString &background) {
            QProcess p;
            QStringList args{file, QStringLiteral("-o"), file + u".png"_s};
            if (!background.isEmpty())
                args << QStringLiteral("-b") << background;
            p.start(rsvg, args);
            if (!p.waitForFinished(120000) || p.exitCode() != 0)
                qFatal("rsvg-convert failed on %s", qPrintable(file));
            return QImage(file + u".png"_s).convertToFormat(QImage::Format_ARGB32);
        };
        const QImage light = draw(path(QStringLiteral("light.svg")), {});
        const QImage ground = draw(path(QStringLiteral("auto.svg")), {});
        const QImage autoOnWhite = draw(path(QStringLiteral("auto.svg")), QStringLiteral("#ffffff"));
        QVERIFY(!light.isNull());
        // On white, auto must match light pixel for pixel, so the rules outside the media query
        // must be exactly the light style.
        QCOMPARE(autoOnWhite, light);
        // No ground: the corners and nearly all of the picture let the page through.
        int opaque = 0;
        for (int y = 0; y < ground.height(); ++y)
            for (int x = 0; x < ground.width(); ++x)
                opaque += qAlpha(ground.pixel(x, y)) != 0;
        QCOMPARE(qAlpha(ground.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(ground.pixel(ground.width() - 1, ground.height() - 1)), 0);
        QVERIFY2(opaque < ground.width() * ground.height() / 3, qPrintable(QString::number(opaque)));

        // Qt's renderer takes the style but no media query: the light picture.
        const auto qtDraw = [](const QByteArray &bytes) {
            // Drawn at the SVG's own default size onto a white image, the same way for both
            // inputs, so any difference comes from the SVG text alone.
            QSvgRenderer renderer(bytes);
            QImage image(renderer.defaultSize(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            renderer.render(&painter);
            return image;
        };
        // Because Qt applies the style but not the media query, the auto SVG must draw exactly as
        // the light SVG under Qt.
        QCOMPARE(qtDraw(svg), qtDraw(readAll(path(QStringLiteral("light.svg")))));

        // The dark form: its rules in force as a dark page would have them.
        QByteArray dark = svg;
        // Copies the block's body, which starts 38 bytes after media (the length of its opening
        // line "@media (prefers-color-scheme: dark) {\n") and ends at mediaEnd. The body is placed
        // just before </style>, so those rules now come last and apply without any query.
        dark.insert(svg.indexOf("</style>"), svg.mid(media + 38, mediaEnd - media - 38) + '\n');
        writeAll(path(QStringLiteral("dark.svg")), dark);
        // The page colour used as the rsvg background, so the dark picture is judged against the
        // colour it is drawn on.
        const QRgb page = qRgb(0x1e, 0x1e, 0x1e);
        const QImage night = draw(path(QStringLiteral("dark.svg")), QStringLiteral("#1e1e1e"));
        // Equal sizes let the loop below compare the same positions in both pictures.
        QCOMPARE(night.size(), light.size());
        // Two colours differ when any one channel is more than 40 apart out of 255.
        const auto differs = [](QRgb a, QRgb b) {
            return std::max(
                       {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))})
                   > 40;
        };
        // shown counts pixels visible against white in the light picture. lost counts those that
        // vanish into the dark page. added counts pixels visible only in the dark picture.
        int shown = 0, lost = 0, added = 0;
        for (int y = 0; y < light.height(); ++y) {
            for (int x = 0; x < light.width(); ++x) {
                const bool inLight = differs(light.pixel(x, y), qRgb(255, 255, 255));
                const bool inDark = differs(night.pixel(x, y), page);
                shown += inLight;
                lost += inLight && !inDark;
                added += inDark && !inLight;
            }
        }
        // Smoothed edges of text and slopes fall either side of the threshold, and an edge under a
        // marker line shows whole in the dark, where the light picture's white gaps break it; a
        // colour that does not turn, or a white that still paints, costs far more.
        QVERIFY(shown > 500);
        // Integer division: with 10,000 pixels shown, at most 499 may be lost or added together.
        QVERIFY2(lost + added < shown / 20, qPrintable(u"%1 lost, %2 added of %3"_s.arg(lost).arg(added).arg(shown)));

        // The document stays in the picture.
        const Run extracted = run(
            {QStringLiteral("--extract"), path(QStringLiteral("auto.svg")), QStringLiteral("-o"), QStringLiteral("-")});
        QCOMPARE(extracted.exitCode, 0);
        QCOMPARE(extracted.out, document);
    }

    void information_data()
    {
        // expected only has to appear somewhere in standard output. The version row uses the
        // build's own version macro.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("--help") << "--help" << QByteArray("--print-symbols");
        QTest::newRow("-h") << "-h" << QByteArray("--scale");
        QTest::newRow("usage names the program") << "--help" << QByteArray("Usage: velquor-render [options] INPUT\n");
        QTest::newRow("--version") << "--version" << QByteArray("velquor-render " VELQUOR_VERSION "\n");
    }
    void information()
    {
        QFETCH(QString, option);
        QFETCH(QByteArray, expected);
        // No input and no -o are needed for these options; they must still exit 0 with nothing on
        // standard error.
        const Run r = run({option});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(expected), r.out.constData());
        QCOMPARE(r.err, QByteArray());
    }

    // An unknown option is named on one line.
    void unknownOption()
    {
        // The unknown option comes before the input, so it must be refused before any file is
        // looked at. The message names it without its dashes.
        const Run r = run({QStringLiteral("--colour"), path(QStringLiteral("IN")), QStringLiteral("-o"),
                           path(QStringLiteral("OUT.png"))});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith("velquor-render: Unknown option 'colour'."), r.err.constData());
    }

    void missingInput_data()
    {
        // A missing file and a folder given as input must give the same message.
        QTest::addColumn<QString>("input");
        QTest::newRow("missing") << "missing.vqd";
        QTest::newRow("folder") << "folder";
    }
    void missingInput()
    {
        QFETCH(QString, input);
        // The folder exists in both rows, so entries() being {"folder"} shows that out.bmp was not
        // created. A file that cannot be opened ends with status 1, not the usage status 2.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
        const Run r = run({path(input), QStringLiteral("-o"), path(QStringLiteral("out.bmp"))});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "velquor-render: Cannot open file " + path(input).toUtf8() + "\n");
        QCOMPARE(entries(), QStringList{"folder"});
    }

    void unwritableOutput_data()
    {
        QTest::addColumn<QString>("output");
        // Three outputs that cannot be created: one whose parent folder is missing, one that is an
        // existing folder, and one whose parent is a regular file.
        QTest::newRow("missing folder") << "missing/out.bmp";
        QTest::newRow("output is a folder") << "folder.png";
        QTest::newRow("under a file") << "in.vqd/out.svg";
    }
    void unwritableOutput()
    {
        QFETCH(QString, output);
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.png")));
        writeAll(path(QStringLiteral("in.vqd")), "A=~_~\r\n");
        const Run r = run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), path(output)});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "velquor-render: Cannot create file " + path(output).toUtf8() + "\n");
        // Nothing new appears, the folder named like the output stays empty, and the input keeps
        // its bytes.
        QCOMPARE(entries(), (QStringList{"folder.png", "in.vqd"}));
        QVERIFY(QDir(path(QStringLiteral("folder.png"))).isEmpty());
        QCOMPARE(readAll(path(QStringLiteral("in.vqd"))), QByteArray("A=~_~\r\n"));
    }

    void printSymbols_data()
    {
        // An empty value means no --settings option is passed.
        QTest::addColumn<QString>("settings"); // empty: the file beside the program
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("beside the program") << QString() << kDefaultSymbols;
        QByteArray pulse = kDefaultSymbols;
        // Against the defaults, pulse.ini changes PULSE and leaves HI unset; an unset role is
        // printed as "HI=" with nothing after it.
        pulse.replace("PULSE=:", "PULSE=!").replace("HI=~", "HI=");
        QTest::newRow("PULSE=!, HI unset") << kFixtures + "/pulse.ini" << pulse;
        QByteArray any = kDefaultSymbols;
        // allbytes.ini must give HI as a single non-ASCII byte, passed through unchanged, and
        // leave LO unset.
        any.replace("HI=~", "HI=\xfe").replace("LO=_", "LO=");
        QTest::newRow("any bytes") << kFixtures + "/allbytes.ini" << any;
    }
    void printSymbols()
    {
        QFETCH(QString, settings);
        QFETCH(QByteArray, expected);
        QStringList args{QStringLiteral("--print-symbols")};
        if (!settings.isEmpty())
            args << QStringLiteral("--settings") << settings;
        const Run r = run(args);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, expected);
        // Thirteen lines whatever the settings, one per role, because unset roles are still
        // printed.
        QCOMPARE(r.out.count('\n'), 13);
    }

    // The renderer draws in its own font file only: nothing it does reads the system's font
    // set-up, which here is missing, so fontconfig would complain on standard error if it loaded it.
    void noSystemFontSetUp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--print-symbols") << QStringList{"--print-symbols"};
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("--version") << QStringList{"--version"};
        QTest::newRow("a png") << QStringList{"in.vqd", "-o", "out.png"};
        QTest::newRow("an svg") << QStringList{"in.vqd", "-o", "out.svg"};
    }
    void noSystemFontSetUp()
    {
        QFETCH(QStringList, args);
        // The document has a clock, a marker and a bus, so the PNG and SVG rows really draw text.
        writeAll(path(QStringLiteral("in.vqd")), "CLK=~_~_|~_\r\nBUS=[D0*A5]\r\n");
        // Only arguments with a dot are file names and become paths; "--help" and the other
        // options have none.
        for (QString &arg : args)
            if (arg.contains(u'.'))
                arg = path(arg);
        // FONTCONFIG_FILE points to a file that does not exist, so any use of the system font
        // set-up would write to standard error, which must stay empty.
        const Run r = run(args, {}, QStringLiteral(VELQUOR_RENDER), {},
                          {{QStringLiteral("FONTCONFIG_FILE"), path(QStringLiteral("missing/fonts.conf"))}});
        QVERIFY(!r.crashed);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
    }

    // With no settings file beside the program, or a folder of that name, every role is unset.
    void noSettingsBeside_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("none") << false;
        QTest::newRow("folder named Velquor.ini") << true;
    }
    void noSettingsBeside()
    {
        QFETCH(bool, folder);
        // The renderer is copied into the temporary folder, so "beside the program" is a folder
        // without Velquor.ini. The owner read, write and execute bits make sure the copy can run.
        const QString copy = path(QStringLiteral("velquor-render"));
        QVERIFY(QFile::copy(QStringLiteral(VELQUOR_RENDER), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A folder named like the settings file must count as no settings file: status 0, not a
        // usage error.
        if (folder)
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Velquor.ini")));
        const Run r = run({QStringLiteral("--print-symbols")}, {}, copy);
        QCOMPARE(r.exitCode, 0);
        QByteArray unset;
        // chopped(1) drops the one-character symbol from each default line, turning "HI=~" into
        // "HI=". This works because every default symbol is a single character.
        for (const QByteArray &line : kDefaultSymbols.split('\n'))
            if (!line.isEmpty())
                unset += line.chopped(1) + '\n';
        QCOMPARE(r.out, unset);
    }

    void standardInput()
    {
        const QByteArray doc = readAll(kFixtures + QStringLiteral("/example.vqd"));
        // "-" reads the document from standard input, here fed from the pipe.
        const Run piped = run({QStringLiteral("-"), QStringLiteral("-o"), path(QStringLiteral("piped.bmp"))}, doc);
        QCOMPARE(piped.exitCode, 0);
        const Run named =
            run({kFixtures + QStringLiteral("/example.vqd"), QStringLiteral("-o"), path(QStringLiteral("named.bmp"))});
        QCOMPARE(named.exitCode, 0);
        const QByteArray bytes = readAll(path(QStringLiteral("piped.bmp")));
        // If both runs failed, both files would read as empty and still be equal; the size check
        // rules that out.
        QVERIFY(bytes.size() > 1000);
        QVERIFY(bytes == readAll(path(QStringLiteral("named.bmp"))));
    }

    // Many documents in one run: each picture as a run of its own would write it, a failing input
    // is one line on standard error, the others are still written, and the status says it.
    void manyDocuments_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("png") << "png";
        QTest::newRow("svg") << "svg";
        QTest::newRow("bmp") << "bmp";
    }
    void manyDocuments()
    {
        QFETCH(QString, format);
        // Two inputs are named a.vqd in different folders. Both would write out/a.<format>, so the
        // second must be refused rather than overwrite the first.
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("in/sub")));
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("out")));
        writeAll(path(QStringLiteral("in/a.vqd")), "A=~_~\r\n");
        writeAll(path(QStringLiteral("in/b.x.vqd")), "B=[x]\r\n");
        writeAll(path(QStringLiteral("in/sub/a.vqd")), "C=__\r\n");
        const Run r =
            run({path(QStringLiteral("in/a.vqd")), path(QStringLiteral("in/missing.vqd")),
                 path(QStringLiteral("in/b.x.vqd")), path(QStringLiteral("in/sub/a.vqd")), QStringLiteral("--out-dir"),
                 path(QStringLiteral("out")), QStringLiteral("--format"), format});
        QVERIFY(!r.crashed);
        // Status 1 because some inputs failed, even though others were written.
        QCOMPARE(r.exitCode, 1);
        const QList<QByteArray> errors = r.err.trimmed().split('\n');
        // Exactly two error lines: one for the missing input and one for sub/a.vqd, which names
        // the earlier input it clashes with.
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].contains("missing.vqd") && errors[0].contains("Cannot open file"), errors[0].constData());
        QVERIFY2(errors[1].contains("sub/a.vqd") && errors[1].contains("earlier input"), errors[1].constData());
        // Only the last extension is replaced, so b.x.vqd becomes b.x.<format>. The missing input
        // and the refused input write nothing.
        QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files),
                 (QStringList{u"a."_s + format, u"b.x."_s + format}));
        for (const QString &name : {u"a"_s, u"b.x"_s}) {
            const QString single = path(name + u"-single."_s + format);
            // Each picture in out/ must equal what a single run with -o writes for that input.
            QCOMPARE(run({path(u"in/"_s + name + u".vqd"_s), QStringLiteral("-o"), single}).exitCode, 0);
            QVERIFY(readAll(path(u"out/"_s + name + u'.' + format)) == readAll(single));
        }
    }

    // Warnings name each input as given (standard input as <stdin>), never change the picture, and
    // decide the status only with --fatal-warnings; --check writes nothing.
    void warnings_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err"); // @ stands for the folder of the inputs
        QTest::addColumn<QStringList>("written");
        const QByteArray busW = "@w.vqd:1:4: warning: bus opened here is still open at the end of the document\n";
        const QByteArray busV = "@v.vqd:2:5: warning: bus opened here is still open at the end of the document\n";
        const QByteArray busStdin = "<stdin>:1:4: warning: bus opened here is still open at the end of the document\n";
        // The 27th "|" after "A=" is at column 2 + 27 = 29.
        const QByteArray letters = "@m.vqd:1:29: warning: 27th lettered marker: its letter starts again at \"a\"\n";
        QTest::newRow("one file") << QStringList{"w.vqd", "-o", "out.png"} << 0 << busW << QStringList{"out.png"};
        QTest::newRow("fatal, still written")
            << QStringList{"w.vqd", "-o", "out.png", "--fatal-warnings"} << 1 << busW << QStringList{"out.png"};
        QTest::newRow("fatal, clean") << QStringList{"c.vqd", "-o", "out.svg", "--fatal-warnings"} << 0 << QByteArray()
                                      << QStringList{"out.svg"};
        QTest::newRow("standard input") << QStringList{"-", "-o", "out.pdf"} << 0 << busStdin << QStringList{"out.pdf"};
        // --check reports warnings for each input in the order given and writes no file; without
        // --fatal-warnings the status stays 0.
        QTest::newRow("check") << QStringList{"--check", "w.vqd", "c.vqd", "v.vqd"} << 0 << busW + busV
                               << QStringList{};
        QTest::newRow("check, fatal") << QStringList{"--check", "--fatal-warnings", "c.vqd", "w.vqd"} << 1 << busW
                                      << QStringList{};
        QTest::newRow("check, fatal, clean")
            << QStringList{"--check", "--fatal-warnings", "c.vqd"} << 0 << QByteArray() << QStringList{};
        QTest::newRow("check, standard input") << QStringList{"--check", "-"} << 0 << busStdin << QStringList{};
        // A missing input makes the status 1 even without --fatal-warnings, and the remaining
        // input is still checked.
        QTest::newRow("check, missing input")
            << QStringList{"--check", "missing.vqd", "w.vqd"} << 1
            << "velquor-render: @missing.vqd: Cannot open file @missing.vqd\n" + busW << QStringList{};
        // With --fatal-warnings all three pictures are still written; only the status becomes 1.
        QTest::newRow("out-dir") << QStringList{"w.vqd", "c.vqd",    "v.vqd", "--out-dir",
                                                "out",   "--format", "svg",   "--fatal-warnings"}
                                 << 1 << busW + busV << QStringList{"out/c.svg", "out/v.svg", "out/w.svg"};
        QTest::newRow("letters") << QStringList{"m.vqd", "-o", "out.png"} << 0 << letters << QStringList{"out.png"};
        // Without letters, the 27th marker earns no warning, so --fatal-warnings leaves the status
        // at 0.
        QTest::newRow("no letters") << QStringList{"m.vqd", "-o", "out.png", "--no-letters", "--fatal-warnings"} << 0
                                    << QByteArray() << QStringList{"out.png"};
        // open.ini maps DATABEGIN to "{", so the "[" in w.vqd no longer opens a bus and no warning
        // appears.
        QTest::newRow("settings") << QStringList{"w.vqd", "--settings", "open.ini", "--check"} << 0 << QByteArray()
                                  << QStringList{};
    }
    void warnings()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        QFETCH(QStringList, written);
        // w is also piped to every run, and only rows that name "-" read it, as <stdin>.
        const QByteArray w = "A=~[x\r\n";
        writeAll(path(QStringLiteral("w.vqd")), w);
        writeAll(path(QStringLiteral("v.vqd")), "X=~\r\nB=__<y\r\n");
        writeAll(path(QStringLiteral("c.vqd")), "A=~_\r\nB=[x]\r\n");
        writeAll(path(QStringLiteral("m.vqd")), "A=" + QByteArray(27, '|') + "\r\n");
        writeAll(path(QStringLiteral("open.ini")), "[Key]\nDATABEGIN={\n");
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("out")));
        // Listed after every fixture and out/ exist, so whatever appears later was made by the
        // run.
        const QStringList inputs = entries();
        for (QString &a : args)
            if (a.contains(u'.') || a == u"out")
                a = path(a);
        const Run r = run(args, w);
        QVERIFY(!r.crashed);
        // Replaces every "@" in the fetched copy with the folder path and a slash before
        // comparing.
        QCOMPARE(r.err, err.replace('@', (m_dir->path() + u'/').toUtf8()));
        QCOMPARE(r.exitCode, exitCode);
        QStringList made;
        // New names from the top folder come first, then the files in out/, each in name order.
        // written lists names the same way, so the bare file names line up.
        for (const QString &name : entries() + QDir(path(QStringLiteral("out"))).entryList(QDir::Files))
            if (!inputs.contains(name))
                made << name;
        QStringList expected;
        for (const QString &name : written)
            expected << QFileInfo(name).fileName();
        QCOMPARE(made, expected);
    }

    // -o - writes the picture to standard output, the format from --format, even over an extension.
    void standardOutput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("same");
        // same is written once through its extension and serves as the reference bytes.
        QTest::newRow("svg") << QStringList{"-o", "-", "--format", "svg"} << "file.svg";
        QTest::newRow("png") << QStringList{"-o", "-", "--format", "png"} << "file.png";
        // With --format png, the file OUT.svg must receive PNG bytes, the same as file.png.
        QTest::newRow("format over extension") << QStringList{"-o", "OUT.svg", "--format", "png"} << "file.png";
    }
    void standardOutput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, same);
        const QString doc = kFixtures + QStringLiteral("/example.vqd");
        QCOMPARE(run({doc, QStringLiteral("-o"), path(same)}).exitCode, 0);
        for (QString &a : args)
            if (a.startsWith(u"OUT"))
                a = path(a);
        const Run r = run(QStringList{doc} + args);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        // args[1] is the value that follows -o: "-" means compare standard output, otherwise read
        // the named file.
        const QByteArray bytes = args[1] == u"-" ? r.out : readAll(args[1]);
        QVERIFY(bytes == readAll(path(same)));
    }

    // A PNG or SVG of velquor-render gives back the exact bytes it was drawn from, whatever they are.
    void extractGivesTheDocument_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("fromStandardInput");
        QTest::newRow("png") << "pic.png" << false;
        QTest::newRow("svg") << "pic.svg" << false;
        QTest::newRow("png from standard input") << "pic.png" << true;
        QTest::newRow("svg from standard input") << "pic.svg" << true;
    }
    void extractGivesTheDocument()
    {
        QFETCH(QString, picture);
        QFETCH(bool, fromStandardInput);
        // The document holds every byte value from 0 to 255, stray CR and LF included, and ends
        // without a line break. Any change to line endings, encoding or the final byte shows up in
        // the comparison.
        QByteArray doc = "CLK=~_~_\r\nBYTES=";
        for (int b = 0; b < 256; ++b)
            doc += char(b);
        doc += "\nLAST=[x]"; // no line break at the end
        writeAll(path(QStringLiteral("in.vqd")), doc);
        QCOMPARE(run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), path(picture)}).exitCode, 0);
        // From standard input, the picture's bytes are piped to "--extract -"; otherwise the file
        // is named.
        const Run r = fromStandardInput ? run({QStringLiteral("--extract"), QStringLiteral("-"), QStringLiteral("-o"),
                                               path(QStringLiteral("out.vqd"))},
                                              readAll(path(picture)))
                                        : run({QStringLiteral("--extract"), path(picture), QStringLiteral("-o"),
                                               path(QStringLiteral("out.vqd"))});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(readAll(path(QStringLiteral("out.vqd"))) == doc);
        if (fromStandardInput)
            return;
        // Named as an input, the picture draws the document it carries, not its own bytes as text.
        QCOMPARE(run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), path(QStringLiteral("a.svg"))}).exitCode,
                 0);
        // b.svg is drawn from the picture itself, so it can only equal a.svg if the carried
        // document, not the picture bytes, was drawn.
        const Run drawn = run({path(picture), QStringLiteral("-o"), path(QStringLiteral("b.svg"))});
        QCOMPARE(drawn.exitCode, 0);
        QVERIFY(readAll(path(QStringLiteral("a.svg"))) == readAll(path(QStringLiteral("b.svg"))));
    }

    // Pictures that carry no document, or a damaged one: one clear line, nothing written.
    void extractRefuses_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QByteArray>("message");
        // message only has to appear in the single error line; each row picks the part that tells
        // its case apart.
        QTest::newRow("PNG of another program") << "other.png" << QByteArray("holds no document");
        QTest::newRow("SVG of another program") << "other.svg" << QByteArray("holds no document");
        QTest::newRow("a document") << "in.vqd" << QByteArray("holds no document");
        QTest::newRow("PDF of Velquor") << "pic.pdf" << QByteArray("holds no document");
        QTest::newRow("damaged PNG chunk") << "damaged.png" << QByteArray("is damaged");
        QTest::newRow("damaged SVG text") << "damaged.svg" << QByteArray("is damaged");
        QTest::newRow("cut short PNG") << "short.png" << QByteArray("is damaged");
        QTest::newRow("missing") << "missing.png" << QByteArray("Cannot open file");
    }
    void extractRefuses()
    {
        QFETCH(QString, picture);
        QFETCH(QByteArray, message);
        writeAll(path(QStringLiteral("in.vqd")), "A=~_~\r\n");
        // A PNG saved by Qt and a bare SVG with a metadata element: neither carries a Velquor
        // document.
        QImage other(4, 4, QImage::Format_RGB32);
        other.fill(White);
        QVERIFY(other.save(path(QStringLiteral("other.png"))));
        writeAll(path(QStringLiteral("other.svg")),
                 "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata>x</metadata></svg>");
        // pic.png, pic.svg and pic.pdf are drawn from the same document. The PDF row expects
        // "holds no document", so PDFs carry none.
        for (const char *suffix : {"png", "svg", "pdf"})
            QCOMPARE(
                run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), path(u"pic."_s + QLatin1StringView(suffix))})
                    .exitCode,
                0);
        QByteArray png = readAll(path(QStringLiteral("pic.png")));
        // Found by the chunk type together with its keyword; chunk is the index of the type bytes.
        const qsizetype chunk = png.indexOf("zTXtVelquor document");
        QVERIFY(chunk > 0);
        // Cut 30 bytes after the chunk type, past the type and the keyword the search matched, so
        // the file ends inside that chunk.
        writeAll(path(QStringLiteral("short.png")), png.first(chunk + 30));
        // Flips the lowest bit of that same byte, so the chunk's data no longer matches what was
        // written.
        png[chunk + 30] = char(png[chunk + 30] ^ 1);
        writeAll(path(QStringLiteral("damaged.png")), png);
        QByteArray svg = readAll(path(QStringLiteral("pic.svg")));
        // A "*" right after the opening tag is not a base64 character, so the embedded text can no
        // longer be decoded.
        svg.replace("encoding=\"base64\">", "encoding=\"base64\">*");
        writeAll(path(QStringLiteral("damaged.svg")), svg);

        // The listing includes every fixture made above, so any out.vqd, even an empty one, would
        // change it.
        const QStringList before = entries();
        const Run r =
            run({QStringLiteral("--extract"), path(picture), QStringLiteral("-o"), path(QStringLiteral("out.vqd"))});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message) && r.err.count('\n') == 1, r.err.constData());
        QCOMPARE(entries(), before);
    }

    // Hostile documents render, or fail with one clear line and no output; never a crash.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("document");
        // extension picks the output format.
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("exitCode"); // -1: either outcome
        QTest::addColumn<QByteArray>("error"); // on failure; empty: out of system resources
        // Control characters in labels and cells, a tab as a label, and an escape byte next to
        // "[".
        const QByteArray controls = "\x01\x02\x03=\x04\x05\x1b[\x7f\x08]\r\n\t=\t\x0b\x0c\r\n";
        // The length is passed explicitly so the array keeps its embedded zero bytes.
        const QByteArray zeros("\0=\0\0\r\nA\0B=~\0_\r\n\0\0\0", 17);
        const QByteArray any = readAll(kFixtures + QStringLiteral("/allbytes.vqd"));
        // One row of a million cells, followed by a short bus row.
        const QByteArray million = "M=" + QByteArray(1000000, '~') + "\r\nB=[x]\r\n";
        // A million "=" with no line break at all.
        const QByteArray equals(1000000, '=');
        QByteArray rows, widerRows;
        // 100,000 rows: rows has 12 cells each and widerRows 16, which makes the wider picture too
        // large as a BMP.
        for (int i = 0; i < 100000; ++i) {
            rows += "S" + QByteArray::number(i) + "=~_~_~_~_~_~_\r\n";
            widerRows += "S" + QByteArray::number(i) + "=~_~_~_~_~_~_~_~_\r\n";
        }
        QTest::newRow("control characters, svg") << controls << "svg" << 0 << QByteArray();
        QTest::newRow("control characters, bmp") << controls << "bmp" << 0 << QByteArray();
        QTest::newRow("zero bytes, pdf") << zeros << "pdf" << 0 << QByteArray();
        QTest::newRow("zero bytes, svg") << zeros << "svg" << 0 << QByteArray();
        QTest::newRow("every byte, svg") << any << "svg" << 0 << QByteArray();
        QTest::newRow("every byte, png") << any << "png" << 0 << QByteArray();
        QTest::newRow("a million characters, bmp") << million << "bmp" << 0 << QByteArray();
        QTest::newRow("a million =, png") << equals << "png" << 0 << QByteArray();
        // May fail for lack of resources, so either outcome passes as long as it is clean.
        QTest::newRow("100 000 rows, svg") << rows << "svg" << -1 << QByteArray();
        // Exports are streamed, so only the format limits them: a BMP holds at most 2 GiB, a PNG
        // a million pixels a side.
        QTest::newRow("100 000 rows, more than a BMP holds")
            << widerRows << "bmp" << 1
            << QByteArray("The picture is 217 by 3,500,014 pixels, 2,282,009,182 bytes as a BMP; BMP holds at most "
                          "2,147,483,647 bytes: export as SVG or PDF");
        QTest::newRow("100 000 rows, taller than a PNG holds")
            << rows << "png" << 1
            << QByteArray("The picture is 3,500,014 pixels high; PNG holds at most 1,000,000 pixels a side: export "
                          "as SVG or PDF");
        // Each of the 600 line breaks becomes "=" plus 4,095 cells plus a line break: 600 rows
        // with empty labels. The message also offers PNG here, since no side reaches a million
        // pixels.
        QTest::newRow("600 rows of 4095, more than a BMP holds")
            << QByteArray(600, '\n').replace("\n", "=" + QByteArray(4095, '~') + "\n") << QStringLiteral("bmp") << 1
            << QByteArray("The picture is 40,970 by 21,014 pixels, 2,582,872,822 bytes as a BMP; BMP holds at most "
                          "2,147,483,647 bytes: export as PNG, SVG or PDF");
    }
    void badInput()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, extension);
        QFETCH(int, exitCode);
        writeAll(path(QStringLiteral("in.vqd")), document);
        const QString out = path(QStringLiteral("out.") + extension);
        const Run r = run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), out});
        QVERIFY(!r.crashed);
        // -1 skips the status check; the branches below still require a clean outcome of either
        // kind.
        if (exitCode >= 0)
            QCOMPARE(r.exitCode, exitCode);
        // Warnings on in.vqd are removed first, since hostile text may well earn them; any other
        // line on standard error counts.
        const QByteArray err = withoutWarnings(r.err, path(QStringLiteral("in.vqd")));
        // On success, the output must be non-empty and decodable: BMP and PNG through QImage, SVG
        // read to its end as XML. A PDF is only checked to be non-empty.
        if (r.exitCode == 0) {
            QCOMPARE(err, QByteArray());
            const QByteArray bytes = readAll(out);
            QVERIFY(!bytes.isEmpty());
            if (extension == u"bmp" || extension == u"png")
                QVERIFY(!QImage::fromData(bytes).isNull());
            if (extension == u"svg") {
                QXmlStreamReader xml(bytes);
                while (!xml.atEnd())
                    xml.readNext();
                QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            }
        } else {
            // On failure: status 1, exactly one message line, with an empty error column meaning
            // "Out of system resources", and only in.vqd left in the folder.
            QFETCH(QByteArray, error);
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(err,
                     "velquor-render: " + (error.isEmpty() ? QByteArray("Out of system resources") : error) + '\n');
            QCOMPARE(entries(), QStringList{"in.vqd"});
        }
    }

    // A failed render leaves an existing output file as it was.
    void failureKeepsOldOutput()
    {
        writeAll(path(QStringLiteral("out.bmp")), "previous");
        // The same 600-row document that is too large for a BMP, so the render fails after
        // arguments and input have been accepted.
        writeAll(path(QStringLiteral("in.vqd")),
                 QByteArray(600, '\n').replace("\n", "=" + QByteArray(4095, '~') + "\n"));
        const Run r = run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), path(QStringLiteral("out.bmp"))});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(readAll(path(QStringLiteral("out.bmp"))), QByteArray("previous"));
        // No temporary or partial file is left beside the output.
        QCOMPARE(entries(), (QStringList{"in.vqd", "out.bmp"}));
    }

    // The picture never replaces the document it is drawn from, by whatever path it is named.
    void outputIsInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        // Each row reaches in.svg by a different name: the same path, a path through sub/.., a
        // symbolic link, a hard link sharing its inode, or standard input opened on that file.
        QTest::newRow("same path") << "in.svg"
                                   << "in.svg";
        QTest::newRow("another path") << "in.svg"
                                      << "sub/../in.svg";
        QTest::newRow("symbolic link") << "in.svg"
                                       << "link.svg";
        QTest::newRow("hard link") << "in.svg"
                                   << "hard.svg";
        QTest::newRow("standard input") << "-"
                                        << "in.svg";
    }
    void outputIsInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        const QByteArray doc = "A=~_~\r\n";
        // A document despite its .svg name, so in.svg is also a valid SVG output name.
        writeAll(path(QStringLiteral("in.svg")), doc);
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(path(QStringLiteral("in.svg")), path(QStringLiteral("link.svg"))));
        // POSIX link() creates the hard link and returns 0 on success.
        QCOMPARE(::link(QFile::encodeName(path(QStringLiteral("in.svg"))).constData(),
                        QFile::encodeName(path(QStringLiteral("hard.svg"))).constData()),
                 0);
        const bool piped = input == u"-";
        // For "-", standard input is opened on in.svg itself, so the program has to recognise the
        // file behind its standard input.
        const Run r = run({piped ? input : path(input), QStringLiteral("-o"), path(output)}, {},
                          QStringLiteral(VELQUOR_RENDER), piped ? path(QStringLiteral("in.svg")) : QString());
        QVERIFY(!r.crashed);
        // The output path is quoted as it was given. The document keeps its bytes, nothing is
        // added, and link.svg is still a symbolic link rather than a replaced file.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, "velquor-render: The output " + path(output).toUtf8()
                            + " is the input document; nothing written. Try 'velquor-render --help'.\n");
        QCOMPARE(readAll(path(QStringLiteral("in.svg"))), doc);
        QCOMPARE(entries(), (QStringList{"hard.svg", "in.svg", "link.svg", "sub"}));
        QVERIFY(QFileInfo(path(QStringLiteral("link.svg"))).isSymLink());
    }

    // A device or a pipe named as the output stays what it is; nothing is written to it.
    void nonRegularOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("device, through a link") << "null.bmp";
        QTest::newRow("named pipe") << "fifo.bmp";
    }
    void nonRegularOutput()
    {
        QFETCH(QString, output);
        writeAll(path(QStringLiteral("in.vqd")), "A=~_~\r\n");
        // A named pipe with mode 0600. Opening a pipe for writing with no reader blocks, so
        // writing to it would end the run at its time limit.
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.bmp"))).constData(), 0600), 0);
        // null.bmp is a symbolic link to the null device.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path(QStringLiteral("null.bmp"))));
        const QString target = path(output);
        const Run r = run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), target});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "velquor-render: Cannot create file " + target.toUtf8() + ": it is not a regular file\n");
        // Afterwards the target still exists and is still not a regular file; the program did not
        // replace it.
        QVERIFY(!QFileInfo(target).isFile());
        QVERIFY(QFileInfo::exists(target));
        QCOMPARE(entries(), (QStringList{"fifo.bmp", "in.vqd", "null.bmp"}));
    }

    // Input beyond the limit is refused as bytes arrive, also from devices and pipes.
    void inputLimit_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("standardInput");
        QTest::newRow("large file") << "big.vqd" << QString();
        QTest::newRow("device as standard input") << "-"
                                                  << "/dev/zero";
    }
    void inputLimit()
    {
        QFETCH(QString, input);
        QFETCH(QString, standardInput);
        {
            QFile big(path(QStringLiteral("big.vqd")));
            QVERIFY(big.open(QIODevice::WriteOnly));
            // A length one byte over filechecks::MaxDocumentBytes, set with resize. The file is
            // closed at the end of the block, before the run.
            QVERIFY(big.resize(filechecks::MaxDocumentBytes + 1)); // sparse: costs no disk
        }
        // For the device row the argument stays "-", so the expected message names "-" too.
        const QString named = input == u"big.vqd" ? path(input) : input;
        // /dev/zero never ends, so the refusal must come while bytes are read, or the run would
        // only end at its time limit.
        const Run r = run({named, QStringLiteral("-o"), path(QStringLiteral("out.png"))}, {},
                          QStringLiteral(VELQUOR_RENDER), standardInput);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "velquor-render: " + filechecks::tooLargeMessage(named).toUtf8() + "\n");
        // Only big.vqd remains: no output was created.
        QCOMPARE(entries(), QStringList{"big.vqd"});
    }

    // A settings file the user names must be usable; each way it is not has its own message.
    void namedSettingsUnusable_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing.ini"
                                 << "Settings file not found: %1";
        QTest::newRow("folder") << "folder"
                                << "Settings file is not a regular file: %1";
        // A device exists but is not a regular file, so it gets the same message as a folder.
        QTest::newRow("device") << "/dev/zero"
                                << "Settings file is not a regular file: %1";
        // /proc/self/mem is an existing regular file in Linux's /proc, but reading it from the
        // start fails.
        QTest::newRow("read fails") << "/proc/self/mem"
                                    << "Cannot read settings file %1";
    }
    void namedSettingsUnusable()
    {
        QFETCH(QString, settings);
        QFETCH(QString, message);
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
        // Absolute paths are used as given; other names are placed in the temporary folder.
        const QString named = settings.startsWith(u'/') ? settings : path(settings);
        // Each settings file is tried both with --print-symbols and with a render, and both must
        // fail the same way before anything is written.
        for (const QStringList &rest : {QStringList{QStringLiteral("--print-symbols")},
                                        QStringList{kFixtures + QStringLiteral("/example.vqd"), QStringLiteral("-o"),
                                                    path(QStringLiteral("out.bmp"))}}) {
            const Run r = run(QStringList{QStringLiteral("--settings"), named} + rest);
            QVERIFY(!r.crashed);
            // Status 2 and a message ending with the --help hint, as for other usage errors.
            QCOMPARE(r.exitCode, 2);
            QCOMPARE(r.err, "velquor-render: " + message.arg(named).toUtf8() + ". Try 'velquor-render --help'.\n");
            QCOMPARE(r.out, QByteArray());
            QCOMPARE(entries(), QStringList{"folder"});
        }
    }

    // Under a file-size limit the write fails with a message, and an older output stays whole.
    void fileSizeLimit()
    {
        writeAll(path(QStringLiteral("out.bmp")), "previous");
        const Run r =
            run({QStringLiteral("-c"), QStringLiteral("ulimit -f 8 && exec \"$0\" \"$@\""),
                 QStringLiteral(VELQUOR_RENDER), QStringLiteral("--scale"), QStringLiteral("2"),
                 kFixtures + QStringLiteral("/example.vqd"), QStringLiteral("-o"), path(QStringLiteral("out.bmp"))},
                {}, QStringLiteral("/bin/sh"));
        // The run must end normally with the text of EFBIG, so going over the limit has to show as
        // a failed write, not as death by a signal.
        QVERIFY(!r.crashed);
        QCOMPARE(r.err, "velquor-render: Stream write error: " + QFile::encodeName(path(QStringLiteral("out.bmp")))
                            + ": File too large\n");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(readAll(path(QStringLiteral("out.bmp"))), QByteArray("previous"));
        // Only the old out.bmp remains, still holding "previous": no partial or temporary file is
        // left.
        QCOMPARE(entries(), QStringList{"out.bmp"});
    }

    // --describe: the key names the picture by what decides its bytes and nothing else; text
    // given as UTF-8 is the document a file of the same lines is.
    void describeKey()
    {
        writeAll(path(u"a.vqd"_s), "CLK=~_~_\r\nD=-[A\r\n");
        // The same two lines as a.vqd, but with LF endings and no final line break, read through
        // --text.
        writeAll(path(u"a.txt"_s), "CLK=~_~_\nD=-[A");
        writeAll(path(u"b.vqd"_s), "CLK=~_~_\r\nD=-[B\r\n");
        // The same roles and symbols as the defaults, plus a comment line.
        writeAll(path(u"same.ini"_s), "; comments do not change a picture\n[Key]\n" + kDefaultSymbols);
        writeAll(path(u"other.ini"_s), "[Key]\nHI=^\n");
        // Runs --describe with the given arguments and environment and returns the "key" member of
        // its JSON. A failed run logs its standard error and gives an empty key, which no
        // comparison below accepts.
        const auto key = [&](const QStringList &args, const QList<std::pair<QString, QString>> &env = {}) {
            const Run r = run(QStringList{u"--describe"_s} + args, {}, QStringLiteral(VELQUOR_RENDER), {}, env);
            if (r.exitCode != 0 || !r.err.isEmpty())
                qWarning("%s", r.err.constData());
            const QJsonObject o = QJsonDocument::fromJson(r.out.trimmed()).object();
            return o.value(u"key"_s).toString();
        };
        const QStringList svg{u"--format"_s, u"svg"_s};
        const QString base = key(svg + QStringList{path(u"a.vqd"_s)});
        // 64 characters long.
        QCOMPARE(base.size(), 64);
        QCOMPARE(key(svg + QStringList{u"--text"_s, path(u"a.txt"_s)}), base);
        QCOMPARE(key(svg + QStringList{u"--settings"_s, path(u"same.ini"_s), path(u"a.vqd"_s)}), base);
        // SOURCE_DATE_EPOCH leaves an SVG's key unchanged, but it changes a PDF's key, since a PDF
        // carries a creation date.
        QCOMPARE(key(svg + QStringList{path(u"a.vqd"_s)}, {{u"SOURCE_DATE_EPOCH"_s, u"1700000000"_s}}), base);
        const QStringList pdf{u"--format"_s, u"pdf"_s, path(u"a.vqd"_s)};
        QVERIFY(key(pdf) != key(pdf, {{u"SOURCE_DATE_EPOCH"_s, u"1700000000"_s}}));
        // Each entry changes one thing from base: the document, the format, the scale, the ruler,
        // the letters or a symbol.
        const QList<QStringList> others{svg + QStringList{path(u"b.vqd"_s)},
                                        {u"--format"_s, u"png"_s, path(u"a.vqd"_s)},
                                        svg + QStringList{u"--scale"_s, u"2"_s, path(u"a.vqd"_s)},
                                        svg + QStringList{u"--no-ruler"_s, path(u"a.vqd"_s)},
                                        svg + QStringList{u"--no-letters"_s, path(u"a.vqd"_s)},
                                        svg + QStringList{u"--settings"_s, path(u"other.ini"_s), path(u"a.vqd"_s)}};
        QSet<QString> keys{base};
        for (const QStringList &args : others)
            keys.insert(key(args));
        // The set size is the number of changed cases plus one, which proves every key differs
        // from base and from every other.
        QCOMPARE(keys.size(), others.size() + 1);
    }

    // What --describe says of each input, and what --text refuses, with its place and code.
    void describe_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        // Spaces around "CLK" are trimmed, and a lone CR ends a line, so "note" is its own line; a
        // line without a label, "=__", adds no label. Expected strings list members in the sorted
        // order QJsonObject uses.
        QTest::newRow("labels")
            << QByteArray("  CLK = ~_\rnote\nD\xc3\xa9=~\n=__\n")
            << u"{\"alt\":\"Timing diagram: CLK, D\u00e9\",\"labels\":[\"CLK\",\"D\u00e9\"],\"warnings\":[]}"_s;
        QTest::newRow("no rows") << QByteArray("a note")
                                 << u"{\"alt\":\"Timing diagram\",\"labels\":[],\"warnings\":[]}"_s;
        QTest::newRow("form feed is a cell")
            << QByteArray("A=~\f[x\nB=_")
            << u"{\"alt\":\"Timing diagram: A, B\",\"labels\":[\"A\",\"B\"],\"warnings\":[{\"code\":\"bus-open-at-end\",\"column\":5,\"line\":1,\"text\":\"bus opened here is still open at the end of the document\"}]}"_s;
        // Cell n sits at column n + 2, so cell 129, the first one not drawn, is at column 131.
        QTest::newRow("past 128 cells")
            << QByteArray("A=" + QByteArray(130, '~'))
            << u"{\"alt\":\"Timing diagram: A\",\"labels\":[\"A\"],\"warnings\":[{\"code\":\"past-128-cells\",\"column\":131,\"line\":1,\"text\":\"row of 130 cells: those past cell 128 are not drawn\"}]}"_s;
        // U+2028 is an error rather than a line break. Its column counts characters, not bytes.
        // The literal is split before "C" so that the hex escape ends at "\xa8" and does not
        // absorb the C.
        QTest::newRow("U+2028")
            << QByteArray("A=~\nB=~\xe2\x80\xa8"
                          "C=_")
            << u"{\"error\":{\"code\":\"not-in-code-page\",\"column\":4,\"line\":2,\"text\":\"U+2028 cannot be written in Windows-1252, the code page of Velquor documents\"}}"_s;
        // A character outside the Basic Multilingual Plane still counts as one column, and the
        // message quotes it.
        QTest::newRow("astral")
            << QByteArray("A=\xf0\x9f\x98\x80")
            << u"{\"error\":{\"code\":\"not-in-code-page\",\"column\":3,\"line\":1,\"text\":\"U+1F600 \\\"\U0001F600\\\" cannot be written in Windows-1252, the code page of Velquor documents\"}}"_s;
        QTest::newRow("not UTF-8")
            << QByteArray("A=~\r\nB=\xff")
            << u"{\"error\":{\"code\":\"not-utf-8\",\"column\":3,\"line\":2,\"text\":\"bytes that are not UTF-8 text\"}}"_s;
    }
    void describe()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        writeAll(path(u"t.txt"_s), text);
        const Run r = run({u"--describe"_s, u"--format"_s, u"svg"_s, u"--text"_s, path(u"t.txt"_s)});
        // Status 1 when the input is refused. Standard error stays empty either way, because the
        // error goes into the JSON on standard output.
        QCOMPARE(r.exitCode, expected.contains(u"\"error\"") ? 1 : 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QJsonObject o = QJsonDocument::fromJson(r.out).object();
        // take removes the members that depend on the temporary path or on the drawing. Only what
        // is left is compared with the row's text.
        QCOMPARE(o.take(u"input"_s).toString(), path(u"t.txt"_s));
        if (!o.contains(u"error"_s)) {
            QCOMPARE(o.take(u"key"_s).toString().size(), 64);
            QVERIFY(o.take(u"width"_s).toInt() > 0);
            QVERIFY(o.take(u"height"_s).toInt() > 0);
        }
        QCOMPARE(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)), expected);
    }

    // The size --describe gives is the picture's.
    void describeSize()
    {
        writeAll(path(u"a.vqd"_s), "CLOCK=~_~_~_~_\r\nD=-[A*B]-\r\n");
        // Scale 2 is passed to both --describe and the render, so they describe the same picture.
        const Run d = run({u"--describe"_s, u"--format"_s, u"svg"_s, u"--scale"_s, u"2"_s, path(u"a.vqd"_s)});
        const QJsonObject o = QJsonDocument::fromJson(d.out).object();
        QCOMPARE(run({u"--scale"_s, u"2"_s, path(u"a.vqd"_s), u"-o"_s, path(u"a.svg"_s)}).exitCode, 0);
        const QByteArray svg = readAll(path(u"a.svg"_s));
        // The SVG's root must carry exactly the width and height that --describe reported. On
        // failure the first 300 bytes of the SVG are shown.
        QVERIFY2(svg.contains(QStringLiteral("width=\"%1\" height=\"%2\"")
                                  .arg(o.value(u"width"_s).toInt())
                                  .arg(o.value(u"height"_s).toInt())
                                  .toLatin1()),
                 svg.left(300).constData());
    }

    // --report json: one object per line for each warning, error and result, the pictures of the
    // good inputs drawn all the same; without it, the lines for people.
    void reportJson()
    {
        writeAll(path(u"good.vqd"_s), "D=-[A\r\n");
        // The arrow character does not exist in the code page, so --text refuses this file.
        writeAll(path(u"bad.txt"_s), "X=\xe2\x86\x92\n");
        QDir().mkdir(path(u"out"_s));
        const QStringList args{u"--out-dir"_s,      path(u"out"_s),         u"--format"_s, u"svg"_s,
                               path(u"good.vqd"_s), path(u"missing.vqd"_s), u"--text"_s,   path(u"bad.txt"_s)};
        const Run r = run(QStringList{u"--report"_s, u"json"_s} + args);
        QCOMPARE(r.exitCode, 1);
        QStringList seen;
        for (const QByteArray &line : r.err.trimmed().split('\n')) {
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            // Each line is reduced to type, file name, code, status and line number. Missing
            // members give empty strings and a line of 0, hence the double spaces in the expected
            // lines.
            seen.append(QStringList{o.value(u"type"_s).toString(), QFileInfo(o.value(u"input"_s).toString()).fileName(),
                                    o.value(u"code"_s).toString(), o.value(u"status"_s).toString(),
                                    QString::number(o.value(u"line"_s).toInt())}
                            .join(u' '));
        }
        // Per input, in the order given, the warnings or errors come first and then one result
        // line. A missing input and a refused text both end as "failed".
        QCOMPARE(seen, QStringList({u"warning good.vqd bus-open-at-end  1"_s, u"result good.vqd  drawn 0"_s,
                                    u"error missing.vqd cannot-read  0"_s, u"result missing.vqd  failed 0"_s,
                                    u"error bad.txt not-in-code-page  1"_s, u"result bad.txt  failed 0"_s}));
        // The good input is drawn even though other inputs failed, and the refused text writes
        // nothing.
        QVERIFY(QFile::exists(path(u"out/good.svg"_s)));
        QVERIFY(!QFile::exists(path(u"out/bad.svg"_s)));
        // Without --report, the same run gives the lines for people: a bare warning line, and for
        // each failure the program name, the input and the message. A refused text also gets its
        // line and column.
        const Run people = run(args);
        QCOMPARE(people.err,
                 (path(u"good.vqd"_s) + u":1:4: warning: bus opened here is still open at the end of the document\n"_s
                  + u"velquor-render: "_s + path(u"missing.vqd"_s) + u": Cannot open file "_s + path(u"missing.vqd"_s)
                  + u"\nvelquor-render: "_s + path(u"bad.txt"_s) + u": line 1, column 3: U+2192 \"\u2192\" cannot be "_s
                  + u"written in Windows-1252, the code page of Velquor documents\n"_s)
                     .toUtf8());
        // Only text and json are accepted; anything else is a usage error with status 2.
        const Run unknown = run({u"--report"_s, u"xml"_s, path(u"good.vqd"_s), u"-o"_s, path(u"x.svg"_s)});
        QCOMPARE(unknown.exitCode, 2);
        QCOMPARE(unknown.err, "velquor-render: --report takes text or json. Try 'velquor-render --help'.\n");
    }

    // --encode writes the document --text draws; a character the code page lacks writes nothing.
    void encode()
    {
        // A UTF-8 euro sign, a lone CR, a form feed and a final LF.
        writeAll(path(u"t.txt"_s), "A=[\xe2\x82\xac]\rB=\x0c~\n");
        Run r = run({u"--encode"_s, path(u"t.txt"_s), u"-o"_s, path(u"t.vqd"_s)});
        QCOMPARE(r.exitCode, 0);
        // The euro sign becomes one byte, every line ending becomes CRLF, the last line included,
        // and the form feed stays as a cell.
        QCOMPARE(readAll(path(u"t.vqd"_s)), QByteArray("A=[\x80]\r\nB=\x0c~\r\n"));
        writeAll(path(u"bad.txt"_s), "A=\xe2\x80\xa8\n");
        // U+2028 has no place in the code page: status 1 and no file created, not even an empty
        // one.
        r = run({u"--encode"_s, path(u"bad.txt"_s), u"-o"_s, path(u"bad.vqd"_s)});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!QFile::exists(path(u"bad.vqd"_s)));
    }
};

// QTEST_MAIN builds main, which runs each private slot in order, feeding each test from its _data
// rows; the moc include below supplies the meta-object code Q_OBJECT needs for a class defined in
// a .cpp file.
QTEST_MAIN(TestRenderCli)
#include "tst_render_cli.moc"
