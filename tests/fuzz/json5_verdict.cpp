// Reads length-prefixed texts from standard input (8 bytes little-endian, then the bytes) and
// prints one verdict per text: "A" when the JSON5 reader accepts it, else "R LINE:COL: message".
// compare_json5.py holds these against python3-json5.
#include "import/json5.h"

#include <cstdio>
#include <string>

int main()
{
    for (;;) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, stdin) != 8)
            return 0;
        unsigned long long size = 0;
        for (int i = 7; i >= 0; --i)
            size = (size << 8) | head[i];
        std::string text(size, '\0');
        if (size && std::fread(text.data(), 1, size, stdin) != size)
            return 1;
        try {
            json5::parse(QByteArrayView(text.data(), qsizetype(size)));
            std::puts("A");
        } catch (const json5::ParseError &e) {
            std::printf("R %s\n", qPrintable(e.text()));
        }
        std::fflush(stdout);
    }
}
