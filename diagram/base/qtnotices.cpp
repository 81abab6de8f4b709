#include "base/qtnotices.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler g_next = nullptr;

void filter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt then uses a private folder of its own; neither program uses that folder.
    if (type == QtWarningMsg && message.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR not set"))
        return;
    if (g_next)
        g_next(type, context, message);
}

} // namespace

namespace qtnotices {

void dropHarmless()
{
    if (g_next)
        return;
    g_next = qInstallMessageHandler(filter);
}

} // namespace qtnotices
