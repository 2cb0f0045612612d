#pragma once

#include <QDateTime>
#include <QString>

// A loaded file as it was on disk when it was read: whether it has changed
// or gone since, so the window can read it again before it is used.
class WatchedFile {
public:
    enum class State {
        Unchanged,
        Changed, // to be read again
        Gone,
    };

    // The file at `path` has just been read.
    void read(const QString& path);
    // Reading it again failed; it is not tried again until it changes once
    // more, unless `retry_failed`.
    void read_failed(const QString& path);
    State look(const QString& path, bool retry_failed) const;
    // A gone file is reported once: true the first time it is seen gone.
    bool first_seen_gone();
    void seen_present() { m_goneReported = false; }

private:
    struct Stamp {
        qint64 size = -1; // -1: no such file
        QDateTime modified;
        bool operator==(const Stamp& other) const { return size == other.size && modified == other.modified; }
    };
    static Stamp stamp_of(const QString& path);

    Stamp m_read;
    Stamp m_failed;
    bool m_goneReported = false;
};
