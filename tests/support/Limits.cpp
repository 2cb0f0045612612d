#include "Limits.h"

#include <csignal>

namespace fixture {

QString incompressible(int length)
{
    QString text;
    text.reserve(length);
    quint32 state = 12345;
    for (int i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        text += QChar(static_cast<char16_t>(0x4E00 + (state >> 16) % 0x5000));
    }
    return text;
}

#ifdef _WIN32

const char* FileSizeLimit::unavailable()
{
    return "Windows cannot cap the size of the files a process writes: a full disk cannot be shown here";
}

FileSizeLimit::FileSizeLimit(long long) { }

FileSizeLimit::~FileSizeLimit() = default;

#else

const char* FileSizeLimit::unavailable()
{
    return nullptr;
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
        return;
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_saved;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_active)
        setrlimit(RLIMIT_FSIZE, &m_saved);
    if (m_previousHandler != SIG_ERR)
        std::signal(SIGXFSZ, m_previousHandler);
}

#endif

} // namespace fixture
