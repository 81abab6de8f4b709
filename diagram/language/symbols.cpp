#include "language/symbols.h"

#include "base/error.h"
#include "language/profile.h"

#include <QFileInfo>

namespace {

struct RoleInfo
{
    const char *key;
    char def;
};

constexpr std::array<RoleInfo, RoleCount> kRoles = {{
    {"TRISTATE", '-'},
    {"PULSE", ':'},
    {"HISLOW", '/'},
    {"LOSLOW", '\\'},
    {"HI", '~'},
    {"LO", '_'},
    {"DATABEGINSLOW", '<'},
    {"DATAENDSLOW", '>'},
    {"DATACROSS", '*'},
    {"DATABEGIN", '['},
    {"DATAEND", ']'},
    {"BREAK", ':'},
    {"MARKER", '|'},
}};

// The order the settings are read in; it has no visible effect.
constexpr std::array<Role, RoleCount> kReadOrder = {
    Role::TRISTATE,  Role::HISLOW,    Role::LOSLOW,  Role::HI,     Role::LO,    Role::DATABEGINSLOW, Role::DATAENDSLOW,
    Role::DATACROSS, Role::DATABEGIN, Role::DATAEND, Role::MARKER, Role::BREAK, Role::PULSE,
};

} // namespace

const char *roleKey(Role role) { return kRoles[int(role)].key; }
char defaultCharacter(Role role) { return kRoles[int(role)].def; }

std::array<signed char, 256> drawRoles(const SymbolTable &symbols)
{
    std::array<signed char, 256> roles;
    for (int b = 0; b < 256; ++b) {
        roles[size_t(b)] = -1;
        for (Role role : DrawOrder)
            if (symbols.matches(role, static_cast<unsigned char>(b))) {
                roles[size_t(b)] = static_cast<signed char>(role);
                break;
            }
    }
    return roles;
}

PassAction passActionOf(int role)
{
    if (role < 0)
        return PassNothing;
    switch (Role(role)) {
    case Role::DATABEGINSLOW:
    case Role::DATACROSS:
    case Role::DATABEGIN:
        return PassBusOpens;
    case Role::DATAENDSLOW:
    case Role::DATAEND:
        return PassBusCloses;
    case Role::MARKER:
        return PassMarker;
    default:
        return PassNothing;
    }
}

SymbolTable SymbolTable::defaults()
{
    SymbolTable table;
    for (int i = 0; i < RoleCount; ++i) {
        const char c = defaultCharacter(Role(i));
        table.set(Role(i), QByteArrayView(&c, 1));
    }
    return table;
}

void SymbolTable::set(Role role, QByteArrayView value)
{
    SymbolEntry &e = m_entries[int(role)];
    e.length = value.isEmpty() ? 0 : 1;
    e.character = value.isEmpty() ? 0 : static_cast<unsigned char>(value.front());
}

QByteArray SymbolTable::entryText(Role role) const
{
    const SymbolEntry &e = entry(role);
    return e.length ? QByteArray(1, char(e.character)) : QByteArray();
}

QByteArray SymbolTable::templateLine() const
{
    return "SIG0=" + entryText(Role::LO) + entryText(Role::HI) + entryText(Role::LO) + entryText(Role::HI)
           + entryText(Role::LO);
}

namespace {

void loadFromProfile(SymbolTable &symbols, const Profile &profile)
{
    QList<Profile::Lookup> keys;
    std::array<char, RoleCount> defs{};
    for (int i = 0; i < RoleCount; ++i) {
        defs[i] = defaultCharacter(kReadOrder[i]);
        keys.append({roleKey(kReadOrder[i]), QByteArrayView(&defs[i], 1)});
    }
    const QList<QByteArray> values = profile.readStrings("Key", keys);
    for (int i = 0; i < RoleCount; ++i)
        symbols.set(kReadOrder[i], values[i]);
}

} // namespace

void loadSymbolsFromPath(SymbolTable &symbols, const QString &path)
{
    if (!QFileInfo(path).isFile())
        return;
    loadFromProfile(symbols, Profile::fromFile(path));
}

void loadSymbolsFromNamedFile(SymbolTable &symbols, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw VelquorError(QStringLiteral("Settings file not found: %1").arg(path));
    if (!info.isFile())
        throw VelquorError(QStringLiteral("Settings file is not a regular file: %1").arg(path));
    const std::optional<Profile> profile = Profile::tryFromFile(path);
    if (!profile)
        throw VelquorError(QStringLiteral("Cannot read settings file %1").arg(path));
    loadFromProfile(symbols, *profile);
}

void LoadSymbols(SymbolTable &symbols, const QString &exeFolder, const QString &fileName)
{
    loadSymbolsFromPath(symbols, exeFolder + fileName);
}
