/*
 * Moves a finished file to a new name without replacing one already there: a hard link claims the
 * target name, failing with EEXIST if it is taken, before the old name is dropped.
 */
#include "batch/NoReplaceMove.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

MoveResult failed(int code)
{
    MoveResult result;
    result.target_exists = code == EEXIST;
    result.error_code = code;
    return result;
}

} // namespace

MoveResult move_without_replacing(const NativePath& from, const NativePath& to)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return MoveResult {true, false, {}};
    }
    // Saved before another call can change errno; only these four codes go on to the rename.
    const int code = errno;
    if (code != EPERM && code != ENOTSUP && code != EXDEV && code != EMLINK)
        return failed(code);
    // File systems without hard links (FAT, some network shares): a rename
    // guarded by an existence test.
    struct stat status { };
    if (::lstat(to.c_str(), &status) == 0)
        return failed(EEXIST);
    if (::rename(from.c_str(), to.c_str()) == 0)
        return MoveResult {true, false, {}};
    return failed(errno);
}

void give_new_file_permissions(int file_descriptor)
{
    // Reading the umask means setting it, so it is put back at once; 022 gives 0644.
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    ::fchmod(file_descriptor, mode);
}
