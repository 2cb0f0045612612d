/*
 * Turns cell values into the bytes of a legacy Excel workbook, from single little-endian numbers
 * up to a whole compound file. Each cell call appends a finished record to its Sheet, and
 * Workbook::stream() joins the globals and the sheets' records, working out where each sheet
 * starts. Workbook::file() passes that stream to compound_file(), which cuts it into sectors and
 * writes the tables linking them. Sheets, formats and strings have to be in place before stream()
 * or file() is called, as both return bytes built at that moment.
 */
#include "XlsFixture.h"

#include <QTextCodec>

#include <QtEndian>

#include <cstring>

namespace xls {

namespace {

// Ends a sector chain, and stands as the start of a stream or table that has no sectors.
constexpr quint32 kEnd = 0xFFFFFFFE;
// Marks an unused FAT entry, and in the directory a link that leads nowhere.
constexpr quint32 kFree = 0xFFFFFFFF;
constexpr quint32 kFatSector = 0xFFFFFFFD;
// The header takes one such block too, so sector n begins at byte (n + 1) * 512.
constexpr int kSector = 512;

QByteArray cell_header(int row, int column, int xf)
{
    return u16(row) + u16(column) + u16(xf);
}

bool needs_wide(const QString& text)
{
    // One character above 0xFF makes the whole string two bytes per character: "é" (0xE9) still
    // fits in one, "中" (0x4E2D) does not.
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return true;
    }
    return false;
}

} // namespace

QByteArray u16(int value)
{
    QByteArray bytes(2, '\0');
    // Keeps the low 16 bits only: 65536 becomes 0 and -1 becomes FF FF.
    qToLittleEndian<quint16>(static_cast<quint16>(value), bytes.data());
    return bytes;
}

QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

QByteArray f64(double value)
{
    quint64 bits;
    // Copies the bit pattern, since a numeric cast would round 1.5 to 1 instead of keeping its
    // encoding.
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint64>(bits, bytes.data());
    return bytes;
}

// The length field has 16 bits and nothing here splits a long body over several records, so a body
// must stay within 65535 bytes.
QByteArray record(quint16 id, const QByteArray& body)
{
    return u16(id) + u16(body.size()) + body;
}

QByteArray unicode_string(const QString& text, bool longCount)
{
    // With the long count "AB" gives 02 00 00 41 42, and "中" gives 01 00 01 2D 4E. The short count
    // is a single byte, so such a text may have at most 255 UTF-16 units.
    const bool wide = needs_wide(text);
    QByteArray bytes = longCount ? u16(text.size()) : QByteArray(1, static_cast<char>(text.size()));
    bytes += static_cast<char>(wide ? 1 : 0);
    for (const QChar c : text)
        bytes += wide ? u16(c.unicode()) : QByteArray(1, static_cast<char>(c.unicode()));
    return bytes;
}

void Sheet::number(int row, int column, double value, int xf)
{
    m_records += record(0x0203, cell_header(row, column, xf) + f64(value));
}

void Sheet::rk(int row, int column, quint32 value, int xf)
{
    // The value is the packed RK pattern itself; nothing is encoded here, so a test decides on its
    // flag bits.
    m_records += record(0x027E, cell_header(row, column, xf) + u32(value));
}

void Sheet::mulrk(int row, int firstColumn, const QList<quint32>& rks, int xf)
{
    // All cells share one xf. The body closes with the last column: three values from column 2 end
    // at 2 + 3 - 1 = 4.
    QByteArray body = u16(row) + u16(firstColumn);
    for (const quint32 value : rks)
        body += u16(xf) + u32(value);
    body += u16(firstColumn + rks.size() - 1);
    m_records += record(0x00BD, body);
}

void Sheet::label_sst(int row, int column, quint32 index, int xf)
{
    // The index counts into the list given to Workbook::shared_strings() and isn't checked against
    // it.
    m_records += record(0x00FD, cell_header(row, column, xf) + u32(index));
}

void Sheet::label(int row, int column, const QString& text, int xf)
{
    // The BIFF5 branch can only carry Latin-1 text; for other code pages, encode the text first
    // and call label_bytes().
    if (m_biff8)
        m_records += record(0x0204, cell_header(row, column, xf) + unicode_string(text));
    else
        label_bytes(row, column, text.toLatin1(), xf);
}

void Sheet::label_bytes(int row, int column, const QByteArray& encoded, int xf)
{
    // The count is in bytes, not characters: two Chinese characters in GBK count as 4.
    m_records += record(0x0204, cell_header(row, column, xf) + u16(encoded.size()) + encoded);
}

void Sheet::boolerr(int row, int column, int value, bool isError, int xf)
{
    // The last byte tells how to read the one before it: value 1 is TRUE with a 0 there, while
    // value 7 is #DIV/0! with a 1.
    m_records += record(0x0205,
        cell_header(row, column, xf) + QByteArray(1, static_cast<char>(value)) + QByteArray(1, isError ? 1 : 0));
}

void Sheet::blank(int row, int column, int xf)
{
    m_records += record(0x0201, cell_header(row, column, xf));
}

void Sheet::formula_number(int row, int column, double value, int xf)
{
    // Only the cached result is real. The zeros after it are the options, a reserved field and a
    // formula length of 0, so no expression follows.
    m_records += record(0x0006, cell_header(row, column, xf) + f64(value) + u16(0) + u32(0) + u16(0));
}

void Sheet::formula_string(int row, int column, const QString& value, int xf)
{
    // FF FF in the last two bytes says that the result isn't a double; the leading 0 says that it
    // is text, held in the next record. The two records must therefore stay adjacent and in this
    // order.
    const QByteArray result = QByteArray(1, 0) + QByteArray(5, '\0') + u16(0xFFFF);
    m_records += record(0x0006, cell_header(row, column, xf) + result + u16(0) + u32(0) + u16(0));
    m_records += record(0x0207, m_biff8 ? unicode_string(value) : u16(value.size()) + value.toLatin1());
}

void Sheet::formula_special(int row, int column, int type, int value, int xf)
{
    // Type goes in byte 0 and value in byte 2, so TRUE (type 1, value 1) is 01 00 01 00 00 00 FF
    // FF.
    QByteArray result = QByteArray(1, static_cast<char>(type)) + QByteArray(1, '\0')
        + QByteArray(1, static_cast<char>(value)) + QByteArray(3, '\0') + u16(0xFFFF);
    m_records += record(0x0006, cell_header(row, column, xf) + result + u16(0) + u32(0) + u16(0));
}

void Workbook::format(int id, const QString& code)
{
    m_formats.append({id, code});
}

int Workbook::xf(int formatId)
{
    // The first call returns 0, the index cells use when they name no xf, so add the default cell
    // format first.
    m_xfs.append(formatId);
    return m_xfs.size() - 1;
}

Sheet& Workbook::sheet(const QString& name, const QByteArray& biff5Name)
{
    // BIFF8 uses only name and BIFF5 only biff5Name. Both store the length in one byte.
    const QByteArray encoded =
        m_biff8 ? unicode_string(name, false) : QByteArray(1, static_cast<char>(biff5Name.size())) + biff5Name;
    m_sheets.append({encoded, Sheet(m_biff8)});
    // Refers to the Sheet inside m_sheets, so cells added through it appear in the next stream().
    return m_sheets.last().second;
}

QByteArray Workbook::stream() const
{
    const quint16 version = m_biff8 ? 0x0600 : 0x0500;
    auto bof = [&](quint16 type) {
        // The type is 0x0005 for the globals and 0x0010 for a worksheet. The zeros fill the body
        // up to 16 bytes in BIFF8 and 8 in BIFF5.
        return record(0x0809, u16(version) + u16(type) + QByteArray(m_biff8 ? 12 : 4, '\0'));
    };
    const QByteArray eof = record(0x000A, QByteArray());

    // The globals, with each BOUNDSHEET's offset filled in once the size is known.
    auto globals = [&](const QList<quint32>& offsets) {
        QByteArray g = bof(0x0005);
        if (m_codepage)
            g += record(0x0042, u16(m_codepage));
        g += record(0x0022, u16(m_date1904 ? 1 : 0));
        // BIFF5 codes are bytes in the code page (GBK for 936 here).
        QTextCodec* codec = m_codepage == 936 ? QTextCodec::codecForName("GBK") : nullptr;
        for (const auto& [id, code] : m_formats) {
            const QByteArray bytes = codec ? codec->fromUnicode(code) : code.toLatin1();
            g += record(0x041E,
                u16(id) + (m_biff8 ? unicode_string(code) : QByteArray(1, static_cast<char>(bytes.size())) + bytes));
        }
        // Written in the order of the xf() calls, because cells refer to an XF by its position.
        for (const int formatId : m_xfs)
            g += record(0x00E0, u16(0) + u16(formatId) + QByteArray(m_biff8 ? 16 : 12, '\0'));
        // The order here must match the order in which the sheets are appended below, or the
        // offsets would point at the wrong sheet.
        for (int i = 0; i < m_sheets.size(); ++i)
            g += record(0x0085, u32(offsets.value(i)) + u16(0) + m_sheets[i].first);
        // All strings go into one record, so together they must fit its 16-bit length. The two
        // counts, total uses and distinct strings, are written as the same number.
        if (m_biff8 && !m_sst.isEmpty()) {
            QByteArray body = u32(static_cast<quint32>(m_sst.size())) + u32(static_cast<quint32>(m_sst.size()));
            for (const QString& text : m_sst)
                body += unicode_string(text);
            g += record(0x00FC, body);
        }
        g += m_globalsExtra;
        return g + eof;
    };
    // Zeros serve for measuring: an offset takes four bytes whatever its value, so the globals
    // keep their size when the real ones go in.
    QList<quint32> offsets;
    for (int i = 0; i < m_sheets.size(); ++i)
        offsets.append(0);
    quint32 position = static_cast<quint32>(globals(offsets).size());
    for (int i = 0; i < m_sheets.size(); ++i) {
        // With 200 bytes of globals the first BIFF8 sheet starts at 200. If it has 50 bytes of
        // records, the next starts at 200 + 20 (BOF) + 50 + 4 (EOF) = 274.
        offsets[i] = position;
        position += static_cast<quint32>(bof(0x0010).size() + m_sheets[i].second.records().size() + eof.size());
    }
    QByteArray stream = globals(offsets);
    for (const auto& [name, sheet] : m_sheets)
        stream += bof(0x0010) + sheet.records() + eof;
    return stream;
}

QByteArray Workbook::file() const
{
    return compound_file({{m_biff8 ? QStringLiteral("Workbook") : QStringLiteral("Book"), stream()}}).bytes;
}

// The file is laid out as header, FAT sectors, then the chains in the order they are appended.
// Steps depend on each other: the chain sizes give the FAT size, that gives the sector numbers,
// and only then can the directory and header be filled in.
CompoundLayout compound_file(const QList<CompoundStream>& streams)
{
    // Regular sectors after the FAT: directory, big streams, mini FAT, mini stream.
    QList<QByteArray> chains; // contents of each regular chain, in order
    QByteArray ministream;
    QList<quint32> miniFat;
    QList<quint32> starts;
    QList<bool> inMini;
    for (const CompoundStream& stream : streams) {
        // A stream of 100 bytes takes two mini sectors and is padded to 128. If three are already
        // in use, it starts at 3 and adds the mini FAT entries 4 and kEnd.
        if (stream.data.size() < 4096) {
            const quint32 first = static_cast<quint32>(ministream.size() / 64);
            const int sectors = (stream.data.size() + 63) / 64;
            for (int i = 0; i < sectors; ++i)
                miniFat.append(i + 1 < sectors ? first + static_cast<quint32>(i) + 1 : kEnd);
            QByteArray padded = stream.data;
            padded.append(QByteArray(sectors * 64 - padded.size(), '\0'));
            ministream += padded;
            starts.append(sectors ? first : kEnd);
            inMini.append(true);
        } else {
            // Holds the stream's place in starts until the sector numbers are known.
            starts.append(0);
            inMini.append(false);
        }
    }
    QStringList storages;
    for (const auto& stream : streams) {
        const int slash = stream.name.indexOf(QLatin1Char('/'));
        if (slash > 0 && !storages.contains(stream.name.left(slash)))
            storages << stream.name.left(slash);
    }
    const int entries = 1 + storages.size() + streams.size();
    // Entries are 128 bytes, rounded up to whole sectors: five need 640 bytes and get 1024.
    QByteArray directory((entries * 128 + kSector - 1) / kSector * kSector, '\0');
    chains.append(directory); // placeholder, filled below
    for (int i = 0; i < streams.size(); ++i) {
        if (!inMini[i])
            chains.append(streams[i].data);
    }
    QByteArray miniFatBytes;
    for (const quint32 next : miniFat)
        miniFatBytes += u32(next);
    if (!miniFatBytes.isEmpty())
        chains.append(miniFatBytes);
    if (!ministream.isEmpty())
        chains.append(ministream);

    int dataSectors = 0;
    for (const QByteArray& chain : chains)
        dataSectors += (chain.size() + kSector - 1) / kSector;
    int fatSectors = 1;
    // The FAT also lists its own sectors, hence the loop. One FAT sector has 128 entries, enough
    // for 127 data sectors; 128 of them need a second.
    while (fatSectors * (kSector / 4) < fatSectors + dataSectors)
        ++fatSectors;

    QList<quint32> fat;
    for (int i = 0; i < fatSectors; ++i)
        fat.append(kFatSector);
    QList<quint32> chainStarts;
    quint32 next = static_cast<quint32>(fatSectors);
    // A chain of two sectors starting at 1 adds the entries 2 and kEnd, and the next chain starts
    // at 3.
    for (const QByteArray& chain : chains) {
        const int sectors = (chain.size() + kSector - 1) / kSector;
        chainStarts.append(sectors ? next : kEnd);
        for (int i = 0; i < sectors; ++i)
            fat.append(i + 1 < sectors ? next + static_cast<quint32>(i) + 1 : kEnd);
        next += static_cast<quint32>(sectors);
    }
    // Fills the last FAT sector; otherwise the chains would not begin on a sector boundary.
    while (fat.size() % (kSector / 4))
        fat.append(kFree);

    // Chain order: directory, big streams..., mini FAT, mini stream.
    int chainIndex = 1;
    CompoundLayout layout;
    for (int i = 0; i < streams.size(); ++i) {
        if (!inMini[i]) {
            starts[i] = chainStarts[chainIndex++];
            // 0 can mean "not set yet" because sector 0 always belongs to the FAT.
            if (layout.firstStreamSector == 0)
                layout.firstStreamSector = starts[i];
        }
    }
    // These two take the chains left after the big streams, so they must be read in the order they
    // were appended.
    const quint32 miniFatStart = miniFatBytes.isEmpty() ? kEnd : chainStarts[chainIndex++];
    const quint32 ministreamStart = ministream.isEmpty() ? kEnd : chainStarts[chainIndex++];

    auto entry = [](const QString& name, int type, quint32 start, quint32 size, quint32 child, quint32 right) {
        QByteArray e(128, '\0');
        // The name field has room for 31 characters and a terminating zero. The length counts
        // bytes with the terminator, so "Book" gives 10.
        for (int i = 0; i < name.size() && i < 31; ++i)
            qToLittleEndian<quint16>(name[i].unicode(), e.data() + 2 * i);
        qToLittleEndian<quint16>(static_cast<quint16>((name.size() + 1) * 2), e.data() + 0x40);
        e[0x42] = static_cast<char>(type);
        e[0x43] = 1; // black
        qToLittleEndian<quint32>(kFree, e.data() + 0x44); // left sibling
        qToLittleEndian<quint32>(right, e.data() + 0x48);
        qToLittleEndian<quint32>(child, e.data() + 0x4C);
        qToLittleEndian<quint32>(start, e.data() + 0x74);
        qToLittleEndian<quint32>(size, e.data() + 0x78);
        return e;
    };
    // Directory entries in order of first mention: "A/B" is stream B inside
    // storage A. Each storage's children hang off its child link as a chain of
    // right links: a tree readers walk correctly, though not a balanced one.
    struct DirEntry {
        QString name;
        int type;
        int stream; // index into streams, -1 for a storage
        int parent;
        quint32 child = kFree, right = kFree;
    };
    // Positions in this list become the entry numbers in the file, and the root has to be entry 0.
    QList<DirEntry> tree = {{QStringLiteral("Root Entry"), 5, -1, -1}};
    for (int i = 0; i < streams.size(); ++i) {
        const int slash = streams[i].name.indexOf(QLatin1Char('/'));
        int parent = 0;
        if (slash > 0) {
            const QString storage = streams[i].name.left(slash);
            parent = -1;
            for (int k = 0; k < tree.size(); ++k) {
                if (tree[k].type == 1 && tree[k].name == storage)
                    parent = k;
            }
            if (parent < 0) {
                tree.append({storage, 1, -1, 0});
                parent = tree.size() - 1;
            }
        }
        // Without a slash indexOf() gave -1, so mid(0) keeps the whole name.
        tree.append({streams[i].name.mid(slash + 1), 2, i, parent});
    }
    // Going backwards puts each entry in front of its later siblings. For root children 1, 2 and 3
    // the root ends up pointing to 1, with right links 1 to 2 to 3.
    for (int k = tree.size() - 1; k >= 1; --k) {
        DirEntry& parent = tree[tree[k].parent];
        tree[k].right = parent.child;
        parent.child = static_cast<quint32>(k);
    }
    for (const DirEntry& e : tree) {
        // The root comes first, so its assignment drops the placeholder and the others append to
        // it. Its start and size describe the mini stream.
        if (e.type == 5)
            directory = entry(e.name, 5, ministreamStart, static_cast<quint32>(ministream.size()), e.child, e.right);
        else if (e.stream < 0)
            directory += entry(e.name, 1, 0, 0, e.child, e.right);
        else
            directory += entry(
                e.name, 2, starts[e.stream], static_cast<quint32>(streams[e.stream].data.size()), e.child, e.right);
    }
    directory.append(QByteArray(chains[0].size() - directory.size(), '\0'));
    chains[0] = directory;

    QByteArray header(kSector, '\0');
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, sizeof signature);
    qToLittleEndian<quint16>(0x3E, header.data() + 0x18);
    qToLittleEndian<quint16>(3, header.data() + 0x1A);
    qToLittleEndian<quint16>(0xFFFE, header.data() + 0x1C);
    // Sizes as powers of two: 2^9 = 512 for sectors and 2^6 = 64 for mini sectors, matching the
    // arithmetic above.
    qToLittleEndian<quint16>(9, header.data() + 0x1E);
    qToLittleEndian<quint16>(6, header.data() + 0x20);
    qToLittleEndian<quint32>(static_cast<quint32>(fatSectors), header.data() + 0x2C);
    qToLittleEndian<quint32>(chainStarts[0], header.data() + 0x30);
    // Must equal the limit used above to choose the mini stream, since readers use it to decide
    // which table a stream's start belongs to.
    qToLittleEndian<quint32>(4096, header.data() + 0x38);
    qToLittleEndian<quint32>(miniFatStart, header.data() + 0x3C);
    qToLittleEndian<quint32>(
        miniFatBytes.isEmpty() ? 0 : static_cast<quint32>((miniFatBytes.size() + kSector - 1) / kSector),
        header.data() + 0x40);
    qToLittleEndian<quint32>(kEnd, header.data() + 0x44);
    // The header has 109 slots for FAT sectors and no further list is written, which limits a file
    // to 109 * 128 = 13952 sectors.
    for (int i = 0; i < 109; ++i)
        qToLittleEndian<quint32>(i < fatSectors ? static_cast<quint32>(i) : kFree, header.data() + 0x4C + 4 * i);

    QByteArray bytes = header;
    for (const quint32 value : fat)
        bytes += u32(value);
    for (const QByteArray& chain : chains) {
        QByteArray padded = chain;
        // The outer remainder keeps a full chain from gaining an empty sector: 1000 bytes get 24
        // more, 1024 get none.
        padded.append(QByteArray((kSector - padded.size() % kSector) % kSector, '\0'));
        bytes += padded;
    }
    layout.bytes = bytes;
    return layout;
}

} // namespace xls
