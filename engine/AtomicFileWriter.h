#pragma once

#include <QByteArray>
#include <QString>

// Writes a new file in one step: the bytes go to a temporary file in the
// target's folder, which is then given the target name only if that name is
// still free. An existing file is never replaced and a failed write leaves no
// partial file behind. Raises EngineError on failure.
void write_new_file(const QString& path, const QByteArray& bytes);

// Reads a whole file into memory. Raises EngineError with a message naming
// what went wrong (missing, a folder, unreadable).
QByteArray read_whole_file(const QString& path);
