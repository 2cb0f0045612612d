#pragma once

#include <QString>

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fixture {

// Text that deflate cannot shrink much: CJK characters from a fixed
// pseudo-random sequence, so a document holding it stays large.
QString incompressible(int length);

// Caps the size of any file this process writes, as a full disk would, until
// it goes out of scope. Writing past the cap fails instead of killing the process.
// Windows has no such cap: there unavailable() says so and a test of a full
// disk skips.
class FileSizeLimit {
public:
    static const char* unavailable();
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
#ifndef _WIN32
    rlimit m_saved {};
    void (*m_previousHandler)(int) = SIG_ERR;
#endif
    bool m_active = false;
};

} // namespace fixture
