// velquor-render as a user runs it: formats, options, exit codes, messages and hostile input.
#include "diagramtest.h"
#include "filechecks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

using namespace diagramtest;

namespace {

const QString kFixtures = QStringLiteral(VELQUOR_FIXTURES);
const QByteArray kDefaultSymbols = "TRISTATE=-\nPULSE=:\nHISLOW=/\nLOSLOW=\\\nHI=~\nLO=_\nDATABEGINSLOW=<\n"
                                   "DATAENDSLOW=>\nDATACROSS=*\nDATABEGIN=[\nDATAEND=]\nBREAK=:\nMARKER=|\n";

struct Run
{
    int exitCode = -1;
    bool crashed = true;
    QByteArray out, err;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestRenderCli : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList entries() const { return QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot); }

    Run run(const QStringList &args, const QByteArray &input = {},
            const QString &program = QStringLiteral(VELQUOR_RENDER), const QString &inputFile = {})
    {
        QProcess p;
        if (!inputFile.isEmpty())
            p.setStandardInputFile(inputFile);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path()); // keeps Qt's notice off stderr
        p.setProcessEnvironment(env);
        p.start(program, args);
        Run r;
        if (!p.waitForStarted())
            return r;
        if (inputFile.isEmpty()) {
            p.write(input);
            p.closeWriteChannel();
        }
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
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
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The output's extension picks the format; the file holds exactly what the library draws.
    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("ruler");
        QTest::addColumn<bool>("letters");
        QTest::addColumn<int>("scale");
        QTest::newRow("bmp") << "out.bmp" << QStringList{} << QByteArray("BM") << int(ImageFormat::Bmp) << true << true << 1;
        QTest::newRow("BMP") << "OUT.BMP" << QStringList{} << QByteArray("BM") << int(ImageFormat::Bmp) << true << true << 1;
        QTest::newRow("png") << "out.png" << QStringList{} << QByteArray("\x89PNG") << int(ImageFormat::Png) << true << true << 1;
        QTest::newRow("svg") << "out.svg" << QStringList{} << QByteArray("<?xml") << int(ImageFormat::Svg) << true << true << 1;
        QTest::newRow("pdf") << "out.pdf" << QStringList{} << QByteArray("%PDF-") << int(ImageFormat::Pdf) << true << true << 1;
        QTest::newRow("scale 2") << "out.bmp" << QStringList{"--scale", "2"} << QByteArray("BM") << int(ImageFormat::Bmp) << true << true << 2;
        QTest::newRow("no ruler") << "out.png" << QStringList{"--no-ruler"} << QByteArray("\x89PNG") << int(ImageFormat::Png) << false << true << 1;
        QTest::newRow("no letters") << "out.bmp" << QStringList{"--no-letters"} << QByteArray("BM") << int(ImageFormat::Bmp) << true << false << 1;
        QTest::newRow("both, export") << "out.png" << QStringList{"--no-letters", "--no-ruler", "--scale=2"} << QByteArray("\x89PNG") << int(ImageFormat::Png) << false << false << 2;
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
        const Run r = run(QStringList{doc, QStringLiteral("-o"), path(name)} + options);
        QVERIFY(!r.crashed);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        const QByteArray bytes = readAll(path(name));
        QVERIFY(bytes.startsWith(magic));
        if (ImageFormat(format) == ImageFormat::Pdf)
            return; // carries a creation date
        const QByteArray expected = renderToImageFile(ImageFormat(format), splitLines(readAll(doc)), defaultSymbols(),
                                                      {ruler, letters}, scale == 2 ? ExportMetrics : ScreenMetrics);
        QVERIFY(bytes == expected);
        if (ImageFormat(format) == ImageFormat::Bmp)
            QCOMPARE(QImage::fromData(bytes).height(), scale == 2 ? 4 * 70 + 28 : 4 * 35 + 14);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("no output") << QStringList{"IN"};
        QTest::newRow("no input") << QStringList{"-o", "OUT.bmp"};
        QTest::newRow("two inputs") << QStringList{"IN", "IN", "-o", "OUT.bmp"};
        QTest::newRow("unknown format") << QStringList{"IN", "-o", "OUT.gif"};
        QTest::newRow("scale 3") << QStringList{"IN", "-o", "OUT.bmp", "--scale", "3"};
        QTest::newRow("scale without value") << QStringList{"IN", "-o", "OUT.bmp", "--scale"};
        QTest::newRow("unknown option") << QStringList{"IN", "-o", "OUT.bmp", "--colour"};
        QTest::newRow("missing settings file") << QStringList{"IN", "-o", "OUT.bmp", "--settings", "MISSING.ini"};
        QTest::newRow("settings is a folder") << QStringList{"IN", "-o", "OUT.bmp", "--settings", "DIR"};
        QTest::newRow("missing settings, print") << QStringList{"--print-symbols", "--settings", "MISSING.ini"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        writeAll(path(QStringLiteral("IN")), "A=~_~\r\n");
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("DIR")));
        for (QString &a : args)
            if (a == u"IN" || a.startsWith(u"OUT") || a.startsWith(u"MISSING") || a == u"DIR")
                a = path(a);
        const Run r = run(args);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.startsWith("velquor-render: "), r.err.constData());
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(entries(), (QStringList{"DIR", "IN"}));
    }

    void help()
    {
        const Run r = run({QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("--print-symbols"));
    }

    void missingInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("missing") << "missing.vqd";
        QTest::newRow("folder") << "folder";
    }
    void missingInput()
    {
        QFETCH(QString, input);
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
        QCOMPARE(entries(), (QStringList{"folder.png", "in.vqd"}));
        QVERIFY(QDir(path(QStringLiteral("folder.png"))).isEmpty());
        QCOMPARE(readAll(path(QStringLiteral("in.vqd"))), QByteArray("A=~_~\r\n"));
    }

    void printSymbols_data()
    {
        QTest::addColumn<QString>("settings"); // empty: the file beside the program
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("beside the program") << QString() << kDefaultSymbols;
        QByteArray pulse = kDefaultSymbols;
        pulse.replace("PULSE=:", "PULSE=!").replace("HI=~", "HI=");
        QTest::newRow("PULSE=!, HI unset") << kFixtures + "/pulse.ini" << pulse;
        QByteArray any = kDefaultSymbols;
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
        QCOMPARE(r.out.count('\n'), 13);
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
        const QString copy = path(QStringLiteral("velquor-render"));
        QVERIFY(QFile::copy(QStringLiteral(VELQUOR_RENDER), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (folder)
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Velquor.ini")));
        const Run r = run({QStringLiteral("--print-symbols")}, {}, copy);
        QCOMPARE(r.exitCode, 0);
        QByteArray unset;
        for (const QByteArray &line : kDefaultSymbols.split('\n'))
            if (!line.isEmpty())
                unset += line.chopped(1) + '\n';
        QCOMPARE(r.out, unset);
    }

    void standardInput()
    {
        const QByteArray doc = readAll(kFixtures + QStringLiteral("/example.vqd"));
        const Run piped = run({QStringLiteral("-"), QStringLiteral("-o"), path(QStringLiteral("piped.bmp"))}, doc);
        QCOMPARE(piped.exitCode, 0);
        const Run named = run({kFixtures + QStringLiteral("/example.vqd"), QStringLiteral("-o"), path(QStringLiteral("named.bmp"))});
        QCOMPARE(named.exitCode, 0);
        const QByteArray bytes = readAll(path(QStringLiteral("piped.bmp")));
        QVERIFY(bytes.size() > 1000);
        QVERIFY(bytes == readAll(path(QStringLiteral("named.bmp"))));
    }

    // Hostile documents render, or fail with one clear line and no output; never a crash.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("exitCode"); // -1: either outcome
        const QByteArray controls = "\x01\x02\x03=\x04\x05\x1b[\x7f\x08]\r\n\t=\t\x0b\x0c\r\n";
        const QByteArray zeros("\0=\0\0\r\nA\0B=~\0_\r\n\0\0\0", 17);
        const QByteArray any = readAll(kFixtures + QStringLiteral("/allbytes.vqd"));
        const QByteArray million = "M=" + QByteArray(1000000, '~') + "\r\nB=[x]\r\n";
        const QByteArray equals(1000000, '=');
        QByteArray rows;
        for (int i = 0; i < 100000; ++i)
            rows += "S" + QByteArray::number(i) + "=~_~_~_~_~_~_\r\n";
        QTest::newRow("control characters, svg") << controls << "svg" << 0;
        QTest::newRow("control characters, bmp") << controls << "bmp" << 0;
        QTest::newRow("zero bytes, pdf") << zeros << "pdf" << 0;
        QTest::newRow("zero bytes, svg") << zeros << "svg" << 0;
        QTest::newRow("every byte, svg") << any << "svg" << 0;
        QTest::newRow("every byte, png") << any << "png" << 0;
        QTest::newRow("a million characters, bmp") << million << "bmp" << 0;
        QTest::newRow("a million =, png") << equals << "png" << 0;
        QTest::newRow("100 000 rows, bmp") << rows << "bmp" << -1;
        QTest::newRow("100 000 rows, svg") << rows << "svg" << -1;
        QTest::newRow("too big at any scale") << QByteArray(200, '\n').replace("\n", "=" + QByteArray(4095, '~') + "\n")
                                              << QStringLiteral("bmp") << 1;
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
        if (exitCode >= 0)
            QCOMPARE(r.exitCode, exitCode);
        if (r.exitCode == 0) {
            QCOMPARE(r.err, QByteArray());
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
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.err, QByteArray("velquor-render: Out of system resources\n"));
            QCOMPARE(entries(), QStringList{"in.vqd"});
        }
    }

    // A failed render leaves an existing output file as it was.
    void failureKeepsOldOutput()
    {
        writeAll(path(QStringLiteral("out.bmp")), "previous");
        writeAll(path(QStringLiteral("in.vqd")), QByteArray(300, '\n').replace("\n", "=" + QByteArray(4095, '~') + "\n"));
        const Run r = run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), path(QStringLiteral("out.bmp"))});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(readAll(path(QStringLiteral("out.bmp"))), QByteArray("previous"));
        QCOMPARE(entries(), (QStringList{"in.vqd", "out.bmp"}));
    }

    // The picture never replaces the document it is drawn from, by whatever path it is named.
    void outputIsInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("same path") << "in.svg" << "in.svg";
        QTest::newRow("another path") << "in.svg" << "sub/../in.svg";
        QTest::newRow("symbolic link") << "in.svg" << "link.svg";
        QTest::newRow("hard link") << "in.svg" << "hard.svg";
        QTest::newRow("standard input") << "-" << "in.svg";
    }
    void outputIsInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        const QByteArray doc = "A=~_~\r\n";
        writeAll(path(QStringLiteral("in.svg")), doc);
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(path(QStringLiteral("in.svg")), path(QStringLiteral("link.svg"))));
        QCOMPARE(::link(QFile::encodeName(path(QStringLiteral("in.svg"))).constData(),
                        QFile::encodeName(path(QStringLiteral("hard.svg"))).constData()), 0);
        const bool piped = input == u"-";
        const Run r = run({piped ? input : path(input), QStringLiteral("-o"), path(output)}, {},
                          QStringLiteral(VELQUOR_RENDER), piped ? path(QStringLiteral("in.svg")) : QString());
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, "velquor-render: The output " + path(output).toUtf8()
                            + " is the input document; nothing written.\nTry 'velquor-render --help'.\n");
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
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.bmp"))).constData(), 0600), 0);
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path(QStringLiteral("null.bmp"))));
        const QString target = path(output);
        const Run r = run({path(QStringLiteral("in.vqd")), QStringLiteral("-o"), target});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "velquor-render: Cannot create file " + target.toUtf8() + ": it is not a regular file\n");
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
        QTest::newRow("device as standard input") << "-" << "/dev/zero";
    }
    void inputLimit()
    {
        QFETCH(QString, input);
        QFETCH(QString, standardInput);
        {
            QFile big(path(QStringLiteral("big.vqd")));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(filechecks::MaxDocumentBytes + 1)); // sparse: costs no disk
        }
        const QString named = input == u"big.vqd" ? path(input) : input;
        const Run r = run({named, QStringLiteral("-o"), path(QStringLiteral("out.png"))}, {},
                          QStringLiteral(VELQUOR_RENDER), standardInput);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "velquor-render: " + filechecks::tooLargeMessage(named).toUtf8() + "\n");
        QCOMPARE(entries(), QStringList{"big.vqd"});
    }

    // A settings file the user names must be usable; each way it is not has its own message.
    void namedSettingsUnusable_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing.ini" << "Settings file not found: %1";
        QTest::newRow("folder") << "folder" << "Settings file is not a regular file: %1";
        QTest::newRow("device") << "/dev/zero" << "Settings file is not a regular file: %1";
        QTest::newRow("read fails") << "/proc/self/mem" << "Cannot read settings file %1";
    }
    void namedSettingsUnusable()
    {
        QFETCH(QString, settings);
        QFETCH(QString, message);
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
        const QString named = settings.startsWith(u'/') ? settings : path(settings);
        for (const QStringList &rest : {QStringList{QStringLiteral("--print-symbols")},
                                        QStringList{kFixtures + QStringLiteral("/example.vqd"), QStringLiteral("-o"),
                                                    path(QStringLiteral("out.bmp"))}}) {
            const Run r = run(QStringList{QStringLiteral("--settings"), named} + rest);
            QVERIFY(!r.crashed);
            QCOMPARE(r.exitCode, 2);
            QCOMPARE(r.err, "velquor-render: " + message.arg(named).toUtf8() + "\nTry 'velquor-render --help'.\n");
            QCOMPARE(r.out, QByteArray());
            QCOMPARE(entries(), QStringList{"folder"});
        }
    }

    // Under a file-size limit the write fails with a message, and an older output stays whole.
    void fileSizeLimit()
    {
        writeAll(path(QStringLiteral("out.bmp")), "previous");
        const Run r = run({QStringLiteral("-c"), QStringLiteral("ulimit -f 8 && exec \"$0\" \"$@\""),
                           QStringLiteral(VELQUOR_RENDER), QStringLiteral("--scale"), QStringLiteral("2"),
                           kFixtures + QStringLiteral("/example.vqd"), QStringLiteral("-o"), path(QStringLiteral("out.bmp"))},
                          {}, QStringLiteral("/bin/sh"));
        QVERIFY(!r.crashed);
        QCOMPARE(r.err, QByteArray("velquor-render: Stream write error\n"));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(readAll(path(QStringLiteral("out.bmp"))), QByteArray("previous"));
        QCOMPARE(entries(), QStringList{"out.bmp"});
    }
};

QTEST_MAIN(TestRenderCli)
#include "tst_render_cli.moc"
