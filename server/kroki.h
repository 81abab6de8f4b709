// Kroki's HTTP protocol as Velquor answers it: the diagram types and formats, the encoded sources
// of GET URLs, the diagram options. Pure functions of their arguments, so that the HTTP layer stays
// a thin shell around them and the fuzzer reaches the decoder directly.
#pragma once

#include "files/diagramexport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

namespace kroki {

// Every refusal carries the status it is answered with and a plain-text line for the author.
struct HttpError
{
    int status = 400;
    QByteArray message;
    QList<QPair<QByteArray, QByteArray>> headers;
};
[[noreturn]] void fail(int status, const QByteArray &message);

enum class DiagramType { Velquor, WaveDrom };

// The tallest window a request may ask for: a few screens.
inline constexpr int MaxWindowHeight = 8192;

struct DiagramOptions
{
    int scale = 1; // 1: screen metrics, 2: export metrics
    bool ruler = true;
    bool letters = true;
    // window=TOP,HEIGHT: these rows of the picture's pixels only, as a PNG; a view of a tall
    // picture draws the part in sight.
    int windowTop = 0;
    int windowHeight = 0; // 0: the whole picture
};

// What a request asks of its source: Kroki's picture, or what the browser editor needs beside it.
enum class Product {
    Picture,
    Report, // warnings, the error, the cells' places, and the document (an import's)
    Document, // the document a picture carries
};

struct DiagramRequest
{
    DiagramType type = DiagramType::Velquor;
    ImageFormat format = ImageFormat::Svg;
    QByteArray source;
    DiagramOptions options;
    Product product = Product::Picture;
};

std::optional<DiagramType> typeByName(QByteArrayView name);
QByteArray typeName(DiagramType type);
// svg, png and pdf; nothing for any other name (BMP is no format a web page shows).
std::optional<ImageFormat> formatByName(QByteArrayView name);
QByteArray formatName(ImageFormat format);
QByteArray contentType(ImageFormat format);

// The format an Accept header asks for, by its q-values; svg when it names none or */*. Throws
// 406 when it names only formats Velquor does not write.
ImageFormat formatFromAccept(QByteArrayView accept);

// A GET URL's source: URL-safe base64 (standard base64 too, padded or not) of the source deflated
// with the zlib header, or raw deflate. Inflates at most maxBytes: more throws 413 at once, so a
// small URL cannot make the server hold a large text; anything else malformed throws 400.
QByteArray decodeSource(QByteArrayView encoded, qsizetype maxBytes);
// What Kroki's clients send: the source deflated with the zlib header, URL-safe base64, unpadded.
QByteArray encodeSource(QByteArrayView source);

// One option by name (scale, ruler, letters, window; case does not matter); an unknown name or value
// throws 400 naming it.
void applyOption(DiagramOptions &options, QByteArrayView name, QByteArrayView value);

// The text of a percent-encoded query component ('+' is a blank); throws 400 on a broken escape.
QByteArray percentDecode(QByteArrayView text);

// The JSON body of POST /: diagram_source, diagram_type, output_format, diagram_options.
DiagramRequest parseJsonRequest(QByteArrayView body);

} // namespace kroki
