// Fuzzes the document reader: any bytes as a document file. Either the one error (a zero byte) or
// a text that saves back to the same bytes with every line break made CR LF.
#include "base/error.h"
#include "documents/documentfile.h"
#include "language/codepage.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray crlfEverywhere(QByteArrayView in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' || in[i] == '\n') {
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else {
            out += in[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString text;
    try {
        text = documentfile::decode(bytes, QStringLiteral("fuzz.vqd"));
    } catch (const VelquorError &) {
        if (!bytes.contains('\0'))
            std::abort(); // refused without reason
        return 0;
    }
    if (text.contains(u'\r'))
        std::abort();
    QByteArray saved;
    if (!codepage::encode(text, saved))
        std::abort(); // what was read must save
    saved.replace("\n", "\r\n");
    if (saved != crlfEverywhere(bytes))
        std::abort();
    return 0;
}
