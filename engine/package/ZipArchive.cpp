/*
 * Reads a zip archive from memory through libzip and turns its failures into EngineErrors with a
 * kind and a message for the user. Opening refuses empty input, compound files and archives with
 * ambiguous names. Inflated data comes through EntryStream, which holds an entry to its declared
 * size; read(), check_readable() and inflate_markup() are built on it, while stored() fetches the
 * compressed bytes instead. A result of inflate_markup() can be given to other readers of the same
 * buffer with share(), after which read() answers from it. A stream reads through its reader's zip
 * handle, so the reader must outlive it.
 */
#include "package/ZipArchive.h"

#include "EngineError.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// The fastest deflate level: on a two-page contract it takes 15% fewer
// instructions per document than the default (6) for files 5% larger
// (7.2 KB instead of 6.9 KB).
constexpr zip_uint32_t kDeflateLevel = 1;

// libzip's own descriptions are English; the user gets ours.
struct ZipErrorText {
    // One of libzip's ZIP_ER_ codes; the text beside it is UTF-8.
    int code;
    const char* text;
};
// Several codes may share a text: the three encryption codes read the same to the user. A code
// left out of the table is still reported, by its number.
constexpr ZipErrorText kZipErrorTexts[] = {
    {ZIP_ER_MULTIDISK, "不支持分卷压缩包"},
    {ZIP_ER_RENAME, "重命名临时文件失败"},
    {ZIP_ER_CLOSE, "关闭压缩包失败"},
    {ZIP_ER_SEEK, "定位数据失败"},
    {ZIP_ER_WRITE, "写入失败"},
    {ZIP_ER_ZIPCLOSED, "压缩包已关闭"},
    {ZIP_ER_NOENT, "找不到该部件"},
    {ZIP_ER_EXISTS, "已有同名部件"},
    {ZIP_ER_OPEN, "无法打开"},
    {ZIP_ER_TMPOPEN, "无法创建临时文件"},
    {ZIP_ER_CHANGED, "部件已被修改"},
    {ZIP_ER_INVAL, "参数无效"},
    {ZIP_ER_INTERNAL, "内部错误"},
    {ZIP_ER_REMOVE, "无法删除文件"},
    {ZIP_ER_DELETED, "部件已被删除"},
    {ZIP_ER_RDONLY, "压缩包是只读的"},
    {ZIP_ER_OPNOTSUPP, "不支持该操作"},
    {ZIP_ER_INUSE, "资源仍在使用中"},
    {ZIP_ER_TELL, "读取位置失败"},
    {ZIP_ER_COMPRESSED_DATA, "压缩数据已损坏"},
    {ZIP_ER_CANCELLED, "操作已取消"},
    {ZIP_ER_INCONS, "压缩包结构不一致"},
    {ZIP_ER_CRC, "数据校验失败"},
    {ZIP_ER_ZLIB, "压缩数据已损坏"},
    {ZIP_ER_EOF, "文件意外结束"},
    {ZIP_ER_READ, "读取失败"},
    {ZIP_ER_MEMORY, "内存不足"},
    {ZIP_ER_COMPNOTSUPP, "使用了不支持的压缩方式"},
    {ZIP_ER_ENCRNOTSUPP, "内容已加密"},
    {ZIP_ER_NOPASSWD, "内容已加密"},
    {ZIP_ER_WRONGPASSWD, "内容已加密"},
    {ZIP_ER_NOZIP, "不是 zip 压缩包"},
};

QString zip_error_text(zip_error_t* error)
{
    const int code = zip_error_code_zip(error);
    for (const ZipErrorText& known : kZipErrorTexts) {
        if (known.code == code)
            return QString::fromUtf8(known.text);
    }
    return QStringLiteral("压缩包错误（代码 %1）").arg(code);
}

QString archive_error_text(zip_t* archive)
{
    // The error object belongs to the archive, so nothing is released here, and the text has to be
    // taken before a later libzip call replaces it.
    return zip_error_text(zip_get_error(archive));
}

// An entry libzip cannot open for want of a password is encrypted, not broken.
ErrorKind kind_of(zip_error_t* error)
{
    const int code = zip_error_code_zip(error);
    const bool encrypted = code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD;
    return encrypted ? ErrorKind::Encrypted : ErrorKind::Damaged;
}

[[noreturn]] void raise_damaged(const QString& detail, ErrorKind kind = ErrorKind::Damaged)
{
    throw EngineError(kind, QStringLiteral("文件已损坏或不是有效的 Office 文档（无法读取压缩包：%1）").arg(detail));
}

} // namespace

// The order matters: the cheap checks on the raw bytes come first because they give a more exact
// message than libzip's "not a zip". When the constructor throws, the destructor does not run, so
// each failing path releases what it holds itself.
ZipReader::ZipReader(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
    if (m_bytes.isEmpty())
        throw EngineError(ErrorKind::WrongFormat, QStringLiteral("文件是空的（0 字节），不是有效的 Office 文档"));
    // Legacy Office files and password-protected new ones are compound files, not zips.
    if (m_bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        throw EngineError(ErrorKind::WrongFormat,
            QStringLiteral("该文件是旧版 Office 格式（如 .doc、.xls）或设置了打开密码的文档，"
                           "不能按新版格式读取；请检查扩展名，或在 Office 中另存为新版格式并取消密码"));
    }

    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from m_bytes, which therefore
    // must stay unchanged for as long as m_zip is open.
    zip_source_t* source =
        zip_source_buffer_create(m_bytes.constData(), static_cast<zip_uint64_t>(m_bytes.size()), 0, &error);
    if (!source) {
        const QString detail = zip_error_text(&error);
        zip_error_fini(&error);
        raise_damaged(detail);
    }
    // No consistency check: the central directory is authoritative, and the
    // check refuses the data descriptors of archives written to a stream.
    // Sizes and checksums are still checked as each part is read.
    m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!m_zip) {
        // The code and the text are taken before zip_error_fini() clears the error.
        const bool notZip = zip_error_code_zip(&error) == ZIP_ER_NOZIP;
        const QString detail = zip_error_text(&error);
        zip_error_fini(&error);
        // libzip takes over the source only when opening succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        if (notZip)
            throw EngineError(ErrorKind::WrongFormat,
                QStringLiteral("文件格式不正确：不是 zip 压缩包，可能已损坏、被截断或只是改了扩展名"));
        raise_damaged(detail);
    }
    zip_error_fini(&error);
    // Last, because it works through count() and name(), which need the open archive.
    refuse_duplicate_names();
}

// Two entries whose names differ at most in case would make a part
// ambiguous; case is folded as locate() folds it (ASCII only, as libzip does).
void ZipReader::refuse_duplicate_names()
{
    // Folded names met so far; "Word/Document.xml" and "word/document.xml" both become
    // "word/document.xml", and the second is refused. Entries without a readable name count as the
    // empty name, so two of those are refused as well.
    std::unordered_set<std::string> seen;
    const int entries = count();
    for (int index = 0; index < entries; ++index) {
        const std::string entryName = name(index);
        std::string folded = entryName;
        for (char& c : folded)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (seen.insert(std::move(folded)).second)
            continue;
        // This runs inside the constructor, so the destructor will not close the archive after the
        // throw.
        zip_discard(m_zip);
        m_zip = nullptr;
        throw EngineError(ErrorKind::Damaged,
            QStringLiteral("文件已损坏：压缩包中的部件 %1 出现了不止一次").arg(QString::fromStdString(entryName)));
    }
}

ZipReader::~ZipReader()
{
    // Discard, not close: nothing is to be written back, and zip_discard() cannot fail.
    if (m_zip)
        zip_discard(m_zip);
}

int ZipReader::count() const
{
    return static_cast<int>(zip_get_num_entries(m_zip, 0));
}

std::string ZipReader::name(int index) const
{
    // libzip returns the name as UTF-8, guessing the encoding of names not marked as such.
    // locate() passes the same flag, so a name obtained here can be looked up there.
    const char* entryName = zip_get_name(m_zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    return entryName ? std::string(entryName) : std::string();
}

int ZipReader::locate(const std::string& name) const
{
    const zip_int64_t index = zip_name_locate(m_zip, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    return index < 0 ? -1 : static_cast<int>(index);
}

std::time_t ZipReader::mtime(int index) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // 0 stands for "unknown"; ZipAssembler turns it into the earliest date a zip can hold.
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_MTIME))
        return 0;
    return stat.mtime;
}

// The declared size is required because read_more() measures the data against it. The limit is
// tested before the entry is opened, so an oversized entry is refused without inflating a byte. An
// entry of exactly kMaxEntrySize is accepted.
ZipReader::EntryStream::EntryStream(const ZipReader& zip, int index)
    : m_name(QString::fromStdString(zip.name(index)))
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.m_zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        raise_damaged(archive_error_text(zip.m_zip));
    if (stat.size > kMaxEntrySize) {
        throw EngineError(ErrorKind::TooLarge,
            QStringLiteral("文件中的部件 %1 解压后超过 %2 MB 上限，为防止耗尽内存已拒绝读取")
                .arg(m_name)
                .arg(kMaxEntrySize / (1024 * 1024)));
    }
    m_size = stat.size;
    m_file = zip_fopen_index(zip.m_zip, static_cast<zip_uint64_t>(index), 0);
    if (!m_file) {
        raise_damaged(
            QStringLiteral("%1: %2").arg(m_name, archive_error_text(zip.m_zip)), kind_of(zip_get_error(zip.m_zip)));
    }
}

ZipReader::EntryStream::~EntryStream()
{
    if (m_file)
        zip_fclose(m_file);
}

void ZipReader::EntryStream::fail(bool readError)
{
    // The text and the kind come from the open file's own error, so both are taken before it is
    // closed. Clearing m_file then keeps the destructor from closing it a second time.
    const QString detail = readError ? zip_error_text(zip_file_get_error(m_file)) : QStringLiteral("数据不完整");
    const ErrorKind kind = readError ? kind_of(zip_file_get_error(m_file)) : ErrorKind::Damaged;
    zip_fclose(m_file);
    m_file = nullptr;
    raise_damaged(QStringLiteral("%1: %2").arg(m_name, detail), kind);
}

// `most` must be positive, since a read of nothing is taken for the end of the entry. For an entry
// declared as 10 bytes and a large `most`, the first call asks for 11, gets 10 and returns true;
// the second asks for 1, gets 0, closes the file and returns false. Further calls return false at
// once.
bool ZipReader::EntryStream::read_more(QByteArray& into, int most)
{
    if (!m_file)
        return false;
    // One byte beyond the declared size is looked for too: more means the
    // stored size lies.
    const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(most), m_size - m_read + 1);
    const int before = into.size();
    into.resize(before + static_cast<int>(wanted));
    const zip_int64_t got = zip_fread(m_file, into.data() + before, wanted);
    if (got < 0) {
        // Take back the space added for this read, so the caller's buffer holds only real data
        // when the error is raised.
        into.resize(before);
        fail(true);
    }
    into.resize(before + static_cast<int>(got));
    m_read += static_cast<std::uint64_t>(got);
    // The extra byte arrived, so the entry is longer than declared. Stopping here also keeps
    // m_read from exceeding m_size on a later call, where the unsigned subtraction above would
    // wrap.
    if (m_read > m_size)
        fail(false);
    if (got > 0)
        return true;
    // The data ended early: fewer bytes came than the archive declares.
    if (m_read != m_size)
        fail(false);
    zip_fclose(m_file);
    m_file = nullptr;
    return false;
}

QByteArray ZipReader::read(int index) const
{
    // Entries that were not inflated in advance have no value here and are read from the archive,
    // as are indexes outside the list. The returned QByteArray shares its storage with the cached
    // one, so nothing is copied.
    if (m_inflated && index >= 0 && static_cast<std::size_t>(index) < m_inflated->entries.size()) {
        if (const std::optional<QByteArray>& entry = m_inflated->entries[static_cast<std::size_t>(index)])
            return *entry;
    }
    EntryStream stream(*this, index);
    return read_rest(stream);
}

QByteArray ZipReader::read_rest(EntryStream& stream)
{
    QByteArray data;
    // The extra byte matches the one read_more() asks for beyond the declared size, so its resize
    // stays within the reserved space. The size fits an int because EntryStream refuses anything
    // above 512 MB.
    data.reserve(static_cast<int>(stream.size()) + 1);
    while (stream.read_more(data, static_cast<int>(stream.size()) + 1)) {
    }
    return data;
}

// The loop has to run until read_more() returns false, since the final size check happens only
// there. Pieces are at most 1 MiB and the buffer is emptied before each, so memory use does not
// grow with the entry.
void ZipReader::check_readable(int index) const
{
    EntryStream stream(*this, index);
    QByteArray piece;
    do
        piece.clear();
    while (stream.read_more(piece, 1 << 20));
}

// Entries are taken in archive order and counted by declared size. The first that would pass the
// budget ends the pass, even if smaller ones follow: with a budget of 100 and sizes 60, 50 and 10,
// only the first is kept. The result is never null, and a damaged markup entry raises here as it
// would in read().
std::shared_ptr<const InflatedEntries> ZipReader::inflate_markup(std::uint64_t budget) const
{
    auto inflated = std::make_shared<InflatedEntries>();
    // A QByteArray copy shares its storage, so the address that share() compares stays the same.
    inflated->source = m_bytes;
    // One slot per entry, including those not inflated, so that the archive's index can be used
    // directly.
    inflated->entries.resize(static_cast<std::size_t>(count()));
    std::uint64_t total = 0;
    for (int index = 0; index < count(); ++index) {
        const std::string entry = name(index);
        const auto ends_with = [&](const char* suffix) {
            const std::size_t length = std::strlen(suffix);
            return entry.size() >= length && entry.compare(entry.size() - length, length, suffix) == 0;
        };
        if (!ends_with(".xml") && !ends_with(".rels"))
            continue;
        EntryStream stream(*this, index);
        total += stream.size();
        if (total > budget)
            break;
        inflated->entries[static_cast<std::size_t>(index)] = read_rest(stream);
    }
    return inflated;
}

void ZipReader::share(std::shared_ptr<const InflatedEntries> inflated)
{
    // Compares the address, not the contents: readers made from copies of one QByteArray match,
    // while equal bytes in a separate buffer do not. The check matters because cached entries are
    // found by index alone, which means nothing in another archive. A refused or null argument
    // leaves an earlier share in place.
    if (inflated && inflated->source.constData() == m_bytes.constData() && inflated->source.size() == m_bytes.size())
        m_inflated = std::move(inflated);
}

ZipReader::StoredEntry ZipReader::stored(int index) const
{
    StoredEntry entry;
    entry.name = name(index);
    const QString entryName = QString::fromStdString(entry.name);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Without these fields the entry could not be given a correct header in another archive. The
    // modification time is optional and falls back to 0.
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || (stat.valid & needed) != needed)
        raise_damaged(archive_error_text(m_zip));
    // The raw bytes would still be encrypted, and StoredEntry has no field to say so.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        raise_damaged(entryName, ErrorKind::Encrypted);
    // The compressed size bounds the buffer allocated below; the uncompressed one is held to the
    // limit EntryStream applies.
    if (stat.comp_size > kMaxEntrySize || stat.size > kMaxEntrySize)
        throw EngineError(ErrorKind::TooLarge,
            QStringLiteral("文件中的部件 %1 超过 %2 MB 上限，为防止耗尽内存已拒绝读取")
                .arg(entryName)
                .arg(kMaxEntrySize / (1024 * 1024)));
    entry.method = stat.comp_method;
    entry.crc = stat.crc;
    entry.size = stat.size;
    entry.mtime = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : 0;

    // With this flag libzip hands out the bytes as they lie in the archive, without inflating
    // them.
    zip_file_t* file = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    if (!file)
        raise_damaged(
            QStringLiteral("%1: %2").arg(entryName, archive_error_text(m_zip)), kind_of(zip_get_error(m_zip)));
    entry.data.resize(static_cast<int>(stat.comp_size));
    zip_uint64_t filled = 0;
    // zip_fread() may return less than was asked for, so the buffer is filled in steps. An error
    // and an early end both leave the loop and are told from success by the count.
    while (filled < stat.comp_size) {
        const zip_int64_t got = zip_fread(file, entry.data.data() + filled, stat.comp_size - filled);
        if (got <= 0)
            break;
        filled += static_cast<zip_uint64_t>(got);
    }
    // Closed before the count is tested, because raise_damaged() does not return.
    zip_fclose(file);
    if (filled != stat.comp_size)
        raise_damaged(QStringLiteral("%1: 数据不完整").arg(entryName));
    return entry;
}
