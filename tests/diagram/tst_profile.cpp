// The settings file: profile reading rules, LoadSymbols and the template line.
#include "diagramtest.h"
#include "language/profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace diagramtest;

Q_DECLARE_METATYPE(Role)

namespace {

QByteArray allEntries(const SymbolTable &s)
{
    QByteArray out;
    for (int i = 0; i < RoleCount; ++i)
        out += QByteArray(roleKey(Role(i))) + '=' + s.entryText(Role(i)) + '\n';
    return out;
}

} // namespace

class TestProfile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString writeSettings(const QByteArray &bytes, const QString &name = QStringLiteral("Velquor.ini"))
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    SymbolTable load(const QByteArray &bytes)
    {
        writeSettings(bytes);
        SymbolTable s;
        LoadSymbols(s, m_dir.path() + u'/', QStringLiteral("Velquor.ini"));
        return s;
    }

private slots:
    void readString_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray def = "<default>";
        QTest::newRow("empty file") << QByteArray() << def;
        QTest::newRow("no section") << QByteArray("HI=x\n") << def;
        QTest::newRow("header only") << QByteArray("[Key]\n") << def;
        QTest::newRow("other section") << QByteArray("[Other]\nHI=x\n") << def;
        QTest::newRow("key after other section") << QByteArray("[Key]\nLO=y\n[Other]\nHI=x\n") << def;
        QTest::newRow("plain") << QByteArray("[Key]\nHI=x\n") << QByteArray("x");
        QTest::newRow("later section") << QByteArray("[Other]\nHI=y\n[Key]\nHI=x\n") << QByteArray("x");
        QTest::newRow("lower case names") << QByteArray("[key]\nhi=x\n") << QByteArray("x");
        QTest::newRow("mixed case names") << QByteArray("[kEY]\nHi=x\n") << QByteArray("x");
        QTest::newRow("blanks around") << QByteArray("  [ Key ]  \n \t HI \t =  x y \t \n") << QByteArray("x y");
        QTest::newRow("CR LF") << QByteArray("[Key]\r\nHI=x\r\n") << QByteArray("x");
        QTest::newRow("no final break") << QByteArray("[Key]\nHI=x") << QByteArray("x");
        QTest::newRow("double quotes") << QByteArray("[Key]\nHI=\"x\"\n") << QByteArray("x");
        QTest::newRow("single quotes") << QByteArray("[Key]\nHI='x'\n") << QByteArray("x");
        QTest::newRow("quoted blanks kept") << QByteArray("[Key]\nHI=\" x \"\n") << QByteArray(" x ");
        QTest::newRow("quoted quote") << QByteArray("[Key]\nHI=\"'\"\n") << QByteArray("'");
        QTest::newRow("unmatched quotes") << QByteArray("[Key]\nHI=\"x'\n") << QByteArray("\"x'");
        QTest::newRow("lone quote") << QByteArray("[Key]\nHI=\"\n") << QByteArray("\"");
        QTest::newRow("quote inside") << QByteArray("[Key]\nHI=a\"b\"\n") << QByteArray("a\"b\"");
        QTest::newRow("empty value") << QByteArray("[Key]\nHI=\n") << QByteArray("");
        QTest::newRow("blanks only") << QByteArray("[Key]\nHI=  \t \n") << QByteArray("");
        QTest::newRow("empty quotes") << QByteArray("[Key]\nHI=\"\"\n") << QByteArray("");
        QTest::newRow("equals in value") << QByteArray("[Key]\nHI==\n") << QByteArray("=");
        QTest::newRow("first of two") << QByteArray("[Key]\nHI=x\nHI=y\n") << QByteArray("x");
        QTest::newRow("comment") << QByteArray("[Key]\n;HI=x\n") << def;
        QTest::newRow("longer key") << QByteArray("[Key]\nHISLOW=x\n") << def;
        QTest::newRow("zero byte ends line") << QByteArray("[Key]\nHI=a\0b\n", 12) << QByteArray("a");
        QTest::newRow("high bytes") << QByteArray("[Key]\nHI=\xe9\xff\n") << QByteArray("\xe9\xff");
    }
    void readString()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, expected);
        const QByteArray value = Profile::fromBytes(ini).readString("Key", "HI", "<default>");
        QCOMPARE(value, expected);
        QCOMPARE(value.isNull(), false);
        // Looked up among others in one pass, each key finds what it finds alone.
        const Profile profile = Profile::fromBytes(ini);
        const QList<QByteArray> many =
            profile.readStrings("Key", {{"LO", "<lo>"}, {"HI", "<default>"}, {"HISLOW", "<slow>"}, {"x", "<x>"}});
        QCOMPARE(many, (QList<QByteArray>{profile.readString("Key", "LO", "<lo>"), expected,
                                          profile.readString("Key", "HISLOW", "<slow>"), "<x>"}));
    }

    void readMissingFile()
    {
        QCOMPARE(Profile::fromFile(m_dir.filePath("nothing.ini")).readString("Key", "HI", "d"), QByteArray("d"));
    }

    void loadSymbols_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<Role>("role");
        QTest::addColumn<int>("length");
        QTest::addColumn<char>("character");
        QTest::newRow("empty file: default") << QByteArray() << Role::LOSLOW << 1 << '\\';
        QTest::newRow("no section: default") << QByteArray("; nothing\n") << Role::MARKER << 1 << '|';
        QTest::newRow("section, no keys: default") << QByteArray("[Key]\n") << Role::BREAK << 1 << ':';
        QTest::newRow("lower case") << QByteArray("[key]\ndatacross=x\n") << Role::DATACROSS << 1 << 'x';
        QTest::newRow("quotes") << QByteArray("[Key]\nLO=\"x\"\n") << Role::LO << 1 << 'x';
        QTest::newRow("quoted blank") << QByteArray("[Key]\nLO=\" \"\n") << Role::LO << 1 << ' ';
        QTest::newRow("empty value: unset") << QByteArray("[Key]\nHI=\n") << Role::HI << 0 << '\0';
        QTest::newRow("blanks only: unset") << QByteArray("[Key]\nHI=   \n") << Role::HI << 0 << '\0';
        QTest::newRow("multi-char: first") << QByteArray("[Key]\nTRISTATE=xyz\n") << Role::TRISTATE << 1 << 'x';
        QTest::newRow("PULSE=!") << QByteArray("[Key]\nPULSE=!\n") << Role::PULSE << 1 << '!';
        QTest::newRow("PULSE=!, BREAK stays") << QByteArray("[Key]\nPULSE=!\n") << Role::BREAK << 1 << ':';
        QTest::newRow("high byte") << QByteArray("[Key]\nMARKER=\xa6\n") << Role::MARKER << 1 << '\xa6';
    }
    void loadSymbols()
    {
        QFETCH(QByteArray, ini);
        QFETCH(Role, role);
        QFETCH(int, length);
        QFETCH(char, character);
        const SymbolTable s = load(ini);
        QCOMPARE(s.entry(role).length, length);
        QCOMPARE(s.entry(role).character, static_cast<unsigned char>(character));
        // Each key writes only its own entry; the rest keep their defaults.
        for (int i = 0; i < RoleCount; ++i) {
            if (Role(i) == role || ini.contains(QByteArray(roleKey(Role(i))).toLower())
                || ini.contains(roleKey(Role(i))))
                continue;
            QCOMPARE(s.entry(Role(i)).length, 1);
            QCOMPARE(s.entry(Role(i)).character, static_cast<unsigned char>(defaultCharacter(Role(i))));
        }
    }

    void defaultsOfEmptyFile()
    {
        QCOMPARE(allEntries(load(QByteArray())),
                 QByteArray("TRISTATE=-\nPULSE=:\nHISLOW=/\nLOSLOW=\\\nHI=~\nLO=_\nDATABEGINSLOW=<\n"
                            "DATAENDSLOW=>\nDATACROSS=*\nDATABEGIN=[\nDATAEND=]\nBREAK=:\nMARKER=|\n"));
    }

    // The file shipped beside the programs binds exactly the defaults.
    void shippedSettingsAreDefaults()
    {
        SymbolTable s;
        loadSymbolsFromPath(s, QStringLiteral(VELQUOR_FIXTURES "/../../data/Velquor.ini"));
        QCOMPARE(allEntries(s), allEntries(defaultSymbols()));
    }

    void noSettingsFile_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("missing") << false;
        QTest::newRow("folder named Velquor.ini") << true;
    }
    void noSettingsFile()
    {
        QFETCH(bool, folder);
        QTemporaryDir exe;
        if (folder)
            QVERIFY(QDir(exe.path()).mkdir(QStringLiteral("Velquor.ini")));
        SymbolTable fresh;
        LoadSymbols(fresh, exe.path() + u'/', QStringLiteral("Velquor.ini"));
        for (int i = 0; i < RoleCount; ++i)
            QCOMPARE(fresh.entry(Role(i)).length, 0);
        QCOMPARE(fresh.templateLine(), QByteArray("SIG0="));
        for (int c = 0; c < 256; ++c)
            for (int i = 0; i < RoleCount; ++i)
                QVERIFY(!fresh.matches(Role(i), static_cast<unsigned char>(c)));

        // No entry is touched, not even reset.
        SymbolTable filled = defaultSymbols();
        LoadSymbols(filled, exe.path() + u'/', QStringLiteral("Velquor.ini"));
        QCOMPARE(allEntries(filled), allEntries(defaultSymbols()));
    }

    // The path is the folder followed directly by the name; the working directory plays no part.
    void pathIsFolderPlusName()
    {
        QTemporaryDir exe;
        QFile f(exe.filePath(QStringLiteral("Other.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Key]\nHI=h\n");
        f.close();
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(exe.path());
        SymbolTable s;
        LoadSymbols(s, m_dir.path() + u'/', QStringLiteral("Other.ini"));
        QDir::setCurrent(cwd);
        QCOMPARE(s.entry(Role::HI).length, 0);
        LoadSymbols(s, exe.path() + u'/', QStringLiteral("Other.ini"));
        QCOMPARE(s.entryText(Role::HI), QByteArray("h"));
    }

    void matchesIsCaseSensitive()
    {
        SymbolTable s;
        bind(s, Role::HI, 'x');
        QVERIFY(s.matches(Role::HI, 'x'));
        QVERIFY(!s.matches(Role::HI, 'X'));
        QVERIFY(!s.matches(Role::LO, 'x'));
        QVERIFY(!s.matches(Role::LO, 0)); // an unset entry matches nothing, not even byte 0
    }

    void templateLine_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("defaults") << QByteArray() << QByteArray("SIG0=_~_~_");
        QTest::newRow("custom") << QByteArray("[Key]\nHI=H\nLO=L\n") << QByteArray("SIG0=LHLHL");
        QTest::newRow("LO unset") << QByteArray("[Key]\nLO=\n") << QByteArray("SIG0=~~");
        QTest::newRow("both unset") << QByteArray("[Key]\nLO=\nHI=\n") << QByteArray("SIG0=");
    }
    void templateLine()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, expected);
        QCOMPARE(load(ini).templateLine(), expected);
    }

    // Any bytes in a settings file load without a crash and bind at most one byte per role.
    void anyBytesLoad()
    {
        QFile fixture(QStringLiteral(VELQUOR_FIXTURES "/allbytes.ini"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray bytes = fixture.readAll();
        for (int i = 0; i < 256; ++i)
            QVERIFY2(bytes.contains(char(i)), "the fixture holds every byte value");
        const SymbolTable s = load(bytes);
        for (int i = 0; i < RoleCount; ++i)
            QVERIFY(s.entry(Role(i)).length == 0 || s.entry(Role(i)).length == 1);
        // The fixture's own [Key] section binds HI to a high byte and leaves LO unset.
        QCOMPARE(s.entryText(Role::HI), QByteArray("\xfe"));
        QCOMPARE(s.entry(Role::LO).length, 0);
    }
};

QTEST_MAIN(TestProfile)
#include "tst_profile.moc"
