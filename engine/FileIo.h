#pragma once

#include "NativePath.h"

#include <QByteArray>
#include <QString>

// Reads a whole file into memory. Raises EngineError with a message naming
// what went wrong (missing, a folder, unreadable).
QByteArray read_whole_file(const QString& path);

// The error for a file that is not there.
[[noreturn]] void raise_missing_file(const QString& path);

// A path in the form the operating system's own calls take.
NativePath to_native_path(const QString& path);
