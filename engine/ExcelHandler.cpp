/*
 * Loads a workbook and keeps one of its sheets as headers plus a table of text. load() picks the
 * .xlsx or .xls reader, and open() reads the first sheet; load_sheet() switches to another one
 * while the workbook is held. The reader pushes its rows into a TableSink, which turns each cell
 * into text through the _format_ functions and drops rows without content. The two formats share
 * this path and differ in their date handling.
 */
#include "ExcelHandler.h"

#include "AtomicFileWriter.h"
#include "Capabilities.h"
#include "CellFormat.h"
#include "EngineError.h"
#include "XlsReader.h"
#include "XlsxReader.h"

#include <QFileInfo>

namespace {

// Builds the sheet table from the rows a reader delivers.
class TableSink : public RowSink {
public:
    // legacyRules selects the .xls treatment of date cells.
    explicit TableSink(bool legacyRules)
        : m_legacyRules(legacyRules)
    {
    }

    void row(int number, const std::vector<CellValue>& cells) override
    {
        m_sawRow = true;
        // Sheet row 1 holds the column names. If the reader delivers no row 1, the headers stay
        // empty here and read_table() fills them up.
        if (number == 1) {
            // The header row takes every value's plain text form, whatever its type.
            for (const CellValue& cell : cells)
                headers.append(ExcelHandler::_format_cell(cell));
            return;
        }
        // Becomes true with the first cell that has text left. A row of blanks or white space
        // stays out of the table, so an index into the data need not match the sheet's row number.
        bool kept = false;
        for (std::size_t column = 0; column < cells.size(); ++column) {
            const CellValue& cell = cells[column];
            // Text needs no copy of its own: its stripped view goes straight in.
            const bool plainText = cell.kind == CellValue::Kind::Text || cell.kind == CellValue::Kind::WholeNumber
                || cell.kind == CellValue::Kind::Error;
            if (plainText) {
                const QStringView text = stripped_view(cell.text);
                if (!text.isEmpty()) {
                    // Cells are added with their column number, so the empty ones before them can
                    // be skipped without shifting anything.
                    m_builder.add_cell(static_cast<int>(column), text);
                    kept = true;
                }
                continue;
            }
            // The cell carries its own date system, since the same serial means different days in
            // the 1900 and 1904 systems.
            const QString text = m_legacyRules && cell.is_date ? ExcelHandler::_format_xldate(cell, cell.date1904)
                                                               : ExcelHandler::_format_cell(cell);
            if (!text.isEmpty()) {
                m_builder.add_cell(static_cast<int>(column), text);
                kept = true;
            }
        }
        if (kept)
            m_builder.end_row();
        else
            m_builder.discard_row();
    }

    bool saw_row() const { return m_sawRow; }
    SheetTable build(int columns) { return m_builder.build(columns); }

    QStringList headers;

private:
    bool m_legacyRules;
    bool m_sawRow = false;
    SheetTable::Builder m_builder;
};

// Text made of spaces is not blank by this test; it becomes empty later, when _format_cell()
// strips it.
bool is_blank(const CellValue& value)
{
    return value.kind == CellValue::Kind::None || (value.kind == CellValue::Kind::Text && value.text.isEmpty());
}

} // namespace

void ExcelHandler::load(const QString& path)
{
    close();
    file_path = path;
    // Only the last suffix counts, in any letter case: "Book.XLS" takes the .xls path, and
    // anything else, including a name without a suffix, is treated as .xlsx.
    if (QFileInfo(path).suffix().compare(QStringLiteral("xls"), Qt::CaseInsensitive) == 0) {
        _is_xls = true;
        _load_xls(path);
    } else {
        _is_xls = false;
        _load_xlsx(path);
    }
}

void ExcelHandler::_load_xlsx(const QString& path)
{
    // Tested before the file is read, so a missing component is reported even if the path is wrong
    // too.
    if (!capabilities().has_xlsx_reader)
        throw EngineError(
            QStringLiteral("缺少依赖: 请安装完整版 Rowquill（含 .xlsx 读取组件，依赖 libzip 与 pugixml）"));
    open(std::make_unique<XlsxWorkbook>(read_whole_file(path)), Rules::Xlsx);
}

void ExcelHandler::_load_xls(const QString& path)
{
    if (!capabilities().has_xls_reader)
        throw EngineError(QStringLiteral("缺少依赖: 请安装完整版 Rowquill（含旧版 .xls 读取组件）"));
    open(std::make_unique<XlsWorkbook>(read_whole_file(path)), Rules::Xls);
}

// Reads the first sheet before committing anything, so a failure anywhere
// leaves the previous table (and no workbook) behind.
void ExcelHandler::open(std::unique_ptr<SpreadsheetWorkbook> book, Rules rules)
{
    const QStringList names = book->sheet_names();
    if (names.isEmpty()) {
        workbook = std::move(book);
        sheet_names = names;
        return;
    }
    // Has to come before the move below, which leaves `book` null.
    Table table = read_table(*book, names.first(), rules);
    workbook = std::move(book);
    sheet_names = names;
    current_sheet = names.first();
    headers = std::move(table.headers);
    data = std::move(table.data);
}

void ExcelHandler::load_sheet(const QString& sheet_name)
{
    // Before a successful load() and after close() there is no workbook, and the call does
    // nothing.
    if (!workbook)
        return;
    current_sheet = sheet_name;
    if (_is_xls)
        _load_xls_sheet(sheet_name);
    else
        _load_xlsx_sheet(sheet_name);
}

void ExcelHandler::_load_xlsx_sheet(const QString& sheet_name)
{
    Table table = read_table(*workbook, sheet_name, Rules::Xlsx);
    headers = std::move(table.headers);
    data = std::move(table.data);
}

void ExcelHandler::_load_xls_sheet(const QString& sheet_name)
{
    Table table = read_table(*workbook, sheet_name, Rules::Xls);
    headers = std::move(table.headers);
    data = std::move(table.data);
}

ExcelHandler::Table ExcelHandler::read_table(const SpreadsheetWorkbook& book, const QString& sheet_name, Rules rules)
{
    // The sink lives for one sheet only, so nothing carries over from a sheet read earlier.
    TableSink sink(rules == Rules::Xls);
    const int columns = book.read_sheet(sheet_name, sink);
    Table table;
    if (!sink.saw_row())
        return table; // no rows at all: no headers, no data
    table.headers = sink.headers;
    // The header row may be shorter than the data. With 3 names and 5 columns, two empty headers
    // are appended, so each data column has an entry at its own index.
    while (table.headers.size() < columns)
        table.headers.append(QString());
    table.data = sink.build(columns);
    return table;
}

// Leaves out empty names, so positions in the result may not match data columns; the `headers`
// member keeps them aligned.
QStringList ExcelHandler::get_headers() const
{
    QStringList nonEmpty;
    for (const QString& header : headers) {
        if (!header.isEmpty())
            nonEmpty.append(header);
    }
    return nonEmpty;
}

QList<QStringList> ExcelHandler::get_preview(int rows) const
{
    return data.first_rows(rows);
}

// Releases the workbook only. The headers and data already read stay available.
void ExcelHandler::close()
{
    workbook.reset();
}

QString ExcelHandler::_format_cell(const CellValue& value)
{
    switch (value.kind) {
    case CellValue::Kind::None:
        return {};
    case CellValue::Kind::Float:
        return float_text(value.number);
    case CellValue::Kind::Integer:
        return QString::number(value.integer);
    case CellValue::Kind::Boolean:
        return value.integer ? QStringLiteral("True") : QStringLiteral("False");
    case CellValue::Kind::Duration:
        return duration_text(value.number);
    case CellValue::Kind::DateTime: {
        // A serial below 1 has no day part: 0.5 is noon and is written as a time alone. If no time
        // results, the date conversion gets its turn.
        if (value.number >= 0 && value.number < 1) {
            if (const auto time = fraction_to_time(value.number))
                return time_of_day_text(*time);
        }
        if (const auto date = serial_to_datetime(value.number, value.date1904))
            return date_text(*date);
        // A serial no calendar date matches: its number as written.
        return value.text.isNull() ? float_text(value.number) : value.text.toString();
    }
    case CellValue::Kind::IsoDateTime: {
        // Set by the parser; tells a full date from a bare time of day.
        bool hasDate = false;
        if (const auto moment = parse_iso_datetime(value.text, &hasDate))
            return hasDate ? date_text(*moment) : time_of_day_text(*moment);
        return strip_white_space(value.text);
    }
    case CellValue::Kind::Text:
    case CellValue::Kind::WholeNumber:
    case CellValue::Kind::Error:
        return strip_white_space(value.text);
    }
    return {};
}

// Date cells of .xls files are handled here when they arrive as Float serials. 45000 is 15 March
// 2023 in the 1900 system and 1462 days later in the 1904 system. Other kinds, and serials without
// a matching date, fall through to _format_cell() and appear as ordinary values.
QString ExcelHandler::_format_xldate(const CellValue& value, bool date1904)
{
    if (is_blank(value))
        return {};
    if (value.kind == CellValue::Kind::Float) {
        if (value.number >= 0 && value.number < 1) {
            if (const auto time = fraction_to_time(value.number))
                return time_of_day_text(*time);
        }
        if (const auto date = serial_to_datetime(value.number, date1904))
            return date_text(*date);
    }
    CellValue plain = value;
    plain.is_date = false;
    return _format_cell(plain);
}
