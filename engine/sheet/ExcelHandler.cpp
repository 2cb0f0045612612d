#include "sheet/ExcelHandler.h"

#include "Capabilities.h"
#include "EngineError.h"
#include "FileIo.h"
#include "sheet/CellText.h"
#include "sheet/XlsReader.h"
#include "sheet/XlsxReader.h"

#include <QFileInfo>

namespace {

// Builds the sheet table from the rows a reader delivers: the header row's
// cells as headers, the rows below it as data; the rows above it only count
// towards where the sheet's text ends.
class TableSink : public RowSink {
public:
    TableSink(bool displayed, int header_row)
        : m_displayed(displayed)
        , m_headerRow(header_row)
    {
    }

    void row(int number, const std::vector<CellValue>& cells) override
    {
        if (number < m_headerRow) {
            note_title_row(number, cells);
            return;
        }
        // Set for the header row even when all its cells are blank, so that read_table can tell
        // blank headers from a sheet that ends above the header row.
        m_sawRow = true;
        const CellRow role = number == m_headerRow ? CellRow::Header : CellRow::Data;
        bool kept = false;
        for (std::size_t column = 0; column < cells.size(); ++column) {
            // A text cell's view goes straight in, without a copy of its own.
            const QStringView text = cell_text_of(cells[column], role);
            if (!text.isEmpty()) {
                last_filled_row = number;
                whole_numbers_with_point = whole_numbers_with_point || shows_whole_number_point(cells[column], text);
            }
            // A blank header is still appended, so that an index into headers stays a column
            // number. A blank data cell is skipped instead, since add_cell is told the column.
            if (role == CellRow::Header) {
                headers.append(text.toString());
            } else if (!text.isEmpty()) {
                m_builder.add_cell(static_cast<int>(column), text);
                kept = true;
            }
        }
        if (role == CellRow::Header)
            return;
        // A row without any text leaves no trace in either table. Calling add_formatted only for
        // kept rows is what keeps m_formatted and m_dataRows in step with m_builder.
        if (kept) {
            add_formatted(cells);
            m_builder.end_row();
        } else {
            m_builder.discard_row();
        }
    }

    // Also builds, for every data row, the requested columns' values in
    // their formats.
    void want_formatted(const std::vector<ColumnFormat>& requests)
    {
        // Only the address is kept, so the caller's vector has to outlive the read.
        m_requests = &requests;
        untaken.assign(requests.size(), {});
    }
    SheetTable build_formatted() { return m_formatted.build(m_requests ? int(m_requests->size()) : 0); }
    // Per request, the data rows (from 0) whose value its format did not take.
    std::vector<std::vector<int>> untaken;

    // Whether any row from the header row on was delivered.
    bool saw_row() const { return m_sawRow; }
    SheetTable build(int columns) { return m_builder.build(columns); }

    QStringList headers;
    int last_filled_row = 0;
    // Some cell from the header row on is a whole floating number shown with
    // its point (15000.0).
    bool whole_numbers_with_point = false;

private:
    QStringView cell_text_of(const CellValue& value, CellRow role)
    {
        // Treat the returned view as good only until the next call, since the same m_scratch is
        // handed over each time.
        return m_displayed ? displayed_cell_text(value, role, m_scratch) : cell_text(value, role, m_scratch);
    }

    void add_formatted(const std::vector<CellValue>& cells)
    {
        if (!m_requests)
            return;
        for (std::size_t i = 0; i < m_requests->size(); ++i) {
            const ColumnFormat& request = (*m_requests)[i];
            // A request outside this row adds no cell and is not listed as untaken: with 3 cells,
            // columns -1 and 3 are both passed over. The row is still ended below, so the row
            // count does not suffer.
            if (request.column < 0 || std::size_t(request.column) >= cells.size())
                continue;
            const CellValue& cell = cells[std::size_t(request.column)];
            if (const std::optional<QString> text = request.format.apply(cell)) {
                m_formatted.add_cell(int(i), *text);
            } else {
                // The fallback follows the displayed or plain mode of the main table. The row is
                // listed by its number among the kept data rows, not by its sheet row.
                m_formatted.add_cell(int(i), cell_text_of(cell, CellRow::Data));
                untaken[i].push_back(m_dataRows);
            }
        }
        m_formatted.end_row();
        ++m_dataRows;
    }

    void note_title_row(int number, const std::vector<CellValue>& cells)
    {
        // One cell with text is enough. The number is overwritten rather than compared, which
        // relies on rows arriving in ascending order.
        for (const CellValue& cell : cells) {
            if (!cell_text_of(cell, CellRow::Data).isEmpty()) {
                last_filled_row = number;
                return;
            }
        }
    }

    const bool m_displayed;
    const int m_headerRow;
    bool m_sawRow = false;
    QString m_scratch;
    SheetTable::Builder m_builder;
    const std::vector<ColumnFormat>* m_requests = nullptr;
    SheetTable::Builder m_formatted;
    int m_dataRows = 0;
};

} // namespace

void ExcelHandler::load(const QString& path)
{
    close();
    file_path = path;
    // The suffix alone decides, in either case of letters; anything other than xls goes to the
    // .xlsx reader. The flag must be set before loading, because read_table consults it while
    // reading the first sheet.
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
    require_component(capabilities().has_xlsx_reader, ".xlsx 读取组件，依赖 libzip 与 pugixml");
    open(std::make_unique<XlsxWorkbook>(read_whole_file(path)));
}

void ExcelHandler::_load_xls(const QString& path)
{
    require_component(capabilities().has_xls_reader, "旧版 .xls 读取组件");
    open(std::make_unique<XlsWorkbook>(read_whole_file(path)));
}

// Reads the first sheet before committing anything, so a failure anywhere
// leaves the previous table (and no workbook) behind.
void ExcelHandler::open(std::unique_ptr<SpreadsheetWorkbook> book)
{
    const QStringList names = book->sheet_names();
    if (names.isEmpty()) {
        workbook = std::move(book);
        sheet_names = names;
        return;
    }
    Table table = read_table(*book, names.first(), header_row);
    workbook = std::move(book);
    sheet_names = names;
    current_sheet = names.first();
    keep(std::move(table));
}

void ExcelHandler::load_sheet(const QString& sheet_name)
{
    if (!workbook)
        return;
    current_sheet = sheet_name;
    if (_is_xls)
        _load_xls_sheet(sheet_name);
    else
        _load_xlsx_sheet(sheet_name);
}

// The readers already deliver each format's own kinds of values, so both
// formats share one table rule.
void ExcelHandler::_load_xlsx_sheet(const QString& sheet_name)
{
    show_sheet(sheet_name);
}

void ExcelHandler::_load_xls_sheet(const QString& sheet_name)
{
    show_sheet(sheet_name);
}

void ExcelHandler::show_sheet(const QString& sheet_name)
{
    keep(read_table(*workbook, sheet_name, header_row));
}

void ExcelHandler::keep(Table table)
{
    // The three parts are replaced together, so that m_shape keeps describing the table that is
    // held.
    headers = std::move(table.headers);
    data = std::move(table.data);
    m_shape = std::move(table.shape);
}

template <typename Value> void ExcelHandler::reread_with(Value& choice, Value value)
{
    const Value before = choice;
    // Assigned before reading, because read_table takes its choices from the members. With no
    // sheet loaded, or no real change, the value is just stored for the next read.
    choice = value;
    if (!workbook || current_sheet.isEmpty() || before == value)
        return;
    try {
        show_sheet(current_sheet);
    } catch (...) {
        // Brings the choice back in line with the table still held, which was read under the old
        // one.
        choice = before;
        throw;
    }
}

void ExcelHandler::set_displayed_text(bool on)
{
    reread_with(displayed_text, on);
}

void ExcelHandler::set_header_row(int row)
{
    if (row < 1 || row > kMaxHeaderRow) {
        throw EngineError(ErrorKind::TooLarge, QStringLiteral("表头所在行只能是第 1 到第 %1 行").arg(kMaxHeaderRow));
    }
    reread_with(header_row, row);
}

ExcelHandler::Table ExcelHandler::read_table(SpreadsheetWorkbook& book, const QString& sheet_name, int header_row) const
{
    // Told again before each read, since the choice may have changed since the last one.
    book.set_formats_wanted(displayed_text);
    TableSink sink(displayed_text, header_row);
    const int columns = book.read_sheet(sheet_name, sink);
    Table table;
    table.shape.sheet = sheet_name;
    table.shape.header_row = header_row;
    table.shape.last_filled_row = sink.last_filled_row;
    // Only the legacy reader hands over every number as a floating one, and
    // only the plain cell text writes a whole one with its point.
    table.shape.whole_numbers_with_point = _is_xls && !displayed_text && sink.whole_numbers_with_point;
    if (!sink.saw_row())
        return table; // no rows from the header row on: no headers, no data
    table.headers = sink.headers;
    // The header row may be shorter than the sheet is wide: 3 headers with 5 columns gain two
    // empty ones.
    while (table.headers.size() < columns)
        table.headers.append(QString());
    table.data = sink.build(columns);
    return table;
}

ExcelHandler::FormattedColumns ExcelHandler::formatted_columns(const std::vector<ColumnFormat>& requests) const
{
    if (!workbook || current_sheet.isEmpty())
        throw EngineError(ErrorKind::Unreadable, QStringLiteral("工作簿已关闭，无法按格式读取"));
    workbook->set_formats_wanted(displayed_text);
    TableSink sink(displayed_text, header_row);
    sink.want_formatted(requests);
    workbook->read_sheet(current_sheet, sink);
    FormattedColumns columns;
    columns.table = sink.build_formatted();
    columns.untaken = std::move(sink.untaken);
    // Callers pair these rows with data by position, so a different count would put values beside
    // the wrong rows.
    if (columns.table.row_count() != data.row_count())
        throw EngineError(ErrorKind::Unreadable, QStringLiteral("工作表「%1」再次读取时行数不同").arg(current_sheet));
    return columns;
}

ExcelHandler::SheetContents ExcelHandler::read_other_sheet(const QString& sheet_name) const
{
    if (!workbook)
        throw EngineError(ErrorKind::Unreadable, QStringLiteral("工作簿已关闭，无法读取工作表「%1」").arg(sheet_name));
    Table table = read_table(*workbook, sheet_name, 1);
    return {std::move(table.headers), std::move(table.data)};
}

QString ExcelHandler::no_data_reason() const
{
    if (!data.empty() || m_shape.sheet.isEmpty())
        return QString();
    // The tests go from least content to most. With headers in row 3, a last filled row of 0 means
    // an empty sheet, 2 means text only above the headers, and 3 means the header row alone.
    if (m_shape.last_filled_row == 0)
        return QStringLiteral("工作表「%1」是空的").arg(m_shape.sheet);
    if (m_shape.last_filled_row < m_shape.header_row)
        return QStringLiteral("工作表「%1」从第 %2 行起没有内容").arg(m_shape.sheet).arg(m_shape.header_row);
    return QStringLiteral("工作表「%1」只有表头，没有数据行").arg(m_shape.sheet);
}

QList<int> ExcelHandler::shown_columns() const
{
    QList<int> columns;
    for (int column = 0; column < headers.size(); ++column) {
        if (!headers.at(column).isEmpty() || data.column_has_text(column))
            columns.append(column);
    }
    return columns;
}

// Blanks are dropped, so a position in this list is not a column number; use headers for that.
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

void ExcelHandler::close()
{
    // current_sheet stays set, which is why a second read checks for the workbook as well.
    workbook.reset();
}

void ExcelHandler::unload()
{
    close();
    sheet_names.clear();
    current_sheet.clear();
    headers.clear();
    data = SheetTable();
    m_shape = Shape();
}

QString ExcelHandler::_format_cell(const CellValue& value)
{
    // The scratch string must outlive the view, so the text is copied out before returning.
    QString scratch;
    return cell_text(value, CellRow::Header, scratch).toString();
}

QString ExcelHandler::_format_xldate(const CellValue& value, bool date1904)
{
    CellValue dated = value;
    // Marking a copy as a date sends it down the date path of cell_text. The date system is set
    // only for a Float, the kind that carries a serial number.
    dated.is_date = true;
    if (value.kind == CellValue::Kind::Float)
        dated.date1904 = date1904;
    QString scratch;
    return cell_text(dated, CellRow::Data, scratch).toString();
}
