#pragma once

// The file system calls behind the never-overwriting writer, free of Qt.
#include "NativePath.h"

struct MoveResult {
    bool moved = false;
    bool target_exists = false; // the name was taken, so the caller may try another
    int error_code = 0; // errno, or GetLastError() on Windows, when not moved
};

// Gives the file `from` the name `to` only if nothing has that name, in one
// step, so a file that appears there meanwhile is never replaced.
MoveResult move_without_replacing(const NativePath& from, const NativePath& to);

// Gives a file created owner-only the permissions any new file of the user
// gets (a no-op where files have no such modes).
void give_new_file_permissions(int file_descriptor);

// A new file in `directory` that has no name yet (Linux's O_TMPFILE), with
// the permissions any new file of the user gets: its descriptor, or -1 when
// the system or file system offers none (errno says why). Closing it
// unnamed leaves nothing behind.
int open_unnamed_file(const NativePath& directory);
// Writes all of `size` bytes; the errno of a failure, or 0.
int write_all(int file_descriptor, const char* data, long long size);
// Gives an unnamed file the name `to` only if nothing has that name.
MoveResult name_unnamed_file(int file_descriptor, const NativePath& to);
void close_file(int file_descriptor);

// Makes a new file of its own name in `directory` and removes it again: 0
// when that worked, else the errno (GetLastError() on Windows) why not.
int try_new_file(const NativePath& directory);
