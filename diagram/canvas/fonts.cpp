#include "canvas/fonts.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>
#include <cmath>

namespace {

const char *const kFontFolders[] = {
    "/usr/share/fonts/truetype/liberation2/",
    "/usr/share/fonts/truetype/liberation/",
};

QString findFontFile(const QString &name)
{
    for (const char *folder : kFontFolders) {
        const QString path = QString::fromLatin1(folder) + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

void addFontFile(const QString &name)
{
    const QString path = findFontFile(name);
    if (!path.isEmpty())
        QFontDatabase::addApplicationFont(path);
}

} // namespace

namespace fonts {

void ensureLoaded()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    ensureDiagramFont();
    for (const char *file : {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf"})
        addFontFile(QString::fromLatin1(file));
    QFont::insertSubstitution(QStringLiteral("Courier"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
}

void ensureDiagramFont()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    addFontFile(QStringLiteral("LiberationSans-Regular.ttf"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

QString diagramFontFile()
{
    static const QString path = findFontFile(QStringLiteral("LiberationSans-Regular.ttf"));
    return path;
}

int pointsToPixels(int points, qreal dpi) { return int(std::lround(points * (dpi > 0 ? dpi : 96.0) / 72.0)); }

QFont diagramFont(int points, qreal dpi)
{
    ensureDiagramFont();
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pointsToPixels(points, dpi));
    // Text width is the sum of the characters' advances, so pairs must not kern.
    font.setKerning(false);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

} // namespace fonts
