// velquor-render with WaveDrom files: --import writes the document, a .json or .json5 input is
// imported and drawn in one step, alone or in a batch, and a refused file writes nothing.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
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

const QByteArray kWave = "// a handshake\n{signal: [\n  {name: 'clk', wave: 'p...'},\n"
                         "  {name: 'dat', wave: 'x=.x', data: ['D0']},\n],\n config: {skin: 'narrow'}}\n";
const QByteArray kDocument = "# Imported from WaveDrom, 2 cells a period\r\nclk=~_~_~_~_\r\ndat=< *   *>\r\n"
                             "@fill x .  x\r\n@data \"\" D0\r\n";
const QByteArray kWarning = ":6:11: warning: skins are not imported: Velquor draws its own way\n";
const QByteArray kDefaults = "[Key]\nTRISTATE=-\nPULSE=:\nHISLOW=/\nLOSLOW=\\\nHI=~\nLO=_\nDATABEGINSLOW=<\n"
                             "DATAENDSLOW=>\nDATACROSS=*\nDATABEGIN=[\nDATAEND=]\nBREAK=:\nMARKER=|\n";

} // namespace

class TestRenderImport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList entries() const { return QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    Run run(QStringList args)
    {
        args.prepend(path(QStringLiteral("keys.ini")));
        args.prepend(QStringLiteral("--settings"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELQUOR_RENDER), args);
        Run r;
        if (!p.waitForStarted() || (p.closeWriteChannel(), !p.waitForFinished(60000)))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        writeAll(path(QStringLiteral("keys.ini")), kDefaults);
        writeAll(path(QStringLiteral("wave.json5")), kWave);
    }

    void importsToFileAndStream()
    {
        const Run file = run({QStringLiteral("--import"), path(QStringLiteral("wave.json5")), QStringLiteral("-o"),
                              path(QStringLiteral("wave.vqd"))});
        QCOMPARE(file.exitCode, 0);
        QCOMPARE(readAll(path(QStringLiteral("wave.vqd"))), kDocument);
        QCOMPARE(file.err, path(QStringLiteral("wave.json5")).toUtf8() + kWarning);
        const Run stream = run({QStringLiteral("--import"), path(QStringLiteral("wave.json5")), QStringLiteral("-o"),
                                QStringLiteral("-")});
        QCOMPARE(stream.exitCode, 0);
        QCOMPARE(stream.out, kDocument);
    }

    // The picture of a WaveDrom input is the picture of its imported document.
    void drawsInOneStep()
    {
        writeAll(path(QStringLiteral("doc.vqd")), kDocument);
        QCOMPARE(
            run({path(QStringLiteral("wave.json5")), QStringLiteral("-o"), path(QStringLiteral("a.svg"))}).exitCode, 0);
        QCOMPARE(run({path(QStringLiteral("doc.vqd")), QStringLiteral("-o"), path(QStringLiteral("b.svg"))}).exitCode,
                 0);
        QVERIFY(!readAll(path(QStringLiteral("a.svg"))).isEmpty());
        QCOMPARE(readAll(path(QStringLiteral("a.svg"))), readAll(path(QStringLiteral("b.svg"))));
    }

    // Drawn or checked, a WaveDrom input reports the import's warnings at their place in the JSON,
    // never places in the document made from it, and --fatal-warnings counts them after the picture is written.
    void importWarningsAreTheOnesReported()
    {
        const QByteArray expected = path(QStringLiteral("wave.json5")).toUtf8() + kWarning;
        const Run drawn =
            run({path(QStringLiteral("wave.json5")), QStringLiteral("-o"), path(QStringLiteral("a.svg"))});
        QCOMPARE(drawn.exitCode, 0);
        QCOMPARE(drawn.err, expected);
        const Run fatal = run({QStringLiteral("--fatal-warnings"), path(QStringLiteral("wave.json5")),
                               QStringLiteral("-o"), path(QStringLiteral("b.svg"))});
        QCOMPARE(fatal.exitCode, 1);
        QCOMPARE(fatal.err, expected);
        QVERIFY(!readAll(path(QStringLiteral("b.svg"))).isEmpty());
        const Run checked = run({QStringLiteral("--check"), path(QStringLiteral("wave.json5"))});
        QCOMPARE(checked.exitCode, 0);
        QCOMPARE(checked.err, expected);
    }

    void batches()
    {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("out")));
        writeAll(path(QStringLiteral("reg.json")), "{reg: [{bits: 8}]}");
        writeAll(path(QStringLiteral("doc.vqd")), kDocument);
        const Run r = run({QStringLiteral("--out-dir"), path(QStringLiteral("out")), QStringLiteral("--format"),
                           QStringLiteral("png"), path(QStringLiteral("wave.json5")), path(QStringLiteral("reg.json")),
                           path(QStringLiteral("doc.vqd"))});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(":1:2: error: this is a WaveDrom register or circuit picture ('reg'), not a timing "
                                "diagram"),
                 r.err.constData());
        QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files),
                 (QStringList{QStringLiteral("doc.png"), QStringLiteral("wave.png")}));
    }

    // Refusals write nothing, and the usage errors say what is missing.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("register picture") << QStringList{"--import", "reg.json", "-o", "out.vqd"} << 1
                                          << "reg.json:1:2: error: this is a WaveDrom register";
        QTest::newRow("JavaScript") << QStringList{"--import", "code.json", "-o", "out.vqd"} << 1
                                    << "code.json:1:1: error: not JSON5: expected a value, found 'function'";
        QTest::newRow("missing file") << QStringList{"--import", "none.json", "-o", "out.vqd"} << 1
                                      << "Cannot open file";
        QTest::newRow("no output") << QStringList{"--import", "wave.json5"} << 2 << "Missing -o OUTPUT";
        QTest::newRow("an input too") << QStringList{"--import", "wave.json5", "doc.vqd", "-o", "out.vqd"} << 2
                                      << "--import takes a WAVEJSON file and -o OUTPUT, no INPUT";
        QTest::newRow("with --extract") << QStringList{"--import", "wave.json5", "--extract", "a.png", "-o", "out.vqd"}
                                        << 2 << "Give --extract or --import, not both";
        QTest::newRow("onto itself") << QStringList{"--import", "wave.json5", "-o", "wave.json5"} << 2
                                     << "The output wave.json5 is the WaveDrom file; nothing written";
        QTest::newRow("unbound role") << QStringList{"--settings", "nocross.ini", "--import",
                                                     "wave.json5", "-o",          "out.vqd"}
                                      << 1 << "bind DATACROSS in Velquor.ini";
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        writeAll(path(QStringLiteral("reg.json")), "{reg: [{bits: 8}]}");
        writeAll(path(QStringLiteral("code.json")), "function f() { return {signal: []}; }");
        writeAll(path(QStringLiteral("nocross.ini")), QByteArray(kDefaults).replace("DATACROSS=*", "DATACROSS="));
        const QStringList before = entries();
        QDir::setCurrent(m_dir->path());
        const Run r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QCOMPARE(entries(), before);
        QCOMPARE(readAll(path(QStringLiteral("wave.json5"))), kWave);
    }
};

QTEST_APPLESS_MAIN(TestRenderImport)
#include "tst_render_import.moc"
