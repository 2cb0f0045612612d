/*
 * Reads the cells of an .xlsx workbook and hands them row by row to a RowSink. The constructor
 * opens the package, lists the sheets and loads the shared strings and the number format of each
 * cell style; read_sheet() depends on these tables to turn a cell's raw text into a typed value.
 * Small parts are parsed into a pugixml tree, while shared strings and sheets, which can be large,
 * are scanned token by token. Within a sheet, a cell is first kept as a RawCell and becomes a
 * CellValue when its row ends. Damaged or out-of-range content raises EngineError.
 */
#include "XlsxReader.h"

#include "EngineError.h"
#include "XmlScanner.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <map>

namespace {

// Drops a namespace prefix, so "x:sheet" and "sheet" compare equal whichever prefix the writing
// program chose.
const char* local_name(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// The first child element with this local name, or a null node. A null node has no children and no
// attributes, so callers can chain on the result without testing it.
pugi::xml_node child_named(pugi::xml_node parent, const char* local)
{
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && std::strcmp(local_name(child.name()), local) == 0)
            return child;
    }
    return {};
}

// The value of the attribute with this local name, whatever its prefix.
const char* attribute_value(pugi::xml_node node, const char* local)
{
    // Namespace declarations are passed over because "xmlns:id" would otherwise pass for an
    // attribute "id". An absent attribute gives "", never a null pointer, so the result can go
    // straight to strcmp() or atoi().
    for (pugi::xml_attribute attribute : node.attributes()) {
        if (std::strncmp(attribute.name(), "xmlns", 5) != 0 && std::strcmp(local_name(attribute.name()), local) == 0)
            return attribute.value();
    }
    return "";
}

// load_buffer() makes its own copy of the bytes, so the returned tree does not depend on the local
// array.
pugi::xml_document parse_small_part(const OpcPackage& package, const std::string& name)
{
    const QByteArray bytes = package.read_part(name);
    pugi::xml_document xml;
    const pugi::xml_parse_result result =
        xml.load_buffer(bytes.constData(), static_cast<std::size_t>(bytes.size()), pugi::parse_default);
    if (!result) {
        throw EngineError(QStringLiteral("文件已损坏：部件 %1 不是有效的XML（约第 %2 字节处）")
                              .arg(QString::fromStdString(name))
                              .arg(result.offset));
    }
    return xml;
}

// An absent attribute arrives as "" and counts as false.
bool truthy(const char* value)
{
    return std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0;
}

// "B12" -> column 1 (from 0) and row 12; false when it is no cell reference
// or lies outside the largest sheet.
bool parse_reference(std::string_view reference, int* column, int* row)
{
    std::size_t i = 0;
    int c = 0;
    while (i < reference.size()
        && ((reference[i] >= 'A' && reference[i] <= 'Z') || (reference[i] >= 'a' && reference[i] <= 'z'))) {
        // The low five bits of an ASCII letter are its place in the alphabet in either case, A = 1
        // to Z = 26. "AB12" gives 1, then 1 * 26 + 2 = 28, hence column 27 from 0. Testing the
        // limit after each letter also keeps a long run of letters from overflowing.
        c = c * 26 + ((reference[i] & 0x1F));
        if (c > kMaxSheetColumns)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    // Letters without digits are accepted and give row 0. The outputs are written only once the
    // whole reference has been accepted.
    long r = 0;
    const std::size_t digitsStart = i;
    while (i < reference.size() && reference[i] >= '0' && reference[i] <= '9') {
        r = r * 10 + (reference[i] - '0');
        if (r > kMaxSheetRows)
            return false;
        ++i;
    }
    if (i != reference.size())
        return false;
    *column = c - 1;
    *row = i == digitsStart ? 0 : static_cast<int>(r);
    return true;
}

// Takes digits only and refuses 0, as rows count from 1. The limit is tested at each digit, so a
// long number cannot overflow.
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

[[noreturn]] void out_of_range()
{
    throw EngineError(QStringLiteral("工作表超出 Excel 的范围（最多 1048576 行、16384 列），文件可能已损坏"));
}

// How the text of a cell is to be read, from its "t" attribute.
enum class CellType { Number, Shared, String, InlineString, Boolean, Error, Date };

// An absent or unknown type counts as a number; finish_cell() falls back to text when the content
// turns out not to be one.
CellType cell_type(std::string_view t)
{
    if (t == "s")
        return CellType::Shared;
    if (t == "str")
        return CellType::String;
    if (t == "inlineStr")
        return CellType::InlineString;
    if (t == "b")
        return CellType::Boolean;
    if (t == "e")
        return CellType::Error;
    if (t == "d")
        return CellType::Date;
    return CellType::Number;
}

// Returns a part of the same bytes without copying, so the result lives only as long as they do.
std::string_view trim_ascii(std::string_view text)
{
    while (
        !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A whole number's digits as an integer would print them ("+007" -> "7",
// "-0" -> "0"); false when the text is not a whole number.
bool whole_number_digits(std::string_view text, std::string* digits)
{
    // "1.0" and "1E3" are refused on purpose: they are not written as whole numbers and become
    // Float cells.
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
    // Stops at the last digit, so "000" leaves "0". The digits are never turned into a number, so
    // their count is not limited.
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    digits->clear();
    if (negative && text != "0")
        *digits += '-';
    digits->append(text);
    return true;
}

// A cell as read from the sheet, before it becomes a CellValue.
struct RawCell {
    // None is also what a column gets when the row skips it.
    CellValue::Kind kind = CellValue::Kind::None;
    double number = 0;
    // Set only for a Boolean cell, to 1 or 0.
    qint64 integer = 0;
    // A position, not a pointer, because the buffer may move in memory while the row's later cells
    // are added to it.
    int textStart = 0; // in the row's text buffer
    int textLength = -1; // -1: none; otherwise a range of the row's text
    int shared = -1; // a shared string index
};

} // namespace

// Turns "_xHHHH_", the way OOXML writes characters that XML cannot carry, back into the character:
// "_x000D_" becomes a carriage return. An underscore that would start such a sequence is itself
// escaped, and one pass undoes that correctly: in "_x005F_x000D_" the first seven characters give
// "_", the scan goes on at "x000D_", and the result is the literal text "_x000D_".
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
            // Without four valid hex digits the underscore is copied as it is and the scan moves
            // on by one character.
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                i += 7;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Loads everything the sheets share, so that read_sheet() can be const and be called for several
// sheets. The sheets themselves are not read here.
XlsxWorkbook::XlsxWorkbook(QByteArray bytes)
    : m_package(std::make_unique<OpcPackage>(std::move(bytes)))
{
    std::string workbookPart = m_package->related_part(std::string(), "officeDocument");
    // Without a usable relationship, the customary place is tried before the file is refused.
    if (workbookPart.empty() && m_package->has_part("xl/workbook.xml"))
        workbookPart = "xl/workbook.xml";
    if (workbookPart.empty() || !m_package->has_part(workbookPart))
        throw EngineError(QStringLiteral("不是有效的Excel工作簿(.xlsx)：找不到工作簿部件"));

    const pugi::xml_document workbook = parse_small_part(*m_package, workbookPart);
    const pugi::xml_node root = workbook.document_element();
    // A Word document is a package of the same kind, so only its root element gives it away.
    if (std::strcmp(local_name(root.name()), "document") == 0)
        throw EngineError(QStringLiteral("该文件不是Excel工作簿，而是Word文档（可能只是改了扩展名）"));
    if (std::strcmp(local_name(root.name()), "workbook") != 0)
        throw EngineError(QStringLiteral("不是有效的Excel工作簿(.xlsx)：工作簿部件的格式无法识别"));

    m_date1904 = truthy(attribute_value(child_named(root, "workbookPr"), "date1904"));

    const auto relationships = m_package->relationships(workbookPart);
    for (pugi::xml_node sheet : child_named(root, "sheets").children()) {
        if (sheet.type() != pugi::node_element || std::strcmp(local_name(sheet.name()), "sheet") != 0)
            continue;
        // The sheet's "r:id" leads to its part through the workbook's relationships.
        const auto found = relationships.find(attribute_value(sheet, "id"));
        m_sheetNames.append(QString::fromUtf8(attribute_value(sheet, "name")));
        // Names and parts are parallel lists, so both get an entry for every sheet. An unresolved
        // part is stored as an empty name and raises an error only when that sheet is read.
        m_sheetParts.push_back(found == relationships.end() ? std::string() : found->second.target);
    }
    for (const auto& [id, relationship] : relationships) {
        (void)id;
        if (relationship.kind == "sharedStrings")
            read_shared_strings(relationship.target);
        else if (relationship.kind == "styles")
            read_styles(relationship.target);
    }
}

// Cells refer to shared strings by position, so each "si" element adds exactly one entry, even an
// empty one. Without the part the table stays empty, and a cell that refers to it raises an error
// in read_sheet().
void XlsxWorkbook::read_shared_strings(const std::string& partName)
{
    if (!m_package->has_part(partName))
        return;
    const QByteArray bytes = m_package->read_part(partName);
    XmlScanner scanner(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QString current;
    bool inItem = false;
    bool inText = false;
    int phoneticDepth = 0;
    for (XmlScanner::Token token = scanner.next(); token != XmlScanner::Token::End; token = scanner.next()) {
        if (token == XmlScanner::Token::StartElement) {
            const std::string_view name = scanner.name();
            if (name == "si") {
                inItem = true;
                current.clear();
            } else if (name == "rPh") {
                ++phoneticDepth;
            } else if (name == "t") {
                // An item with rich text has several "t" elements, which are joined. Those inside
                // "rPh" hold the phonetic reading of the text and would otherwise be added to it.
                inText = inItem && phoneticDepth == 0;
            }
        } else if (token == XmlScanner::Token::EndElement) {
            const std::string_view name = scanner.name();
            if (name == "si") {
                // Escapes are decoded on the joined text, after the XML entities.
                m_sharedStrings.append(decode_ooxml_escapes(current));
                inItem = false;
            } else if (name == "rPh") {
                --phoneticDepth;
            } else if (name == "t") {
                inText = false;
            }
        } else if (token == XmlScanner::Token::Text && inText) {
            // CDATA is literal: an "&" in it starts no entity.
            if (scanner.text_is_cdata())
                current += QString::fromUtf8(scanner.text().data(), static_cast<int>(scanner.text().size()));
            else
                XmlScanner::append_decoded(scanner.text(), current);
        }
    }
    m_sharedStrings.squeeze();
}

// Fills m_styleKinds so that its index is the number in a cell's "s" attribute: s="2" means the
// third element of cellXfs. Non-element nodes are skipped so as not to shift that count.
void XlsxWorkbook::read_styles(const std::string& partName)
{
    if (!m_package->has_part(partName))
        return;
    const pugi::xml_document styles = parse_small_part(*m_package, partName);
    const pugi::xml_node root = styles.document_element();
    // Formats defined by the workbook itself; they take precedence over the built-in format of the
    // same number.
    std::map<int, NumberFormatKind> custom;
    for (pugi::xml_node format : child_named(root, "numFmts").children()) {
        if (format.type() != pugi::node_element)
            continue;
        const QString code = QString::fromUtf8(attribute_value(format, "formatCode"));
        custom[std::atoi(attribute_value(format, "numFmtId"))] = format_code_kind(code);
    }
    for (pugi::xml_node xf : child_named(root, "cellXfs").children()) {
        if (xf.type() != pugi::node_element)
            continue;
        const int id = std::atoi(attribute_value(xf, "numFmtId"));
        const auto found = custom.find(id);
        m_styleKinds.push_back(found != custom.end() ? found->second : builtin_format_kind(id));
    }
}

// Scans the sheet once from start to end and calls sink.row() for each row that has cells, with
// rising row numbers. Returns the number of columns of the widest row, or 0 when no row was
// delivered. Rows already delivered are not taken back when a later one raises an error.
int XlsxWorkbook::read_sheet(const QString& name, RowSink& sink) const
{
    const int index = m_sheetNames.indexOf(name);
    if (index < 0)
        throw EngineError(QStringLiteral("工作表不存在: %1").arg(name));
    const std::string& partName = m_sheetParts[static_cast<std::size_t>(index)];
    if (partName.empty() || !m_package->has_part(partName))
        throw EngineError(QStringLiteral("文件已损坏：找不到工作表“%1”的数据").arg(name));
    // Has to live until the scan ends, as rawValue points into these bytes.
    const QByteArray bytes = m_package->read_part(partName);
    XmlScanner scanner(bytes.constData(), static_cast<std::size_t>(bytes.size()));

    int columns = 0;
    // The last row delivered, counted from 1; 0 before the first.
    int lastRow = 0;
    int rowNumber = 0;
    bool inRow = false;
    // The row's cells by column. Like rowText and cells, it is reused from row to row to save
    // allocations.
    std::vector<RawCell> raw;
    QString rowText;
    std::vector<CellValue> cells;
    std::string digits;

    // The cell being read. Its value is usually one run of text without
    // entities; it is then used straight from the sheet's bytes.
    int column = -1;
    // Where a cell without a reference goes: right after the previous one.
    int nextColumn = 0;
    int style = 0;
    CellType type = CellType::Number;
    bool haveValue = false;
    bool inValue = false;
    bool inInline = false;
    bool inInlineText = false;
    int phoneticDepth = 0;
    // Points into the sheet's bytes and is meaningful only while rawIsPlain holds; after that the
    // value is in decoded.
    std::string_view rawValue;
    bool rawIsPlain = true; // rawValue holds the whole value and needs no decoding
    int pieces = 0;
    QString decoded;

    // The value as text, from wherever it was collected; empty when the element had no text.
    auto value_text = [&]() -> QString {
        if (pieces <= 1 && rawIsPlain)
            return QString::fromUtf8(rawValue.data(), static_cast<int>(rawValue.size()));
        return decoded;
    };
    auto keep_text = [&](RawCell& cell, const QString& text, CellValue::Kind kind) {
        cell.kind = kind;
        cell.textStart = rowText.size();
        cell.textLength = text.size();
        rowText += text;
    };
    // For digits already known to be ASCII, which need no UTF-8 decoding.
    auto keep_latin1 = [&](RawCell& cell, std::string_view text, CellValue::Kind kind) {
        cell.kind = kind;
        cell.textStart = rowText.size();
        cell.textLength = static_cast<int>(text.size());
        rowText += QLatin1String(text.data(), static_cast<int>(text.size()));
    };

    // Turns the collected text into a RawCell according to the cell's type and style, and stores
    // it under its column. It needs column to be set, so it runs before the end of the cell resets
    // it.
    auto finish_cell = [&]() {
        RawCell cell;
        // A style number outside the table is treated as a plain number format.
        const NumberFormatKind kind = style >= 0 && static_cast<std::size_t>(style) < m_styleKinds.size()
            ? m_styleKinds[static_cast<std::size_t>(style)]
            : NumberFormatKind::Number;
        // ASCII content (numbers, indexes, flags) read from the bytes when possible.
        QByteArray asciiCopy;
        std::string_view ascii = rawValue;
        if (!(pieces <= 1 && rawIsPlain)) {
            asciiCopy = decoded.toLatin1();
            ascii = std::string_view(asciiCopy.constData(), static_cast<std::size_t>(asciiCopy.size()));
        }
        // std::from_chars() skips no leading blanks, and the tests below require that it reads up
        // to the very end.
        ascii = trim_ascii(ascii);

        if (type == CellType::InlineString) {
            // An "is" element without text still gives a text cell, an empty one, whereas a cell
            // without a value stays None.
            if (haveValue)
                keep_text(cell, decode_ooxml_escapes(value_text()), CellValue::Kind::Text);
        } else if (!haveValue) {
            // No cached value: an empty cell, or a formula never calculated.
        } else if (type == CellType::Shared) {
            int shared = -1;
            const auto parsed = std::from_chars(ascii.data(), ascii.data() + ascii.size(), shared);
            // The whole text must be one valid index: "3x" is refused just like an index past the
            // end of the table.
            if (parsed.ec != std::errc() || parsed.ptr != ascii.data() + ascii.size() || shared < 0
                || shared >= m_sharedStrings.size()) {
                throw EngineError(QStringLiteral("文件已损坏：单元格引用了不存在的共享字符串"));
            }
            cell.kind = CellValue::Kind::Text;
            cell.shared = shared;
        } else if (type == CellType::String) {
            keep_text(cell, decode_ooxml_escapes(value_text()), CellValue::Kind::Text);
        } else if (type == CellType::Boolean) {
            cell.kind = CellValue::Kind::Boolean;
            cell.integer = ascii == "1" || ascii == "true" || ascii == "TRUE" || ascii == "True";
        } else if (type == CellType::Error) {
            keep_text(cell, value_text(), CellValue::Kind::Error);
        } else if (type == CellType::Date) {
            keep_text(cell, value_text().trimmed(), CellValue::Kind::IsoDateTime);
        } else {
            double parsed = 0;
            const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed);
            const bool isNumber =
                !ascii.empty() && result.ec == std::errc() && result.ptr == ascii.data() + ascii.size();
            // The digits are kept as text because a double holds only about 15 to 17 significant
            // digits: an 18-digit number would otherwise come out altered.
            if (whole_number_digits(ascii, &digits)) {
                keep_latin1(cell, digits, CellValue::Kind::WholeNumber);
                // A number too large for a double keeps its digits and gets 0 here.
                cell.number = isNumber ? parsed : 0;
            } else if (isNumber) {
                cell.kind = CellValue::Kind::Float;
                cell.number = parsed;
            } else {
                keep_text(cell, value_text().trimmed(), CellValue::Kind::Text);
            }
            // Dates and durations are stored as plain numbers; only the style tells them apart.
            // With a date style, "45000" first becomes a WholeNumber with its digits as text and
            // then a DateTime of 45000 that keeps this text; "1.5" has no text yet and gets it
            // from float_text().
            if (isNumber && kind != NumberFormatKind::Number) {
                cell.kind = kind == NumberFormatKind::Duration ? CellValue::Kind::Duration : CellValue::Kind::DateTime;
                cell.number = parsed;
                if (cell.textLength < 0) {
                    // Keep the number's own text for a serial no calendar can show.
                    keep_text(cell, float_text(parsed), cell.kind);
                }
            }
        }
        // Cells may come in any column order. Skipped columns are filled with None, and a column
        // given twice keeps the later cell.
        if (static_cast<std::size_t>(column) >= raw.size())
            raw.resize(static_cast<std::size_t>(column) + 1);
        raw[static_cast<std::size_t>(column)] = cell;
    };

    // Builds the row's final values and delivers them. This waits for the end of the row because
    // rowText no longer grows then, so the stored positions can be resolved. A row without cells
    // is not delivered.
    auto finish_row = [&]() {
        if (raw.empty())
            return;
        // raw ends at the row's last cell, so rows may differ in width; the widest one counts.
        columns = std::max(columns, static_cast<int>(raw.size()));
        cells.assign(raw.size(), CellValue());
        for (std::size_t j = 0; j < raw.size(); ++j) {
            const RawCell& r = raw[j];
            CellValue& c = cells[j];
            c.kind = r.kind;
            c.number = r.number;
            c.integer = r.integer;
            c.date1904 = m_date1904;
            if (r.shared >= 0)
                c.text = m_sharedStrings.at(r.shared);
            else if (r.textLength >= 0)
                c.text = QStringView(rowText).mid(r.textStart, r.textLength);
        }
        sink.row(rowNumber, cells);
        lastRow = rowNumber;
    };

    static const std::string_view kRowAttributes[] = {"r"};
    // The order fixes the indexes used below: values[0] is the reference, values[1] the style and
    // values[2] the type.
    static const std::string_view kCellAttributes[] = {"r", "s", "t"};
    for (XmlScanner::Token token = scanner.next(); token != XmlScanner::Token::End; token = scanner.next()) {
        if (token == XmlScanner::Token::StartElement) {
            const std::string_view element = scanner.name();
            // A cell outside a row is ignored: column stays -1, and so its value and its end are
            // skipped as well.
            if (element == "c" && inRow) {
                std::string_view values[3];
                scanner.attributes(kCellAttributes, values, 3);
                int referenceRow = 0;
                column = nextColumn;
                // The reference overrides the running column. Its row part is only checked for
                // range; the row element's own number decides where the cell goes.
                if (!values[0].empty() && !parse_reference(values[0], &column, &referenceRow))
                    out_of_range();
                // Needed for cells without a reference, whose running column can pass the edge of
                // the sheet.
                if (column >= kMaxSheetColumns)
                    out_of_range();
                // Without a style, or with an unreadable one, the first cell format applies.
                style = 0;
                if (!values[1].empty())
                    std::from_chars(values[1].data(), values[1].data() + values[1].size(), style);
                type = cell_type(values[2]);
                haveValue = false;
                phoneticDepth = 0;
                rawValue = std::string_view();
                rawIsPlain = true;
                pieces = 0;
                decoded.clear();
            } else if (element == "v" && column >= 0) {
                inValue = true;
                haveValue = true;
            } else if (element == "row") {
                std::string_view values[1];
                scanner.attributes(kRowAttributes, values, 1);
                // After row 5 has been delivered, r="9" gives row 9, while r="3" or no number at
                // all gives row 6.
                int number = 0;
                if (values[0].empty())
                    number = lastRow + 1;
                else if (!parse_row_number(values[0], &number))
                    out_of_range();
                // Rows out of order continue after the last one delivered.
                rowNumber = number > lastRow ? number : lastRow + 1;
                // Tested again because continuing after the last row can itself pass the limit.
                if (rowNumber > kMaxSheetRows)
                    out_of_range();
                inRow = true;
                raw.clear();
                rowText.clear();
                nextColumn = 0;
            } else if (element == "is") {
                // For an inline string this element, not "v", marks that the cell has a value.
                inInline = true;
                haveValue = true;
            } else if (element == "rPh") {
                ++phoneticDepth;
            } else if (element == "t" && inInline && phoneticDepth == 0) {
                inInlineText = true;
            }
        } else if (token == XmlScanner::Token::EndElement) {
            const std::string_view element = scanner.name();
            if (element == "c" && column >= 0) {
                finish_cell();
                // After a cell at C1, one without a reference goes to column D. The -1 marks that
                // no cell is open until the next one starts.
                nextColumn = column + 1;
                column = -1;
            } else if (element == "v") {
                inValue = false;
            } else if (element == "row") {
                finish_row();
                inRow = false;
            } else if (element == "is") {
                inInline = false;
            } else if (element == "rPh") {
                --phoneticDepth;
            } else if (element == "t") {
                inInlineText = false;
            } else if (element == "sheetData") {
                // Cells occur only inside sheetData, so the rest of the part need not be scanned.
                break;
            }
        } else if (token == XmlScanner::Token::Text && (inValue || inInlineText)) {
            const std::string_view text = scanner.text();
            const bool cdata = scanner.text_is_cdata();
            // The usual case: the first piece is taken without a copy. Text elsewhere in the
            // sheet, such as a formula, never gets here because neither flag is set for it.
            if (++pieces == 1 && !cdata && text.find('&') == std::string_view::npos) {
                rawValue = text;
                continue;
            }
            // More than one piece, an entity or CDATA: collect the decoded text.
            if (pieces == 2 && rawIsPlain)
                decoded = QString::fromUtf8(rawValue.data(), static_cast<int>(rawValue.size()));
            // With the pieces "12" and "34", the first waits in rawValue, the second moves it into
            // decoded and is appended, giving "1234". If the first piece had an entity, it is
            // already in decoded and rawIsPlain is false, so it is not added twice.
            rawIsPlain = false;
            if (cdata)
                decoded += QString::fromUtf8(text.data(), static_cast<int>(text.size()));
            else
                XmlScanner::append_decoded(text, decoded);
        }
    }
    return columns;
}
