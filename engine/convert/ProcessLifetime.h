#pragma once

// What the offices we start, and the folders they work in, need from the
// system: free of Qt, one file per platform.
#include "NativePath.h"

#include <string>

// The id of this process.
long long this_process_id();

// True only when no process has this id any more. A process that runs, or
// one we cannot tell about (another user's), counts as running.
bool process_has_ended(long long pid);

// True when `folder` is a directory itself, not a link to one, and belongs to
// this user: only such a folder may be removed as one of ours.
bool is_own_real_folder(const NativePath& folder);

// How many processors this process may run on (its affinity, as a container
// or `taskset` limits it), at least 1: how many offices can work at once.
int usable_processors();

#ifdef _WIN32
// Windows has no signal for a parent's death; a job object does as much: the
// system ends every process in it once the last handle to it closes, ours,
// which is when Rowquill ends however it ends. A child's own children (the
// soffice.bin that LibreOffice's launcher starts) are in it with the child,
// and ending the job ends them all.
class ChildJob {
public:
    ChildJob() = default;
    ~ChildJob();
    ChildJob(const ChildJob&) = delete;
    ChildJob& operator=(const ChildJob&) = delete;

    // What a child's CreateProcess flags gain, so that it waits, suspended,
    // until it is in the job and has started nothing of its own.
    static unsigned long creation_flags();
    // Puts a child started with those flags (`process_information` being the
    // PROCESS_INFORMATION that CreateProcess filled) in the job and lets it
    // run. A child that cannot join (when the job Rowquill itself runs in
    // takes no others before Windows 8) runs all the same, outside it. False
    // only when the child could not be let run, and was ended.
    bool adopt(void* process_information);
    // Ends every process in the job and waits up to `wait_ms` until they
    // have gone (the system ends them after it returns), so that their
    // files and pipes can go; a later child starts a new job.
    void end_all(int wait_ms);

private:
    void* m_job = nullptr;
};
#else
// For a child between fork and exec: has the system kill it as soon as its
// parent, `parent_pid` taken before the fork, goes, and ends it at once when
// the parent went before this could be arranged. Async-signal-safe.
void end_with_parent(long long parent_pid);

// Removes the socket of an office's pipe (`name` as the office names it)
// from the folder the office puts it in, when it is one of this user's
// sockets: the office removes it when it ends, but not when it is killed.
void remove_office_pipe(const std::string& name);
#endif
