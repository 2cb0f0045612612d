#pragma once

#include <QString>

#include <exception>

// What went wrong, for callers that act on it; the message says it to the user.
enum class ErrorKind {
    NotFound, // the file, sheet or part is not there
    Unreadable, // it is there but cannot be read (a folder, no permission)
    WrongFormat, // not a file of the kind expected (renamed, another Office format)
    Encrypted, // protected by a password
    Damaged, // the right kind of file, but broken
    TooLarge, // beyond a limit that protects memory or the format's own range
    Unsupported, // a format version this build does not read
    MissingComponent, // a capability this build or machine lacks
    ConversionFailed, // the .doc converter failed
    WriteFailed, // a file or folder could not be written
    OutOfMemory,
};

// The error every engine operation raises. Its message is meant for the user
// and is therefore Chinese; callers prefix it with their own failure line.
class EngineError : public std::exception {
public:
    EngineError(ErrorKind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    ErrorKind kind() const noexcept { return m_kind; }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    ErrorKind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

// The user's text for any exception: ours carry it, running out of memory gets
// a sentence of its own, anything else its own description.
QString error_message(const std::exception& error);
// The same for an exception that ended loading a workbook or template, said
// in full: running out of memory means the file is too large to load, and an
// exception that is not ours is called unexpected, since its own description
// is the library's (usually English).
QString load_error_message(const std::exception& error);
// The same for an exception that ended a whole command.
QString unexpected_error_message(const std::exception& error);
