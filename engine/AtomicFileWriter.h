#pragma once

#include <QByteArray>
#include <QString>

// Writes a new file in one step: the bytes go to a temporary file in the
// target's folder, which is then given the target name only if that name is
// still free. An existing file is never replaced and a failed write leaves no
// partial file behind. Raises EngineError on failure.
void write_new_file(const QString& path, const QByteArray& bytes);

// The same, under the first free name among file_name, stem_1.ext, stem_2.ext
// and so on in `directory` (the extension is the part from the last dot).
// Returns the path written.
QString write_first_free(const QString& directory, const QString& file_name, const QByteArray& bytes);

// Reads a whole file into memory. Raises EngineError with a message naming
// what went wrong (missing, a folder, unreadable).
QByteArray read_whole_file(const QString& path);
