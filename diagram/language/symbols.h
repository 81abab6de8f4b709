// The symbol table: which character plays which drawing role.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>

// Table order; the names are the settings keys.
enum class Role {
    TRISTATE,
    PULSE,
    HISLOW,
    LOSLOW,
    HI,
    LO,
    DATABEGINSLOW,
    DATAENDSLOW,
    DATACROSS,
    DATABEGIN,
    DATAEND,
    BREAK,
    MARKER,
};
inline constexpr int RoleCount = 13;

// The order in which drawing tests a character against the roles; the first match draws.
inline constexpr std::array<Role, RoleCount> DrawOrder = {
    Role::TRISTATE,      Role::BREAK,       Role::HISLOW,    Role::LOSLOW,    Role::HI,      Role::LO,     Role::PULSE,
    Role::DATABEGINSLOW, Role::DATAENDSLOW, Role::DATACROSS, Role::DATABEGIN, Role::DATAEND, Role::MARKER,
};

const char *roleKey(Role role);
char defaultCharacter(Role role);

struct SymbolEntry
{
    int length = 0; // 0: unset, binds no character
    unsigned char character = 0;
    bool operator==(const SymbolEntry &) const = default;
};

class SymbolTable
{
public:
    // Every role bound to its built-in character, as a settings file without keys gives.
    static SymbolTable defaults();

    const SymbolEntry &entry(Role role) const { return m_entries[int(role)]; }
    void set(Role role, QByteArrayView value);

    bool matches(Role role, unsigned char c) const
    {
        const SymbolEntry &e = m_entries[int(role)];
        return e.length == 1 && e.character == c;
    }

    // The entry as a string of 0 or 1 characters.
    QByteArray entryText(Role role) const;

    // The only line of a new document.
    QByteArray templateLine() const;

    bool operator==(const SymbolTable &) const = default;

private:
    std::array<SymbolEntry, RoleCount> m_entries{};
};

// The first role each byte matches in drawing order, or -1 for a plain character: what the byte
// draws as, for the renderer, the warnings and the importer alike.
std::array<signed char, 256> drawRoles(const SymbolTable &symbols);

// What a byte does to the state carried from cell to cell and row to row, by its role in drawing
// order (drawRoles): opens or closes the bus, or is a marker that takes the next letter. The
// renderer, the kept rows and the warnings follow this one rule.
enum PassAction : unsigned char { PassNothing, PassBusOpens, PassBusCloses, PassMarker };
PassAction passActionOf(int role);

// Fills symbols from fileName in exeFolder (which ends with a separator). A missing file, or a
// folder of that name, leaves every entry as it was.
void LoadSymbols(SymbolTable &symbols, const QString &exeFolder, const QString &fileName);

// The same from a full path, for callers that name the file themselves.
void loadSymbolsFromPath(SymbolTable &symbols, const QString &path);

// For a file the user named: one that is missing, not a regular file or unreadable is an error
// (VelquorError with its own message) rather than an empty table.
void loadSymbolsFromNamedFile(SymbolTable &symbols, const QString &path);
