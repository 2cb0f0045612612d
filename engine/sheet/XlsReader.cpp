/*
 * Reads the binary .xls format: it takes the workbook stream out of the compound file, reads the
 * global records once, and reads a sheet's records when that sheet is asked for. The globals
 * supply what cells refer to by index: shared strings, cell formats, and the sheets' names and
 * offsets. RecordReader walks the records, and ContinuedReader joins the data of one that runs on
 * into CONTINUE records. XlsSheetReader gathers the cells of a sheet into rows before it delivers
 * them, so a damaged record raises before the sink has received anything.
 */
#include "sheet/XlsReader.h"

#include "EngineError.h"
#include "sheet/CompoundFile.h"
#include "sheet/LittleEndian.h"

#include <QTextCodec>

#include <cstring>

namespace {

// The record ids acted on here; records with other ids are passed over.
enum Record : quint16 {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDatemode = 0x0022,
    kFilepass = 0x002F,
    kContinue = 0x003C,
    kCodepage = 0x0042,
    kBoundsheet = 0x0085,
    kMulrk = 0x00BD,
    kRstring = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolerr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};

constexpr int kMaxXlsColumns = 256;

[[noreturn]] void damaged(const QString& detail)
{
    throw EngineError(ErrorKind::Damaged, QStringLiteral("文件已损坏（%1）").arg(detail));
}

[[noreturn]] void encrypted()
{
    throw EngineError(ErrorKind::Encrypted,
        QStringLiteral("该工作簿设置了打开密码（已加密），无法读取。请在Excel中取消密码后另存再试"));
}

// Bit 1 set means a signed 30-bit integer, otherwise the upper 30 bits hold the top of a double
// whose remaining bits are zero. Bit 0 means the value was stored times 100. So 49383 (12345 * 4 +
// 3) is 12345 / 100 = 123.45, and 0x3FF00000 is 1.0.
double rk_value(quint32 rk)
{
    double value;
    if (rk & 2) {
        value = static_cast<double>(static_cast<qint32>(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 1) ? value / 100 : value;
}

// `data` points into the stream and is not a copy, so a view is usable only as long as the stream
// is.
struct RecordView {
    quint16 id;
    const char* data;
    int length;
};

// Walks the records of a BIFF stream, checking every length against what remains.
class RecordReader {
public:
    RecordReader(const QByteArray& stream, int offset)
        : m_stream(stream)
        , m_position(offset)
    {
    }

    bool next(RecordView* record)
    {
        // Fewer than four bytes left cannot hold a record header and simply end the walk; a header
        // that promises more data than remains is an error.
        if (m_position + 4 > m_stream.size())
            return false;
        const char* header = m_stream.constData() + m_position;
        record->id = u16(header);
        record->length = u16(header + 2);
        if (m_position + 4 + record->length > m_stream.size())
            damaged(QStringLiteral("记录长度超出数据流"));
        record->data = header + 4;
        m_position += 4 + record->length;
        return true;
    }
    // The record that next() would return, without moving on.
    bool peek(RecordView* record)
    {
        const int saved = m_position;
        const bool found = next(record);
        m_position = saved;
        return found;
    }

private:
    // Held by reference: the byte array has to outlive the reader.
    const QByteArray& m_stream;
    int m_position;
};

// Reads across a record and its CONTINUE records. Character data split at a
// record boundary resumes with a fresh option byte saying how it is stored.
class ContinuedReader {
public:
    // Keeps the pointer only; the bytes stay in the stream.
    void add(const char* data, int length) { m_segments.push_back({data, length}); }
    // Nothing left but empty records (files overstate how many strings follow).
    bool at_end() const
    {
        if (m_segment < m_segments.size() && m_position < m_segments[m_segment].length)
            return false;
        // Looking past the current record matters because trailing empty records hold no data, yet
        // a read started there would raise.
        for (std::size_t s = m_segment + 1; s < m_segments.size(); ++s) {
            if (m_segments[s].length > 0)
                return false;
        }
        return true;
    }
    quint8 byte()
    {
        // Settling before each byte lets a word or dword lie across two records.
        settle();
        return static_cast<quint8>(m_segments[m_segment].data[m_position++]);
    }
    quint16 word()
    {
        // Read in a statement of its own, since C++ does not fix the order in which the operands
        // of | are evaluated, and the low byte has to come first.
        const quint16 low = byte();
        return static_cast<quint16>(low | (byte() << 8));
    }
    quint32 dword()
    {
        const quint32 low = word();
        return low | (quint32(word()) << 16);
    }
    void skip(quint32 count)
    {
        // Does nothing for a count of 0, even at the very end of the data. Skipping beyond the end
        // raises the damaged error.
        while (count > 0) {
            settle();
            const quint32 available = static_cast<quint32>(m_segments[m_segment].length - m_position);
            const quint32 step = std::min(count, available);
            m_position += static_cast<int>(step);
            count -= step;
        }
    }
    // Up to `count` bytes as they are, across records (legacy byte strings).
    QByteArray bytes(quint32 count)
    {
        QByteArray out;
        // Stops quietly when the data runs out, so the result may be shorter than asked for.
        while (count > 0 && !at_end()) {
            settle();
            const Segment& segment = m_segments[m_segment];
            const quint32 take = std::min(count, static_cast<quint32>(segment.length - m_position));
            out.append(segment.data + m_position, static_cast<int>(take));
            m_position += static_cast<int>(take);
            count -= take;
        }
        return out;
    }
    // `count` characters, compressed (one byte each) or UTF-16.
    void characters(quint32 count, bool wide, QString& out)
    {
        // A string that ends exactly at a record's end leaves the loop before the next record is
        // touched. What follows there is then the next string's header and not an option byte.
        while (count > 0) {
            if (m_segment >= m_segments.size() || m_position >= m_segments[m_segment].length) {
                // Every record the characters run into starts with its own
                // option byte, even one that holds nothing else; empty records
                // carry nothing at all.
                do
                    next_segment();
                while (m_segments[m_segment].length == 0);
                // The storage can change in mid-string: of ten characters, six may stand as 12
                // bytes in one record and the other four, after an option byte of 0, as 4 bytes in
                // the next.
                wide = (m_segments[m_segment].data[m_position++] & 0x01) != 0;
                // Back to the test at the top, because the record may have held nothing but its
                // option byte.
                continue;
            }
            const Segment& segment = m_segments[m_segment];
            const int width = wide ? 2 : 1;
            const quint32 available = static_cast<quint32>((segment.length - m_position) / width);
            // Bytes remain but make no whole character: a UTF-16 unit is not put together across a
            // record boundary.
            if (available == 0)
                damaged(QStringLiteral("字符串数据不完整"));
            const quint32 take = std::min(count, available);
            const char* data = segment.data + m_position;
            if (wide) {
                for (quint32 i = 0; i < take; ++i)
                    out += QChar(u16(data + 2 * i));
            } else {
                out += QString::fromLatin1(data, static_cast<int>(take));
            }
            m_position += static_cast<int>(take) * width;
            count -= take;
        }
    }

private:
    struct Segment {
        const char* data;
        int length;
    };
    void next_segment()
    {
        ++m_segment;
        m_position = 0;
        if (m_segment >= m_segments.size())
            damaged(QStringLiteral("字符串数据不完整"));
    }
    void settle()
    {
        // A loop, as several empty records can follow one another. Afterwards the position is on a
        // readable byte, or the error has been raised.
        while (m_segment < m_segments.size() && m_position >= m_segments[m_segment].length)
            next_segment();
        // Reached only by a reader to which no segment was added; next_segment() raises in the
        // other cases.
        if (m_segment >= m_segments.size())
            damaged(QStringLiteral("字符串数据不完整"));
    }

    // The read position is the pair of m_segment and m_position, the latter counted from the start
    // of that segment.
    std::vector<Segment> m_segments;
    std::size_t m_segment = 0;
    int m_position = 0;
};

// A record's data from `offset` on, with the CONTINUE records that carry it on.
ContinuedReader continued(RecordReader& reader, const RecordView& record, int offset)
{
    ContinuedReader data;
    // The callers make sure that the record is at least `offset` bytes long, otherwise the length
    // would be negative.
    data.add(record.data + offset, record.length - offset);
    RecordView more;
    // Peeking first leaves the record after the last CONTINUE for the caller's own next().
    while (reader.peek(&more) && more.id == kContinue) {
        reader.next(&more);
        data.add(more.data, more.length);
    }
    return data;
}

// A BIFF8 unicode string: 8- or 16-bit character count, option byte, characters,
// then rich-text runs and phonetic data, which are skipped.
QString read_unicode_string(ContinuedReader& reader, bool longCount)
{
    const quint32 count = longCount ? reader.word() : reader.byte();
    const quint8 options = reader.byte();
    quint32 runs = 0;
    quint32 extended = 0;
    // Both sizes stand in the header before the characters, while the data they measure comes
    // after them. They have to be read now and skipped later, or the next string in a table would
    // start at the wrong byte.
    if (options & 0x08)
        runs = reader.word();
    if (options & 0x04)
        extended = reader.dword();
    QString text;
    reader.characters(count, (options & 0x01) != 0, text);
    reader.skip(runs * 4);
    reader.skip(extended);
    return text;
}

// A cell gathered from a sheet's records; 16 bytes, as a sheet holds millions.
struct XlsCell {
    double number = 0; // also the whole number of an Integer cell (a boolean or error code)
    // -1 means that the cell has no text.
    qint32 text = -1; // index into the shared strings (>= 0) or the sheet's own strings (<= -2)
    // None is also what fills the gaps when a row is widened to reach a later column.
    CellValue::Kind kind = CellValue::Kind::None;
    bool isDate = false;
    quint16 xf = 0;
};
// Holds as 8 + 4 + 1 + 1 + 2, which needs CellValue::Kind to stay one byte wide.
static_assert(sizeof(XlsCell) == 16, "cells are stored by the million");

} // namespace

XlsWorkbook::XlsWorkbook(const QByteArray& bytes)
{
    const CompoundFile file(bytes);
    // The sheet offsets and record views point into m_stream, so it is set before read_globals()
    // and has to stay unchanged afterwards.
    if (std::optional<QByteArray> workbook = file.stream(QStringLiteral("Workbook"))) {
        m_stream = std::move(*workbook);
    } else if (std::optional<QByteArray> book = file.stream(QStringLiteral("Book"))) {
        m_stream = std::move(*book);
    } else if (file.stream(QStringLiteral("EncryptedPackage"))) {
        encrypted();
    } else {
        throw EngineError(ErrorKind::WrongFormat,
            QStringLiteral("不是有效的Excel工作簿：文件中没有工作簿数据（可能是Word或其他Office文件）"));
    }
    read_globals();
}

void XlsWorkbook::read_globals()
{
    RecordReader reader(m_stream, 0);
    RecordView record;
    // The low byte 0x09 is common to the BOF records of all BIFF versions. Older ones thus get the
    // message about an unsupported version below, and anything else counts as damaged.
    if (!reader.next(&record) || (record.id & 0x00FF) != 0x09)
        damaged(QStringLiteral("工作簿数据流不以 BOF 记录开头"));
    if (record.id != kBof || record.length < 4)
        throw EngineError(
            ErrorKind::Unsupported, QStringLiteral("不支持 Excel 4.0 及更早版本的文件格式，请在Excel中另存为新版格式"));
    const quint16 version = u16(record.data);
    m_biff8 = version == 0x0600;
    if (!m_biff8 && version != 0x0500)
        throw EngineError(
            ErrorKind::Unsupported, QStringLiteral("不支持此版本的Excel文件格式，请在Excel中另存为新版格式"));

    std::vector<QByteArray> rawNames; // BIFF5 names wait for the code page
    std::map<int, QByteArray> rawFormats; // BIFF5 format codes too
    bool biff5Names = !m_biff8;
    while (reader.next(&record)) {
        const char* data = record.data;
        switch (record.id) {
        // encrypted() does not return, so no break is needed before the next case.
        case kFilepass:
            encrypted();
        case kCodepage:
            if (record.length >= 2)
                m_codepage = u16(data);
            break;
        case kDatemode:
            if (record.length >= 2)
                m_date1904 = u16(data) == 1;
            break;
        case kXf:
            // Cells name their format by position in this list, so the order of the records has to
            // be kept.
            if (record.length >= 4)
                m_xfFormats.push_back(u16(data + 2));
            break;
        case kFormat: {
            if (record.length < 3)
                break;
            const int index = u16(data);
            QString code;
            if (m_biff8) {
                // Format codes and sheet names are short: they never run on into CONTINUE records.
                ContinuedReader text;
                text.add(data + 2, record.length - 2);
                code = read_unicode_string(text, true);
            } else {
                // Bytes in the code page, known only at the end of the globals.
                const int length = std::min<int>(static_cast<quint8>(data[2]), record.length - 3);
                rawFormats[index] = QByteArray(data + 3, length);
                code = QString::fromLatin1(data + 3, length); // the letters that make a date are ASCII
            }
            m_formatKinds[index] = format_code_kind(code);
            m_formatCodes[index] = code;
            break;
        }
        // Each sheet adds one entry to m_sheetNames and one to m_sheets, which lets read_sheet()
        // use a single index for both. In BIFF5 an empty name holds the place until the code page
        // is known.
        case kBoundsheet: {
            if (record.length < 8)
                damaged(QStringLiteral("工作表记录过短"));
            const quint32 offset = u32(data);
            if (m_biff8) {
                ContinuedReader text;
                text.add(data + 6, record.length - 6);
                m_sheetNames.append(read_unicode_string(text, false));
            } else {
                const int length = std::min<int>(static_cast<quint8>(data[6]), record.length - 7);
                rawNames.emplace_back(data + 7, length);
                m_sheetNames.append(QString());
            }
            m_sheets.push_back({offset});
            break;
        }
        case kSst: {
            if (record.length < 8)
                damaged(QStringLiteral("共享字符串表过短"));
            const quint32 unique = u32(data + 4);
            ContinuedReader strings = continued(reader, record, 8);
            // The stated count is only an upper limit. Strings are appended in file order, because
            // label cells refer to them by position.
            for (quint32 i = 0; i < unique && !strings.at_end(); ++i)
                m_sst.append(read_unicode_string(strings, true));
            m_sst.squeeze();
            break;
        }
        default:
            break;
        }
        // Tested outside the switch, where a break leaves the loop. The sheets' own records come
        // after this EOF and must not be read as globals.
        if (record.id == kEof)
            break;
    }

    if (m_codepage == 1200) {
        m_codec = QTextCodec::codecForName("UTF-16LE");
    } else {
        // Code pages whose codec has a name of its own are listed; any other number is put after
        // "windows-", so 1251 becomes windows-1251.
        const QByteArray name = m_codepage == 936        ? QByteArray("GBK")
            : m_codepage == 950                          ? QByteArray("Big5")
            : m_codepage == 932                          ? QByteArray("Shift_JIS")
            : m_codepage == 949                          ? QByteArray("EUC-KR")
            : m_codepage == 10000 || m_codepage == 32768 ? QByteArray("Apple Roman")
            : m_codepage == 32769                        ? QByteArray("windows-1252")
                                                         : "windows-" + QByteArray::number(m_codepage);
        m_codec = QTextCodec::codecForName(name);
    }
    // Covers a code page for which Qt has no codec.
    if (!m_codec)
        m_codec = QTextCodec::codecForName("windows-1252");
    if (biff5Names) {
        for (std::size_t i = 0; i < rawNames.size(); ++i)
            m_sheetNames[static_cast<int>(i)] = decode_bytes(rawNames[i].constData(), rawNames[i].size());
    }
    // Replaces the provisional Latin-1 texts. The kinds found from them are kept, and for BIFF8
    // the map is empty.
    for (const auto& [index, raw] : rawFormats)
        m_formatCodes[index] = decode_bytes(raw.constData(), raw.size());
}

QString XlsWorkbook::decode_bytes(const char* data, int length) const
{
    return m_codec ? m_codec->toUnicode(data, length) : QString::fromLatin1(data, length);
}

void XlsWorkbook::set_formats_wanted(bool wanted)
{
    // Builds only on the change from off to on, so asking again costs nothing. Cells get their
    // formats at delivery, so this has to be called before read_sheet() for them to carry any.
    if (wanted && !m_formatsWanted)
        m_styleFormats.build(std::vector<int>(m_xfFormats.begin(), m_xfFormats.end()), m_formatCodes);
    else if (!wanted)
        m_styleFormats.clear();
    m_formatsWanted = wanted;
}

bool XlsWorkbook::is_date_format(int xfIndex, NumberFormatKind* kind) const
{
    // An index the workbook does not have is treated as a plain number format.
    if (xfIndex < 0 || static_cast<std::size_t>(xfIndex) >= m_xfFormats.size()) {
        *kind = NumberFormatKind::Number;
        return false;
    }
    const int format = m_xfFormats[static_cast<std::size_t>(xfIndex)];
    // A code the workbook defines for the id goes before the built-in meaning of that id.
    const auto found = m_formatKinds.find(format);
    *kind = found != m_formatKinds.end() ? found->second : builtin_format_kind(format);
    // True for durations as well as dates; `kind` tells the caller which.
    return *kind != NumberFormatKind::Number;
}

// One worksheet's cell records gathered into rows, then handed on row by row.
class XlsSheetReader {
public:
    XlsSheetReader(const XlsWorkbook& workbook, int offset)
        : m_workbook(workbook)
        , m_reader(workbook.m_stream, offset)
    {
    }

    // Reads the sheet's BOF record: false for a chart, macro or module sheet, which holds no cells.
    bool holds_cells(const QString& name)
    {
        RecordView record;
        // Consumes the BOF record, so this has to run before read_cells().
        if (!m_reader.next(&record) || record.id != kBof)
            damaged(QStringLiteral("工作表“%1”不以 BOF 记录开头").arg(name));
        // 0x0010 is the type of a worksheet. A BOF too short to state a type is taken for one.
        return record.length < 4 || u16(record.data + 2) == 0x0010;
    }

    // Every cell record up to the sheet's EOF.
    void read_cells()
    {
        RecordView record;
        while (m_reader.next(&record) && record.id != kEof) {
            // Handled ahead of the length test, since a STRING record does not start with a row,
            // column and format and may be shorter than six bytes.
            if (record.id == kString) {
                // A formula's string result, in the record after the formula.
                if (m_pendingRow >= 0)
                    put(m_pendingRow, m_pendingColumn, text_cell(read_inline_string(record, 0), m_pendingXf));
                // Each formula takes one string at most; a STRING record with no formula waiting
                // is ignored.
                m_pendingRow = -1;
            } else if (record.length >= 6) {
                read_cell(record);
            }
        }
    }

    // The rows to the sink, as cell values; returns the number of columns.
    int deliver(RowSink& sink) const
    {
        // One vector is reused for all rows, and the texts are views into the string tables, so a
        // sink has to copy what it wants to keep.
        std::vector<CellValue> values;
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            const std::vector<XlsCell>& cells = m_rows[r];
            if (cells.empty())
                continue;
            values.assign(cells.size(), CellValue());
            for (std::size_t c = 0; c < cells.size(); ++c)
                values[c] = value_of(cells[c]);
            // Rows are stored from 0 but numbered from 1 for the sink.
            sink.row(static_cast<int>(r) + 1, values);
        }
        return m_columns;
    }

private:
    void read_cell(const RecordView& record)
    {
        const char* data = record.data;
        const int length = record.length;
        const int row = u16(data);
        const int column = u16(data + 2);
        // The six bytes read so far are common to the cell records below; each case checks the
        // length its own data needs.
        const int xf = u16(data + 4);
        switch (record.id) {
        case kNumber:
            if (length >= 14)
                put(row, column, number_cell(xf, f64(data + 6)));
            break;
        case kRk:
            if (length >= 10)
                put(row, column, number_cell(xf, rk_value(u32(data + 6))));
            break;
        case kMulrk: {
            // Besides 6 bytes per cell the record has the row and first column before them and the
            // last column after them: 24 bytes make (24 - 6) / 6 = 3 cells.
            const int count = (length - 6) / 6;
            for (int i = 0; i < count; ++i) {
                const char* entry = data + 4 + 6 * i;
                put(row, column + i, number_cell(u16(entry), rk_value(u32(entry + 2))));
            }
            break;
        }
        case kLabelSst: {
            if (length < 10)
                break;
            const quint32 sstIndex = u32(data + 6);
            // Checked once here, so value_of() can look the string up without a test.
            if (sstIndex >= static_cast<quint32>(m_workbook.m_sst.size()))
                damaged(QStringLiteral("单元格引用了不存在的共享字符串"));
            XlsCell cell;
            cell.kind = CellValue::Kind::Text;
            cell.xf = static_cast<quint16>(xf);
            cell.text = static_cast<int>(sstIndex);
            put(row, column, cell);
            break;
        }
        case kLabel:
        case kRstring:
            put(row, column, text_cell(read_inline_string(record, 6), xf));
            break;
        case kBoolerr:
            if (length >= 8)
                put(row, column, integer_cell(static_cast<quint8>(data[6])));
            break;
        case kFormula:
            if (length >= 20)
                read_formula_result(row, column, xf, data + 6);
            break;
        default:
            break;
        }
    }

    // The cached result of a FORMULA record: a number, or a tagged value.
    void read_formula_result(int row, int column, int xf, const char* result)
    {
        // A double with 0xFFFF in its top two bytes would be a NaN, which leaves that pattern free
        // to mark a tagged value. The bytes 01 00 01 00 00 00 FF FF are tag 1 with value 1, a
        // true.
        if (u16(result + 6) != 0xFFFF) {
            put(row, column, number_cell(xf, f64(result)));
            return;
        }
        switch (static_cast<quint8>(result[0])) {
        case 0: // a string, in the STRING record that follows
            // The cell is stored only when read_cells() meets the STRING record. Other records in
            // between do not clear the wait.
            m_pendingRow = row;
            m_pendingColumn = column;
            m_pendingXf = xf;
            break;
        case 1: // boolean
        case 2: // error code
            put(row, column, integer_cell(static_cast<quint8>(result[2])));
            break;
        case 3: // an empty string
            // Stored as a text cell, which keeps it apart from a cell that is not there at all.
            put(row, column, text_cell(QString(), xf));
            break;
        default:
            break;
        }
    }

    void put(int row, int column, const XlsCell& cell)
    {
        // Mostly of use for MULRK, whose columns count upwards: two values starting at column 255
        // would reach 256 and are refused. Rows need no such test, as a 16-bit row number cannot
        // pass 65535.
        if (column >= kMaxXlsColumns)
            damaged(QStringLiteral("单元格列号超出范围"));
        if (static_cast<std::size_t>(row) >= m_rows.size())
            m_rows.resize(static_cast<std::size_t>(row) + 1);
        std::vector<XlsCell>& cells = m_rows[static_cast<std::size_t>(row)];
        if (static_cast<std::size_t>(column) >= cells.size())
            cells.resize(static_cast<std::size_t>(column) + 1);
        // A second record for the same cell replaces the first.
        cells[static_cast<std::size_t>(column)] = cell;
        m_columns = std::max(m_columns, column + 1);
    }

    XlsCell number_cell(int xf, double value) const
    {
        XlsCell cell;
        cell.xf = static_cast<quint16>(xf);
        NumberFormatKind kind;
        cell.kind = CellValue::Kind::Float;
        cell.number = value;
        // A date stays a Float with the date flag set, while a duration gets a kind of its own;
        // ValueFormat reads both as dates.
        if (m_workbook.is_date_format(xf, &kind)) {
            if (kind == NumberFormatKind::Duration)
                cell.kind = CellValue::Kind::Duration;
            else
                cell.isDate = true;
        }
        return cell;
    }

    // A boolean or error cell: a whole number, a byte.
    static XlsCell integer_cell(quint8 number)
    {
        XlsCell cell;
        cell.kind = CellValue::Kind::Integer;
        cell.number = number;
        return cell;
    }

    XlsCell text_cell(const QString& text, int xf)
    {
        XlsCell cell;
        cell.xf = static_cast<quint16>(xf);
        cell.kind = CellValue::Kind::Text;
        m_ownStrings.push_back(text);
        // The first string gives -2, the third -4, and value_of() undoes this with -2 - text to
        // get 0 and 2. That keeps -1 free for cells without text and 0 upwards for shared strings.
        cell.text = -1 - static_cast<int>(m_ownStrings.size());
        return cell;
    }

    // A string record's text from `offset` on, with its CONTINUE records.
    QString read_inline_string(const RecordView& stringRecord, int offset)
    {
        ContinuedReader text = continued(m_reader, stringRecord, offset);
        if (m_workbook.m_biff8)
            return read_unicode_string(text, true);
        // The byte count has to stand whole in the record itself and not in a CONTINUE record.
        if (stringRecord.length - offset < 2)
            damaged(QStringLiteral("字符串记录过短"));
        const QByteArray encoded = text.bytes(text.word());
        return m_workbook.decode_bytes(encoded.constData(), encoded.size());
    }

    CellValue value_of(const XlsCell& cell) const
    {
        CellValue value;
        value.kind = cell.kind;
        value.is_date = cell.isDate;
        value.date1904 = m_workbook.m_date1904;
        // Without this the format keeps its default, and m_styleFormats may be empty.
        if (m_workbook.m_formatsWanted)
            value.format = m_workbook.m_styleFormats.format_of(cell.xf);
        value.number = cell.number;
        // Only boolean and error cells hold a whole number (a byte) there.
        value.integer = cell.kind == CellValue::Kind::Integer ? static_cast<qint64>(cell.number) : 0;
        if (cell.text >= 0)
            value.text = m_workbook.m_sst.at(cell.text);
        else if (cell.text <= -2)
            value.text = m_ownStrings[static_cast<std::size_t>(-2 - cell.text)];
        return value;
    }

    const XlsWorkbook& m_workbook;
    RecordReader m_reader;
    // Indexed by row and then column; each row is only as long as its last stored cell requires.
    std::vector<std::vector<XlsCell>> m_rows;
    // Texts held in the sheet itself. They end with this reader, and the views handed to the sink
    // end with them.
    std::vector<QString> m_ownStrings;
    int m_columns = 0;
    // A formula whose string result is still to come.
    int m_pendingRow = -1;
    int m_pendingColumn = -1;
    int m_pendingXf = 0;
};

int XlsWorkbook::read_sheet(const QString& name, RowSink& sink) const
{
    // Takes the first match if two sheets have the same name.
    const int index = m_sheetNames.indexOf(name);
    if (index < 0)
        raise_no_such_sheet(name);
    const quint32 offset = m_sheets[static_cast<std::size_t>(index)].offset;
    // Once the offset is known to be below the stream's size, the cast to int below cannot
    // overflow.
    if (offset >= static_cast<quint32>(m_stream.size()))
        damaged(QStringLiteral("工作表“%1”的位置超出数据流").arg(name));
    XlsSheetReader sheet(*this, static_cast<int>(offset));
    // A sheet without cells reports a width of 0, and the sink is not called.
    if (!sheet.holds_cells(name))
        return 0;
    sheet.read_cells();
    return sheet.deliver(sink);
}
