#include "NoReplaceMove.h"

#include <windows.h>

MoveResult move_without_replacing(const NativePath& from, const NativePath& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return MoveResult {true, false, {}};
    const DWORD code = GetLastError();
    MoveResult result;
    result.target_exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    result.error_code = static_cast<int>(code);
    return result;
}

void give_new_file_permissions(int) { }

// Windows has no unnamed files: the writer takes its temporary-file path.
int open_unnamed_file(const NativePath&)
{
    return -1;
}

int write_all(int, const char*, long long)
{
    return ERROR_NOT_SUPPORTED;
}

MoveResult name_unnamed_file(int, const NativePath&)
{
    MoveResult result;
    result.error_code = ERROR_NOT_SUPPORTED;
    return result;
}

void close_file(int) { }
