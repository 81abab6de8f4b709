#include "import/json5.h"

#include <QChar>
#include <charconv>
#include <cmath>
#include <limits>

namespace json5 {

const Value *Value::member(QStringView key) const
{
    const Member *m = memberEntry(key);
    return m ? &m->value : nullptr;
}

const Member *Value::memberEntry(QStringView key) const
{
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

QString ParseError::text() const { return QStringLiteral("%1:%2: %3").arg(pos.line).arg(pos.column).arg(message); }

const char *typeName(Type type)
{
    switch (type) {
    case Type::Null:
        return "null";
    case Type::Bool:
        return "a boolean";
    case Type::Number:
        return "a number";
    case Type::String:
        return "a string";
    case Type::Array:
        return "an array";
    case Type::Object:
        return "an object";
    }
    return "";
}

namespace {

constexpr char32_t End = 0xFFFFFFFF;

bool isLineTerminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool isSpace(char32_t c)
{
    if (c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' || c == 0xA0 || c == 0xFEFF
        || c == 0x2028 || c == 0x2029)
        return true;
    return c > 0x7F && QChar::category(c) == QChar::Separator_Space;
}

bool isIdStart(char32_t c)
{
    if (c == '$' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    if (c < 0x80)
        return false;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_Letter:
        return true;
    default:
        return false;
    }
}

bool isIdPart(char32_t c)
{
    if (isIdStart(c) || (c >= '0' && c <= '9') || c == 0x200C || c == 0x200D)
        return true;
    if (c < 0x80)
        return false;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

int hexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

QString shown(char32_t c)
{
    if (c == End)
        return QStringLiteral("the end of the text");
    if (c >= 0x21 && c < 0x7F)
        return QStringLiteral("'%1'").arg(QChar(char16_t(c)));
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

void appendCodePoint(QString &s, char32_t c)
{
    if (c < 0x10000) {
        s.append(QChar(char16_t(c)));
    } else {
        s.append(QChar::highSurrogate(c));
        s.append(QChar::lowSurrogate(c));
    }
}

class Reader
{
public:
    explicit Reader(QByteArrayView text) : m_p(text.data()), m_size(text.size()) {}

    Value document()
    {
        skipSpace();
        Value v = value(0);
        skipSpace();
        if (peek() != End)
            fail(QStringLiteral("unexpected %1 after the value").arg(shown(peek())));
        return v;
    }

private:
    const char *m_p;
    qsizetype m_size;
    qsizetype m_i = 0;
    Position m_pos;
    // The code point at m_i and its length in bytes, decoded once per position.
    qsizetype m_cachedAt = -1;
    char32_t m_cached = 0;
    int m_cachedLength = 0;

    [[noreturn]] void fail(const QString &message) const { failAt(m_pos, message); }
    [[noreturn]] static void failAt(Position pos, const QString &message) { throw ParseError{pos, message}; }

    char32_t peek()
    {
        if (m_i >= m_size)
            return End;
        if (m_cachedAt != m_i)
            decode();
        return m_cached;
    }

    // The code point after the current one, without moving; End at the end.
    char32_t peekSecond()
    {
        if (peek() == End)
            return End;
        const qsizetype i = m_i;
        const Position pos = m_pos;
        advance();
        const char32_t c = peek();
        m_i = i;
        m_pos = pos;
        return c;
    }

    void decode()
    {
        const auto b = [this](qsizetype k) { return static_cast<unsigned char>(m_p[m_i + k]); };
        const unsigned char c0 = b(0);
        int length = 1;
        char32_t c = c0;
        char32_t min = 0;
        if (c0 >= 0x80) {
            if (c0 >= 0xC2 && c0 <= 0xDF) {
                length = 2, c = c0 & 0x1F, min = 0x80;
            } else if (c0 >= 0xE0 && c0 <= 0xEF) {
                length = 3, c = c0 & 0x0F, min = 0x800;
            } else if (c0 >= 0xF0 && c0 <= 0xF4) {
                length = 4, c = c0 & 0x07, min = 0x10000;
            } else {
                fail(QStringLiteral("the text is not UTF-8"));
            }
            if (m_i + length > m_size)
                fail(QStringLiteral("the text is not UTF-8"));
            for (int k = 1; k < length; ++k) {
                if ((b(k) & 0xC0) != 0x80)
                    fail(QStringLiteral("the text is not UTF-8"));
                c = (c << 6) | (b(k) & 0x3F);
            }
            if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                fail(QStringLiteral("the text is not UTF-8"));
        }
        m_cachedAt = m_i;
        m_cached = c;
        m_cachedLength = length;
    }

    void advance()
    {
        const char32_t c = peek();
        if (c == End)
            return;
        m_i += m_cachedLength;
        if (c == '\r' && m_i < m_size && m_p[m_i] == '\n')
            m_i += 1; // CR LF ends one line
        if (isLineTerminator(c)) {
            ++m_pos.line;
            m_pos.column = 1;
        } else {
            ++m_pos.column;
        }
    }

    void skipSpace()
    {
        for (;;) {
            const char32_t c = peek();
            if (isSpace(c)) {
                advance();
            } else if (c == '/' && peekSecond() == '/') {
                while (peek() != End && !isLineTerminator(peek()))
                    advance();
            } else if (c == '/' && peekSecond() == '*') {
                const Position start = m_pos;
                advance();
                advance();
                for (;;) {
                    const char32_t d = peek();
                    if (d == End)
                        failAt(start, QStringLiteral("the comment is not closed"));
                    advance();
                    if (d == '*' && peek() == '/') {
                        advance();
                        break;
                    }
                }
            } else {
                return;
            }
        }
    }

    Value value(int depth)
    {
        const char32_t c = peek();
        if (c == '{' || c == '[') {
            if (depth >= MaxDepth)
                fail(QStringLiteral("nested deeper than %1 levels").arg(MaxDepth));
            return c == '{' ? object(depth + 1) : array(depth + 1);
        }
        if (c == '"' || c == '\'')
            return string();
        if (isDigit(c) || c == '-' || c == '+' || c == '.')
            return number();
        if (isIdStart(c) || c == '\\')
            return literal();
        fail(QStringLiteral("expected a value, found %1").arg(shown(c)));
    }

    Value literal()
    {
        Value v;
        v.pos = m_pos;
        const qsizetype start = m_i;
        QString word;
        while (peek() != End && isIdPart(peek())) {
            appendCodePoint(word, peek());
            advance();
        }
        if (word == u"true" || word == u"false") {
            v.type = Type::Bool;
            v.boolean = word == u"true";
        } else if (word == u"null") {
            v.type = Type::Null;
        } else if (word == u"Infinity" || word == u"NaN") {
            v.type = Type::Number;
            v.number = word == u"NaN" ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
        } else {
            m_i = start;
            m_pos = v.pos;
            failAt(v.pos, word.isEmpty() ? QStringLiteral("expected a value, found %1").arg(shown(peek()))
                                         : QStringLiteral("expected a value, found '%1'").arg(word.left(40)));
        }
        return v;
    }

    Value number()
    {
        Value v;
        v.type = Type::Number;
        v.pos = m_pos;
        double sign = 1;
        if (peek() == '+' || peek() == '-') {
            sign = peek() == '-' ? -1 : 1;
            advance();
        }
        if (peek() == 'I' || peek() == 'N') {
            const QString want = peek() == 'I' ? QStringLiteral("Infinity") : QStringLiteral("NaN");
            for (QChar ch : want) {
                if (peek() != ch.unicode())
                    fail(QStringLiteral("expected %1").arg(want));
                advance();
            }
            v.number = want == u"NaN" ? std::numeric_limits<double>::quiet_NaN() : sign * HUGE_VAL;
            return v;
        }
        if (peek() == '0' && (peekSecond() == 'x' || peekSecond() == 'X')) {
            advance();
            advance();
            if (hexValue(peek()) < 0)
                fail(QStringLiteral("expected a hexadecimal digit, found %1").arg(shown(peek())));
            double n = 0;
            while (hexValue(peek()) >= 0) {
                n = n * 16 + hexValue(peek());
                advance();
            }
            v.number = sign * n;
            return v;
        }
        QByteArray digits;
        bool whole = false;
        // The power of ten of the first digit that is not 0, less one: whether a number too far
        // from 1 for a double is too large or too small.
        qint64 magnitude = 0;
        bool significant = false;
        if (peek() == '0') {
            digits += '0';
            advance();
            whole = true;
            if (isDigit(peek()))
                fail(QStringLiteral("a number does not start with 0 followed by a digit"));
        } else {
            while (isDigit(peek())) {
                digits += char(peek());
                advance();
                whole = true;
                significant = true;
                ++magnitude;
            }
        }
        if (!whole && peek() != '.')
            fail(QStringLiteral("expected a digit, found %1").arg(shown(peek())));
        if (!whole)
            digits += '0';
        digits += '.';
        if (peek() == '.') {
            advance();
            bool fraction = false;
            while (isDigit(peek())) {
                if (!significant && peek() != '0')
                    significant = true;
                else if (!significant)
                    --magnitude;
                digits += char(peek());
                advance();
                fraction = true;
            }
            if (!whole && !fraction)
                fail(QStringLiteral("expected a digit, found %1").arg(shown(peek())));
        }
        digits += '0';
        if (peek() == 'e' || peek() == 'E') {
            digits += 'e';
            advance();
            int exponentSign = 1;
            if (peek() == '+' || peek() == '-') {
                exponentSign = peek() == '-' ? -1 : 1;
                digits += char(peek());
                advance();
            }
            if (!isDigit(peek()))
                fail(QStringLiteral("expected a digit of the exponent, found %1").arg(shown(peek())));
            qint64 exponent = 0;
            while (isDigit(peek())) {
                exponent = std::min<qint64>(exponent * 10 + int(peek() - '0'), qint64(1) << 40);
                digits += char(peek());
                advance();
            }
            magnitude += exponentSign * exponent;
        }
        double n = 0;
        const auto [end, error] = std::from_chars(digits.cbegin(), digits.cend(), n);
        // As in JavaScript: what is too large for a double is infinite, what is too small 0.
        if (error == std::errc::result_out_of_range)
            n = significant && magnitude > 0 ? HUGE_VAL : 0;
        else if (error != std::errc() || end != digits.cend())
            fail(QStringLiteral("expected a number"));
        v.number = sign * n;
        return v;
    }

    int hexDigits(int count)
    {
        int n = 0;
        for (int k = 0; k < count; ++k) {
            const int h = hexValue(peek());
            if (h < 0)
                fail(QStringLiteral("expected a hexadecimal digit, found %1").arg(shown(peek())));
            n = n * 16 + h;
            advance();
        }
        return n;
    }

    Value string()
    {
        Value v;
        v.type = Type::String;
        v.pos = m_pos;
        v.verbatim = true;
        const char32_t quote = peek();
        advance();
        for (;;) {
            const char32_t c = peek();
            if (c == End)
                failAt(v.pos, QStringLiteral("the string is not closed"));
            if (c == quote) {
                advance();
                return v;
            }
            if (c == '\n' || c == '\r')
                fail(QStringLiteral("a line break inside a string must be escaped"));
            // A line or paragraph separator may stand in a string as it is; it still starts a
            // line, so the string's characters no longer lie on one.
            if (c == 0x2028 || c == 0x2029)
                v.verbatim = false;
            if (c != '\\') {
                appendCodePoint(v.string, c);
                advance();
                continue;
            }
            v.verbatim = false;
            advance();
            const char32_t e = peek();
            switch (e) {
            case End:
                failAt(v.pos, QStringLiteral("the string is not closed"));
            case 'b':
                v.string += QChar(8);
                break;
            case 'f':
                v.string += QChar(12);
                break;
            case 'n':
                v.string += QChar(10);
                break;
            case 'r':
                v.string += QChar(13);
                break;
            case 't':
                v.string += QChar(9);
                break;
            case 'v':
                v.string += QChar(11);
                break;
            case '0':
                advance();
                if (isDigit(peek()))
                    fail(QStringLiteral("\\0 followed by a digit is no JSON5 escape"));
                v.string += QChar(0);
                continue;
            case 'x':
                advance();
                v.string += QChar(char16_t(hexDigits(2)));
                continue;
            case 'u':
                advance();
                v.string += QChar(char16_t(hexDigits(4)));
                continue;
            default:
                if (isDigit(e))
                    fail(QStringLiteral("\\%1 is no JSON5 escape").arg(QChar(char16_t(e))));
                // A backslash before a line break joins the lines.
                if (!isLineTerminator(e))
                    appendCodePoint(v.string, e);
                break;
            }
            advance();
        }
    }

    QString identifier()
    {
        QString name;
        bool first = true;
        for (;;) {
            char32_t c = peek();
            const Position at = m_pos;
            if (c == '\\') {
                advance();
                if (peek() != 'u')
                    fail(QStringLiteral("expected \\u in a name"));
                advance();
                c = char32_t(hexDigits(4));
                if (!(first ? isIdStart(c) : isIdPart(c)))
                    failAt(at, QStringLiteral("the escape %1 cannot stand in a name").arg(shown(c)));
            } else if (c != End && (first ? isIdStart(c) : isIdPart(c))) {
                advance();
            } else {
                if (first)
                    fail(QStringLiteral("expected a key, found %1").arg(shown(c)));
                return name;
            }
            appendCodePoint(name, c);
            first = false;
        }
    }

    Value object(int depth)
    {
        Value v;
        v.type = Type::Object;
        v.pos = m_pos;
        advance();
        skipSpace();
        while (peek() != '}') {
            Member m;
            m.keyPos = m_pos;
            if (peek() == '"' || peek() == '\'')
                m.key = string().string;
            else
                m.key = identifier();
            skipSpace();
            if (peek() != ':')
                fail(QStringLiteral("expected ':' after the key, found %1").arg(shown(peek())));
            advance();
            skipSpace();
            m.value = value(depth);
            v.members.push_back(std::move(m));
            skipSpace();
            if (peek() == ',') {
                advance();
                skipSpace();
            } else if (peek() != '}') {
                fail(QStringLiteral("expected ',' or '}', found %1").arg(shown(peek())));
            }
        }
        advance();
        return v;
    }

    Value array(int depth)
    {
        Value v;
        v.type = Type::Array;
        v.pos = m_pos;
        advance();
        skipSpace();
        while (peek() != ']') {
            v.items.push_back(value(depth));
            skipSpace();
            if (peek() == ',') {
                advance();
                skipSpace();
            } else if (peek() != ']') {
                fail(QStringLiteral("expected ',' or ']', found %1").arg(shown(peek())));
            }
        }
        advance();
        return v;
    }
};

} // namespace

Value parse(QByteArrayView text)
{
    if (text.size() > MaxBytes)
        throw ParseError{Position{}, QStringLiteral("larger than %1 MiB").arg(MaxBytes / (1024 * 1024))};
    return Reader(text).document();
}

} // namespace json5
