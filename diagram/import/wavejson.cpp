#include "import/wavejson.h"

#include "base/error.h"
#include "language/codepage.h"
#include "language/documentlines.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <optional>
#include <tuple>

using namespace Qt::StringLiterals;
using json5::Position;
using json5::Type;
using json5::Value;

namespace wavejson {

namespace {

// A warning or an error is one line wherever it is shown: a name may hold any character, so the
// control characters and the line separators are written as escapes.
QString oneLine(const QString &text)
{
    const auto plain = [](QChar c) {
        return c.category() != QChar::Other_Control && c != QChar::LineSeparator && c != QChar::ParagraphSeparator;
    };
    if (std::all_of(text.begin(), text.end(), plain))
        return text;
    QString out;
    for (QChar c : text) {
        if (plain(c))
            out += c;
        else if (c == u'\n')
            out += QLatin1StringView("\\n");
        else if (c == u'\r')
            out += QLatin1StringView("\\r");
        else if (c == u'\t')
            out += QLatin1StringView("\\t");
        else
            out += u"\\u"_s + QString::number(c.unicode(), 16).rightJustified(4, u'0').toUpper();
    }
    return out;
}

[[noreturn]] void refuse(Position pos, const QString &message) { throw ImportError{pos, oneLine(message)}; }

enum class Kind { Low, High, Z, X, Data, ClockP, ClockN };

bool isBus(Kind k) { return k == Kind::X || k == Kind::Data; }

struct Piece
{
    Kind kind = Kind::X;
    long long start = 0; // cells, before the lane's phase
    long long end = 0;
    int label = -1; // index into the lane's labels for a data value
    QList<long long> gaps; // cells that show a gap
    char fill = 0; // a bus value's WaveDrom character: '=', '2'..'9', or 'x'
    char weak = 0; // 'u' or 'd'
    bool head = false; // an arrow on the edge where it starts
    bool notch = false; // an equal bit right after the same level
};

struct Label
{
    QByteArray text;
    Position pos;
};

// One row of the document: a lane, or an empty row.
struct Lane
{
    QByteArray name; // as WaveDrom prints it, blanks included
    Position namePos;
    const Value *wave = nullptr; // a string, else the row is empty
    const Value *node = nullptr;
    double period = 1;
    double phase = 0;
    Position phasePos;
    Position periodPos;
    QList<Label> labels;
    QList<QByteArray> groupsOpened; // before this row, outermost first
    int groupsClosed = 0; // after it
};

// A list entry as the list rule writes it: quoted when it holds a blank or starts with a quote.
QByteArray listEntry(const QByteArray &text)
{
    if (!text.isEmpty() && !text.contains(' ') && !text.contains('\t') && text.front() != '"')
        return text;
    return '"' + QByteArray(text).replace("\"", "\"\"") + '"';
}

// The shapes an arrow may take: a line, with a head at either end, both or none; or a span.
bool arrowShape(QStringView shape)
{
    if (shape == u"+")
        return true;
    if (shape.startsWith(u'<'))
        shape = shape.sliced(1);
    if (shape.endsWith(u'>'))
        shape = shape.chopped(1);
    for (QStringView line : {u"-", u"~", u"-~", u"~-", u"-|", u"|-", u"-|-"})
        if (shape == line)
            return true;
    return false;
}

bool nodeName(QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); }

class Converter
{
public:
    Converter(const Value &root, const SymbolTable &symbols)
        : m_root(root), m_symbols(symbols), m_drawn(drawRoles(symbols))
    {}

    Import run()
    {
        checkKind();
        const Value *signal = m_root.member(u"signal");
        if (!signal)
            refuse(m_root.pos, QStringLiteral("no 'signal' array: not a WaveDrom timing diagram"));
        if (signal->type != Type::Array)
            refuse(signal->pos,
                   QStringLiteral("'signal' is %1, not an array of lanes").arg(json5::typeName(signal->type)));
        otherKeys();
        for (const Value &item : signal->items)
            addItem(item);
        if (m_lanes.isEmpty())
            warn(signal->pos, QStringLiteral("the 'signal' array holds no lanes"));
        const int n = chooseCells();
        return build(n);
    }

private:
    const Value &m_root;
    const SymbolTable &m_symbols;
    const std::array<signed char, 256> m_drawn;
    QList<Lane> m_lanes;
    QList<Warning> m_warnings;
    QSet<QString> m_seen;
    double m_hscale = 1;
    Position m_hscalePos;
    // WaveDrom's hbounds: the periods shown, from the first to before the last.
    std::optional<std::pair<long long, long long>> m_bounds;
    const Value *m_head = nullptr;
    const Value *m_foot = nullptr;
    const Value *m_edges = nullptr;

    void warn(Position pos, const QString &text)
    {
        const QString key = QStringLiteral("%1:%2:%3").arg(pos.line).arg(pos.column).arg(text);
        if (m_seen.contains(key))
            return;
        m_seen.insert(key);
        m_warnings.append(Warning{pos, oneLine(text)});
    }

    // The place of character i of a string value; the string itself when escapes blur it.
    static Position at(const Value &s, qsizetype i)
    {
        Position p = s.pos;
        if (s.verbatim)
            p.column += 1 + int(i);
        return p;
    }

    void checkKind()
    {
        if (m_root.type != Type::Object)
            refuse(m_root.pos, QStringLiteral("expected a WaveDrom object such as {signal: [...]}, found %1")
                                   .arg(json5::typeName(m_root.type)));
        if (!m_root.members.empty()) {
            const json5::Member &first = m_root.members.front();
            if (first.key == u"reg" || first.key == u"assign")
                refuse(first.keyPos, QStringLiteral("this is a WaveDrom register or circuit picture ('%1'), not a "
                                                    "timing diagram")
                                         .arg(first.key));
        }
        if (!m_root.member(u"signal")) {
            for (const json5::Member &m : m_root.members)
                if (m.key == u"reg" || m.key == u"assign")
                    refuse(m.keyPos, QStringLiteral("this is a WaveDrom register or circuit picture ('%1'), not a "
                                                    "timing diagram")
                                         .arg(m.key));
        }
    }

    void otherKeys()
    {
        for (const json5::Member &m : m_root.members) {
            if (m.key == u"signal")
                continue;
            if (m.key == u"edge")
                m_edges = &m.value;
            else if (m.key == u"head")
                m_head = &m.value;
            else if (m.key == u"foot")
                m_foot = &m.value;
            else if (m.key == u"config")
                config(m.value);
            else
                warn(m.keyPos, QStringLiteral("'%1' is not imported").arg(m.key));
        }
    }

    void config(const Value &c)
    {
        if (c.type != Type::Object) {
            warn(c.pos, QStringLiteral("'config' is not an object: ignored"));
            return;
        }
        for (const json5::Member &m : c.members) {
            if (m.key == u"hscale") {
                if (m.value.type == Type::Number && m.value.number >= 1 && m.value.number <= MaxDrawnCells) {
                    m_hscale = std::round(m.value.number);
                    if (m_hscale != m.value.number)
                        warn(m.value.pos, QStringLiteral("hscale %1 rounded to %2").arg(m.value.number).arg(m_hscale));
                } else {
                    warn(m.value.pos,
                         QStringLiteral("hscale must be a number from 1 to %1: ignored").arg(MaxDrawnCells));
                }
                m_hscalePos = m.value.pos;
            } else if (m.key == u"skin") {
                warn(m.keyPos, QStringLiteral("skins are not imported: Velquor draws its own way"));
            } else if (m.key == u"hbounds") {
                bounds(m.value);
            } else if (m.key == u"marks") {
                // Velquor draws no grid of periods, so turning it off loses nothing.
            } else {
                warn(m.keyPos, QStringLiteral("config '%1' is not imported").arg(m.key));
            }
        }
    }

    void bounds(const Value &v)
    {
        const bool pair = v.type == Type::Array && v.items.size() == 2 && v.items[0].type == Type::Number
                          && v.items[1].type == Type::Number;
        if (!pair || !std::isfinite(v.items[0].number) || !std::isfinite(v.items[1].number)
            || std::abs(v.items[0].number) > 1024 || std::abs(v.items[1].number) > 1024
            || v.items[0].number >= v.items[1].number) {
            warn(v.pos, QStringLiteral("hbounds must be two numbers, the first below the second: ignored"));
            return;
        }
        const long long from = std::llround(v.items[0].number), to = std::llround(v.items[1].number);
        if (double(from) != v.items[0].number || double(to) != v.items[1].number)
            warn(v.pos, QStringLiteral("hbounds of whole periods only: %1 to %2 taken").arg(from).arg(to));
        if (from < to)
            m_bounds = std::pair{from, to};
    }

    // A value that stands for text: strings as they are, numbers and truth values as JavaScript
    // prints them.
    QString textOf(const Value &v, Position pos)
    {
        if (v.type == Type::String)
            return v.string;
        if (v.type == Type::Number)
            return QString::number(v.number, 'g', 15);
        if (v.type == Type::Bool)
            return v.boolean ? QStringLiteral("true") : QStringLiteral("false");
        if (v.type != Type::Null)
            warn(pos, QStringLiteral("%1 in place of text: left empty").arg(json5::typeName(v.type)));
        return QString();
    }

    // Text as document bytes, every character of the code page as written (role characters and
    // '=' included: annotation lines hold them as text). One the code page lacks becomes '?' and a
    // control character a blank, so that the text stays on its line; both are reported.
    QByteArray encode(const QString &s, Position pos)
    {
        QByteArray out;
        bool lost = false;
        bool control = false;
        for (qsizetype i = 0; i < s.size(); ++i) {
            char32_t ch = s[i].unicode();
            if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                ch = QChar::surrogateToUcs4(s[i], s[i + 1]);
                ++i;
            }
            if (ch < 32 || ch == 0x7F) {
                out += ' ';
                control = true;
                continue;
            }
            const int b = codepage::fromUnicode(ch);
            if (b < 0) {
                out += '?';
                lost = true;
            } else {
                out += char(b);
            }
        }
        if (lost)
            warn(pos, QStringLiteral("'%1' holds characters a Velquor document cannot: written as '?'").arg(s));
        if (control)
            warn(pos, QStringLiteral("'%1' holds control characters: written as blanks").arg(s));
        return out;
    }

    bool isPlain(uchar c) const { return m_drawn[c] < 0; }

    // The character bound to role, when it draws as that role: an earlier role in drawing order
    // may hold it too.
    std::optional<char> drawingCharacter(Role role) const
    {
        const SymbolEntry &e = m_symbols.entry(role);
        if (e.length != 1 || m_drawn[e.character] != int(role))
            return std::nullopt;
        return char(e.character);
    }

    char substitute() const
    {
        for (char c : {'?', '#', '.', ' '})
            if (isPlain(uchar(c)) && c != '=')
                return c;
        return ' ';
    }

    // A name the row's label cannot hold as it is: '=' ends a label, blanks around it are trimmed,
    // and "@keyword" would start an annotation. Role characters draw as text in a label, so a
    // name such as "rd_en" stays where it is.
    static bool needsLabelLine(const QByteArray &name)
    {
        return !name.isEmpty() && (name.contains('=') || trimLabel(name).size() != name.size() || name.front() == '@');
    }

    // What the row's label holds when an @label line gives the name: the name as far as a label
    // can hold it, so that the text still says which row is which.
    QByteArray standIn(const QByteArray &name) const
    {
        QByteArray out = trimLabel(name).toByteArray();
        const char s = substitute();
        out.replace('=', s);
        if (out.startsWith('@'))
            out[0] = s;
        return out;
    }

    void addItem(const Value &item)
    {
        if (item.type == Type::Array) {
            size_t first = 0;
            QByteArray name;
            if (!item.items.empty() && item.items.front().type != Type::Array
                && item.items.front().type != Type::Object) {
                const Value &label = item.items.front();
                name = encode(textOf(label, label.pos), label.pos).trimmed();
                first = 1;
            }
            const qsizetype firstLane = m_lanes.size();
            for (size_t i = first; i < item.items.size(); ++i)
                addItem(item.items[i]);
            // A group of no lanes draws nothing in WaveDrom either.
            if (m_lanes.size() > firstLane) {
                m_lanes[firstLane].groupsOpened.prepend(name);
                ++m_lanes.back().groupsClosed;
            }
            return;
        }
        if (item.type != Type::Object) {
            warn(item.pos, QStringLiteral("%1 is not a lane: left out").arg(json5::typeName(item.type)));
            return;
        }
        Lane lane;
        const Value *name = item.member(u"name");
        if (name) {
            lane.name = encode(textOf(*name, name->pos), name->pos);
            lane.namePos = name->pos;
            // The row's line must still hold its label, its "=" and every cell.
            constexpr qsizetype longest = MaxLineLength - MaxDrawnCells - 1;
            if (lane.name.size() > longest) {
                warn(name->pos,
                     QStringLiteral("a name longer than the %1 characters a row's label holds: cut").arg(longest));
                lane.name.truncate(longest);
            }
        }
        for (const json5::Member &m : item.members) {
            const Value &v = m.value;
            if (m.key == u"name") {
            } else if (m.key == u"wave") {
                if (v.type == Type::String) {
                    lane.wave = &v;
                } else if (v.type == Type::Array && !v.items.empty() && v.items.front().isString()
                           && v.items.front().string == u"pw") {
                    warn(v.pos, QStringLiteral("analog 'pw' lanes are not drawn: an empty row"));
                } else {
                    refuse(v.pos, QStringLiteral("the wave of '%1' is %2, not a string")
                                      .arg(QString::fromLatin1(lane.name), json5::typeName(v.type)));
                }
            } else if (m.key == u"data") {
                labels(v, lane);
            } else if (m.key == u"period") {
                lane.periodPos = v.pos;
                if (v.type == Type::Number && v.number > 0 && v.number <= 64) {
                    lane.period = v.number;
                    // Shorter, and its states would fall between the cells and vanish.
                    if (lane.period * MaxCellsPerPeriod < 1) {
                        lane.period = 1.0 / MaxCellsPerPeriod;
                        warn(v.pos, QStringLiteral("period %1 leaves a state less than a cell even at %2 cells a "
                                                   "period: %3 taken")
                                        .arg(v.number)
                                        .arg(MaxCellsPerPeriod)
                                        .arg(lane.period));
                    }
                } else {
                    warn(v.pos, QStringLiteral("period must be a number above 0 and at most 64: 1 taken"));
                }
            } else if (m.key == u"phase") {
                lane.phasePos = v.pos;
                if (v.type == Type::Number && std::isfinite(v.number) && std::abs(v.number) <= 1024)
                    lane.phase = v.number;
                else
                    warn(v.pos, QStringLiteral("phase must be a number: 0 taken"));
            } else if (m.key == u"node") {
                if (v.type == Type::String)
                    lane.node = &v;
                else
                    warn(v.pos, QStringLiteral("'node' is %1, not a string: ignored").arg(json5::typeName(v.type)));
            } else {
                warn(m.keyPos, QStringLiteral("lane key '%1' is not imported").arg(m.key));
            }
        }
        m_lanes.append(lane);
    }

    void labels(const Value &v, Lane &lane)
    {
        if (v.type == Type::Array) {
            for (const Value &item : v.items)
                lane.labels.append(Label{encode(textOf(item, item.pos), item.pos), item.pos});
        } else if (v.type == Type::String) {
            const QString &s = v.string;
            qsizetype i = 0;
            while (i < s.size()) {
                while (i < s.size() && s[i].isSpace())
                    ++i;
                const qsizetype start = i;
                while (i < s.size() && !s[i].isSpace())
                    ++i;
                if (i > start) {
                    const Position pos = at(v, start);
                    lane.labels.append(Label{encode(s.mid(start, i - start), pos), pos});
                }
            }
        } else {
            warn(v.pos, QStringLiteral("'data' is %1, not an array or a string: ignored").arg(json5::typeName(v.type)));
        }
    }

    static bool whole(double v) { return std::abs(v - std::round(v)) < 1e-9; }

    static bool hasClock(const QString &wave)
    {
        return wave.contains(u'p') || wave.contains(u'n') || wave.contains(u'P') || wave.contains(u'N');
    }

    // Every lane's period takes whole cells.
    bool aligned(int n) const
    {
        for (const Lane &lane : m_lanes)
            if (lane.wave && !whole(lane.period * n))
                return false;
        return true;
    }

    // A clock's period splits into two halves of whole cells; never given up.
    bool clocksSplit(int n) const
    {
        for (const Lane &lane : m_lanes) {
            if (!lane.wave || !hasClock(lane.wave->string))
                continue;
            const long long cells = std::llround(lane.period * n);
            if (!whole(lane.period * n) || cells < 2 || cells % 2 != 0)
                return false;
        }
        return true;
    }

    bool exact(int n) const
    {
        for (const Lane &lane : m_lanes)
            if (lane.wave && !whole(lane.phase * n))
                return false;
        return true;
    }

    enum WaveNote { SubCycle, Unknown };

    static QString kindText(int kind, const QString &chars)
    {
        QStringList quoted;
        for (QChar c : chars)
            quoted.append(QStringLiteral("'%1'").arg(c));
        const QString list = quoted.join(QStringLiteral(", "));
        if (kind == SubCycle)
            return QStringLiteral("a sub-cycle '<...>' whose states cannot share its cells evenly: drawn as near "
                                  "as whole cells allow");
        return QStringLiteral("%1 are no WaveDrom wave characters: drawn as undefined").arg(list);
    }

    // The level a piece leaves at its end, for the notch of an equal bit after it.
    static std::optional<Kind> endLevel(const Piece &p)
    {
        if (p.weak)
            return std::nullopt;
        switch (p.kind) {
        case Kind::Low:
        case Kind::ClockP:
            return Kind::Low;
        case Kind::High:
        case Kind::ClockN:
            return Kind::High;
        default:
            return std::nullopt;
        }
    }

    // Pieces of a lane at n cells a period, with the warnings its wave deserves when report is set.
    // dropped counts the characters that get no cell, uneven the sub-cycles whose states cannot
    // share their cells evenly.
    QList<Piece> pieces(const Lane &lane, int n, bool report, long long &dropped, long long &uneven)
    {
        QList<Piece> out;
        const QString &wave = lane.wave->string;
        const double cellsPerChar = lane.period * n;
        int slot = 0; // the period a character starts
        int nextLabel = 0;
        bool inSub = false;
        int subStart = 0;
        QList<int> subChars; // indexes into wave of the sub-cycle's characters
        // One warning per kind and wave, at the first character of that kind, naming them all.
        struct Seen
        {
            Position pos;
            QString chars;
        };
        std::map<int, Seen> seen;
        const auto note = [&](int kind, qsizetype i) {
            auto it = seen.find(kind);
            if (it == seen.end())
                it = seen.emplace(kind, Seen{at(*lane.wave, i), QString()}).first;
            if (!it->second.chars.contains(wave[i]))
                it->second.chars += wave[i];
        };
        const auto startOf = [&](double periods) { return (long long)std::llround(periods * cellsPerChar); };

        // One character over [from, to) cells.
        const auto place = [&](qsizetype i, long long from, long long to) {
            dropped += from >= to;
            const QChar c = wave[i];
            const char16_t u = c.unicode();
            Kind kind = Kind::X;
            bool fresh = true;
            switch (u) {
            case '0':
            case 'l':
            case 'L':
            case 'd':
                kind = Kind::Low;
                break;
            case '1':
            case 'h':
            case 'H':
            case 'u':
                kind = Kind::High;
                break;
            case 'p':
            case 'P':
                kind = Kind::ClockP;
                break;
            case 'n':
            case 'N':
                kind = Kind::ClockN;
                break;
            case 'z':
                kind = Kind::Z;
                break;
            case 'x':
                kind = Kind::X;
                break;
            case '.':
            case '|':
                fresh = false;
                kind = out.isEmpty() ? Kind::X : out.back().kind;
                break;
            default:
                if (u == '=' || (u >= '2' && u <= '9')) {
                    kind = Kind::Data;
                } else {
                    kind = Kind::X;
                    note(Unknown, i);
                }
            }
            const bool clock = kind == Kind::ClockP || kind == Kind::ClockN;
            // Undefined after undefined is one stretch, not two values.
            const bool same = kind == Kind::X && !out.isEmpty() && out.back().kind == Kind::X;
            if ((!fresh || same) && !out.isEmpty() && !clock) {
                out.back().end = to;
            } else {
                Piece p;
                p.kind = kind;
                p.start = from;
                p.end = to;
                if (kind == Kind::Data && fresh)
                    p.label = nextLabel++;
                if (!fresh && !out.isEmpty()) {
                    // A clock's '.' is one more period of the same clock, arrows and all.
                    p.head = out.back().head;
                } else {
                    if (kind == Kind::Data)
                        p.fill = char(u);
                    else if (kind == Kind::X)
                        p.fill = 'x';
                    if (u == 'u' || u == 'd')
                        p.weak = char(u);
                    p.head = u == 'P' || u == 'N' || u == 'H' || u == 'L';
                    // WaveDrom notches a new 0 or 1 (l, h) that follows the level it sets; a
                    // new H or L there draws its arrow instead.
                    if ((u == '0' || u == 'l' || u == '1' || u == 'h') && !out.isEmpty())
                        p.notch = endLevel(out.back()) == kind;
                }
                out.append(p);
            }
            if (u == '|')
                out.back().gaps.append(from + (to - from) / 2);
        };

        for (qsizetype i = 0; i < wave.size(); ++i) {
            const char16_t u = wave[i].unicode();
            if (u == '<' && !inSub) {
                inSub = true;
                subStart = slot;
                subChars.clear();
                continue;
            }
            if (u == '>' && inSub) {
                inSub = false;
                const long long from = startOf(subStart);
                const long long to = startOf(subStart + 1);
                const qsizetype k = subChars.size();
                if (k > 0 && (to - from) % k != 0) {
                    ++uneven;
                    note(SubCycle, subChars.front() - 1);
                }
                for (qsizetype j = 0; j < k; ++j)
                    place(subChars[j], from + (to - from) * j / k, from + (to - from) * (j + 1) / k);
                if (k > 0)
                    ++slot;
                continue;
            }
            if (inSub) {
                subChars.append(int(i));
                continue;
            }
            place(i, startOf(slot), startOf(slot + 1));
            ++slot;
        }
        if (inSub && report)
            warn(at(*lane.wave, wave.size()), QStringLiteral("the sub-cycle '<' is not closed: its states left out"));
        if (report) {
            for (const auto &[kind, what] : seen)
                warn(what.pos, kindText(kind, what.chars));
        }
        return out;
    }

    // A bus value of a row: where it opens, its WaveDrom character, its label.
    struct BusValue
    {
        long long cell = 0;
        char fill = 0;
        int label = -1;
    };

    struct Row
    {
        QByteArray cells;
        long long cut = 0; // label characters that would not fit in the value's cells
        long long dropped = 0; // wave characters that got no cell
        long long uneven = 0; // sub-cycles whose states got unequal cells
        QList<BusValue> values;
        QByteArray notches, weak, heads; // a mark per cell, blank for none; empty when none at all
    };

    char role(Role r, const Lane &lane)
    {
        const std::optional<char> c = drawingCharacter(r);
        if (!c)
            refuse(lane.wave->pos, QStringLiteral("this wave needs a character for %1, which the symbol bindings "
                                                  "leave unbound or give to another role: bind %1 in Velquor.ini")
                                       .arg(QLatin1String(roleKey(r))));
        return *c;
    }

    long long shiftOf(const Lane &lane, int n) const
    {
        return std::llround(lane.phase * n) + (m_bounds ? m_bounds->first * n : 0);
    }

    static void mark(QByteArray &marks, long long cell, long long total, char c)
    {
        if (cell < 0 || cell >= total)
            return;
        if (marks.isEmpty())
            marks = QByteArray(total, ' ');
        marks[cell] = c;
    }

    Row row(const Lane &lane, int n, bool report)
    {
        Row r;
        if (!lane.wave)
            return r;
        const QList<Piece> ps = pieces(lane, n, report, r.dropped, r.uneven);
        const double shiftExact = lane.phase * n;
        const long long shift = shiftOf(lane, n);
        if (report && !whole(shiftExact))
            warn(lane.phasePos, QStringLiteral("phase %1 is not a whole number of cells at %2 cells a period: "
                                               "drawn as %3 cells")
                                    .arg(lane.phase)
                                    .arg(n)
                                    .arg(shift));
        if (report && !whole(lane.period * n))
            warn(lane.periodPos, QStringLiteral("period %1 is not a whole number of cells at %2 cells a period: "
                                                "rounded")
                                     .arg(lane.period)
                                     .arg(n));
        long long total = ps.isEmpty() ? 0 : ps.back().end - shift;
        if (m_bounds)
            total = std::min(total, (m_bounds->second - m_bounds->first) * n);
        if (total <= 0)
            return r;
        if (total > MaxLineLength) {
            r.cells = QByteArray(MaxLineLength + 1, ' ');
            return r;
        }
        const char filler = isPlain(' ') ? ' ' : substitute();
        QByteArray cells(total, filler);
        for (qsizetype k = 0; k < ps.size(); ++k) {
            const Piece &p = ps[k];
            const long long a = std::max<long long>(p.start - shift, 0), b = std::min(p.end - shift, total);
            if (b <= a)
                continue;
            const bool intact = a == p.start - shift; // not cut off by a phase
            QList<long long> gaps; // in row cells
            for (long long g : p.gaps)
                gaps.append(g - shift);
            if (intact && p.head)
                mark(r.heads, a, total, '^');
            if (intact && p.notch)
                mark(r.notches, a, total, '|');
            if (p.weak)
                for (long long i = a; i < b; ++i)
                    mark(r.weak, i, total, p.weak);
            switch (p.kind) {
            case Kind::Low:
            case Kind::High:
            case Kind::Z: {
                const char c = role(p.kind == Kind::Low    ? Role::LO
                                    : p.kind == Kind::High ? Role::HI
                                                           : Role::TRISTATE,
                                    lane);
                for (long long i = a; i < b; ++i)
                    cells[i] = c;
                break;
            }
            case Kind::ClockP:
            case Kind::ClockN: {
                const char first = role(p.kind == Kind::ClockP ? Role::HI : Role::LO, lane);
                const char second = role(p.kind == Kind::ClockP ? Role::LO : Role::HI, lane);
                const long long mid = p.start - shift + (p.end - p.start) / 2;
                for (long long i = a; i < b; ++i)
                    cells[i] = i < mid ? first : second;
                break;
            }
            case Kind::X:
            case Kind::Data: {
                const bool afterBus = k > 0 && isBus(ps[k - 1].kind) && p.start - shift > 0;
                cells[a] = role(afterBus ? Role::DATACROSS : Role::DATABEGINSLOW, lane);
                long long last = b - 1;
                if (k + 1 < ps.size() && !isBus(ps[k + 1].kind) && b - 1 > a) {
                    cells[b - 1] = role(Role::DATAENDSLOW, lane);
                    last = b - 2;
                    // A gap in the last cell moves left so that the bus still closes.
                    for (long long &g : gaps)
                        if (g == b - 1)
                            g = b - 2 > a ? b - 2 : -1;
                }
                long long free = 0;
                for (long long i = a + 1; i <= last; ++i)
                    free += !gaps.contains(i);
                const int label = p.label >= 0 && p.label < lane.labels.size() ? p.label : -1;
                if (label >= 0)
                    r.cut += std::max<long long>(lane.labels[label].text.size() - free, 0);
                r.values.append(BusValue{a, p.fill, label});
                break;
            }
            }
            for (long long g : gaps)
                if (g >= 0 && g < total)
                    cells[g] = role(Role::BREAK, lane);
        }
        if (shift < 0)
            cells.replace(0, qsizetype(-shift), QByteArray(qsizetype(-shift), filler));
        // A row that ends inside a value closes it in its last cell: WaveDrom's lane just ends
        // there, but an open bus would run on into the next row, and its blanks would be lost to
        // an editor that strips trailing blanks.
        if (cells.back() == filler && !r.values.isEmpty() && r.values.back().cell < total - 1)
            cells.back() = role(Role::DATAENDSLOW, lane);
        r.cells = cells;
        return r;
    }

    struct Trial
    {
        bool clocks = false;
        bool aligned = false;
        bool exact = false;
        long long width = 0;
        long long lost = 0; // label characters cut
        long long dropped = 0; // wave characters without a cell
        long long uneven = 0; // sub-cycles whose states got unequal cells
    };

    Trial trial(int n)
    {
        Trial t;
        t.clocks = clocksSplit(n);
        t.aligned = aligned(n);
        t.exact = exact(n);
        for (const Lane &lane : m_lanes) {
            const Row r = row(lane, n, false);
            t.width = std::max<long long>(t.width, r.cells.size());
            t.lost += r.cut;
            t.dropped += r.dropped;
            t.uneven += r.uneven;
        }
        return t;
    }

    int chooseCells()
    {
        // A wave far too long for a row is refused before it is drawn out cell by cell.
        for (const Lane &lane : m_lanes) {
            if (lane.wave && lane.wave->string.size() * lane.period > MaxDrawnCells)
                tooWide(lane, 1);
        }
        // Edges in line first, then the rest of the score below; fewer cells than
        // the least are a last resort for diagrams too long for them.
        QList<int> order;
        for (int n = MinCellsPerPeriod; n <= MaxCellsPerPeriod; ++n)
            order.append(n);
        for (int n = MinCellsPerPeriod - 1; n >= 1; --n)
            order.append(n);
        // Before all, every state gets a cell: a lane whose periods take no whole cells anywhere
        // would otherwise lose some at the least.
        int best = 0;
        // Then timing before looks: whole periods, sub-cycles shared evenly, whole labels, whole phases.
        using Score = std::tuple<long long, int, long long, long long, int>;
        Score bestScore;
        for (int n : order) {
            const Trial t = trial(n);
            if (!t.clocks || t.width > MaxDrawnCells)
                continue;
            const Score score{t.dropped, t.aligned ? 0 : 1, t.uneven, t.lost, t.exact ? 0 : 1};
            if (!best || score < bestScore) {
                best = n;
                bestScore = score;
            }
        }
        if (!best) {
            int at = 1;
            while (at < MaxCellsPerPeriod && !clocksSplit(at))
                ++at;
            for (const Lane &lane : m_lanes)
                if (row(lane, at, false).cells.size() > MaxDrawnCells)
                    tooWide(lane, at);
            best = at;
        }
        int n = best;
        const int scale = int(m_hscale);
        if (scale > 1) {
            int s = scale;
            while (s > 1 && (n * s > MaxDrawnCells || trial(n * s).width > MaxDrawnCells))
                --s;
            if (s < scale)
                warn(m_hscalePos, QStringLiteral("hscale %1 would make rows wider than %2 cells: %3 taken")
                                      .arg(scale)
                                      .arg(MaxDrawnCells)
                                      .arg(s));
            n *= s;
        }
        return n;
    }

    [[noreturn]] void tooWide(const Lane &lane, int n)
    {
        const double periods = lane.wave->string.size() * lane.period;
        const int fitting = int(MaxDrawnCells / (n * lane.period));
        refuse(lane.wave->pos, QStringLiteral("'%1' is %2 periods long; at %3 cells a period a row draws %4 cells, so "
                                              "everything after period %5 would be cut")
                                   .arg(QString::fromLatin1(lane.name))
                                   .arg(periods)
                                   .arg(n)
                                   .arg(MaxDrawnCells)
                                   .arg(fitting));
    }

    // The text of an annotation line, cut where a line stops counting.
    QByteArray fitLine(QByteArray line, Position pos)
    {
        if (line.size() > MaxLineLength) {
            warn(pos, QStringLiteral("a text longer than the %1 characters a line holds: cut").arg(MaxLineLength));
            line.truncate(MaxLineLength);
            while (line.endsWith(' '))
                line.chop(1);
        }
        return line;
    }

    // A list line, each entry at the column where its value's text starts when there is room,
    // so that it reads under its row.
    struct Entry
    {
        qsizetype column = 0;
        QByteArray text;
        Position pos;
    };
    QByteArray listLine(QByteArrayView keyword, const QList<Entry> &entries)
    {
        QByteArray line = '@' + keyword.toByteArray();
        for (const auto &[column, text, pos] : entries) {
            const QByteArray e = listEntry(text);
            const qsizetype at = std::max<qsizetype>(line.size() + 1, column);
            if (at + e.size() <= MaxLineLength) {
                line += QByteArray(at - line.size(), ' ') + e;
                continue;
            }
            warn(pos,
                 QStringLiteral("the labels are longer than the %1 characters a line holds: cut").arg(MaxLineLength));
            const qsizetype room = MaxLineLength - line.size() - 1;
            QByteArray cut = text;
            while (!cut.isEmpty() && listEntry(cut).size() > room)
                cut.chop(std::max<qsizetype>(1, listEntry(cut).size() - room));
            if (!cut.isEmpty())
                line += ' ' + listEntry(cut);
            break;
        }
        return line;
    }

    // A column line: a mark in the column of each marked cell, ending in its last mark.
    static QByteArray columnLine(QByteArrayView keyword, const QByteArray &marks, qsizetype origin)
    {
        if (marks.trimmed().isEmpty())
            return QByteArray();
        QByteArray line = '@' + keyword.toByteArray();
        line += QByteArray(origin - line.size(), ' ') + marks;
        while (line.endsWith(' '))
            line.chop(1);
        return line;
    }

    // The node letters of every lane, each a letter or digit at the cell where its period starts.
    // A name given twice is the later one, as WaveDrom's arrows take it.
    QList<QByteArray> nodes(int n, QSet<QChar> &names)
    {
        QList<QByteArray> marks(m_lanes.size());
        QHash<QChar, std::pair<qsizetype, long long>> where;
        QSet<QChar> edgeNodes; // moved onto the edge of the periods shown
        for (qsizetype l = 0; l < m_lanes.size(); ++l) {
            const Lane &lane = m_lanes[l];
            if (!lane.node)
                continue;
            const QString &s = lane.node->string;
            const long long shift = shiftOf(lane, n);
            for (qsizetype i = 0; i < s.size(); ++i) {
                const QChar c = s[i];
                if (c == u'.' || c == u' ')
                    continue;
                const Position pos = at(*lane.node, i);
                if (!nodeName(c)) {
                    warn(pos, QStringLiteral("node '%1' is no letter or digit: left out").arg(c));
                    continue;
                }
                long long cell = std::llround(i * lane.period * n) - shift;
                // Out of the periods shown, WaveDrom's arrows run off the picture's edge: so do
                // these, to a node on the edge, which gives way to one that is really there.
                bool onEdge = false;
                if (m_bounds) {
                    const long long last = (m_bounds->second - m_bounds->first) * n - 1;
                    onEdge = cell < 0 || cell > last;
                    cell = std::clamp<long long>(cell, 0, last);
                }
                if (cell < 0 || cell >= MaxDrawnCells) {
                    warn(pos, QStringLiteral("node '%1' lies outside the %2 cells of a row: left out")
                                  .arg(c)
                                  .arg(MaxDrawnCells));
                    continue;
                }
                QByteArray &row = marks[l];
                if (cell < row.size() && row[cell] != ' ') {
                    const QChar there = QChar(row[cell]);
                    if (onEdge || !edgeNodes.contains(there)) {
                        warn(pos, QStringLiteral("node '%1' falls on the cell of node '%2': left out").arg(c, there));
                        continue;
                    }
                    warn(pos, QStringLiteral("node '%1' falls on the cell of node '%2', which lies outside the "
                                             "periods shown: '%2' left out")
                                  .arg(c, there));
                    where.remove(there);
                    names.remove(there);
                    row[cell] = ' ';
                }
                if (onEdge)
                    edgeNodes.insert(c);
                else
                    edgeNodes.remove(c);
                if (const auto earlier = where.constFind(c); earlier != where.cend())
                    marks[earlier->first][earlier->second] = ' ';
                if (row.size() <= cell)
                    row.append(QByteArray(cell + 1 - row.size(), ' '));
                row[cell] = char(c.unicode());
                where.insert(c, {l, cell});
                names.insert(c);
            }
        }
        return marks;
    }

    // WaveDrom's edge strings as they stand: a node, a shape, a node, then a blank and the label.
    QList<QByteArray> arrows(const QSet<QChar> &names)
    {
        QList<QByteArray> out;
        if (!m_edges)
            return out;
        if (m_edges->type != Type::Array) {
            warn(m_edges->pos,
                 QStringLiteral("'edge' is %1, not an array of strings: ignored").arg(json5::typeName(m_edges->type)));
            return out;
        }
        for (const Value &e : m_edges->items) {
            if (e.type != Type::String) {
                warn(e.pos, QStringLiteral("an edge is %1, not a string: left out").arg(json5::typeName(e.type)));
                continue;
            }
            const QString &s = e.string;
            qsizetype i = 1;
            while (i < s.size() && QStringView(u"<>-~|+").contains(s[i]))
                ++i;
            const QStringView shape =
                QStringView(s).sliced(std::min<qsizetype>(1, s.size()), std::max<qsizetype>(i - 1, 0));
            const bool parsed = s.size() > 2 && i < s.size() && arrowShape(shape) && nodeName(s[0]) && nodeName(s[i])
                                && (i + 1 == s.size() || s[i + 1].isSpace());
            if (!parsed) {
                warn(e.pos, QStringLiteral("the edge '%1' is no arrow between two nodes: left out").arg(s));
                continue;
            }
            if (!names.contains(s[0]) || !names.contains(s[i])) {
                warn(e.pos, QStringLiteral("the edge '%1' names a node no lane has: left out").arg(s));
                continue;
            }
            QByteArray line = "@arrow " + s.first(i + 1).toLatin1();
            const QByteArray label = encode(s.sliced(i + 1), e.pos).simplified();
            if (!label.isEmpty())
                line += ' ' + label;
            out.append(fitLine(line, e.pos));
        }
        return out;
    }

    // The text of a head or foot: a string, or WaveDrom's rich text (JsonML arrays whose first
    // item names the element), of which the words are kept.
    static void richText(const Value &v, QString &out)
    {
        if (v.type == Type::String) {
            out += v.string;
        } else if (v.type == Type::Number) {
            out += QString::number(v.number, 'g', 15);
        } else if (v.type == Type::Array) {
            for (size_t i = 0; i < v.items.size(); ++i)
                if (i > 0 || v.items[i].type != Type::String)
                    richText(v.items[i], out);
        }
    }

    std::optional<long long> integer(const Value &v, const QString &what)
    {
        double x = v.number;
        bool ok = v.type == Type::Number;
        if (v.type == Type::String)
            x = v.string.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(x) || std::abs(x) > 1e9) {
            warn(v.pos, QStringLiteral("%1 is no number: not imported").arg(what));
            return std::nullopt;
        }
        const long long r = std::llround(x);
        if (double(r) != x)
            warn(v.pos, QStringLiteral("%1 %2 rounded to %3").arg(what).arg(x).arg(r));
        return r;
    }

    // The title or caption and the numbered cycles of WaveDrom's head or foot.
    void headFoot(const Value *v, bool head, int n, QList<QByteArray> &texts, QList<QByteArray> &cycles)
    {
        if (!v)
            return;
        const QString where = head ? QStringLiteral("head") : QStringLiteral("foot");
        if (v->type != Type::Object) {
            warn(v->pos, QStringLiteral("'%1' is not an object: ignored").arg(where));
            return;
        }
        const Value *tick = nullptr, *tock = nullptr, *every = nullptr;
        for (const json5::Member &m : v->members) {
            if (m.key == u"text") {
                QString rich;
                richText(m.value, rich);
                // Blanks at either end would be lost to the line, control characters turned blank too.
                const QByteArray text = encode(rich, m.value.pos).simplified();
                if (!text.isEmpty())
                    texts.append(fitLine((head ? "@title " : "@caption ") + text, m.value.pos));
            } else if (m.key == u"tick") {
                tick = &m.value;
            } else if (m.key == u"tock") {
                tock = &m.value;
            } else if (m.key == u"every") {
                every = &m.value;
            } else {
                warn(m.keyPos, QStringLiteral("%1 key '%2' is not imported").arg(where, m.key));
            }
        }
        long long by = 1;
        if (every) {
            const std::optional<long long> k = integer(*every, where + QStringLiteral(" every"));
            if (k && *k >= 1)
                by = *k;
            else if (k)
                warn(every->pos, QStringLiteral("%1 every %2 is below 1: every cycle numbered").arg(where).arg(*k));
        }
        for (const Value *start : {tick, tock}) {
            if (!start)
                continue;
            std::optional<long long> first = integer(*start, where + (start == tick ? u" tick"_s : u" tock"_s));
            if (!first)
                continue;
            // The numbers go on counting from the first period shown.
            if (m_bounds)
                *first += m_bounds->first;
            // WaveDrom shows the multiples of every alone, the first of them where its period stands.
            const long long step = by;
            const long long offset = (step - *first % step) % step;
            QByteArray line = "@cycles " + QByteArray(head ? "above " : "below ") + QByteArray::number(*first + offset)
                              + " every " + QByteArray::number(step * n);
            if (step > 1)
                line += " by " + QByteArray::number(step);
            if (offset > 0)
                line += " at " + QByteArray::number(offset * n + 1);
            if (start == tock)
                line += " middle";
            cycles.append(line);
        }
    }

    static qsizetype keywordWidth(Annotation a) { return 1 + annotationKeyword(a).size(); }

    Import build(int n)
    {
        QList<Row> rows;
        for (const Lane &lane : m_lanes)
            rows.append(row(lane, n, true));
        QSet<QChar> names;
        const QList<QByteArray> nodeMarks = nodes(n, names);
        // The row's label is as wide as the widest keyword of a column line, which shares its columns.
        qsizetype labelWidth = 0;
        for (qsizetype i = 0; i < m_lanes.size(); ++i) {
            const Lane &lane = m_lanes[i];
            const Row &r = rows[i];
            labelWidth = std::max(labelWidth, needsLabelLine(lane.name) ? standIn(lane.name).size() : lane.name.size());
            if (!nodeMarks[i].isEmpty())
                labelWidth = std::max(labelWidth, keywordWidth(Annotation::Nodes));
            if (!r.notches.isEmpty())
                labelWidth = std::max(labelWidth, keywordWidth(Annotation::Notches));
            if (!r.weak.isEmpty())
                labelWidth = std::max(labelWidth, keywordWidth(Annotation::Weak));
            if (!r.heads.isEmpty())
                labelWidth = std::max(labelWidth, keywordWidth(Annotation::Heads));
        }
        const qsizetype origin = labelWidth + 1; // the column of cell 1

        QList<QByteArray> titles, captions, above, below;
        headFoot(m_head, true, n, titles, above);
        headFoot(m_foot, false, n, captions, below);

        QList<QByteArray> lines;
        lines.append(QByteArrayLiteral("# Imported from WaveDrom, ") + QByteArray::number(n)
                     + (n == 1 ? QByteArrayLiteral(" cell a period") : QByteArrayLiteral(" cells a period")));
        lines += titles;
        lines += above;
        for (qsizetype i = 0; i < m_lanes.size(); ++i) {
            const Lane &lane = m_lanes[i];
            const Row &r = rows[i];
            const Position pos = lane.wave ? lane.wave->pos : Position{};
            for (const QByteArray &group : lane.groupsOpened)
                lines.append(fitLine(group.isEmpty() ? QByteArray("@group") : "@group " + group, pos));
            const bool labelLine = needsLabelLine(lane.name);
            QByteArray name = labelLine ? standIn(lane.name) : lane.name;
            name.append(QByteArray(labelWidth - name.size(), ' '));
            lines.append(name + '=' + r.cells);
            for (const auto &[annotation, marks] : {std::pair{Annotation::Nodes, nodeMarks[i]},
                                                    {Annotation::Notches, r.notches},
                                                    {Annotation::Weak, r.weak},
                                                    {Annotation::Heads, r.heads}}) {
                const QByteArray line = columnLine(annotationKeyword(annotation), marks, origin);
                if (!line.isEmpty())
                    lines.append(line);
            }
            if (labelLine)
                lines.append(listLine("label", {{0, lane.name, lane.namePos}}));
            QList<Entry> fills, labels;
            qsizetype lastFill = -1, lastLabel = -1;
            for (qsizetype v = 0; v < r.values.size(); ++v) {
                const BusValue &value = r.values[v];
                const qsizetype column = origin + value.cell + 1;
                const bool plain = value.fill == '=' || value.fill == '2';
                fills.append({column, plain ? QByteArray(".") : QByteArray(1, value.fill), pos});
                if (!plain)
                    lastFill = v;
                if (value.label >= 0)
                    labels.append({column, lane.labels[value.label].text, lane.labels[value.label].pos});
                else
                    labels.append({column, QByteArray(), pos});
                if (value.label >= 0)
                    lastLabel = v;
            }
            if (lastFill >= 0)
                lines.append(listLine("fill", fills.first(lastFill + 1)));
            if (lastLabel >= 0)
                lines.append(listLine("data", labels.first(lastLabel + 1)));
            for (int k = 0; k < lane.groupsClosed; ++k)
                lines.append("@end");
        }
        lines += arrows(names);
        lines += below;
        lines += captions;

        Import out;
        out.cellsPerPeriod = n;
        out.document = lines.join("\r\n") + "\r\n";
        std::stable_sort(m_warnings.begin(), m_warnings.end(), [](const Warning &a, const Warning &b) {
            return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
        });
        out.warnings = m_warnings;
        return out;
    }
};

} // namespace

Import convert(QByteArrayView json, const SymbolTable &symbols)
{
    Value root;
    try {
        root = json5::parse(json);
    } catch (const json5::ParseError &e) {
        throw ImportError{e.pos, oneLine(QStringLiteral("not JSON5: ") + e.message)};
    }
    return Converter(root, symbols).run();
}

QString warningLine(const QString &file, const Warning &warning)
{
    return QStringLiteral("%1:%2:%3: warning: %4")
        .arg(file)
        .arg(warning.pos.line)
        .arg(warning.pos.column)
        .arg(warning.text);
}

Import importFile(const QString &path, const SymbolTable &symbols)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    const QByteArray bytes = file.read(json5::MaxBytes + 1);
    if (bytes.size() > json5::MaxBytes)
        throw VelquorError(QStringLiteral("%1 is larger than the %2 MiB a WaveDrom file may hold; nothing imported")
                               .arg(path)
                               .arg(json5::MaxBytes / (1024 * 1024)));
    if (file.error() != QFileDevice::NoError)
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    try {
        return convert(bytes, symbols);
    } catch (const ImportError &e) {
        throw VelquorError(
            QStringLiteral("%1:%2:%3: error: %4").arg(path).arg(e.pos.line).arg(e.pos.column).arg(e.message));
    }
}

} // namespace wavejson
