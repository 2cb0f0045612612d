/*
 * Asks the C runtime's _isatty, which accepts any character device, even NUL.
 */
#include "Console.h"

#include <cstdio>
#include <io.h>

bool stdin_is_terminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}
