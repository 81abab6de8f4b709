// The browser editor's files, built into the program (server/web, embedded by embed.cmake).
#pragma once

#include <QByteArray>
#include <QList>

namespace kroki {

struct WebFile
{
    const char *name; // the path it is served at, without the leading slash; / serves index.html
    const char *contentType;
    QByteArray bytes;
};

const QList<WebFile> &webFiles();

} // namespace kroki
