/*
 * Turns the XML of one worksheet into rows of typed cell values for a RowSink. A streamed part is
 * inflated on a second thread and scanned in pieces that end at a row's end; a part already in
 * memory is scanned in one go. The scan drives a small state machine: start_element opens rows,
 * cells and values, value_text gathers content, end_cell settles type and text through
 * decide_cell, and end_row passes the row on. That state lives in members, so it carries over from
 * one piece to the next. Within a row, texts are kept as offsets into one shared buffer and become
 * views when the row is complete.
 */
#include "sheet/XlsxSheetReader.h"

#include "EngineError.h"
#include "package/XmlScanner.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cstring>
#include <string_view>

namespace {

[[noreturn]] void out_of_range()
{
    throw EngineError(ErrorKind::TooLarge,
        QStringLiteral("工作表超出 Excel 的范围（最多 %1 行、%2 列），文件可能已损坏")
            .arg(kMaxSheetRows)
            .arg(kMaxSheetColumns));
}

// "B12" -> column 1 (from 0) and row 12; false when it is no cell reference
// or lies outside the largest sheet.
bool parse_reference(std::string_view reference, int* column, int* row)
{
    std::size_t i = 0;
    int c = 0;
    while (i < reference.size()
        && ((reference[i] >= 'A' && reference[i] <= 'Z') || (reference[i] >= 'a' && reference[i] <= 'z'))) {
        // Letters are base-26 digits from 1 to 26, and the mask gives upper and lower case the
        // same value. "AB" gives 1, then 1 * 26 + 2 = 28, so the column from 0 is 27.
        c = c * 26 + ((reference[i] & 0x1F));
        // Checking after each letter, not at the end, keeps a long run of letters from overflowing
        // the int.
        if (c > kMaxSheetColumns)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    long r = 0;
    const std::size_t digitsStart = i;
    while (i < reference.size() && reference[i] >= '0' && reference[i] <= '9') {
        r = r * 10 + (reference[i] - '0');
        if (r > kMaxSheetRows)
            return false;
        ++i;
    }
    // Anything after the digits, as in "B12x", makes the reference invalid. Letters alone, as in
    // "B", are accepted with row 0. The outputs are written only on success.
    if (i != reference.size())
        return false;
    *column = c - 1;
    *row = i == digitsStart ? 0 : static_cast<int>(r);
    return true;
}

// Accepts plain digits from 1 up to the largest row; a sign, a blank, an empty text or zero gives
// false.
bool parse_row_number(std::string_view text, int* row)
{
    long r = 0;
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        r = r * 10 + (c - '0');
        if (r > kMaxSheetRows)
            return false;
    }
    *row = static_cast<int>(r);
    return r > 0;
}

std::string_view trim_ascii(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole number's digits as an integer would print them ("+007" -> "7",
// "-0" -> "0"); false when the text is not a whole number.
bool whole_number_digits(std::string_view text, std::string* digits)
{
    if (text.empty() || text.find_first_of(".eE") != std::string_view::npos)
        return false;
    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // The last digit is always kept, so "000" becomes "0" and not an empty text.
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    digits->clear();
    if (negative && text != "0")
        *digits += '-';
    digits->append(text);
    return true;
}

// The whole text must be used up, so "12abc" fails although from_chars would read 12 from it.
// from_chars also ignores the locale and skips no leading blanks, which is why callers trim first.
template <typename Number> bool parse_whole(std::string_view text, Number* out)
{
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// start_row and start_cell read the results by position in these lists, so a change of order here
// must be made there too.
const std::string_view kRowAttributes[] = {"r"};
const std::string_view kCellAttributes[] = {"r", "s", "t"};

} // namespace

// A t value that is not in the table is treated like a missing one, as a number.
XlsxCellType xlsx_cell_type(std::string_view t)
{
    static constexpr std::pair<std::string_view, XlsxCellType> kTypes[] = {
        {"s", XlsxCellType::Shared},
        {"str", XlsxCellType::String},
        {"inlineStr", XlsxCellType::InlineString},
        {"b", XlsxCellType::Boolean},
        {"e", XlsxCellType::Error},
        {"d", XlsxCellType::Date},
    };
    for (const auto& [name, type] : kTypes) {
        if (t == name)
            return type;
    }
    return XlsxCellType::Number; // "n", or no t at all
}

// Works from its arguments alone: it decides the kind of a cell and names where its text comes
// from, and end_cell then fetches that text. The value is expected to be trimmed already. For the
// text types it is ignored, except that a shared string's index is parsed from it.
CellDecision decide_cell(XlsxCellType type, bool has_value, NumberFormatKind format, std::string_view value)
{
    // Types whose value is text of some kind, and where that text comes from.
    struct TextType {
        XlsxCellType type;
        CellValue::Kind kind;
        CellTextSource source;
    };
    static constexpr TextType kTextTypes[] = {
        {XlsxCellType::String, CellValue::Kind::Text, CellTextSource::EscapedValue},
        {XlsxCellType::InlineString, CellValue::Kind::Text, CellTextSource::EscapedValue},
        {XlsxCellType::Shared, CellValue::Kind::Text, CellTextSource::SharedString},
        {XlsxCellType::Error, CellValue::Kind::Error, CellTextSource::Value},
        {XlsxCellType::Date, CellValue::Kind::IsoDateTime, CellTextSource::TrimmedValue},
    };

    CellDecision cell;
    if (!has_value)
        return cell; // an empty cell, or a formula never calculated
    for (const TextType& textType : kTextTypes) {
        if (textType.type == type) {
            cell.kind = textType.kind;
            cell.source = textType.source;
            // An unreadable or negative index becomes -1, which end_cell reports as a damaged
            // file.
            if (type == XlsxCellType::Shared && (!parse_whole(value, &cell.index) || cell.index < 0))
                cell.index = -1;
            return cell;
        }
    }
    if (type == XlsxCellType::Boolean) {
        cell.kind = CellValue::Kind::Boolean;
        cell.integer = value == "1" || value == "true" || value == "TRUE" || value == "True";
        return cell;
    }
    double parsed = 0;
    const bool isNumber = parse_whole(value, &parsed);
    // Whole numbers keep their digits as text because a double holds only about 15 to 17
    // significant digits; 12345678901234567890 would otherwise lose its last ones.
    if (whole_number_digits(value, &cell.digits)) {
        cell.kind = CellValue::Kind::WholeNumber;
        cell.source = CellTextSource::Digits;
        cell.number = isNumber ? parsed : 0;
    } else if (isNumber) {
        cell.kind = CellValue::Kind::Float;
        cell.number = parsed;
    } else {
        cell.kind = CellValue::Kind::Text;
        cell.source = CellTextSource::TrimmedValue;
    }
    // A date is stored as a plain number and only the cell's format marks it as one. With a date
    // format, 45000 is first a WholeNumber with source Digits, then becomes DateTime and keeps
    // that source; 45000.5 is first a Float and ends as DateTime with source NumberText. Content
    // that is not a number stays text whatever its format.
    if (isNumber && format != NumberFormatKind::Number) {
        cell.kind = format == NumberFormatKind::Duration ? CellValue::Kind::Duration : CellValue::Kind::DateTime;
        cell.number = parsed;
        // Keep the number's own text for a serial no calendar can show.
        if (cell.source == CellTextSource::None)
            cell.source = CellTextSource::NumberText;
    }
    return cell;
}

XlsxSheetReader::XlsxSheetReader(
    const StringPool& shared_strings, const std::vector<NumberFormatKind>& style_kinds, const StyleFormats* formats,
    bool date1904, RowSink& sink)
    : m_sharedStrings(shared_strings)
    , m_styleKinds(style_kinds)
    , m_formats(formats)
    , m_date1904(date1904)
    , m_sink(sink)
{
}

int XlsxSheetReader::read(const QByteArray& sheet_xml)
{
    scan(sheet_xml.constData(), static_cast<std::size_t>(sheet_xml.size()));
    return m_columns;
}

namespace {

// How much of a sheet part is inflated at a time.
constexpr int kSheetPiece = 4 << 20;

// Whether markup holds a comment, CDATA section, document type or
// processing instruction (the part's own XML declaration aside), any of
// which could hold "</row>" without ending a row.
bool holds_opaque_markup(const QByteArray& markup, int from)
{
    // "!" and "?" are rare in a sheet, "<" is in every tag: look for them.
    const char* const data = markup.constData();
    const char* const end = data + markup.size();
    for (const char mark : {'!', '?'}) {
        // The search starts at index 1 or later because the byte before each mark is read below.
        // Looking back one byte also catches a "<" that ended the previous piece.
        for (const char* at = data + std::max(from, 1); at < end;) {
            at = static_cast<const char*>(std::memchr(at, mark, static_cast<std::size_t>(end - at)));
            if (!at)
                break;
            // The "?" of the XML declaration is at offset 1, or at 4 after a three-byte UTF-8 byte
            // order mark.
            const bool declaration = mark == '?' && at - data <= 4 && std::string_view(at - 1, end - at + 1).substr(0, 5) == "<?xml";
            if (at[-1] == '<' && !declaration)
                return true;
            ++at;
        }
    }
    return false;
}

} // namespace

namespace {

// Inflates a part on a thread of its own, a few pieces ahead of the thread
// that scans them. Errors reach the scanning thread after the pieces read
// before them, as they would reading in one thread.
class Inflater {
public:
    // The worker starts here and uses the part by reference until the destructor joins it, so the
    // part must outlive this object and must not be read elsewhere meanwhile.
    explicit Inflater(ZipReader::EntryStream& part)
        : m_thread([this, &part] { run(part); })
    {
    }
    ~Inflater()
    {
        {
            // The flag is set under the lock so that the worker cannot check it, miss the
            // notification and then sleep for good, which would leave the join below waiting
            // forever.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Appends the next piece; false once the part has ended. Raises what
    // reading the part raised.
    bool read_more(QByteArray& into)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The end flag may be set while pieces are still queued, so the queue is emptied first and
        // the end or the error is looked at afterwards.
        m_changed.wait(lock, [this] { return !m_pieces.empty() || m_ended; });
        if (!m_pieces.empty()) {
            into.append(m_pieces.front());
            m_pieces.pop_front();
            // Taking a piece frees a place in the queue, which the worker may be waiting for.
            m_changed.notify_all();
            return true;
        }
        if (m_error)
            std::rethrow_exception(m_error);
        return false;
    }

private:
    // Bounds the memory used when scanning is slower than inflating: two pieces queued, plus one
    // the worker holds while it waits for a place.
    static constexpr std::size_t kAhead = 2;

    void run(ZipReader::EntryStream& part)
    {
        try {
            for (;;) {
                QByteArray piece;
                // Inflating happens outside the lock, so the scanning thread can take queued
                // pieces at the same time.
                const bool more = part.read_more(piece, kSheetPiece);
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_pieces.size() < kAhead; });
                if (m_stop)
                    return;
                if (!piece.isEmpty())
                    m_pieces.push_back(std::move(piece));
                // Set under the same lock as the push, so the reader sees the last piece and the
                // end together.
                m_ended = !more;
                m_changed.notify_all();
                if (m_ended)
                    return;
            }
        } catch (...) {
            // An exception that left the thread function would terminate the program, so it is
            // stored for read_more to rethrow on the scanning thread.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_error = std::current_exception();
            m_ended = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    bool m_ended = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: it starts once everything above exists
};

} // namespace

int XlsxSheetReader::read(ZipReader::EntryStream& sheet_part)
{
    // The part is scanned a piece at a time, each up to the end of the last
    // whole row in hand: a value's text lies inside its row, so it never
    // spans two pieces. Markup that could hide "</row>" (rare in a sheet)
    // makes the rest be read whole first. The next pieces inflate meanwhile.
    Inflater inflater(sheet_part);
    QByteArray buffer;
    bool more = true;
    bool whole = false;
    int checked = 0;
    const auto read_more = [&] {
        more = inflater.read_more(buffer);
        // Once set, whole stays set: the loop below then inflates everything that is left before
        // the next scan, and no cut is made.
        if (!whole && holds_opaque_markup(buffer, std::max(0, checked - 1)))
            whole = true;
        checked = buffer.size();
    };
    for (;;) {
        // A tail left from the previous round counts towards the piece size, so a round may begin
        // with part of a row already in hand.
        while (more && (whole || buffer.size() < kSheetPiece))
            read_more();
        int cut = buffer.size();
        if (more) {
            // For "<row>…</row><row r=" the cut falls right after the "</row>", and "<row r="
            // stays in the buffer until the rest of it arrives.
            cut = buffer.lastIndexOf("</row>");
            if (cut < 0) {
                read_more(); // not one whole row yet: the piece grows until there is
                continue;
            }
            cut += 6;
        }
        // scan gives false at the end of sheetData. Leaving the loop then destroys the Inflater,
        // which stops its thread even if much of the part is still unread.
        if (!scan(buffer.constData(), static_cast<std::size_t>(cut)) || !more)
            break;
        // Removing bytes moves the buffer, so no view into it may be used after this. The cut ends
        // a row, and end_row has by then passed on everything taken from it.
        buffer.remove(0, cut);
        // The checked length counts from the start of the buffer and must shrink with it, or the
        // next check would skip new bytes.
        checked -= cut;
    }
    return m_columns;
}

// Returns false when the sheet's data has ended and true when the bytes ran out first. Each call
// makes a new scanner; what must survive between pieces, such as the last row number, is in
// members.
bool XlsxSheetReader::scan(const char* data, std::size_t size)
{
    XmlScanner scanner(data, size);
    for (XmlScanner::Token token = scanner.next(); token != XmlScanner::Token::End; token = scanner.next()) {
        if (token == XmlScanner::Token::StartElement)
            start_element(scanner);
        else if (token == XmlScanner::Token::EndElement && !end_element(scanner.name()))
            return false;
        else if (token == XmlScanner::Token::Text && (m_inValue || m_inInlineText))
            value_text(scanner);
    }
    return true;
}

void XlsxSheetReader::start_element(const XmlScanner& scanner)
{
    const std::string_view element = scanner.name();
    // Cells count only inside a row, and a v only inside a cell, where m_column is 0 or more.
    if (element == "c" && m_inRow) {
        start_cell(scanner);
    } else if (element == "v" && m_column >= 0) {
        m_inValue = true;
        // Set by the element itself and not by its text, so a string cell with an empty v gives an
        // empty text, not an empty cell.
        m_haveValue = true;
    } else if (element == "row") {
        start_row(scanner);
    } else if (element == "is") {
        m_inInline = true;
        m_haveValue = true;
    } else if (element == "rPh") {
        ++m_phoneticDepth;
    } else if (element == "t" && m_inInline && m_phoneticDepth == 0) {
        m_inInlineText = true;
    }
}

bool XlsxSheetReader::end_element(std::string_view element)
{
    if (element == "c" && m_column >= 0)
        end_cell();
    else if (element == "v")
        m_inValue = false;
    else if (element == "row")
        end_row();
    else if (element == "is")
        m_inInline = false;
    else if (element == "rPh")
        --m_phoneticDepth;
    else if (element == "t")
        m_inInlineText = false;
    // Everything after sheetData holds no cells, so the scan can stop there.
    return element != "sheetData";
}

void XlsxSheetReader::start_row(const XmlScanner& scanner)
{
    std::string_view values[1];
    scanner.attributes(kRowAttributes, values, 1);
    int number = 0;
    // A row without r follows the last one. A number that does not rise is moved on too: after row
    // 5, a row marked 3 becomes row 6, so the sink sees row numbers that strictly increase.
    if (values[0].empty())
        number = m_lastRow + 1;
    else if (!parse_row_number(values[0], &number))
        out_of_range();
    // Rows out of order continue after the last row element.
    m_rowNumber = number > m_lastRow ? number : m_lastRow + 1;
    // Checked again because a row placed after the last one can pass the limit without any number
    // of its own.
    if (m_rowNumber > kMaxSheetRows)
        out_of_range();
    m_inRow = true;
    m_raw.clear();
    m_rowText.clear();
    m_nextColumn = 0;
}

void XlsxSheetReader::end_row()
{
    m_inRow = false;
    // A row without cells still takes its place: the next row without r follows it.
    m_lastRow = m_rowNumber;
    // The sink is not called for a row without cells; it can tell such a row by the gap in the row
    // numbers.
    if (m_raw.empty())
        return;
    // The widest row so far becomes the result of read. Cells without a value count as well, since
    // end_cell gives them a place in m_raw.
    m_columns = std::max(m_columns, static_cast<int>(m_raw.size()));
    m_cells.resize(m_raw.size());
    for (std::size_t j = 0; j < m_raw.size(); ++j) {
        const RawCell& raw = m_raw[j];
        // The text's place is known only now that the row's buffer has stopped growing.
        CellValue& cell = m_cells[j] = raw.value;
        if (raw.shared >= 0)
            cell.text = m_sharedStrings.at(raw.shared);
        else if (raw.textLength >= 0)
            cell.text = QStringView(m_rowText).mid(raw.textStart, raw.textLength);
    }
    // The texts are views into m_rowText, which the next start_row clears, or into the shared
    // strings, so a sink must copy what it wants to keep beyond this call.
    m_sink.row(m_rowNumber, m_cells);
}

void XlsxSheetReader::start_cell(const XmlScanner& scanner)
{
    std::string_view values[3];
    scanner.attributes(kCellAttributes, values, 3);
    int referenceRow = 0;
    // A cell without r takes the column after the previous cell: after B2 it lands in column C,
    // index 2. When r is present its row part is not used, as the row element has set the row.
    m_column = m_nextColumn;
    if (!values[0].empty() && !parse_reference(values[0], &m_column, &referenceRow))
        out_of_range();
    // parse_reference has its own limit, but a column counted on from the previous cell has not
    // been checked yet.
    if (m_column >= kMaxSheetColumns)
        out_of_range();
    // from_chars leaves the variable alone when it fails, so an unreadable s also means style 0.
    m_style = 0;
    if (!values[1].empty())
        std::from_chars(values[1].data(), values[1].data() + values[1].size(), m_style);
    m_type = xlsx_cell_type(values[2]);
    m_haveValue = false;
    m_phoneticDepth = 0;
    m_rawValue = std::string_view();
    m_rawIsPlain = true;
    m_pieces = 0;
    m_decoded.clear();
}

// The usual cell has one piece of plain text, which is kept as a view without copying. If "12" is
// followed by the CDATA piece "3", the second call first copies "12" into m_decoded and then adds
// "3", giving "123". When the first piece itself needed decoding it is already there, so nothing
// is copied.
void XlsxSheetReader::value_text(const XmlScanner& scanner)
{
    const std::string_view text = scanner.text();
    const bool cdata = scanner.text_is_cdata();
    if (++m_pieces == 1 && !cdata && text.find('&') == std::string_view::npos) {
        m_rawValue = text;
        return;
    }
    // More than one piece, an entity or CDATA: collect the decoded text.
    if (m_pieces == 2 && m_rawIsPlain)
        m_decoded = QString::fromUtf8(m_rawValue.data(), static_cast<int>(m_rawValue.size()));
    m_rawIsPlain = false;
    if (cdata)
        m_decoded += QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    else
        XmlScanner::append_decoded(text, m_decoded);
}

QString XlsxSheetReader::value() const
{
    if (m_pieces <= 1 && m_rawIsPlain)
        return QString::fromUtf8(m_rawValue.data(), static_cast<int>(m_rawValue.size()));
    return m_decoded;
}

// A style index outside the table counts as a plain number format, so the cell is still read.
NumberFormatKind XlsxSheetReader::style_kind() const
{
    return m_style >= 0 && static_cast<std::size_t>(m_style) < m_styleKinds.size()
        ? m_styleKinds[static_cast<std::size_t>(m_style)]
        : NumberFormatKind::Number;
}

// Stores a position and not a view, because later cells of the row may make m_rowText reallocate.
void XlsxSheetReader::keep_text(RawCell& cell, const QString& text)
{
    cell.textStart = m_rowText.size();
    cell.textLength = text.size();
    m_rowText += text;
}

void XlsxSheetReader::end_cell()
{
    // ASCII content (numbers, indexes, flags) is read from the bytes when it
    // can be; the text of a string cell is never looked at as ASCII.
    QByteArray asciiCopy;
    std::string_view ascii = m_rawValue;
    const bool textCell = m_type == XlsxCellType::String || m_type == XlsxCellType::InlineString;
    if (!textCell && !(m_pieces <= 1 && m_rawIsPlain)) {
        // The copy is declared outside this block because the view taken from it must still be
        // valid when decide_cell reads it.
        asciiCopy = m_decoded.toLatin1();
        ascii = std::string_view(asciiCopy.constData(), static_cast<std::size_t>(asciiCopy.size()));
    }
    const CellDecision decision = decide_cell(m_type, m_haveValue, style_kind(), trim_ascii(ascii));

    RawCell cell;
    cell.value.kind = decision.kind;
    cell.value.number = decision.number;
    cell.value.integer = decision.integer;
    cell.value.date1904 = m_date1904;
    if (m_formats)
        cell.value.format = m_formats->format_of(m_style);
    switch (decision.source) {
    case CellTextSource::None:
        break;
    case CellTextSource::Value:
        keep_text(cell, value());
        break;
    case CellTextSource::TrimmedValue:
        keep_text(cell, value().trimmed());
        break;
    case CellTextSource::EscapedValue:
        keep_text(cell, decode_ooxml_escapes(value()));
        break;
    case CellTextSource::Digits:
        cell.textStart = m_rowText.size();
        cell.textLength = static_cast<int>(decision.digits.size());
        m_rowText += QLatin1String(decision.digits.data(), static_cast<int>(decision.digits.size()));
        break;
    case CellTextSource::NumberText:
        keep_text(cell, float_text(decision.number));
        break;
    case CellTextSource::SharedString:
        // Catches both the -1 that decide_cell sets for an unreadable index and an index past the
        // end of the table.
        if (decision.index < 0 || decision.index >= m_sharedStrings.size()) {
            throw EngineError(ErrorKind::Damaged, QStringLiteral("文件已损坏：单元格引用了不存在的共享字符串"));
        }
        cell.shared = decision.index;
        break;
    }
    // Columns that were skipped are filled with default cells: with cells in A and D only, the row
    // grows to four entries and B and C stay empty.
    if (static_cast<std::size_t>(m_column) >= m_raw.size())
        m_raw.resize(static_cast<std::size_t>(m_column) + 1);
    // If a row names the same column twice, the later cell replaces the earlier one.
    m_raw[static_cast<std::size_t>(m_column)] = cell;
    m_nextColumn = m_column + 1;
    // Marks that no cell is open, so a stray v before the next c is ignored.
    m_column = -1;
}

// Replaces each seven-character escape, "_x" with four hex digits and "_", by the UTF-16 unit it
// names: "_x000D_" becomes a carriage return.
QString decode_ooxml_escapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    const int n = text.size();
    int i = 0;
    while (i < n) {
        if (text[i] == QLatin1Char('_') && i + 6 < n && text[i + 1] == QLatin1Char('x')
            && text[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            const uint code = text.midRef(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                // Decoded output is not looked at again, which is how a literal escape is written:
                // in "_x005F_x000D_" the first seven characters give "_", and "x000D_" is then
                // copied as it stands.
                i += 7;
                continue;
            }
        }
        // Moving on by one character lets an escape begin at the very next one, so "__x0041_"
        // gives "_A".
        out += text[i++];
    }
    return out;
}
