#pragma once

#include <QString>

#include <csignal>
#include <sys/resource.h>

namespace fixture {

// Text that deflate cannot shrink much: CJK characters from a fixed
// pseudo-random sequence, so a document holding it stays large.
QString incompressible(int length);

// Caps the size of any file this process writes, as a full disk would, until
// it goes out of scope. Writing past the cap fails instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_saved {};
    void (*m_previousHandler)(int) = SIG_ERR;
    bool m_active = false;
};

} // namespace fixture
