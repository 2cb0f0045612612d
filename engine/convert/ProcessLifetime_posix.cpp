#include "convert/ProcessLifetime.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#endif

int usable_processors()
{
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

long long this_process_id()
{
    return ::getpid();
}

bool process_has_ended(long long pid)
{
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool is_own_real_folder(const NativePath& folder)
{
    struct stat status { };
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

void end_with_parent(long long parent_pid)
{
#ifdef __linux__
    // The signal comes when the thread that started the child ends, not only
    // the whole process: callers end their offices on the thread that started
    // them. It survives the exec, and the exec of a set-user-id program is
    // not one we make.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return;
    // A parent that died before the call above left us to init: no signal
    // would ever come.
    if (::getppid() != static_cast<pid_t>(parent_pid))
        ::_exit(127);
#else
    (void)parent_pid;
#endif
}

void remove_office_pipe(const std::string& name)
{
    // LibreOffice makes it in the first of these folders it may write to.
    for (const char* folder : {"/tmp", "/var/tmp"}) {
        if (::access(folder, W_OK) != 0)
            continue;
        const std::string path = std::string(folder) + "/OSL_PIPE_" + std::to_string(::getuid()) + "_" + name;
        struct stat status { };
        if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == ::getuid())
            ::unlink(path.c_str());
        return;
    }
}
