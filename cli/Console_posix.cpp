#include "Console.h"

#include <cstdio>
#include <unistd.h>

bool stdin_is_terminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}

bool write_utf8(ConsoleStream stream, const char* text, std::size_t size)
{
    std::FILE* file = stream == ConsoleStream::Output ? stdout : stderr;
    return std::fwrite(text, 1, size, file) == size && std::fflush(file) == 0;
}
