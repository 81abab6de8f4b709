#include "kroki.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <algorithm>
#include <zlib.h>

namespace kroki {

void fail(int status, const QByteArray &message) { throw HttpError{status, message, {}}; }

std::optional<DiagramType> typeByName(QByteArrayView name)
{
    if (name.compare("velquor", Qt::CaseInsensitive) == 0)
        return DiagramType::Velquor;
    if (name.compare("wavedrom", Qt::CaseInsensitive) == 0)
        return DiagramType::WaveDrom;
    return std::nullopt;
}

QByteArray typeName(DiagramType type) { return type == DiagramType::Velquor ? "velquor" : "wavedrom"; }

std::optional<ImageFormat> formatByName(QByteArrayView name)
{
    if (name.compare("svg", Qt::CaseInsensitive) == 0)
        return ImageFormat::Svg;
    if (name.compare("png", Qt::CaseInsensitive) == 0)
        return ImageFormat::Png;
    if (name.compare("pdf", Qt::CaseInsensitive) == 0)
        return ImageFormat::Pdf;
    return std::nullopt;
}

QByteArray formatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Pdf:
        return "pdf";
    case ImageFormat::Bmp:
        return "bmp";
    case ImageFormat::Svg:
        break;
    }
    return "svg";
}

QByteArray contentType(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "image/png";
    case ImageFormat::Pdf:
        return "application/pdf";
    case ImageFormat::Bmp:
        return "image/bmp";
    case ImageFormat::Svg:
        break;
    }
    return "image/svg+xml";
}

ImageFormat formatFromAccept(QByteArrayView accept)
{
    const QByteArray text = accept.trimmed().toByteArray();
    if (text.isEmpty())
        return ImageFormat::Svg;
    std::optional<ImageFormat> best;
    double bestQ = 0;
    for (const QByteArray &item : text.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray type = parts.front().trimmed().toLower();
        double q = 1;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed();
            if (p.startsWith("q=")) {
                bool ok = false;
                q = p.mid(2).toDouble(&ok);
                if (!ok)
                    q = 0;
            }
        }
        std::optional<ImageFormat> format;
        if (type == "image/svg+xml" || type == "image/*" || type == "*/*")
            format = ImageFormat::Svg;
        else if (type == "image/png")
            format = ImageFormat::Png;
        else if (type == "application/pdf")
            format = ImageFormat::Pdf;
        // The first of the highest q wins, as the client listed them.
        if (format && q > bestQ) {
            best = format;
            bestQ = q;
        }
    }
    if (!best)
        throw HttpError{406,
                        "Unsupported output format in the Accept header: " + text
                            + ". Velquor writes image/svg+xml, image/png and application/pdf.",
                        {}};
    return *best;
}

namespace {

// Inflates a zlib (windowBits 15) or raw (-15) deflate stream, stopping as soon as the output
// passes maxBytes.
QByteArray inflateBounded(QByteArrayView data, int windowBits, qsizetype maxBytes, bool *headerError)
{
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        fail(500, "Out of system resources");
    QByteArray out;
    out.resize(std::min<qsizetype>(std::max<qsizetype>(data.size() * 4, 4096), maxBytes + 1));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    int rc = Z_OK;
    qsizetype written = 0;
    while (true) {
        if (written == out.size()) {
            if (written > maxBytes)
                break;
            out.resize(std::min<qsizetype>(out.size() * 2, maxBytes + 1));
        }
        z.next_out = reinterpret_cast<Bytef *>(out.data() + written);
        z.avail_out = uInt(out.size() - written);
        rc = inflate(&z, Z_NO_FLUSH);
        written = out.size() - qsizetype(z.avail_out);
        if (rc != Z_OK)
            break;
        if (z.avail_out != 0 && z.avail_in == 0) {
            rc = Z_BUF_ERROR; // the stream ends early
            break;
        }
    }
    const qsizetype leftIn = qsizetype(z.avail_in);
    inflateEnd(&z);
    if (written > maxBytes)
        fail(413, "The decoded diagram source is larger than the server's limit of " + QByteArray::number(maxBytes)
                      + " bytes (--max-source).");
    if (rc == Z_DATA_ERROR && written == 0) {
        *headerError = true;
        return {};
    }
    if (rc != Z_STREAM_END)
        fail(400, "The diagram source is not a complete deflate stream.");
    if (leftIn != 0)
        fail(400, "The encoded diagram source has bytes after its deflate stream.");
    out.truncate(written);
    return out;
}

} // namespace

QByteArray decodeSource(QByteArrayView encoded, qsizetype maxBytes)
{
    QByteArray text = encoded.toByteArray();
    text.replace('+', '-').replace('/', '_');
    while (text.endsWith('='))
        text.chop(1);
    if (text.isEmpty())
        fail(400, "The encoded diagram source is empty.");
    const auto bytes =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || text.size() % 4 == 1)
        fail(400, "The encoded diagram source is not base64.");
    bool headerError = false;
    QByteArray source = inflateBounded(*bytes, 15, maxBytes, &headerError);
    if (!headerError)
        return source;
    headerError = false;
    source = inflateBounded(*bytes, -15, maxBytes, &headerError);
    if (headerError)
        fail(400, "The encoded diagram source is not deflated (zlib or raw deflate).");
    return source;
}

QByteArray encodeSource(QByteArrayView source)
{
    uLongf size = compressBound(uLong(source.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(source.data()),
                  uLong(source.size()), 9)
        != Z_OK)
        fail(500, "Out of system resources");
    out.truncate(qsizetype(size));
    return out.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

namespace {

bool parseBool(QByteArrayView value, bool *ok)
{
    *ok = true;
    for (const char *yes : {"true", "1", "yes", "on"})
        if (value.compare(yes, Qt::CaseInsensitive) == 0)
            return true;
    for (const char *no : {"false", "0", "no", "off"})
        if (value.compare(no, Qt::CaseInsensitive) == 0)
            return false;
    *ok = false;
    return false;
}

} // namespace

void applyOption(DiagramOptions &options, QByteArrayView name, QByteArrayView value)
{
    const QByteArray key = name.toByteArray().toLower();
    const QByteArray v = value.trimmed().toByteArray();
    bool ok = true;
    if (key == "scale") {
        ok = v == "1" || v == "2";
        if (ok)
            options.scale = v.toInt();
    } else if (key == "ruler") {
        options.ruler = parseBool(v, &ok);
    } else if (key == "letters") {
        options.letters = parseBool(v, &ok);
    } else if (key == "window") {
        const QList<QByteArray> parts = v.split(',');
        bool topOk = false, heightOk = false;
        const int top = parts.size() == 2 ? parts[0].trimmed().toInt(&topOk) : -1;
        const int height = parts.size() == 2 ? parts[1].trimmed().toInt(&heightOk) : 0;
        ok = topOk && heightOk && top >= 0 && height > 0 && height <= MaxWindowHeight;
        if (ok) {
            options.windowTop = top;
            options.windowHeight = height;
        }
    } else {
        fail(400,
             "Unknown diagram option '" + name.toByteArray() + "'; Velquor takes scale, ruler, letters and window.");
    }
    if (!ok)
        fail(400,
             "The diagram option " + key + " takes "
                 + (key == "scale"    ? QByteArray("1 or 2")
                    : key == "window" ? "TOP,HEIGHT in pixels (HEIGHT 1 to " + QByteArray::number(MaxWindowHeight) + ')'
                                      : QByteArray("true or false"))
                 + ", not '" + v + "'.");
}

QByteArray percentDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            const auto hex = [](char h) {
                return h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                              : -1;
            };
            const int hi = i + 2 < text.size() ? hex(text[i + 1]) : -1;
            const int lo = hi >= 0 ? hex(text[i + 2]) : -1;
            if (lo < 0)
                fail(400, "A broken percent escape in the query string.");
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

DiagramRequest parseJsonRequest(QByteArrayView body)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        fail(400, "The JSON body is not valid at byte " + QByteArray::number(error.offset) + ": "
                      + error.errorString().toUtf8() + ".");
    if (!json.isObject())
        fail(400, "The JSON body is not an object.");
    const QJsonObject object = json.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!QStringList{u"diagram_source"_qs, u"diagram_type"_qs, u"output_format"_qs, u"diagram_options"_qs}.contains(
                it.key()))
            fail(400, "Unknown key '" + it.key().toUtf8()
                          + "' in the JSON body; it takes diagram_source, diagram_type, output_format and "
                            "diagram_options.");
    }
    const auto text = [&object](const char *key, bool required) {
        const QJsonValue v = object.value(QLatin1StringView(key));
        if (v.isUndefined() && !required)
            return QByteArray();
        if (!v.isString())
            fail(400, QByteArray("The JSON body needs ") + key + " as a string.");
        return v.toString().toUtf8();
    };
    DiagramRequest request;
    request.source = text("diagram_source", true);
    const QByteArray type = text("diagram_type", true);
    const std::optional<DiagramType> t = typeByName(type);
    if (!t)
        throw HttpError{404, "Unsupported diagram type: " + type + ". This server draws velquor and wavedrom.", {}};
    request.type = *t;
    const QByteArray format = text("output_format", false);
    if (!format.isEmpty()) {
        const std::optional<ImageFormat> f = formatByName(format);
        if (!f)
            fail(400, "Unsupported output format: " + format + ". Velquor writes svg, png and pdf.");
        request.format = *f;
    }
    const QJsonValue options = object.value(QLatin1StringView("diagram_options"));
    if (!options.isUndefined() && !options.isNull()) {
        if (!options.isObject())
            fail(400, "The JSON body's diagram_options is not an object.");
        const QJsonObject o = options.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonValue v = it.value();
            const QByteArray value = v.isBool()     ? QByteArray(v.toBool() ? "true" : "false")
                                     : v.isDouble() ? QByteArray::number(v.toDouble())
                                     : v.isString() ? v.toString().toUtf8()
                                                    : QByteArray("?");
            applyOption(request.options, it.key().toUtf8(), value);
        }
    }
    return request;
}

} // namespace kroki
