/*
 * Detects changes to a file by comparing its size and modification time with the stamps of the
 * last successful and the last failed read.
 */
#include "WatchedFile.h"

#include <QFileInfo>

WatchedFile::Stamp WatchedFile::stamp_of(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? Stamp {info.size(), info.lastModified()} : Stamp {};
}

void WatchedFile::read(const QString& path)
{
    *this = WatchedFile();
    m_read = stamp_of(path);
}

void WatchedFile::read_failed(const QString& path)
{
    m_failed = stamp_of(path);
}

WatchedFile::State WatchedFile::look(const QString& path, bool retry_failed) const
{
    const Stamp now = stamp_of(path);
    // Tested first: without a failed read m_failed has size -1 too, so a gone file would pass for
    // unchanged.
    if (now.size < 0)
        return State::Gone;
    if (now == m_read || (!retry_failed && now == m_failed))
        return State::Unchanged;
    return State::Changed;
}

bool WatchedFile::first_seen_gone()
{
    const bool first = !m_goneReported;
    m_goneReported = true;
    return first;
}
