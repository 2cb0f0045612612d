#pragma once

#include "package/ZipArchive.h"

#include <QByteArray>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Writes zip archives whose entries are copied from a template archive or
// given per archive, in a fixed order: what is fixed is framed once, so an
// archive costs little more than its bytes.
class ZipAssembler {
public:
    // An entry written as its source archive stores it.
    void add_stored(const ZipReader::StoredEntry& entry);
    // An entry whose deflated content each archive gives.
    void add_variable(const std::string& name, std::time_t mtime);

    struct Content {
        QByteArray deflated; // the entry's data: deflated, or as it is when `stored`
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        bool stored = false; // kept without compression (images that are compressed already)
        std::string name; // this archive's name for the entry; empty keeps the one it was added with
    };
    // Bytes kept without compression in an entry.
    static Content stored_content(const QByteArray& bytes);
    // An archive with `contents` for the variable entries, in the order they
    // were added. Raises when it would not fit a zip without 64-bit fields.
    QByteArray assemble(const std::vector<Content>& contents) const;

private:
    struct Entry {
        std::string name;
        bool variable = false;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
        std::uint16_t time = 0;
        std::uint16_t date = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        QByteArray framed; // a stored entry's local header and data
    };
    void add(Entry entry, std::time_t mtime);

    std::vector<Entry> m_entries;
};
