/*
 * Builds a zip archive in one memory block from a list of entries fixed beforehand. add_stored()
 * frames an already compressed entry once, so later it is only copied; add_variable() reserves a
 * place whose data is given to assemble(). assemble() adds up the exact size, then writes the
 * local entries, the central directory and the end record in turn. It needs one content for each
 * variable entry, in the order they were added, and as it does not change the assembler it can be
 * called again with other contents.
 */
#include "package/ZipAssembler.h"

#include "EngineError.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace {

// Zip fields are little-endian; writing byte by byte gives that on any machine and at any
// alignment. 0x1234 becomes 34 12.
void put16(char* at, std::uint32_t value)
{
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>((value >> 8) & 0xFF);
}

// Writes only the low 32 bits of a 64-bit value, so callers must have held sizes and offsets to
// kZip32Limit first.
void put32(char* at, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The first signature is written as the bytes 50 4B 03 04, "PK" and two numbers.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
// These sizes cover only the fixed part of each record; names are counted separately.
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndSize = 22;
// Flag bit 11, which tells readers that the name is UTF-8.
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFull;

// Fills the 26 bytes after a local header's signature, which the central
// header repeats from its "version needed" on.
void put_common(char* at, std::uint16_t method, std::uint16_t flags, std::uint16_t time, std::uint16_t date,
    std::uint32_t crc, std::uint64_t compressedSize, std::uint64_t size, std::size_t nameSize)
{
    // Version 1.0 is enough to unpack a stored entry; deflate needs 2.0.
    put16(at, method == 0 ? 10 : 20);
    put16(at + 2, flags);
    put16(at + 4, method);
    put16(at + 6, time);
    put16(at + 8, date);
    put32(at + 10, crc);
    put32(at + 14, compressedSize);
    put32(at + 18, size);
    // The length of the extra field comes next in both headers and is written by the callers.
    put16(at + 22, static_cast<std::uint32_t>(nameSize));
}

void dos_time(std::time_t mtime, std::uint16_t& time, std::uint16_t& date)
{
    struct tm local { };
#ifdef _WIN32
    const bool known = mtime > 0 && localtime_s(&local, &mtime) == 0;
#else
    const bool known = mtime > 0 && localtime_r(&mtime, &local) != nullptr;
#endif
    // The format counts years from 1980, so an unknown or earlier time becomes the first date it
    // can hold.
    if (!known || local.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1; // 1980-01-01
        return;
    }
    // Seconds are halved to fit five bits. 14:30:20 gives 14 * 2048 + 30 * 32 + 10 = 29642.
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639; tm_mon counts from 0, hence the + 1.
    date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

std::uint16_t name_flags(const std::string& name)
{
    // Plain ASCII reads the same in either encoding, so the flag is set only when a name needs it.
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? 0 : kUtf8Names;
}

[[noreturn]] void too_large()
{
    throw EngineError(ErrorKind::TooLarge, QStringLiteral("生成的文档超过 4 GB，无法写入"));
}

} // namespace

void ZipAssembler::add(Entry entry, std::time_t mtime)
{
    // The end record's entry count and a header's name length are 16-bit fields, which allows
    // 65535 of each.
    if (m_entries.size() >= 0xFFFF || entry.name.size() > 0xFFFF)
        too_large();
    dos_time(mtime, entry.time, entry.date);
    entry.flags = name_flags(entry.name);
    m_entries.push_back(std::move(entry));
}

void ZipAssembler::add_stored(const ZipReader::StoredEntry& stored)
{
    if (stored.data.size() > static_cast<qint64>(kZip32Limit) || stored.size > kZip32Limit)
        too_large();
    Entry entry;
    entry.name = stored.name;
    entry.method = static_cast<std::uint16_t>(stored.method);
    entry.crc = stored.crc;
    entry.compressedSize = static_cast<std::uint64_t>(stored.data.size());
    entry.size = stored.size;
    add(std::move(entry), stored.mtime);
    // The header is built from the entry in the list, because add() has just filled in its time,
    // date and flags.
    Entry& added = m_entries.back();
    std::string header(kLocalHeaderSize, '\0');
    put32(&header[0], kLocalHeader);
    put_common(&header[4], added.method, added.flags, added.time, added.date, added.crc, added.compressedSize,
        added.size, added.name.size());
    put16(&header[28], 0);
    header += added.name;
    // Header, name and compressed data in one block. The flags are newly made, so none of those
    // from the source archive are carried over.
    added.framed = QByteArray(header.data(), static_cast<int>(header.size())) + stored.data;
}

ZipAssembler::Content ZipAssembler::stored_content(const QByteArray& bytes)
{
    Content content;
    // Despite the field's name these are the bytes as they are; `stored` makes assemble() write
    // method 0 for them.
    content.deflated = bytes;
    content.crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<z_size_t>(bytes.size())));
    content.size = static_cast<std::uint64_t>(bytes.size());
    content.stored = true;
    return content;
}

void ZipAssembler::add_variable(const std::string& name, std::time_t mtime)
{
    Entry entry;
    entry.name = name;
    entry.variable = true;
    // The checksum, the sizes and the final method come from the content given to assemble().
    entry.method = 8;
    add(std::move(entry), mtime);
}

QByteArray ZipAssembler::assemble(const std::vector<Content>& contents) const
{
    std::uint64_t total = kEndSize;
    std::size_t next = 0;
    for (const Entry& entry : m_entries) {
        if (!entry.variable) {
            total += kCentralHeaderSize + entry.name.size() + static_cast<std::uint64_t>(entry.framed.size());
            continue;
        }
        // at() throws std::out_of_range when there are fewer contents than variable entries,
        // before anything is allocated.
        const Content& content = contents.at(next++);
        if (content.size > kZip32Limit || content.name.size() > 0xFFFF)
            too_large();
        // An empty content name keeps the name given to add_variable().
        const std::size_t nameSize = content.name.empty() ? entry.name.size() : content.name.size();
        // The name appears in both headers, hence twice. A 5-byte name with 100 bytes of data
        // takes 46 + 30 + 10 + 100 = 186 bytes.
        total += kCentralHeaderSize + kLocalHeaderSize + 2 * nameSize + static_cast<std::uint64_t>(content.deflated.size());
    }
    // Every size and offset written below is smaller than the total, so this one check covers
    // those fields. The int limit is the tighter one, because the result is a QByteArray.
    if (total > kZip32Limit || total > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        too_large();

    // Left uninitialized because the writes below cover each byte. This sum and those writes must
    // therefore change together, or the buffer is overrun or ends in garbage.
    QByteArray out(static_cast<int>(total), Qt::Uninitialized);
    char* at = out.data();
    std::vector<std::uint64_t> offsets;
    offsets.reserve(m_entries.size());
    next = 0;
    for (const Entry& entry : m_entries) {
        // The central directory needs the position of each local header, known only as the entries
        // are laid down.
        offsets.push_back(static_cast<std::uint64_t>(at - out.data()));
        if (!entry.variable) {
            std::memcpy(at, entry.framed.constData(), static_cast<std::size_t>(entry.framed.size()));
            at += entry.framed.size();
            continue;
        }
        const Content& content = contents[next++];
        const std::string& name = content.name.empty() ? entry.name : content.name;
        put32(at, kLocalHeader);
        // A replaced name may differ from the original in being ASCII, so its flags are worked out
        // afresh.
        put_common(at + 4, content.stored ? 0 : 8, content.name.empty() ? entry.flags : name_flags(name), entry.time, entry.date, content.crc,
            static_cast<std::uint64_t>(content.deflated.size()), content.size, name.size());
        put16(at + 28, 0);
        at += kLocalHeaderSize;
        std::memcpy(at, name.data(), name.size());
        at += name.size();
        std::memcpy(at, content.deflated.constData(), static_cast<std::size_t>(content.deflated.size()));
        at += content.deflated.size();
    }
    const std::uint64_t directory = static_cast<std::uint64_t>(at - out.data());
    // Contents are matched by order again, so this pass must consume them exactly as the one above
    // did.
    next = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        std::uint32_t crc = entry.crc;
        std::uint64_t compressedSize = entry.compressedSize;
        std::uint64_t size = entry.size;
        std::uint16_t method = entry.method;
        const std::string* name = &entry.name;
        if (entry.variable) {
            const Content& content = contents[next++];
            crc = content.crc;
            compressedSize = static_cast<std::uint64_t>(content.deflated.size());
            size = content.size;
            method = content.stored ? 0 : 8;
            if (!content.name.empty())
                name = &content.name;
        }
        put32(at, kCentralHeader);
        put16(at + 4, 20); // made by: MS-DOS attributes, zip 2.0
        // These fields repeat the local header's, so method, flags and sizes must be chosen by the
        // same rules as there.
        put_common(at + 6, method, name == &entry.name ? entry.flags : name_flags(*name), entry.time, entry.date, crc, compressedSize, size, name->size());
        put16(at + 30, 0); // extra field
        put16(at + 32, 0); // comment
        put16(at + 34, 0); // disk
        put16(at + 36, 0); // internal attributes
        put32(at + 38, 0); // external attributes
        put32(at + 42, offsets[i]);
        at += kCentralHeaderSize;
        std::memcpy(at, name->data(), name->size());
        at += name->size();
    }
    // Measured before the end record is written, so it covers the central headers and names only.
    const std::uint64_t directorySize = static_cast<std::uint64_t>(at - out.data()) - directory;
    put32(at, kEndOfCentralDirectory);
    put16(at + 4, 0);
    put16(at + 6, 0);
    // Entries on this disk and in total, equal in an archive of one part.
    put16(at + 8, static_cast<std::uint32_t>(m_entries.size()));
    put16(at + 10, static_cast<std::uint32_t>(m_entries.size()));
    put32(at + 12, directorySize);
    put32(at + 16, directory);
    put16(at + 20, 0);
    return out;
}
