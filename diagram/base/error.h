// The one error type of Velquor: carries the text shown to the user.
#pragma once

#include <QString>
#include <exception>

class VelquorError : public std::exception
{
public:
    explicit VelquorError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
