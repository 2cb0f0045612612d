#pragma once

// Creating the conversion folder for this user alone, free of Qt.
#include "NativePath.h"

enum class FolderStatus {
    Ready,
    CannotCreate,
    NotUsable, // not a directory of its own (a link, a file)
    OtherOwner,
};

// Creates the folder (its parent must exist) readable by this user alone, or
// checks that an existing one is a real directory belonging to this user.
FolderStatus prepare_private_folder(const NativePath& folder);
