// The pictures of docs/ against a fresh render: the pixels are compared, not the file bytes, so
// that a new encoder or embedded metadata changes nothing. A picture that differs is written
// beside the test as docs-fresh/NAME.png; scripts/make-docs.sh brings docs/ up to date.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kSource = QStringLiteral(VELQUOR_SOURCE);

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Picture
{
    QString picture; // relative to the source folder
    QString document;
    QStringList options;
};

QList<Picture> pictureList()
{
    QList<Picture> list;
    const QList<QByteArray> lines = readAll(kSource + QStringLiteral("/docs/pictures.txt")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        QStringList words = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
        const QString picture = words.takeFirst();
        const QString document = words.isEmpty() ? QString() : words.takeFirst();
        list.append({picture, document, words});
    }
    return list;
}

// The document's text as a page shows it: "\n" line breaks, and in HTML its specials escaped.
QString shownText(const QString &document, bool html)
{
    QString text = QString::fromLatin1(readAll(kSource + u'/' + document));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return html ? text.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\"")) : text;
}

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT

private slots:
    void picturesEqualFreshRender_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("options");
        const QList<Picture> list = pictureList();
        QVERIFY(!list.isEmpty());
        for (const Picture &p : list)
            QTest::newRow(qPrintable(p.picture)) << p.picture << p.document << p.options;
    }

    void picturesEqualFreshRender()
    {
        QFETCH(QString, picture);
        QFETCH(QString, document);
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        const QString fresh = dir.filePath(QStringLiteral("fresh.png"));
        QProcess render;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        render.setProcessEnvironment(env);
        render.setWorkingDirectory(kSource);
        render.start(QStringLiteral(VELQUOR_RENDER), options + QStringList{document, QStringLiteral("-o"), fresh});
        QVERIFY(render.waitForFinished(60000));
        QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());

        const QImage committed = QImage(kSource + u'/' + picture).convertToFormat(QImage::Format_RGB32);
        const QImage drawn = QImage(fresh).convertToFormat(QImage::Format_RGB32);
        QVERIFY2(!committed.isNull(), qPrintable(picture + QStringLiteral(" is missing or not a picture")));
        QVERIFY(!drawn.isNull());
        if (committed == drawn)
            return;
        QDir().mkpath(QStringLiteral("docs-fresh"));
        const QString kept =
            QDir::current().absoluteFilePath(QStringLiteral("docs-fresh/") + QFileInfo(picture).fileName());
        QFile::remove(kept);
        QFile::copy(fresh, kept);
        QString where;
        if (committed.size() == drawn.size()) {
            for (int y = 0; y < drawn.height() && where.isEmpty(); ++y)
                for (int x = 0; x < drawn.width() && where.isEmpty(); ++x)
                    if (committed.pixel(x, y) != drawn.pixel(x, y))
                        where = QStringLiteral("first differing pixel at (%1, %2)").arg(x).arg(y);
        } else {
            where = QStringLiteral("size %1x%2, the renderer draws %3x%4")
                        .arg(committed.width())
                        .arg(committed.height())
                        .arg(drawn.width())
                        .arg(drawn.height());
        }
        QFAIL(qPrintable(QStringLiteral("%1 is out of date (%2); fresh render in %3; run scripts/make-docs.sh")
                             .arg(picture, where, kept)));
    }

    // Every picture a page shows is one of the list, and the page shows its document's text.
    void pagesShowListedPictures_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("html");
        QTest::newRow("language") << "docs/language.md" << false;
        QTest::newRow("gallery") << "docs/gallery.md" << true;
        QTest::newRow("wavedrom") << "docs/wavedrom.md" << false;
    }

    void pagesShowListedPictures()
    {
        QFETCH(QString, page);
        QFETCH(bool, html);
        const QString text = QString::fromUtf8(readAll(kSource + u'/' + page));
        QVERIFY2(!text.isEmpty(), qPrintable(page));
        const QList<Picture> list = pictureList();
        static const QRegularExpression image(QStringLiteral("(?:\\]\\(|src=\")([^)\"]+\\.png)"));
        int shown = 0;
        for (auto m = image.globalMatch(text); m.hasNext();) {
            const QString picture = QDir::cleanPath(QStringLiteral("docs/") + m.next().captured(1));
            const auto listed =
                std::find_if(list.begin(), list.end(), [&](const Picture &p) { return p.picture == picture; });
            QVERIFY2(listed != list.end(), qPrintable(picture + QStringLiteral(" is not in docs/pictures.txt")));
            QVERIFY2(text.contains(shownText(listed->document, html)),
                     qPrintable(page + QStringLiteral(" does not show the text of ") + listed->document));
            ++shown;
        }
        QVERIFY(shown > 0);
    }
};

QTEST_MAIN(TestDocs)
#include "tst_docs.moc"
