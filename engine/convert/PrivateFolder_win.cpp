#include "convert/PrivateFolder.h"

#include <windows.h>

// A folder under the user's own TEMP inherits that folder's access rights,
// which already keep other users out.
FolderStatus prepare_private_folder(const NativePath& folder)
{
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return FolderStatus::CannotCreate;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FolderStatus::NotUsable;
    return FolderStatus::Ready;
}
