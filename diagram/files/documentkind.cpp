#include "files/documentkind.h"

#include <QFileInfo>

namespace documentkind {

DocumentKind of(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"json" || suffix == u"json5")
        return DocumentKind::WaveJson;
    if (suffix == u"png" || suffix == u"svg")
        return DocumentKind::Picture;
    return DocumentKind::Text;
}

bool opensUnasked(const QString &path)
{
    return of(path) != DocumentKind::Text || QFileInfo(path).suffix().compare(u"vqd", Qt::CaseInsensitive) == 0;
}

} // namespace documentkind
