#include "NoReplaceMove.h"

#include <windows.h>

#include <string>

MoveResult move_without_replacing(const NativePath& from, const NativePath& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    // A virus scanner or the search indexer opens a file the moment it is
    // closed and refuses to share it for a moment: such a refusal is tried
    // again for a while before it counts.
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
            return MoveResult {true, false, {}};
        code = GetLastError();
        const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
            || (code == ERROR_ACCESS_DENIED && GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES);
        if (!held || attempt == 20)
            break;
        Sleep(50);
    }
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

int try_new_file(const NativePath& directory)
{
    // Named after this process and the moment; a name taken moves on to the next.
    const std::wstring stem = directory + L"\\.rowquill-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    const ULONGLONG start = GetTickCount64();
    for (ULONGLONG attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = stem + std::to_wstring(start + attempt) + L".tmp";
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return 0;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            return static_cast<int>(code);
    }
    return ERROR_FILE_EXISTS;
}
