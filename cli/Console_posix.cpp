/*
 * Asks isatty about the process's descriptors, so piped or redirected streams give false.
 */
#include "Console.h"

#include <unistd.h>

bool stdin_is_terminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}
