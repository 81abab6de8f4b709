// Reads values from INI ("profile") files the way the Windows profile reader does.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

class Profile
{
public:
    // An unreadable or missing file behaves as an empty one.
    static Profile fromFile(const QString &path);
    // Nothing when the file cannot be opened or read to its end.
    static std::optional<Profile> tryFromFile(const QString &path);
    static Profile fromBytes(QByteArray bytes);

    struct Lookup
    {
        QByteArrayView key;
        QByteArrayView def;
    };

    // Section and key match without regard to case; the value is trimmed of blanks and loses one
    // enclosing pair of matching quotes. An absent key (or section) gives def; an empty value
    // gives an empty string, not def. All keys are looked up in one pass over the file, so a huge
    // file costs one read, not one per key.
    QList<QByteArray> readStrings(QByteArrayView section, const QList<Lookup> &keys) const;
    QByteArray readString(QByteArrayView section, QByteArrayView key, QByteArrayView def) const;

private:
    QByteArray m_bytes;
};
