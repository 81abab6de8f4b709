#include "language/profile.h"

#include <QFile>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

} // namespace

Profile Profile::fromFile(const QString &path) { return tryFromFile(path).value_or(Profile()); }

std::optional<Profile> Profile::tryFromFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return fromBytes(std::move(bytes));
}

Profile Profile::fromBytes(QByteArray bytes)
{
    Profile p;
    p.m_bytes = std::move(bytes);
    return p;
}

QList<QByteArray> Profile::readStrings(QByteArrayView section, const QList<Lookup> &keys) const
{
    QList<std::optional<QByteArray>> found(keys.size());
    qsizetype missing = keys.size();
    const char *const begin = m_bytes.constData();
    const char *const end = begin + m_bytes.size();
    bool inSection = false;
    for (const char *pos = begin; pos < end && missing > 0;) {
        const char *eol = pos;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        QByteArrayView line(pos, eol - pos);
        pos = eol + 1;
        // The Windows reader works on C strings: a zero byte ends the line's content.
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0)
            line.truncate(nul);
        line = trimmed(line);
        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            const QByteArrayView name = trimmed(line.sliced(1, (close < 0 ? line.size() : close) - 1));
            if (inSection)
                break; // only the first section of that name counts
            inSection = sameName(name, section);
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArrayView name = trimmed(line.first(eq));
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (found[i] || !sameName(name, keys[i].key))
                continue;
            QByteArrayView value = trimmed(line.sliced(eq + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.sliced(1, value.size() - 2);
            found[i] = value.toByteArray();
            --missing;
        }
    }
    QList<QByteArray> values;
    values.reserve(keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i)
        values.append(found[i] ? *found[i] : keys[i].def.toByteArray());
    return values;
}

QByteArray Profile::readString(QByteArrayView section, QByteArrayView key, QByteArrayView def) const
{
    return readStrings(section, {{key, def}}).front();
}
