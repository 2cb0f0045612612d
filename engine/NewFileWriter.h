#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Writes a new file in one step: the bytes go to a temporary file in the
// target's folder, which is then given the target name only if that name is
// still free. An existing file is never replaced and a failed write leaves no
// partial file behind. Raises EngineError on failure.
void write_new_file(const QString& path, const QByteArray& bytes);

// The same under the first free name among file_name_for(0), file_name_for(1),
// ... in `directory`. Returns the path written.
QString write_first_free(
    const QString& directory, const std::function<QString(int attempt)>& file_name_for, const QByteArray& bytes);

// Why `directory` takes no new file, in a word or two ("权限不足", "只读"),
// or nothing when it takes one. Found by making a file there and removing it.
std::optional<QString> new_file_refusal(const QString& directory);

// A new file whose bytes are written now and whose name is chosen later, so
// that files can be written on several threads and named in order on one.
// Where the system has unnamed files, the bytes reach the disk at once under
// no name; elsewhere they wait in memory and place() writes them as
// write_first_free() does. A PendingFile that is never placed leaves nothing
// behind.
class PendingFile {
public:
    // Raises when the bytes cannot be written; `name` is the file name the
    // message gives.
    PendingFile(const QString& directory, const QByteArray& bytes, const QString& name);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Names it file_name_for(0), file_name_for(1), ..., whichever is free
    // first, never replacing a file; returns the path. Once only.
    QString place(const std::function<QString(int attempt)>& file_name_for);

private:
    QString m_directory;
    QByteArray m_bytes;
    int m_file = -1; // the unnamed file, or -1
};
