/*
 * Opens an .xlsx package, loads the tables that cells refer to, and streams one sheet's rows to a
 * sink on request. The constructor finds the workbook part, lists the sheets with the parts
 * holding them, then loads shared strings and styles, so both tables are ready before a sheet is
 * read. Small parts are parsed into a pugixml tree, while the shared strings go through XmlScanner
 * token by token. Sheet data stays in the package until read_sheet hands its stream and the tables
 * to an XlsxSheetReader.
 */
#include "sheet/XlsxReader.h"

#include "EngineError.h"
#include "package/XmlParts.h"
#include "package/XmlScanner.h"
#include "sheet/XlsxSheetReader.h"

#include <pugixml.hpp>

#include <cstring>
#include <map>

namespace {

// The value of the attribute with this local name, whatever its prefix.
const char* attribute_value(pugi::xml_node node, const char* local)
{
    // pugixml gives an empty string, not null, for a missing attribute, so callers may pass the
    // result straight to strcmp or atoi.
    return local_attribute(node, local).value();
}

// Nodes are handles into the returned document, so the caller must keep it in a variable for as
// long as it uses any of them.
pugi::xml_document parse_small_part(const OpcPackage& package, const std::string& name)
{
    const QByteArray bytes = package.read_part(name);
    pugi::xml_document xml;
    const pugi::xml_parse_result result =
        xml.load_buffer(bytes.constData(), static_cast<std::size_t>(bytes.size()), pugi::parse_default);
    if (!result)
        raise_invalid_xml(QString::fromStdString(name), result);
    return xml;
}

bool truthy(const char* value)
{
    return std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0;
}

} // namespace

XlsxWorkbook::XlsxWorkbook(QByteArray bytes)
    : m_package(std::make_unique<OpcPackage>(std::move(bytes)))
{
    std::string workbookPart = m_package->related_part(std::string(), "officeDocument");
    // A package without an officeDocument relationship is still accepted if it has a part at the
    // usual path.
    if (workbookPart.empty() && m_package->has_part("xl/workbook.xml"))
        workbookPart = "xl/workbook.xml";
    if (workbookPart.empty() || !m_package->has_part(workbookPart))
        throw EngineError(ErrorKind::WrongFormat, QStringLiteral("不是有效的Excel工作簿(.xlsx)：找不到工作簿部件"));

    const pugi::xml_document workbook = parse_small_part(*m_package, workbookPart);
    const pugi::xml_node root = workbook.document_element();
    // A Word file is a package too, and its main part hangs on the same officeDocument
    // relationship, so the root element is what tells the two apart.
    if (std::strcmp(local_name(root.name()), "document") == 0)
        throw EngineError(
            ErrorKind::WrongFormat, QStringLiteral("该文件不是Excel工作簿，而是Word文档（可能只是改了扩展名）"));
    if (std::strcmp(local_name(root.name()), "workbook") != 0)
        throw EngineError(
            ErrorKind::WrongFormat, QStringLiteral("不是有效的Excel工作簿(.xlsx)：工作簿部件的格式无法识别"));

    m_date1904 = truthy(attribute_value(local_child(root, "workbookPr"), "date1904"));

    const auto relationships = m_package->relationships(workbookPart);
    for (pugi::xml_node sheet : local_child(root, "sheets").children()) {
        if (sheet.type() != pugi::node_element || std::strcmp(local_name(sheet.name()), "sheet") != 0)
            continue;
        // The prefix is ignored, so "id" finds r:id; the sheet's own sheetId has another local
        // name and plays no part.
        const auto found = relationships.find(attribute_value(sheet, "id"));
        m_sheetNames.append(QString::fromUtf8(attribute_value(sheet, "name")));
        // A sheet whose relationship is missing gets an empty part name instead of being skipped.
        // That keeps m_sheetNames and m_sheetParts in step by index, and the error is raised when
        // that sheet is read, leaving the others readable.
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
                // Text in an rPh run is a reading aid for the characters beside it, not part of
                // the string, so it is dropped.
                inText = inItem && phoneticDepth == 0;
            }
        } else if (token == XmlScanner::Token::EndElement) {
            const std::string_view name = scanner.name();
            if (name == "si") {
                // Cells refer to strings by position, so each si must add exactly one entry, even
                // an empty one. Runs are joined first: an si with the runs "ab" and "cd" becomes
                // the single entry "abcd".
                m_sharedStrings.append(decode_ooxml_escapes(current));
                inItem = false;
            } else if (name == "rPh") {
                --phoneticDepth;
            } else if (name == "t") {
                inText = false;
            }
        } else if (token == XmlScanner::Token::Text && inText) {
            // CDATA is literal, so "&amp;" inside it stays five characters; elsewhere entities are
            // decoded.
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
    for (pugi::xml_node format : local_child(root, "numFmts").children()) {
        if (format.type() != pugi::node_element)
            continue;
        const QString code = QString::fromUtf8(attribute_value(format, "formatCode"));
        const int id = std::atoi(attribute_value(format, "numFmtId"));
        custom[id] = format_code_kind(code);
        m_formatCodes[id] = code;
    }
    for (pugi::xml_node xf : local_child(root, "cellXfs").children()) {
        if (xf.type() != pugi::node_element)
            continue;
        const int id = std::atoi(attribute_value(xf, "numFmtId"));
        const auto found = custom.find(id);
        // The workbook's own definition wins over the built-in meaning of the same id. Every xf
        // element adds one entry to both vectors, because a cell's s attribute is an index into
        // them.
        m_styleKinds.push_back(found != custom.end() ? found->second : builtin_format_kind(id));
        m_styleFormatIds.push_back(id);
    }
}

void XlsxWorkbook::set_formats_wanted(bool wanted)
{
    // Asking again while formats are already wanted keeps the compiled table instead of building
    // it twice.
    if (wanted && !m_formatsWanted)
        m_styleFormats.build(m_styleFormatIds, m_formatCodes);
    else if (!wanted)
        m_styleFormats.clear();
    m_formatsWanted = wanted;
}

int XlsxWorkbook::read_sheet(const QString& name, RowSink& sink) const
{
    // If two sheets share a name, the first one is read.
    const int index = m_sheetNames.indexOf(name);
    if (index < 0)
        raise_no_such_sheet(name);
    const std::string& partName = m_sheetParts[static_cast<std::size_t>(index)];
    if (partName.empty() || !m_package->has_part(partName))
        throw EngineError(ErrorKind::Damaged, QStringLiteral("文件已损坏：找不到工作表“%1”的数据").arg(name));
    // Each call makes a new reader, so row and column counts start afresh. The formats pointer is
    // null unless formats are wanted, and cells then get no format assigned.
    return XlsxSheetReader(m_sharedStrings, m_styleKinds, m_formatsWanted ? &m_styleFormats : nullptr, m_date1904, sink)
        .read(*m_package->part_stream(partName));
}
