#include "files/documentkind.h"

#include <QFileInfo>

namespace documentkind {

QStringList extensions(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::Text:
        break;
    case DocumentKind::WaveJson:
        return {QStringLiteral("json"), QStringLiteral("json5")};
    case DocumentKind::Picture:
        return {QStringLiteral("png"), QStringLiteral("svg")};
    }
    return {};
}

QString dialogPatterns(DocumentKind kind)
{
    QStringList patterns;
    for (const QString &extension : extensions(kind))
        patterns.append(QStringLiteral("*.") + extension);
    return patterns.join(u';');
}

DocumentKind of(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (DocumentKind kind : {DocumentKind::WaveJson, DocumentKind::Picture})
        if (extensions(kind).contains(suffix))
            return kind;
    return DocumentKind::Text;
}

bool opensUnasked(const QString &path)
{
    return of(path) != DocumentKind::Text || QFileInfo(path).suffix().compare(u"vqd", Qt::CaseInsensitive) == 0;
}

} // namespace documentkind
