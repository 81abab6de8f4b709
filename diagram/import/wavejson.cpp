#include "import/wavejson.h"

#include "base/error.h"
#include "language/codepage.h"
#include "language/documentlines.h"

#include <QFile>
#include <QFileInfo>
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
};

struct Label
{
    QByteArray text;
    Position pos;
};

// One row of the document: a lane, or an empty row.
struct Lane
{
    QByteArray name;
    const Value *wave = nullptr; // a string, else the row is empty
    double period = 1;
    double phase = 0;
    Position phasePos;
    Position periodPos;
    QList<Label> labels;
    bool clock = false;
};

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
            addItem(item, QByteArray());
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
                warn(m.keyPos, QStringLiteral("arrows between nodes ('edge') are not drawn"));
            else if (m.key == u"head" || m.key == u"foot")
                warn(m.keyPos, QStringLiteral("the %1 text and its tick marks are not drawn").arg(m.key));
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
                if (m.value.type == Type::Number && m.value.number >= 1 && m.value.number <= MaxCellsPerPeriod) {
                    m_hscale = std::round(m.value.number);
                    if (m_hscale != m.value.number)
                        warn(m.value.pos, QStringLiteral("hscale %1 rounded to %2").arg(m.value.number).arg(m_hscale));
                } else {
                    warn(m.value.pos,
                         QStringLiteral("hscale must be a number from 1 to %1: ignored").arg(MaxCellsPerPeriod));
                }
                m_hscalePos = m.value.pos;
            } else if (m.key == u"skin") {
                warn(m.keyPos, QStringLiteral("skins are not imported: Velquor draws its own way"));
            } else {
                warn(m.keyPos, QStringLiteral("config '%1' is not imported").arg(m.key));
            }
        }
    }

    // A lane's name or a data label as document bytes: characters the code page lacks become '?';
    // where role characters would be read as strokes they are replaced too.
    QByteArray text(const Value &v, Position pos, bool inData)
    {
        QString s;
        if (v.type == Type::String)
            s = v.string;
        else if (v.type == Type::Number)
            s = QString::number(v.number, 'g', 15);
        else if (v.type == Type::Bool)
            s = v.boolean ? QStringLiteral("true") : QStringLiteral("false");
        else if (v.type != Type::Null)
            warn(pos, QStringLiteral("%1 in place of text: left empty").arg(json5::typeName(v.type)));
        QByteArray out;
        bool lost = false;
        bool role = false;
        const char replacement = substitute();
        for (qsizetype i = 0; i < s.size(); ++i) {
            char32_t ch = s[i].unicode();
            if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                ch = QChar::surrogateToUcs4(s[i], s[i + 1]);
                ++i;
            }
            if (ch < 32 || ch == 0x7F) {
                out += ' ';
                continue;
            }
            const int b = codepage::fromUnicode(ch);
            if (b < 0) {
                out += '?';
                lost = true;
            } else if (inData && !isPlain(uchar(b))) {
                out += replacement;
                role = true;
            } else if (!inData && b == '=') {
                out += replacement;
                role = true;
            } else {
                out += char(b);
            }
        }
        if (lost)
            warn(pos, QStringLiteral("'%1' holds characters a Velquor document cannot: written as '?'").arg(s));
        if (role)
            warn(pos, inData ? QStringLiteral("'%1' holds characters that draw strokes here: written as '%2'")
                                   .arg(s, QChar(replacement))
                             : QStringLiteral("the name '%1' holds '=': written as '%2'").arg(s, QChar(replacement)));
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

    static QByteArray joinName(const QByteArray &prefix, const QByteArray &name)
    {
        if (prefix.isEmpty())
            return name;
        if (name.isEmpty())
            return prefix;
        return prefix + '.' + name;
    }

    void addItem(const Value &item, const QByteArray &prefix)
    {
        if (item.type == Type::Array) {
            QByteArray group = prefix;
            size_t first = 0;
            if (!item.items.empty() && item.items.front().type != Type::Array
                && item.items.front().type != Type::Object) {
                group = joinName(prefix, text(item.items.front(), item.items.front().pos, false).trimmed());
                first = 1;
            }
            for (size_t i = first; i < item.items.size(); ++i)
                addItem(item.items[i], group);
            return;
        }
        if (item.type != Type::Object) {
            warn(item.pos, QStringLiteral("%1 is not a lane: left out").arg(json5::typeName(item.type)));
            return;
        }
        Lane lane;
        const Value *name = item.member(u"name");
        const QByteArray own = name ? text(*name, name->pos, false).trimmed() : QByteArray();
        lane.name = item.members.empty() ? QByteArray() : joinName(prefix, own);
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
                warn(m.keyPos, QStringLiteral("node marks for arrows are not drawn"));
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
                lane.labels.append(Label{text(item, item.pos, true), item.pos});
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
                    Value word;
                    word.type = Type::String;
                    word.string = s.mid(start, i - start);
                    const Position pos = at(v, start);
                    lane.labels.append(Label{text(word, pos, true), pos});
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

    enum WaveNote { Colour, Arrow, PullUp, PullDown, SubCycle, Unknown };

    static QString kindText(int kind, const QString &chars)
    {
        QStringList quoted;
        for (QChar c : chars)
            quoted.append(QStringLiteral("'%1'").arg(c));
        const QString list = quoted.join(QStringLiteral(", "));
        switch (kind) {
        case Colour:
            return QStringLiteral("the colours of %1 are not drawn: every data value looks alike").arg(list);
        case Arrow:
            return QStringLiteral("the edge arrows of %1 are not drawn").arg(list);
        case PullUp:
            return QStringLiteral("pull-up 'u' is drawn as high");
        case PullDown:
            return QStringLiteral("pull-down 'd' is drawn as low");
        case SubCycle:
            return QStringLiteral("sub-cycles '<...>' are drawn with their states sharing one period evenly");
        default:
            return QStringLiteral("%1 are no WaveDrom wave characters: drawn as undefined").arg(list);
        }
    }

    // Pieces of a lane at n cells a period, with the warnings its wave deserves when report is set.
    // dropped counts the characters that get no cell.
    QList<Piece> pieces(const Lane &lane, int n, bool report, long long &dropped)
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
                kind = Kind::Low;
                break;
            case '1':
            case 'h':
            case 'H':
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
            case 'u':
                kind = Kind::High;
                note(PullUp, i);
                break;
            case 'd':
                kind = Kind::Low;
                note(PullDown, i);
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
            if (u >= '2' && u <= '9')
                note(Colour, i);
            if (u == 'P' || u == 'N' || u == 'H' || u == 'L')
                note(Arrow, i);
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
                note(SubCycle, i);
                continue;
            }
            if (u == '>' && inSub) {
                inSub = false;
                const long long from = startOf(subStart);
                const long long to = startOf(subStart + 1);
                const qsizetype k = subChars.size();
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

    struct Row
    {
        QByteArray cells;
        long long cut = 0; // label characters that did not fit
        long long dropped = 0; // wave characters that got no cell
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

    Row row(const Lane &lane, int n, bool report)
    {
        Row r;
        if (!lane.wave)
            return r;
        const QList<Piece> ps = pieces(lane, n, report, r.dropped);
        const double shiftExact = lane.phase * n;
        const long long shift = std::llround(shiftExact);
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
        const long long total = ps.isEmpty() ? 0 : ps.back().end - shift;
        if (total <= 0)
            return r;
        if (total > MaxLineLength)
            return Row{QByteArray(MaxLineLength + 1, ' '), 0};
        const char filler = isPlain(' ') ? ' ' : substitute();
        QByteArray cells(total, filler);
        const char xFill = isPlain('x') ? 'x' : filler;
        for (qsizetype k = 0; k < ps.size(); ++k) {
            const Piece &p = ps[k];
            const long long a = std::max<long long>(p.start - shift, 0), b = p.end - shift;
            if (b <= a)
                continue;
            QList<long long> gaps; // in row cells
            for (long long g : p.gaps)
                gaps.append(g - shift);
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
                QList<long long> free;
                for (long long i = a + 1; i <= last; ++i)
                    if (!gaps.contains(i))
                        free.append(i);
                if (p.kind == Kind::X) {
                    for (long long i : free)
                        cells[i] = xFill;
                } else if (p.label >= 0 && p.label < lane.labels.size()) {
                    const Label &label = lane.labels[p.label];
                    const qsizetype fits = std::min<qsizetype>(label.text.size(), free.size());
                    for (qsizetype i = 0; i < fits; ++i)
                        cells[free[i]] = label.text[i];
                    if (fits < label.text.size()) {
                        r.cut += label.text.size() - fits;
                        if (report)
                            warn(label.pos,
                                 QStringLiteral("the label '%1' is cut to '%2': %3 cells a period "
                                                "leave it %4")
                                     .arg(QString::fromLatin1(label.text), QString::fromLatin1(label.text.left(fits)))
                                     .arg(n)
                                     .arg(free.size()));
                    }
                }
                break;
            }
            }
            for (long long g : gaps)
                if (g >= 0 && g < total)
                    cells[g] = role(Role::BREAK, lane);
        }
        if (shift < 0)
            cells.replace(0, qsizetype(-shift), QByteArray(qsizetype(-shift), filler));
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
        // Edges in line first, then whole labels, then phases of whole cells; fewer cells than
        // the least are a last resort for diagrams too long for them.
        QList<int> order;
        for (int n = MinCellsPerPeriod; n <= MaxCellsPerPeriod; ++n)
            order.append(n);
        for (int n = MinCellsPerPeriod - 1; n >= 1; --n)
            order.append(n);
        // Before all, every state gets a cell: a lane whose periods take no whole cells anywhere
        // would otherwise lose some at the least.
        int best = 0;
        std::tuple<long long, int, long long, int> bestScore;
        for (int n : order) {
            const Trial t = trial(n);
            if (!t.clocks || t.width > MaxDrawnCells)
                continue;
            const std::tuple<long long, int, long long, int> score{t.dropped, t.aligned ? 0 : 1, t.lost,
                                                                   t.exact ? 0 : 1};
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
            while (s > 1 && trial(n * s).width > MaxDrawnCells)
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

    Import build(int n)
    {
        QList<QByteArray> cells;
        qsizetype labelWidth = 0;
        for (const Lane &lane : m_lanes) {
            cells.append(row(lane, n, true).cells);
            labelWidth = std::max(labelWidth, lane.name.size());
        }
        Import out;
        out.cellsPerPeriod = n;
        out.document = QByteArrayLiteral("# Imported from WaveDrom, ") + QByteArray::number(n)
                       + (n == 1 ? QByteArrayLiteral(" cell a period") : QByteArrayLiteral(" cells a period"));
        for (qsizetype i = 0; i < m_lanes.size(); ++i) {
            QByteArray name = m_lanes[i].name;
            name.append(QByteArray(labelWidth - name.size(), ' '));
            out.document += "\r\n" + name + '=' + cells[i];
        }
        out.document += "\r\n";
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
