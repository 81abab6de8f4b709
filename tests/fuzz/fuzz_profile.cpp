// Fuzzes the settings reader: any bytes as a settings file. All keys looked up in one pass must
// give what each gives alone.
#include "language/profile.h"
#include "language/symbols.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Profile profile = Profile::fromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    QList<Profile::Lookup> keys;
    for (int i = 0; i < RoleCount; ++i)
        keys.append(Profile::Lookup{roleKey(Role(i)), "\x01"});
    const QList<QByteArray> values = profile.readStrings("kEy", keys);
    if (values.size() != RoleCount)
        std::abort();
    for (int i = 0; i < RoleCount; ++i) {
        if (values[i] != profile.readString("KEY", keys[i].key, keys[i].def))
            std::abort();
        // A value is part of one line, up to a zero byte.
        const QByteArray &v = values[i];
        if (v.contains('\n') || v.contains('\r') || v.contains('\0'))
            std::abort();
    }
    return 0;
}
