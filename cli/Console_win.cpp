#include "Console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <string>

bool stdin_is_terminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool write_utf8(ConsoleStream stream, const char* text, std::size_t size)
{
    const bool output = stream == ConsoleStream::Output;
    const HANDLE handle = GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
        std::FILE* file = output ? stdout : stderr;
        return std::fwrite(text, 1, size, file) == size && std::fflush(file) == 0;
    }
    // The text arrives in whole characters: the caller encodes whole strings.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0);
    if (length <= 0)
        return size == 0;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), &wide[0], length);
    const wchar_t* rest = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
        // Old consoles take at most some 32 KB in one call.
        const DWORD step = left < 8192 ? left : 8192;
        DWORD written = 0;
        if (!WriteConsoleW(handle, rest, step, &written, nullptr) || written == 0)
            return false;
        rest += written;
        left -= written;
    }
    return true;
}
