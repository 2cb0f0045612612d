#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;
struct zip_file;
struct zip_source;

// Entries inflated once and handed to every reader opened on the same bytes
// (a template opened once per row), so they are not inflated again.
// Immutable once made: readers on any thread may share them.
struct InflatedEntries {
    QByteArray source; // the bytes they come from, kept alive with them
    std::vector<std::optional<QByteArray>> entries; // by index
};

// A zip archive read from a buffer held in memory. Every failure raises
// EngineError with a message for the user.
class ZipReader {
public:
    // The most any single entry may inflate to; larger entries are refused so a
    // crafted archive cannot exhaust memory.
    static constexpr std::uint64_t kMaxEntrySize = 512ull * 1024 * 1024;

    explicit ZipReader(QByteArray bytes);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    int count() const;
    std::string name(int index) const;
    // Index of the entry with this name (compared without regard to case, as
    // package part names are), or -1.
    int locate(const std::string& name) const;
    std::time_t mtime(int index) const;
    QByteArray read(int index) const;

    // An entry read piece by piece, for parts too large to hold whole. Raises
    // what read() raises, as the pieces come.
    class EntryStream {
    public:
        EntryStream(const ZipReader& zip, int index);
        ~EntryStream();
        EntryStream(const EntryStream&) = delete;
        EntryStream& operator=(const EntryStream&) = delete;
        // Appends up to `most` more bytes; false once the entry has ended.
        bool read_more(QByteArray& into, int most);
        std::uint64_t size() const { return m_size; } // as the archive declares it

    private:
        [[noreturn]] void fail(bool readError);

        QString m_name;
        struct zip_file* m_file = nullptr;
        std::uint64_t m_size = 0;
        std::uint64_t m_read = 0;
    };

    // An entry as the archive stores it: its bytes still compressed, for
    // writing it into another archive unchanged.
    struct StoredEntry {
        std::string name;
        int method = 0; // 0 stored, 8 deflated
        std::uint32_t crc = 0;
        std::uint64_t size = 0; // uncompressed
        QByteArray data; // as stored
        std::time_t mtime = 0;
    };
    StoredEntry stored(int index) const;
    // Inflates an entry piece by piece, keeping nothing: raises what read()
    // would (a wrong checksum or size, an encrypted entry), for an entry that
    // is about to be copied as stored without being read.
    void check_readable(int index) const;

    // The markup entries (names ending in .xml or .rels) inflated, as long as
    // they add up to no more than `budget` bytes.
    std::shared_ptr<const InflatedEntries> inflate_markup(std::uint64_t budget) const;
    // From now on read() hands out these entries; ignored unless they were
    // inflated from these very bytes.
    void share(std::shared_ptr<const InflatedEntries> inflated);

    const QByteArray& bytes() const { return m_bytes; }
    struct zip* handle() const { return m_zip; }

private:
    void refuse_duplicate_names();
    static QByteArray read_rest(EntryStream& stream);

    QByteArray m_bytes;
    struct zip* m_zip = nullptr;
    std::shared_ptr<const InflatedEntries> m_inflated;
};
