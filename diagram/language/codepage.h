// Documents are bytes of Windows-1252: one byte is one cell. These map them to and from Unicode.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <vector>

namespace codepage {

// Bijective: the five bytes Windows-1252 leaves undefined map to the C1 controls of the same
// value, so every byte survives a round trip through Unicode.
QChar toUnicode(unsigned char byte);
QString decode(QByteArrayView bytes);

// The byte for a Unicode character, or -1 when the code page cannot hold it.
int fromUnicode(char32_t ch);

// Encodes text; on a character the code page cannot hold returns false and sets badIndex to its
// position in text (UTF-16 index). Lossy callers may use encodeLossy instead.
bool encode(QStringView text, QByteArray &out, qsizetype *badIndex = nullptr);
QByteArray encodeLossy(QStringView text, char replacement = '?');
// The pieces of text between separators, each encoded as encodeLossy does, in one pass: how the
// editor turns its whole document into lines on every key.
QList<QByteArray> encodeLinesLossy(QStringView text, QChar separator, char replacement = '?');
// The same pieces back to back in one buffer, ends[i] where piece i ends: no string per piece.
QByteArray encodeLinesLossy(QStringView text, QChar separator, std::vector<qsizetype> &ends, char replacement = '?');

// Positions in text and in its encoding, which has one byte per character (a surrogate pair is
// one character): the byte index of a UTF-16 index, and the UTF-16 index of a byte index.
qsizetype byteIndex(QStringView text, qsizetype utf16Index);
qsizetype utf16Index(QStringView text, qsizetype byteIndex);

} // namespace codepage
