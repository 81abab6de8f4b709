// A strict reader of JSON5 text into a value tree that remembers where each value and key stood,
// so that whoever reads the tree can point at the place in the file.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <vector>

namespace json5 {

// What a reader accepts before it stops: far beyond any hand-written file, small enough that a
// hostile one costs little.
inline constexpr qsizetype MaxBytes = qsizetype(8) * 1024 * 1024;
inline constexpr int MaxDepth = 64;

// 1-based; the column counts characters (code points), a tab as one.
struct Position
{
    int line = 1;
    int column = 1;
};

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value
{
    Type type = Type::Null;
    Position pos;
    bool boolean = false;
    double number = 0;
    QString string;
    // A string without escapes on one line: its character i stands at column pos.column + 1 + i.
    bool verbatim = false;
    std::vector<Value> items;
    std::vector<Member> members; // in file order, duplicates kept

    // The last member named key, as JavaScript keeps it; null when there is none.
    const Value *member(QStringView key) const;
    const Member *memberEntry(QStringView key) const;
    bool isString() const { return type == Type::String; }
};

struct Member
{
    QString key;
    Position keyPos;
    Value value;
};

struct ParseError
{
    Position pos;
    QString message;
    QString text() const; // "LINE:COL: message"
};

const char *typeName(Type type);

// The one value of text (UTF-8). Throws ParseError at the place reading stopped.
Value parse(QByteArrayView text);

} // namespace json5
