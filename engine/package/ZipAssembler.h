#pragma once

#include "package/ZipArchive.h"

#include <QByteArray>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Raw deflate data built from pieces in order, for documents that are mostly
// the same text: text compressed once ahead of time and reused, and bytes
// stored as they are. The CRC-32 and length of the text are kept as it grows.
class DeflateStream {
public:
    // Text compressed once. Its deflate blocks end on a byte boundary and
    // refer to nothing before them, so it can follow any other piece.
    struct Piece {
        QByteArray deflated;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        unsigned long shift = 0; // zlib's operator for combining a CRC with this piece's
    };
    // Compresses pieces one after another with one deflate state.
    class Compressor {
    public:
        Compressor();
        ~Compressor();
        Compressor(const Compressor&) = delete;
        Compressor& operator=(const Compressor&) = delete;
        Piece compress(std::string_view text);

    private:
        struct State;
        State* m_state;
    };

    void append(const Piece& piece);
    void append_stored(std::string_view bytes);
    // The complete raw deflate data; the stream is empty again afterwards.
    QByteArray finish();

    std::uint32_t crc() const { return m_crc; }
    std::uint64_t size() const { return m_size; }

private:
    void flush_stored(bool last);

    QByteArray m_out;
    std::string m_pending; // stored bytes not yet framed into blocks
    std::uint32_t m_crc = 0;
    std::uint64_t m_size = 0;
};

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
        QByteArray deflated;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
    };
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
