#pragma once

// What the command line needs to know about its console, free of Qt.
#include <cstddef>

// Whether standard input is a terminal someone can answer questions at.
bool stdin_is_terminal();
// Whether standard error is a terminal a progress bar can be drawn on.
bool stderr_is_terminal();

enum class ConsoleStream { Output, Error };
// Writes UTF-8 text to standard output or error. A Windows console is given
// it through the wide-character API, so Chinese shows whatever the console's
// code page (936 in cmd.exe and PowerShell on Chinese Windows); a pipe or a
// file, and every stream elsewhere, gets the UTF-8 bytes as they are. False
// when the stream refused them.
bool write_utf8(ConsoleStream stream, const char* text, std::size_t size);
