// Fuzzes the JSON5 reader and the WaveJSON import behind it: any bytes as a WaveDrom file. The
// only failures are the reader's and the importer's own refusals, every place they name lies in
// the text, and an imported document is one the renderer's rows can hold: no line past what a
// line holds or ending in a blank an editor would strip, and every "@" line an annotation.
#include "import/json5.h"
#include "import/wavejson.h"
#include "language/documentlines.h"

#include <cstdint>
#include <cstdlib>

namespace {

// At most one line per byte and one column per byte, and never before the first.
void checkPlace(json5::Position pos, size_t size)
{
    if (pos.line < 1 || pos.column < 1 || size_t(pos.line) > size + 1 || size_t(pos.column) > size + 2)
        std::abort();
}

void walk(const json5::Value &v, int depth, size_t lineCount)
{
    if (depth > json5::MaxDepth)
        std::abort();
    checkPlace(v.pos, lineCount);
    for (const json5::Value &item : v.items)
        walk(item, depth + 1, lineCount);
    for (const json5::Member &m : v.members) {
        checkPlace(m.keyPos, lineCount);
        walk(m.value, depth + 1, lineCount);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const size_t lineCount = size;
    try {
        walk(json5::parse(text), 0, lineCount);
    } catch (const json5::ParseError &e) {
        checkPlace(e.pos, lineCount);
        if (e.message.isEmpty())
            std::abort();
        return 0;
    }
    try {
        const wavejson::Import imported = wavejson::convert(text, SymbolTable::defaults());
        if (imported.cellsPerPeriod < 1 || imported.cellsPerPeriod > MaxDrawnCells)
            std::abort();
        for (const QByteArray &line : splitLines(imported.document)) {
            RowText row;
            if (splitRow(line, row) && row.data.size() > MaxDrawnCells)
                std::abort();
            if (line.size() > MaxLineLength || line.endsWith(' '))
                std::abort();
            if (line.startsWith('@') && annotationOf(line) == Annotation::None)
                std::abort();
        }
        for (const wavejson::Warning &w : imported.warnings)
            checkPlace(w.pos, lineCount);
    } catch (const wavejson::ImportError &e) {
        checkPlace(e.pos, lineCount);
    }
    return 0;
}
