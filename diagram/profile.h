// Reads values from INI ("profile") files the way the Windows profile reader does.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class Profile
{
public:
    // An unreadable or missing file behaves as an empty one.
    static Profile fromFile(const QString &path);
    static Profile fromBytes(QByteArray bytes);

    // Section and key match without regard to case; the value is trimmed of blanks and loses one
    // enclosing pair of matching quotes. An absent key (or section) gives def; an empty value
    // gives an empty string, not def.
    QByteArray readString(QByteArrayView section, QByteArrayView key, QByteArrayView def) const;

private:
    QByteArray m_bytes;
};
