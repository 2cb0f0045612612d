#pragma once

#include <QString>

class QFileDevice;

// Why the operating system refused a file operation, in Chinese for the
// common reasons and in the system's own words otherwise.

// `code` is an errno value, or on Windows a GetLastError() value.
QString system_error_text(int code);
// The same reason in a word or two ("权限不足", "只读") where one says it,
// for a message that already names what was refused; else as above.
QString short_error_text(int code);
// The reason behind a QFile's (or QTemporaryFile's) last error.
QString file_error_text(const QFileDevice& file);
