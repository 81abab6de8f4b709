// Fuzzes what the render service reads from a request before any drawing: the encoded source of
// a GET URL, the JSON body of POST /, an Accept header, an option. The only failure is the
// protocol's own refusal (400, 404, 406, 413); a decoded source never passes its bound, and what
// the server's own encoder writes decodes back to the same bytes.
#include "server/drawing.h"
#include "server/kroki.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype MaxSource = 64 << 10;

void refusal(const kroki::HttpError &e)
{
    if (e.status != 400 && e.status != 404 && e.status != 406 && e.status != 413)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (kroki::decodeSource(bytes, MaxSource).size() > MaxSource)
            std::abort();
    } catch (const kroki::HttpError &e) {
        refusal(e);
    }
    if (size <= size_t(MaxSource)) {
        try {
            if (kroki::decodeSource(kroki::encodeSource(bytes), MaxSource) != bytes)
                std::abort();
        } catch (const kroki::HttpError &) {
            std::abort();
        }
    }
    const auto refused = [](auto &&f) {
        try {
            f();
        } catch (const kroki::HttpError &e) {
            refusal(e);
        }
    };
    refused([&] { kroki::parseJsonRequest(bytes); });
    refused([&] { kroki::formatFromAccept(bytes); });
    refused([&] { kroki::percentDecode(bytes); });
    refused([&] { kroki::documentBytes(bytes.toByteArray()); });
    const qsizetype split = bytes.indexOf('=');
    if (split >= 0) {
        kroki::DiagramOptions options;
        refused([&] { kroki::applyOption(options, bytes.first(split), bytes.sliced(split + 1)); });
    }
    return 0;
}
