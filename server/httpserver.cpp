#include "answercache.h"
#include "server.h"
#include "webfiles.h"

#include <QCryptographicHash>
#include <QList>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kroki {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bounds of the render time histogram, in seconds.
constexpr double kBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};
constexpr int kBucketCount = int(std::size(kBuckets));
// The editor page runs its own script and style only, talks to this server only, and is framed by
// nobody; the pictures it shows are blob: URLs of the answers.
constexpr char kPagePolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                               "connect-src 'self'; form-action 'none'; object-src 'none'; base-uri 'none'; "
                               "frame-ancestors 'none'";
// The memory of a connection beyond its URL: the request's other headers.
constexpr qint64 kHeaderRoom = 16 << 10;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One connection, for the deadline by which a request must have arrived whole.
struct Connection
{
    int fd = -1;
    Clock::time_point since; // when it opened, or its last answer went out
    bool receiving = true; // false while a received request is answered
    bool cut = false;
};

// One request, from its headers to its answer.
struct Exchange
{
    enum State { Reading, Rendering, Answered };
    Clock::time_point start = Clock::now();
    MHD_Connection *connection = nullptr;
    State state = Reading;
    QByteArray method;
    QByteArray logPath;
    QByteArray body;
    bool headersSeen = false;
    bool tooLarge = false;
    bool get = false;
    DiagramRequest request;
    QByteArray key;
    std::shared_ptr<const CachedAnswer> answer;
    QByteArray typeLabel = "none";
    QByteArray formatLabel = "none";
    int status = 0;
    qint64 bytes = 0;
};

struct Headers
{
    QList<QPair<QByteArray, QByteArray>> list;
    void add(const QByteArray &name, const QByteArray &value) { list.append({name, value}); }
};

class Service
{
public:
    explicit Service(const ServerSettings &settings);
    int run();

private:
    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                const char *version, const char *uploadData, size_t *uploadSize, void **state);
    static void onCompleted(void *cls, MHD_Connection *connection, void **state, MHD_RequestTerminationCode code);
    static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code);

    MHD_Result handle(MHD_Connection *connection, Exchange &exchange, const char *url);
    MHD_Result route(MHD_Connection *connection, Exchange &exchange, const QByteArray &url);
    MHD_Result startDiagram(MHD_Connection *connection, Exchange &exchange);
    MHD_Result servePage(MHD_Connection *connection, Exchange &exchange, const WebFile &file);
    MHD_Result respond(MHD_Connection *connection, Exchange &exchange, int status, const QByteArray &contentType,
                       const QByteArray &body, const Headers &headers = {}, bool held = false);
    MHD_Result respondError(MHD_Connection *connection, Exchange &exchange, const HttpError &error);
    MHD_Result respondAnswer(MHD_Connection *connection, Exchange &exchange);
    void readOptions(MHD_Connection *connection, DiagramOptions &options);
    QByteArray etag(const Exchange &exchange) const;
    QByteArray metricsText();
    Exchange *take();
    void work();
    void reap();
    void logLine(MHD_Connection *connection, const Exchange &exchange);

    const ServerSettings m_settings;
    const int m_workerCount;
    const int m_ioThreads;
    const int m_queueLimit;
    MHD_Daemon *m_daemon = nullptr;
    AnswerCache m_cache;

    std::mutex m_queueMutex;
    std::condition_variable m_queueReady;
    std::deque<Exchange *> m_queue;
    std::atomic<int> m_waiting{0}; // the queue's length, read without the lock
    int m_sleeping = 0; // workers blocked on m_queueReady
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_workers;

    std::mutex m_connectionsMutex;
    std::set<Connection *> m_connections;

    std::atomic<int> m_openConnections{0};
    std::atomic<int> m_inFlight{0};
    std::atomic<bool> m_draining{false};

    std::mutex m_statsMutex;
    std::map<QByteArray, quint64> m_requests; // under m_statsMutex
    std::atomic<quint64> m_cacheHits{0};
    std::atomic<quint64> m_cacheMisses{0};
    std::atomic<quint64> m_rejected{0};
    std::atomic<quint64> m_renderBuckets[kBucketCount + 1] = {};
    std::atomic<quint64> m_renderCount{0};
    std::atomic<quint64> m_renderMicros{0};
};

Service::Service(const ServerSettings &settings)
    : m_settings(settings),
      m_workerCount(settings.workers > 0 ? settings.workers : int(std::max(1u, std::thread::hardware_concurrency()))),
      m_ioThreads(settings.ioThreads > 0 ? settings.ioThreads : std::max(1, m_workerCount / 2)),
      m_queueLimit(settings.queue > 0 ? settings.queue : 64 * m_workerCount), m_cache(settings.cacheBytes)
{}

MHD_Result Service::onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                              const char * /*version*/, const char *uploadData, size_t *uploadSize, void **state)
{
    Service &service = *static_cast<Service *>(cls);
    if (!*state) {
        auto *exchange = new Exchange;
        exchange->connection = connection;
        exchange->method = method;
        *state = exchange;
        ++service.m_inFlight;
        return service.handle(connection, *exchange, url);
    }
    Exchange &exchange = *static_cast<Exchange *>(*state);
    if (exchange.state == Exchange::Reading && *uploadSize != 0) {
        if (!exchange.tooLarge) {
            if (exchange.body.size() + qint64(*uploadSize) > service.m_settings.maxBody) {
                exchange.tooLarge = true;
                exchange.body.clear();
            } else {
                exchange.body.append(uploadData, qsizetype(*uploadSize));
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    return service.handle(connection, exchange, url);
}

void Service::onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                           MHD_ConnectionNotificationCode code)
{
    Service &service = *static_cast<Service *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *c = new Connection;
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info ? info->connect_fd : -1;
        c->since = Clock::now();
        *socketContext = c;
        std::lock_guard lock(service.m_connectionsMutex);
        service.m_connections.insert(c);
        ++service.m_openConnections;
    } else if (auto *c = static_cast<Connection *>(*socketContext)) {
        {
            std::lock_guard lock(service.m_connectionsMutex);
            service.m_connections.erase(c);
            --service.m_openConnections;
        }
        delete c;
        *socketContext = nullptr;
    }
}

void Service::onCompleted(void *cls, MHD_Connection *connection, void **state, MHD_RequestTerminationCode code)
{
    Service &service = *static_cast<Service *>(cls);
    auto *exchange = static_cast<Exchange *>(*state);
    if (!exchange)
        return;
    *state = nullptr;
    if (exchange->status == 0)
        exchange->status = code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ? 408 : 499; // the client went away
    {
        const QByteArray key =
            exchange->typeLabel + ',' + exchange->formatLabel + ',' + QByteArray::number(exchange->status);
        std::lock_guard lock(service.m_statsMutex);
        ++service.m_requests[key];
    }
    if (service.m_settings.accessLog)
        service.logLine(connection, *exchange);
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
        if (auto *c = static_cast<Connection *>(info->socket_context)) {
            std::lock_guard lock(service.m_connectionsMutex);
            c->since = Clock::now();
            c->receiving = true;
        }
    }
    delete exchange;
    --service.m_inFlight;
}

void Service::logLine(MHD_Connection *connection, const Exchange &exchange)
{
    char address[INET6_ADDRSTRLEN] = "-";
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        const sockaddr *sa = info->client_addr;
        if (sa && sa->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, address, sizeof address);
        else if (sa && sa->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, address, sizeof address);
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    // One write, so that lines of a busy server never interleave.
    char line[1024];
    const int n = std::snprintf(line, sizeof line, "%s.%03dZ %s %s %s %d %lld %.2fms\n", stamp, millis, address,
                                exchange.method.constData(), exchange.logPath.left(512).constData(), exchange.status,
                                static_cast<long long>(exchange.bytes), secondsSince(exchange.start) * 1000);
    if (n > 0)
        (void)!::write(STDERR_FILENO, line, size_t(std::min<int>(n, int(sizeof line) - 1)));
}

MHD_Result Service::handle(MHD_Connection *connection, Exchange &exchange, const char *url)
{
    try {
        if (exchange.state == Exchange::Rendering) {
            if (!exchange.answer)
                return MHD_YES; // woken before the answer was there
            return respondAnswer(connection, exchange);
        }
        const QByteArray path(url);
        if (!exchange.headersSeen) {
            exchange.headersSeen = true;
            // The encoded source stays out of the log: it is the author's text.
            const QList<QByteArray> parts = path.split('/');
            exchange.logPath =
                parts.size() > 3 ? parts.mid(0, 3).join('/') + "/[" + QByteArray::number(parts[3].size()) + ']' : path;
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
            if (info && info->socket_context) {
                std::lock_guard lock(m_connectionsMutex);
                static_cast<Connection *>(info->socket_context)->receiving = exchange.method == "POST";
            }
            qint64 urlBytes = path.size();
            MHD_get_connection_values(
                connection, MHD_GET_ARGUMENT_KIND,
                [](void *cls, MHD_ValueKind, const char *key, const char *value) {
                    *static_cast<qint64 *>(cls) +=
                        qint64(std::strlen(key)) + (value ? qint64(std::strlen(value)) : 0) + 2;
                    return MHD_YES;
                },
                &urlBytes);
            if (urlBytes > m_settings.maxUrl)
                fail(413, "The URL is longer than the server's limit of " + QByteArray::number(m_settings.maxUrl)
                              + " bytes (--max-url); POST the diagram instead.");
            const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
            if (length && QByteArray(length).toLongLong() > m_settings.maxBody)
                fail(413, "The request body is larger than the server's limit of "
                              + QByteArray::number(m_settings.maxBody) + " bytes (--max-body).");
            // The body, if any, comes next; answering before it would close the connection.
            return MHD_YES;
        }
        if (exchange.tooLarge)
            fail(413, "The request body is larger than the server's limit of " + QByteArray::number(m_settings.maxBody)
                          + " bytes (--max-body).");
        {
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
            if (info && info->socket_context) {
                std::lock_guard lock(m_connectionsMutex);
                static_cast<Connection *>(info->socket_context)->receiving = false;
            }
        }
        return route(connection, exchange, path);
    } catch (const HttpError &e) {
        return respondError(connection, exchange, e);
    } catch (const std::bad_alloc &) {
        return respondError(connection, exchange, HttpError{503, "Out of system resources", {{"Retry-After", "1"}}});
    }
}

MHD_Result Service::route(MHD_Connection *connection, Exchange &exchange, const QByteArray &url)
{
    QList<QByteArray> parts = url.split('/');
    if (!parts.isEmpty() && parts.front().isEmpty())
        parts.removeFirst();
    if (!parts.isEmpty() && parts.back().isEmpty() && parts.size() > 1)
        parts.removeLast();
    const QByteArray &method = exchange.method;
    const bool get = method == "GET" || method == "HEAD";
    exchange.get = get;
    const auto notAllowed = [&](const QByteArray &allow) -> MHD_Result {
        throw HttpError{405, "The method " + method + " is not allowed here; use " + allow + '.', {{"Allow", allow}}};
    };
    if (method == "OPTIONS") {
        Headers h;
        h.add("Allow", "GET, HEAD, POST, OPTIONS");
        h.add("Access-Control-Allow-Methods", "GET, HEAD, POST, OPTIONS");
        h.add("Access-Control-Allow-Headers", "*");
        h.add("Access-Control-Max-Age", "86400");
        return respond(connection, exchange, 204, {}, {}, h);
    }
    if (parts.size() == 1 && (parts[0] == "health" || parts[0] == "metrics")) {
        if (!get)
            return notAllowed("GET, HEAD");
        Headers h;
        h.add("Cache-Control", "no-store");
        if (parts[0] == "metrics")
            return respond(connection, exchange, 200, "text/plain; version=0.0.4; charset=utf-8", metricsText(), h);
        const QByteArray health =
            "{\"status\":\"" + QByteArray(m_draining ? "draining" : "pass")
            + "\",\"version\":\"" VELQUOR_VERSION "\",\"workers\":" + QByteArray::number(m_workerCount) + "}\n";
        return respond(connection, exchange, m_draining ? 503 : 200, "application/json", health, h);
    }
    if (parts.size() <= 2) {
        const bool root = parts.isEmpty() || parts.front().isEmpty();
        const QByteArray name = root ? QByteArray("index.html") : parts.join('/');
        for (const WebFile &file : webFiles()) {
            if (name != file.name)
                continue;
            if (get)
                return servePage(connection, exchange, file);
            if (!root)
                return notAllowed("GET, HEAD");
        }
    }
    if (parts.size() == 1 && parts[0] == "extract") {
        if (method != "POST")
            return notAllowed("POST");
        exchange.request.product = Product::Document;
        exchange.request.source = exchange.body;
        return startDiagram(connection, exchange);
    }
    if (parts.isEmpty() || parts.front().isEmpty()) {
        if (method != "POST")
            return notAllowed("GET, HEAD, POST");
        exchange.request = parseJsonRequest(exchange.body);
        exchange.request.source = exchange.request.source;
        readOptions(connection, exchange.request.options);
        return startDiagram(connection, exchange);
    }
    if (parts.size() > 3)
        throw HttpError{404, "Not found: Kroki's paths are /TYPE/FORMAT/ENCODED, /TYPE/FORMAT and /TYPE.", {}};
    const std::optional<DiagramType> type = typeByName(parts[0]);
    if (!type)
        throw HttpError{
            404, "Unsupported diagram type: " + parts[0].left(64) + ". This server draws velquor and wavedrom.", {}};
    exchange.request.type = *type;
    exchange.typeLabel = typeName(*type);
    if (parts.size() == 3 ? !get : method != "POST")
        return notAllowed(parts.size() == 3 ? "GET, HEAD" : "POST");
    if (parts.size() == 2 && parts[1] == "report") {
        exchange.request.product = Product::Report;
    } else if (parts.size() >= 2) {
        const std::optional<ImageFormat> format = formatByName(parts[1]);
        if (!format)
            fail(400, "Unsupported output format: " + parts[1].left(64) + ". Velquor writes svg, png and pdf.");
        exchange.request.format = *format;
    } else {
        exchange.request.format =
            formatFromAccept(QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept")));
    }
    exchange.formatLabel =
        exchange.request.product == Product::Report ? QByteArray("report") : formatName(exchange.request.format);
    exchange.request.source = parts.size() == 3 ? decodeSource(parts[2], m_settings.maxSource) : exchange.body;
    if (exchange.request.source.size() > m_settings.maxSource)
        fail(413, "The diagram source is larger than the server's limit of " + QByteArray::number(m_settings.maxSource)
                      + " bytes (--max-source).");
    readOptions(connection, exchange.request.options);
    return startDiagram(connection, exchange);
}

MHD_Result Service::servePage(MHD_Connection *connection, Exchange &exchange, const WebFile &file)
{
    exchange.typeLabel = "page";
    // Revalidated on every load, so a new version of the program shows its own page at once.
    const QByteArray tag =
        '"' + QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).left(16).toHex() + '"';
    Headers h;
    h.add("ETag", tag);
    h.add("Cache-Control", "no-cache");
    h.add("Content-Security-Policy", kPagePolicy);
    h.add("Referrer-Policy", "no-referrer");
    h.add("Cross-Origin-Opener-Policy", "same-origin");
    const char *match = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "If-None-Match");
    if (match && QByteArray(match).contains(tag))
        return respond(connection, exchange, 304, {}, {}, h);
    return respond(connection, exchange, 200, file.contentType, file.bytes, h, true);
}

void Service::readOptions(MHD_Connection *connection, DiagramOptions &options)
{
    struct Context
    {
        DiagramOptions *options;
        std::optional<HttpError> error;
    } context{&options, {}};
    const auto apply = [](void *cls, MHD_ValueKind kind, const char *key, const char *value) -> MHD_Result {
        auto &c = *static_cast<Context *>(cls);
        QByteArrayView name(key);
        if (kind == MHD_HEADER_KIND) {
            static constexpr QByteArrayView prefix("Kroki-Diagram-Options-");
            if (name.size() <= prefix.size() || name.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0)
                return MHD_YES;
            name = name.sliced(prefix.size());
        }
        try {
            applyOption(*c.options, name, QByteArrayView(value ? value : ""));
        } catch (const HttpError &e) {
            c.error = e;
            return MHD_NO;
        }
        return MHD_YES;
    };
    MHD_get_connection_values(connection, MHD_HEADER_KIND, apply, &context);
    if (!context.error)
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, apply, &context);
    if (context.error)
        throw *context.error;
}

MHD_Result Service::startDiagram(MHD_Connection *connection, Exchange &exchange)
{
    const DiagramRequest &r = exchange.request;
    if (r.options.windowHeight > 0 && (r.product != Product::Picture || r.format != ImageFormat::Png))
        fail(400, "The diagram option window draws a PNG only.");
    exchange.typeLabel = r.product == Product::Document ? "picture" : typeName(r.type);
    exchange.formatLabel = r.product == Product::Report     ? "report"
                           : r.product == Product::Document ? "document"
                                                            : formatName(r.format);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const char options[] = {char(r.type),          char(r.format),          char(r.options.scale),
                            char(r.options.ruler), char(r.options.letters), char(m_settings.draw.fatalWarnings),
                            char(r.product)};
    const QByteArray window =
        QByteArray::number(r.options.windowTop) + ',' + QByteArray::number(r.options.windowHeight);
    hash.addData(VELQUOR_VERSION);
    hash.addData(QByteArrayView(options, sizeof options));
    hash.addData(window);
    hash.addData(r.source);
    exchange.key = hash.result();
    if (const char *match = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "If-None-Match")) {
        const QByteArray tag = etag(exchange);
        const QByteArray m(match);
        if (m.trimmed() == "*" || m.contains(tag)) {
            Headers h;
            h.add("ETag", tag);
            if (exchange.get)
                h.add("Cache-Control", "public, max-age=" + QByteArray::number(m_settings.maxAge) + ", immutable");
            return respond(connection, exchange, 304, {}, {}, h);
        }
    }
    if ((exchange.answer = m_cache.find(exchange.key))) {
        ++m_cacheHits;
        return respondAnswer(connection, exchange);
    }
    ++m_cacheMisses;
    bool wake = false;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping || qsizetype(m_queue.size()) >= m_queueLimit) {
            ++m_rejected;
            throw HttpError{503,
                            "The server is busy: every render worker is taken and the queue is full. Try again.",
                            {{"Retry-After", "1"}}};
        }
        exchange.state = Exchange::Rendering;
        MHD_suspend_connection(connection);
        m_queue.push_back(&exchange);
        ++m_waiting;
        wake = m_sleeping > 0;
    }
    if (wake)
        m_queueReady.notify_one();
    return MHD_YES;
}

QByteArray Service::etag(const Exchange &exchange) const { return '"' + exchange.key.left(16).toHex() + '"'; }

MHD_Result Service::respondAnswer(MHD_Connection *connection, Exchange &exchange)
{
    const CachedAnswer &a = *exchange.answer;
    exchange.state = Exchange::Answered;
    Headers h;
    if (a.status == 200) {
        h.add("ETag", etag(exchange));
        if (exchange.get)
            h.add("Cache-Control", "public, max-age=" + QByteArray::number(m_settings.maxAge) + ", immutable");
        if (a.warnings)
            h.add("Velquor-Warnings", QByteArray::number(a.warnings));
        // Opened on its own, an SVG is a document of this origin, the editor's: it may run nothing.
        if (a.contentType == "image/svg+xml")
            h.add("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:; sandbox");
    } else if (a.status == 503) {
        h.add("Retry-After", "1");
    }
    // The exchange holds the answer until the request is complete, so its bytes need no copy.
    return respond(connection, exchange, a.status, a.contentType, a.body, h, true);
}

MHD_Result Service::respondError(MHD_Connection *connection, Exchange &exchange, const HttpError &error)
{
    Headers h;
    for (const auto &header : error.headers)
        h.add(header.first, header.second);
    QByteArray body = error.message;
    if (!body.endsWith('\n'))
        body += '\n';
    return respond(connection, exchange, error.status, "text/plain; charset=utf-8", body, h);
}

MHD_Result Service::respond(MHD_Connection *connection, Exchange &exchange, int status, const QByteArray &contentType,
                            const QByteArray &body, const Headers &headers, bool held)
{
    exchange.state = Exchange::Answered;
    MHD_Response *response = MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()),
                                                             held ? MHD_RESPMEM_PERSISTENT : MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    if (!contentType.isEmpty())
        MHD_add_response_header(response, "Content-Type", contentType.constData());
    MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    for (const auto &h : headers.list)
        MHD_add_response_header(response, h.first.constData(), h.second.constData());
    // A body left unread, or a server on its way out, ends the connection with the answer.
    if (exchange.tooLarge || status == 413 || m_draining)
        MHD_add_response_header(response, "Connection", "close");
    exchange.status = status;
    exchange.bytes = exchange.method == "HEAD" ? 0 : body.size();
    const MHD_Result result = MHD_queue_response(connection, unsigned(status), response);
    MHD_destroy_response(response);
    return result;
}

QByteArray Service::metricsText()
{
    QByteArray out;
    out += "# HELP velquor_requests_total Requests answered, by diagram type, format and status.\n"
           "# TYPE velquor_requests_total counter\n";
    std::map<QByteArray, quint64> requests;
    {
        std::lock_guard lock(m_statsMutex);
        requests = m_requests;
    }
    for (const auto &[key, count] : requests) {
        const QList<QByteArray> k = key.split(',');
        out += "velquor_requests_total{type=\"" + k[0] + "\",format=\"" + k[1] + "\",status=\"" + k[2] + "\"} "
               + QByteArray::number(count) + '\n';
    }
    out += "# HELP velquor_render_seconds Time a worker took to draw a diagram.\n"
           "# TYPE velquor_render_seconds histogram\n";
    quint64 cumulative = 0;
    for (int i = 0; i <= kBucketCount; ++i) {
        cumulative += m_renderBuckets[i].load();
        out += "velquor_render_seconds_bucket{le=\""
               + (i < kBucketCount ? QByteArray::number(kBuckets[i]) : QByteArray("+Inf")) + "\"} "
               + QByteArray::number(cumulative) + '\n';
    }
    out += "velquor_render_seconds_sum " + QByteArray::number(double(m_renderMicros.load()) / 1e6, 'f', 6) + '\n';
    out += "velquor_render_seconds_count " + QByteArray::number(m_renderCount.load()) + '\n';
    size_t depth;
    {
        std::lock_guard lock(m_queueMutex);
        depth = m_queue.size();
    }
    const auto gauge = [&out](const char *name, const char *help, const char *type, double value) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' '
               + QByteArray::number(value, 'g', 15) + '\n';
    };
    gauge("velquor_cache_hits_total", "Diagrams answered from the cache.", "counter", double(m_cacheHits.load()));
    gauge("velquor_cache_misses_total", "Diagrams that needed a render.", "counter", double(m_cacheMisses.load()));
    gauge("velquor_cache_bytes", "Bytes the answer cache holds.", "gauge", double(m_cache.bytes()));
    gauge("velquor_queue_depth", "Renders waiting for a worker.", "gauge", double(depth));
    gauge("velquor_queue_rejected_total", "Requests answered 503 because the queue was full.", "counter",
          double(m_rejected.load()));
    gauge("velquor_open_connections", "Connections open now.", "gauge", double(m_openConnections.load()));
    gauge("velquor_workers", "Render workers.", "gauge", double(m_workerCount));
    gauge("velquor_io_threads", "Threads that read requests and write answers.", "gauge", double(m_ioThreads));
    return out;
}

Exchange *Service::take()
{
    // A worker that just finished looks at the queue for a while before it sleeps: under load the
    // next request is there within microseconds, and a wake-up costs more than the render.
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(50);
    do {
        if (m_waiting.load(std::memory_order_relaxed) > 0) {
            std::lock_guard lock(m_queueMutex);
            if (!m_queue.empty()) {
                Exchange *exchange = m_queue.front();
                m_queue.pop_front();
                --m_waiting;
                return exchange;
            }
        }
        if (m_stopping.load(std::memory_order_relaxed))
            break;
        // Lets an event thread on the same core run meanwhile.
        std::this_thread::yield();
    } while (Clock::now() < until);
    std::unique_lock lock(m_queueMutex);
    ++m_sleeping;
    m_queueReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    --m_sleeping;
    if (m_queue.empty())
        return nullptr;
    Exchange *exchange = m_queue.front();
    m_queue.pop_front();
    --m_waiting;
    return exchange;
}

void Service::work()
{
    // The thread's own font engines and canvases, made before the first request needs them.
    for (const int scale : {1, 2})
        draw(DiagramRequest{DiagramType::Velquor, ImageFormat::Png, "clk=_~_~|\r\nbus=<A*B>", {scale, true, true}},
             m_settings.symbols, m_settings.draw);
    while (Exchange *exchange = take()) {
        const Clock::time_point start = Clock::now();
        const Answer answer = draw(exchange->request, m_settings.symbols, m_settings.draw);
        const double seconds = secondsSince(start);
        int bucket = 0;
        while (bucket < kBucketCount && seconds > kBuckets[bucket])
            ++bucket;
        ++m_renderBuckets[bucket];
        ++m_renderCount;
        m_renderMicros += quint64(seconds * 1e6);
        auto cached = std::make_shared<CachedAnswer>(
            CachedAnswer{answer.status, answer.contentType, answer.body, answer.warnings});
        // What the source decides is kept; a lack of memory is not the source's.
        if (answer.status != 503)
            m_cache.insert(exchange->key, cached);
        exchange->answer = std::move(cached);
        MHD_resume_connection(exchange->connection);
    }
}

void Service::reap()
{
    const auto deadline = std::chrono::seconds(m_settings.headerTimeout);
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(m_connectionsMutex);
    for (Connection *c : m_connections) {
        if (c->receiving && !c->cut && c->fd >= 0 && now - c->since > deadline) {
            // The event thread sees the end of the stream and closes it; the socket stays its own.
            ::shutdown(c->fd, SHUT_RDWR);
            c->cut = true;
        }
    }
}

int Service::run()
{
    // The signals that end the service are taken by sigwait below, never by a worker.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sockaddr_in6 address6{};
    sockaddr_in address4{};
    const sockaddr *address = nullptr;
    QByteArray host = m_settings.address;
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    if (inet_pton(AF_INET, host.constData(), &address4.sin_addr) == 1) {
        address4.sin_family = AF_INET;
        address4.sin_port = htons(m_settings.port);
        address = reinterpret_cast<const sockaddr *>(&address4);
    } else if (inet_pton(AF_INET6, host.constData(), &address6.sin6_addr) == 1) {
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(m_settings.port);
        address = reinterpret_cast<const sockaddr *>(&address6);
    } else {
        std::fprintf(stderr, "velquor-render: --serve takes a numeric address, not %s.\n", host.constData());
        return 1;
    }

    for (int i = 0; i < m_workerCount; ++i)
        m_workers.emplace_back([this] { work(); });

    const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC | MHD_USE_TURBO
                           | (address == reinterpret_cast<const sockaddr *>(&address6) ? MHD_USE_IPv6 : 0);
    // Started by systemd's socket unit, the listening socket is handed over as descriptor 3, so
    // the service itself needs no network of its own.
    const bool activated =
        qEnvironmentVariableIntValue("LISTEN_PID") == int(getpid()) && qEnvironmentVariableIntValue("LISTEN_FDS") == 1;
    MHD_OptionItem listen[] = {activated ? MHD_OptionItem{MHD_OPTION_LISTEN_SOCKET, 3, nullptr}
                                         : MHD_OptionItem{MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr *>(address)},
                               {MHD_OPTION_END, 0, nullptr}};
    m_daemon = MHD_start_daemon(
        flags, m_settings.port, nullptr, nullptr, &Service::onRequest, this, MHD_OPTION_ARRAY, listen,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(m_settings.maxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(m_settings.idleTimeout), MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(m_settings.maxUrl + kHeaderRoom),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_NOTIFY_COMPLETED, &Service::onCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Service::onConnection, this, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(m_ioThreads), MHD_OPTION_END);
    if (!m_daemon) {
        std::fprintf(stderr, "velquor-render: Cannot listen on %s:%u.\n", m_settings.address.constData(),
                     unsigned(m_settings.port));
        {
            std::lock_guard lock(m_queueMutex);
            m_stopping = true;
        }
        m_queueReady.notify_all();
        for (std::thread &t : m_workers)
            t.join();
        return 1;
    }
    if (activated)
        std::fprintf(stderr, "velquor-render: serving Kroki's API on the socket systemd passed, with %d workers\n",
                     m_workerCount);
    else
        std::fprintf(stderr,
                     "velquor-render: serving Kroki's API on %s:%u with %d render workers, %d I/O threads; the "
                     "editor at http://%s:%u/\n",
                     m_settings.address.constData(), unsigned(m_settings.port), m_workerCount, m_ioThreads,
                     m_settings.address.constData(), unsigned(m_settings.port));

    const timespec tick{0, 200 * 1000 * 1000};
    while (sigtimedwait(&stopSignals, nullptr, &tick) < 0)
        reap();

    // Stop taking connections, let what is in flight finish, then close the rest.
    m_draining = true;
    const MHD_socket listener = MHD_quiesce_daemon(m_daemon);
    if (listener != MHD_INVALID_SOCKET)
        ::close(listener);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_settings.shutdownTimeout);
    while (m_inFlight > 0 && Clock::now() < deadline) {
        reap();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::deque<Exchange *> left;
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
        left.swap(m_queue);
        m_waiting = 0;
    }
    m_queueReady.notify_all();
    for (Exchange *exchange : left) {
        exchange->answer = std::make_shared<CachedAnswer>(
            CachedAnswer{503, "text/plain; charset=utf-8", "The server is shutting down. Try again.\n", 0});
        MHD_resume_connection(exchange->connection);
    }
    // A drawing under way cannot be stopped; its answer, and the 503s, still go out.
    for (std::thread &t : m_workers)
        t.join();
    const Clock::time_point written = Clock::now() + std::chrono::seconds(2);
    while (m_inFlight > 0 && Clock::now() < written)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MHD_stop_daemon(m_daemon);
    std::fprintf(stderr, "velquor-render: stopped\n");
    return 0;
}

} // namespace

int serve(const ServerSettings &settings)
{
    Service service(settings);
    return service.run();
}

} // namespace kroki
