#include "NoReplaceMove.h"

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    ::fchmod(file_descriptor, mode);
}

int open_unnamed_file(const NativePath& directory)
{
#ifdef O_TMPFILE
    // The mode is filtered by the umask like any new file's.
    return ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)directory;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int write_all(int file_descriptor, const char* data, long long size)
{
    while (size > 0) {
        const ssize_t step = ::write(file_descriptor, data, static_cast<size_t>(std::min<long long>(size, 1 << 30)));
        if (step < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (step == 0)
            return EIO;
        data += step;
        size -= step;
    }
    return 0;
}

MoveResult name_unnamed_file(int file_descriptor, const NativePath& to)
{
    // linkat() never replaces an existing name. Through /proc it needs no
    // privilege (AT_EMPTY_PATH would).
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file_descriptor);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return MoveResult {true, false, {}};
    return failed(errno);
}

void close_file(int file_descriptor)
{
    ::close(file_descriptor);
}

int try_new_file(const NativePath& directory)
{
    // A named file, not an unnamed one: some file systems take only these,
    // and some refuse only these.
    NativeString path = directory + "/.rowquill-XXXXXX";
    const int file = ::mkostemp(path.data(), O_CLOEXEC);
    if (file < 0)
        return errno;
    ::unlink(path.c_str());
    ::close(file);
    return 0;
}
