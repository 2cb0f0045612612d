/*
 * Reads named streams out of an OLE2 compound document, the container of legacy .xls files, held
 * in memory. The constructor does the groundwork in a fixed order, since each step needs the one
 * before: header, sector allocation table (FAT), directory, then the mini FAT and mini stream.
 * After that, stream finds an entry among the root's children and gathers its sectors by following
 * a chain through one of the two tables. Broken structure is reported by throwing EngineError, so
 * bad sector ids and loops end in an error, not a stray read or endless walk.
 */
#include "sheet/CompoundFile.h"

#include "EngineError.h"
#include "sheet/LittleEndian.h"

#include <cstring>

namespace {

constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSector = 0xFFFFFFFF;
// Ids above this are markers, not sectors.
constexpr quint32 kMaxRegularSector = 0xFFFFFFFA;
// The list starts at 0x4C, and 109 four-byte ids from there end exactly at byte 512.
constexpr int kHeaderDifatEntries = 109;
constexpr int kStreamEntry = 2; // directory entry types
constexpr int kRootEntry = 5;
constexpr quint32 kMiniSectorSize = 64;
constexpr unsigned char kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

[[noreturn]] void damaged(const QString& detail)
{
    throw EngineError(ErrorKind::Damaged, QStringLiteral("文件已损坏（复合文档结构错误：%1）").arg(detail));
}

} // namespace

CompoundFile::CompoundFile(const QByteArray& bytes)
    : m_bytes(bytes)
{
    // The size test also covers the header reads below, all of which lie within the first 512
    // bytes.
    if (bytes.size() < 512 || std::memcmp(bytes.constData(), kSignature, sizeof kSignature) != 0)
        throw EngineError(ErrorKind::WrongFormat,
            QStringLiteral("不是有效的旧版Excel文件(.xls)：文件头不正确，可能已损坏或只是改了扩展名"));
    // Points into the caller's array, not m_bytes, so it stays valid when the padding below makes
    // m_bytes reallocate.
    const char* header = bytes.constData();
    m_sectorShift = u16(header + 0x1E);
    if (m_sectorShift != 9 && m_sectorShift != 12)
        damaged(QStringLiteral("扇区大小无效"));
    // The shift 6 means 64-byte mini sectors, the size kMiniSectorSize fixes for the rest of the
    // code.
    if (u16(header + 0x20) != 6)
        damaged(QStringLiteral("小扇区大小无效"));
    m_sectorSize = 1u << m_sectorShift;
    // Sector i starts at (i + 1) * sector size. Some writers leave the last
    // sector short; it reads as if padded with zeros.
    const int remainder = static_cast<int>(static_cast<quint32>(bytes.size()) % m_sectorSize);
    if (remainder != 0)
        m_bytes.append(QByteArray(static_cast<int>(m_sectorSize) - remainder, '\0'));
    const quint64 payload =
        static_cast<quint64>(m_bytes.size()) > m_sectorSize ? static_cast<quint64>(m_bytes.size()) - m_sectorSize : 0;
    // The first sector's worth of bytes belongs to the header and is not counted.
    m_sectorCount = static_cast<quint32>(payload / m_sectorSize);
    m_miniCutoff = u32(header + 0x38);

    // The FAT's own sectors: 109 listed in the header, the rest in the DIFAT chain.
    const quint32 fatSectorCount = u32(header + 0x2C);
    // Ties the declared count to the file size before it drives any loop or allocation.
    if (fatSectorCount > m_sectorCount)
        damaged(QStringLiteral("FAT 扇区数超出文件大小"));
    std::vector<quint32> fatSectors;
    for (int i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatSectorCount; ++i) {
        const quint32 id = u32(header + 0x4C + 4 * i);
        if (id == kFreeSector || id == kEndOfChain)
            break;
        fatSectors.push_back(id);
    }
    quint32 difat = u32(header + 0x44);
    // The last slot of a DIFAT sector links to the next one, so a 512-byte sector lists 127 ids.
    const quint32 perDifat = m_sectorSize / 4 - 1;
    quint32 visited = 0;
    while (fatSectors.size() < fatSectorCount && difat != kEndOfChain && difat != kFreeSector) {
        if (++visited > m_sectorCount)
            damaged(QStringLiteral("DIFAT 链出现循环"));
        const char* data = sector(difat);
        for (quint32 i = 0; i < perDifat && fatSectors.size() < fatSectorCount; ++i) {
            const quint32 id = u32(data + 4 * i);
            if (id == kFreeSector || id == kEndOfChain)
                break;
            fatSectors.push_back(id);
        }
        difat = u32(data + 4 * perDifat);
    }
    m_fat.reserve(fatSectors.size() * (m_sectorSize / 4));
    // Entry i of the joined table holds the sector that follows sector i, so the FAT sectors must
    // be appended in their listed order.
    for (const quint32 id : fatSectors) {
        const char* data = sector(id);
        for (quint32 i = 0; i < m_sectorSize / 4; ++i)
            m_fat.push_back(u32(data + 4 * i));
    }

    // The directory: 128-byte entries.
    QByteArray directory;
    // The directory's length is not read from the header, so its chain runs to its end mark,
    // limited by the number of sectors in the file.
    for (const quint32 id : chain(u32(header + 0x30), m_fat, m_sectorCount))
        directory.append(sector(id), static_cast<int>(m_sectorSize));
    for (int offset = 0; offset + 128 <= directory.size(); offset += 128) {
        const char* raw = directory.constData() + offset;
        Entry entry;
        // The length is in bytes and counts the closing zero: "Workbook" has 18 bytes, giving 18 /
        // 2 - 1 = 8 characters. The lower bound of 0 matters because fromUtf16 treats a size of -1
        // as a request to search for the terminator.
        const int nameBytes = std::min<int>(u16(raw + 0x40), 64);
        entry.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw), std::max(nameBytes / 2 - 1, 0));
        entry.type = static_cast<unsigned char>(raw[0x42]);
        entry.left = u32(raw + 0x44);
        entry.right = u32(raw + 0x48);
        entry.child = u32(raw + 0x4C);
        entry.start = u32(raw + 0x74);
        entry.size = u32(raw + 0x78);
        // The upper half of the size is used only with 4096-byte sectors; otherwise it is ignored.
        if (m_sectorShift == 12)
            entry.size |= quint64(u32(raw + 0x7C)) << 32;
        m_entries.push_back(entry);
    }
    // Later code reads entry 0 as the root without checking again.
    if (m_entries.empty() || m_entries[0].type != kRootEntry)
        damaged(QStringLiteral("缺少根目录"));

    // Small streams live in the mini stream, addressed through the mini FAT.
    const quint32 miniFatSectors = u32(header + 0x40);
    if (miniFatSectors > 0 && miniFatSectors <= m_sectorCount) {
        QByteArray miniFat;
        for (const quint32 id : chain(u32(header + 0x3C), m_fat, miniFatSectors))
            miniFat.append(sector(id), static_cast<int>(m_sectorSize));
        for (int i = 0; i + 4 <= miniFat.size(); i += 4)
            m_miniFat.push_back(u32(miniFat.constData() + i));
        // The root entry's own chain holds the mini stream, which is itself stored in regular
        // sectors.
        const Entry& root = m_entries[0];
        if (root.size > 0)
            m_miniStream = read_chain(root.start, root.size);
    }
}

// Returns a pointer to a whole sector inside m_bytes; the padding done in the constructor makes
// even the last one complete. The id is widened first so that the shift cannot overflow 32 bits.
const char* CompoundFile::sector(quint32 id) const
{
    if (id >= m_sectorCount)
        damaged(QStringLiteral("扇区编号超出文件末尾"));
    return m_bytes.constData() + ((quint64(id) + 1) << m_sectorShift);
}

// Follows the links from start until the end mark or until limit ids are collected. With table[0]
// = 2 and table[2] = end, start 0 gives 0, 2. A chain that ends early is returned as it is, and
// the callers that know a size check for that.
std::vector<quint32> CompoundFile::chain(quint32 start, const std::vector<quint32>& table, quint64 limit) const
{
    std::vector<quint32> ids;
    std::vector<bool> seen(table.size(), false);
    quint32 id = start;
    while (id != kEndOfChain && ids.size() < limit) {
        if (id > kMaxRegularSector || id >= table.size())
            damaged(QStringLiteral("扇区链指向无效位置"));
        if (seen[id])
            damaged(QStringLiteral("扇区链出现循环"));
        seen[id] = true;
        ids.push_back(id);
        id = table[id];
    }
    return ids;
}

// Rounds up to whole sectors and cuts the surplus: 1000 bytes in 512-byte sectors reads two, 1024
// bytes, and keeps 1000.
QByteArray CompoundFile::read_chain(quint32 start, quint64 size) const
{
    if (start == kEndOfChain || size == 0)
        return {};
    const quint64 sectorsNeeded = (size + m_sectorSize - 1) / m_sectorSize;
    const std::vector<quint32> ids = chain(start, m_fat, sectorsNeeded);
    QByteArray data;
    data.reserve(static_cast<int>(ids.size() * m_sectorSize));
    for (const quint32 id : ids)
        data.append(sector(id), static_cast<int>(m_sectorSize));
    if (static_cast<quint64>(data.size()) < size)
        damaged(QStringLiteral("数据流比声明的短"));
    data.truncate(static_cast<int>(size));
    return data;
}

QByteArray CompoundFile::read_mini_chain(quint32 start, quint64 size) const
{
    const quint64 sectorsNeeded = (size + kMiniSectorSize - 1) / kMiniSectorSize;
    const std::vector<quint32> ids = chain(start, m_miniFat, sectorsNeeded);
    QByteArray data;
    for (const quint32 id : ids) {
        const quint64 offset = quint64(id) * kMiniSectorSize;
        // Mini sector ids index the mini stream, not the file, so they need their own bounds
        // check: id 3 covers bytes 192 to 255.
        if (offset + kMiniSectorSize > static_cast<quint64>(m_miniStream.size()))
            damaged(QStringLiteral("小扇区超出范围"));
        data.append(m_miniStream.constData() + offset, kMiniSectorSize);
    }
    if (static_cast<quint64>(data.size()) < size)
        damaged(QStringLiteral("数据流比声明的短"));
    data.truncate(static_cast<int>(size));
    return data;
}

std::vector<std::size_t> CompoundFile::root_children() const
{
    // A storage's children form a tree through their left and right links,
    // entered at the storage's child; a damaged tree that loops is cut off.
    std::vector<std::size_t> children;
    std::vector<bool> seen(m_entries.size(), false);
    // Marking the root as seen keeps a damaged link from listing it as its own child.
    seen[0] = true;
    if (m_entries[0].child == kNoEntry) {
        // A writer that left the tree out: every entry counts as the root's.
        std::vector<std::size_t> all;
        for (std::size_t index = 1; index < m_entries.size(); ++index)
            all.push_back(index);
        return all;
    }
    std::vector<quint32> pending = {m_entries[0].child};
    while (!pending.empty()) {
        const quint32 id = pending.back();
        pending.pop_back();
        // A link beyond the last entry ends its branch. The child links of the entries found are
        // not followed, so the contents of nested storages stay out of the list.
        if (id >= m_entries.size() || seen[id])
            continue;
        seen[id] = true;
        children.push_back(id);
        pending.push_back(m_entries[id].left);
        pending.push_back(m_entries[id].right);
    }
    return children;
}

// Compares names without regard to case and takes the first match. A missing stream gives an empty
// optional, while a stream of size zero gives an empty array.
std::optional<QByteArray> CompoundFile::stream(const QString& name) const
{
    for (const std::size_t index : root_children()) {
        const Entry& entry = m_entries[index];
        if (entry.type != kStreamEntry || entry.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Checked before reading, so a false size cannot cause a huge allocation.
        if (entry.size > static_cast<quint64>(m_bytes.size()))
            damaged(QStringLiteral("数据流大小超出文件大小"));
        // The size alone decides where the data lives: below the header's cutoff, start is a mini
        // sector id, otherwise a regular one.
        if (entry.size < m_miniCutoff)
            return read_mini_chain(entry.start, entry.size);
        return read_chain(entry.start, entry.size);
    }
    return std::nullopt;
}
