#pragma once

#include <QString>

#include <exception>

// The error every engine operation raises. Its message is meant for the user
// and is therefore Chinese; callers prefix it with their own failure line.
class EngineError : public std::exception {
public:
    explicit EngineError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
