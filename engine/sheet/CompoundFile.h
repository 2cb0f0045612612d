#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The compound file container of legacy Office files: a small FAT file system
// inside one file. Every sector chain is checked against the file's size and
// for loops, so a damaged or crafted file fails with EngineError instead of
// reading out of bounds or forever.
class CompoundFile {
public:
    explicit CompoundFile(const QByteArray& bytes);

    // The contents of the stream with this name (compared without regard to
    // case) directly inside the root storage, or nothing when there is none.
    // Streams of embedded objects' storages are never taken for it.
    std::optional<QByteArray> stream(const QString& name) const;

private:
    static constexpr quint32 kNoEntry = 0xFFFFFFFF;
    struct Entry {
        QString name;
        int type = 0;
        quint32 start = 0;
        quint64 size = 0;
        quint32 left = kNoEntry, right = kNoEntry, child = kNoEntry; // the directory's red-black tree
    };

    std::vector<quint32> chain(quint32 start, const std::vector<quint32>& table, quint64 limit) const;
    QByteArray read_chain(quint32 start, quint64 size) const;
    QByteArray read_mini_chain(quint32 start, quint64 size) const;
    const char* sector(quint32 id) const;
    // The entries directly inside the root storage.
    std::vector<std::size_t> root_children() const;

    QByteArray m_bytes; // shares the caller's buffer unless it had to be padded
    int m_sectorShift = 9;
    quint32 m_sectorSize = 512;
    quint32 m_sectorCount = 0;
    quint32 m_miniCutoff = 4096;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_miniFat;
    QByteArray m_miniStream;
    std::vector<Entry> m_entries;
};
