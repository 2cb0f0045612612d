#include "XlsxReader.h"

#include "EngineError.h"
#include "XmlScanner.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <map>

namespace {

const char* local_name(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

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
    for (pugi::xml_attribute attribute : node.attributes()) {
        if (std::strncmp(attribute.name(), "xmlns", 5) != 0 && std::strcmp(local_name(attribute.name()), local) == 0)
            return attribute.value();
    }
    return "";
}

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
        c = c * 26 + ((reference[i] & 0x1F));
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
    if (i != reference.size())
        return false;
    *column = c - 1;
    *row = i == digitsStart ? 0 : static_cast<int>(r);
    return true;
}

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

// A cell as read from the sheet, before it becomes a CellValue.
struct RawCell {
    CellValue::Kind kind = CellValue::Kind::None;
    double number = 0;
    qint64 integer = 0;
    int textStart = 0; // in the row's text buffer
    int textLength = -1; // -1: none; otherwise a range of the row's text
    int shared = -1; // a shared string index
};

} // namespace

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
                i += 7;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

XlsxWorkbook::XlsxWorkbook(QByteArray bytes)
    : m_package(std::make_unique<OpcPackage>(std::move(bytes)))
{
    std::string workbookPart = m_package->related_part(std::string(), "officeDocument");
    if (workbookPart.empty() && m_package->has_part("xl/workbook.xml"))
        workbookPart = "xl/workbook.xml";
    if (workbookPart.empty() || !m_package->has_part(workbookPart))
        throw EngineError(QStringLiteral("不是有效的Excel工作簿(.xlsx)：找不到工作簿部件"));

    const pugi::xml_document workbook = parse_small_part(*m_package, workbookPart);
    const pugi::xml_node root = workbook.document_element();
    if (std::strcmp(local_name(root.name()), "document") == 0)
        throw EngineError(QStringLiteral("该文件不是Excel工作簿，而是Word文档（可能只是改了扩展名）"));
    if (std::strcmp(local_name(root.name()), "workbook") != 0)
        throw EngineError(QStringLiteral("不是有效的Excel工作簿(.xlsx)：工作簿部件的格式无法识别"));

    m_date1904 = truthy(attribute_value(child_named(root, "workbookPr"), "date1904"));

    const auto relationships = m_package->relationships(workbookPart);
    for (pugi::xml_node sheet : child_named(root, "sheets").children()) {
        if (sheet.type() != pugi::node_element || std::strcmp(local_name(sheet.name()), "sheet") != 0)
            continue;
        const auto found = relationships.find(attribute_value(sheet, "id"));
        m_sheetNames.append(QString::fromUtf8(attribute_value(sheet, "name")));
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
                inText = inItem && phoneticDepth == 0;
            }
        } else if (token == XmlScanner::Token::EndElement) {
            const std::string_view name = scanner.name();
            if (name == "si") {
                m_sharedStrings.append(decode_ooxml_escapes(current));
                inItem = false;
            } else if (name == "rPh") {
                --phoneticDepth;
            } else if (name == "t") {
                inText = false;
            }
        } else if (token == XmlScanner::Token::Text && inText) {
            if (scanner.text_is_cdata())
                current += QString::fromUtf8(scanner.text().data(), static_cast<int>(scanner.text().size()));
            else
                XmlScanner::append_decoded(scanner.text(), current);
        }
    }
    m_sharedStrings.squeeze();
}

void XlsxWorkbook::read_styles(const std::string& partName)
{
    if (!m_package->has_part(partName))
        return;
    const pugi::xml_document styles = parse_small_part(*m_package, partName);
    const pugi::xml_node root = styles.document_element();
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

int XlsxWorkbook::read_sheet(const QString& name, RowSink& sink) const
{
    const int index = m_sheetNames.indexOf(name);
    if (index < 0)
        throw EngineError(QStringLiteral("工作表不存在: %1").arg(name));
    const std::string& partName = m_sheetParts[static_cast<std::size_t>(index)];
    if (partName.empty() || !m_package->has_part(partName))
        throw EngineError(QStringLiteral("文件已损坏：找不到工作表“%1”的数据").arg(name));
    const QByteArray bytes = m_package->read_part(partName);
    XmlScanner scanner(bytes.constData(), static_cast<std::size_t>(bytes.size()));

    int columns = 0;
    int lastRow = 0;
    int rowNumber = 0;
    bool inRow = false;
    std::vector<RawCell> raw;
    QString rowText;
    std::vector<CellValue> cells;

    // The cell being read.
    int column = -1;
    int nextColumn = 0;
    int style = 0;
    std::string type;
    QString value;
    bool haveValue = false;
    bool inValue = false;
    bool inInline = false;
    bool inInlineText = false;
    int phoneticDepth = 0;

    auto finish_cell = [&]() {
        RawCell cell;
        const NumberFormatKind kind = style >= 0 && static_cast<std::size_t>(style) < m_styleKinds.size()
            ? m_styleKinds[static_cast<std::size_t>(style)]
            : NumberFormatKind::Number;
        auto keep_text = [&](const QString& text, CellValue::Kind as) {
            cell.kind = as;
            cell.textStart = rowText.size();
            cell.textLength = text.size();
            rowText += text;
        };
        if (type == "inlineStr") {
            if (haveValue)
                keep_text(decode_ooxml_escapes(value), CellValue::Kind::Text);
        } else if (!haveValue) {
            // No cached value: an empty cell, or a formula never calculated.
        } else if (type == "s") {
            bool ok = false;
            const int shared = value.trimmed().toInt(&ok);
            if (!ok || shared < 0 || shared >= m_sharedStrings.size())
                throw EngineError(QStringLiteral("文件已损坏：单元格引用了不存在的共享字符串"));
            cell.kind = CellValue::Kind::Text;
            cell.shared = shared;
        } else if (type == "str") {
            keep_text(decode_ooxml_escapes(value), CellValue::Kind::Text);
        } else if (type == "b") {
            cell.kind = CellValue::Kind::Boolean;
            const QString flag = value.trimmed();
            cell.integer = flag == QLatin1String("1") || flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (type == "e") {
            keep_text(value, CellValue::Kind::Error);
        } else if (type == "d") {
            keep_text(value.trimmed(), CellValue::Kind::IsoDateTime);
        } else {
            const QString number = value.trimmed();
            const QByteArray ascii = number.toLatin1();
            const bool whole = !number.isEmpty() && !number.contains(QLatin1Char('.'))
                && !number.contains(QLatin1Char('e')) && !number.contains(QLatin1Char('E'));
            // Whole numbers keep every digit; "+" and leading zeros go.
            QString digits;
            if (whole) {
                int i = 0;
                const bool negative = number[0] == QLatin1Char('-');
                if (number[0] == QLatin1Char('-') || number[0] == QLatin1Char('+'))
                    i = 1;
                bool allDigits = i < number.size();
                for (int k = i; k < number.size(); ++k)
                    allDigits = allDigits && number[k] >= QLatin1Char('0') && number[k] <= QLatin1Char('9');
                if (allDigits) {
                    while (i < number.size() - 1 && number[i] == QLatin1Char('0'))
                        ++i;
                    digits = number.mid(i);
                    if (negative && digits != QLatin1String("0"))
                        digits.prepend(QLatin1Char('-'));
                }
            }
            double parsed = 0;
            const auto result = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), parsed);
            const bool isNumber = result.ec == std::errc() && result.ptr == ascii.constData() + ascii.size();
            if (!digits.isEmpty()) {
                keep_text(digits, CellValue::Kind::WholeNumber);
                cell.number = isNumber ? parsed : 0;
            } else if (isNumber) {
                cell.kind = CellValue::Kind::Float;
                cell.number = parsed;
            } else {
                keep_text(number, CellValue::Kind::Text);
            }
            if (isNumber && kind != NumberFormatKind::Number) {
                cell.kind = kind == NumberFormatKind::Duration ? CellValue::Kind::Duration : CellValue::Kind::DateTime;
                cell.number = parsed;
                if (cell.textLength < 0) {
                    // Keep the number's own text for a serial no calendar can show.
                    const QString text = float_text(parsed);
                    cell.textStart = rowText.size();
                    cell.textLength = text.size();
                    rowText += text;
                }
            }
        }
        if (static_cast<std::size_t>(column) >= raw.size())
            raw.resize(static_cast<std::size_t>(column) + 1);
        raw[static_cast<std::size_t>(column)] = cell;
    };

    auto finish_row = [&]() {
        if (raw.empty())
            return;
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

    for (XmlScanner::Token token = scanner.next(); token != XmlScanner::Token::End; token = scanner.next()) {
        if (token == XmlScanner::Token::StartElement) {
            const std::string_view element = scanner.name();
            std::string_view attribute;
            if (element == "row") {
                int number = 0;
                if (!scanner.attribute("r", &attribute))
                    number = lastRow + 1;
                else if (!parse_row_number(attribute, &number))
                    out_of_range();
                // Rows out of order continue after the last one delivered.
                rowNumber = number > lastRow ? number : lastRow + 1;
                if (rowNumber > kMaxSheetRows)
                    out_of_range();
                inRow = true;
                raw.clear();
                rowText.clear();
                nextColumn = 0;
            } else if (element == "c" && inRow) {
                int referenceRow = 0;
                column = nextColumn;
                if (scanner.attribute("r", &attribute) && !parse_reference(attribute, &column, &referenceRow))
                    out_of_range();
                if (column >= kMaxSheetColumns)
                    out_of_range();
                style = scanner.attribute("s", &attribute) ? std::atoi(std::string(attribute).c_str()) : 0;
                type = scanner.attribute("t", &attribute) ? std::string(attribute) : std::string("n");
                value.clear();
                haveValue = false;
                phoneticDepth = 0;
            } else if (element == "v" && column >= 0) {
                inValue = true;
                haveValue = true;
            } else if (element == "is") {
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
                nextColumn = column + 1;
                column = -1;
            } else if (element == "row") {
                finish_row();
                inRow = false;
            } else if (element == "v") {
                inValue = false;
            } else if (element == "is") {
                inInline = false;
            } else if (element == "rPh") {
                --phoneticDepth;
            } else if (element == "t") {
                inInlineText = false;
            } else if (element == "sheetData") {
                break;
            }
        } else if (token == XmlScanner::Token::Text && (inValue || inInlineText)) {
            if (scanner.text_is_cdata())
                value += QString::fromUtf8(scanner.text().data(), static_cast<int>(scanner.text().size()));
            else
                XmlScanner::append_decoded(scanner.text(), value);
        }
    }
    return columns;
}
