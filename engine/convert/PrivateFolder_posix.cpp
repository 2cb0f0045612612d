/*
 * Creates the folder, or accepts an existing one after checking its type and owner.
 */
#include "convert/PrivateFolder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

FolderStatus prepare_private_folder(const NativePath& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return FolderStatus::CannotCreate;
    struct stat status { };
    // lstat does not follow links, so a link to a directory ends here as NotUsable.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return FolderStatus::NotUsable;
    if (status.st_uid != ::getuid())
        return FolderStatus::OtherOwner;
    return FolderStatus::Ready;
}
