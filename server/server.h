// The render service: Kroki's HTTP API on libmicrohttpd, a few event threads for the connections
// and a fixed pool of render workers behind a bounded queue.
#pragma once

#include "drawing.h"
#include "language/symbols.h"

#include <QByteArray>
#include <QString>

namespace kroki {

struct ServerSettings
{
    QByteArray address = "127.0.0.1";
    quint16 port = 8000;
    int workers = 0; // 0: one per core
    int ioThreads = 0; // event threads for the connections; 0: one per two workers
    int queue = 0; // renders waiting for a worker; 0: 64 a worker
    qint64 maxBody = qint64(1) << 20;
    qint64 maxUrl = qint64(16) << 10;
    qint64 maxSource = qint64(1) << 20;
    DrawLimits draw;
    int maxConnections = 2048;
    int headerTimeout = 10; // seconds for a request to arrive whole
    int idleTimeout = 30; // seconds of silence on a connection
    int shutdownTimeout = 10; // seconds requests in flight get after SIGTERM
    qint64 cacheBytes = qint64(64) << 20;
    int maxAge = 31536000; // Cache-Control of GET answers: their URL is their content
    bool accessLog = true;
    SymbolTable symbols;
};

// Serves until SIGTERM or SIGINT, then drains and returns 0; 1 when it cannot listen. Needs the
// QGuiApplication, made with the fonts set up.
int serve(const ServerSettings &settings);

// velquor-render --serve: reads the options, sets up the fonts and the application, serves.
int serveMain(int argc, char *argv[]);

} // namespace kroki
