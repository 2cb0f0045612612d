#include "sheet/ExcelHandler.h"

#include "Capabilities.h"
#include "EngineError.h"
#include "FileIo.h"
#include "sheet/CellText.h"
#include "sheet/XlsReader.h"
#include "sheet/XlsxReader.h"

#include <QFileInfo>

namespace {

// Builds the sheet table from the rows a reader delivers.
class TableSink : public RowSink {
public:
    explicit TableSink(bool displayed)
        : m_displayed(displayed)
    {
    }

    void row(int number, const std::vector<CellValue>& cells) override
    {
        m_sawRow = true;
        const CellRow role = number == 1 ? CellRow::Header : CellRow::Data;
        bool kept = false;
        for (std::size_t column = 0; column < cells.size(); ++column) {
            // A text cell's view goes straight in, without a copy of its own.
            const QStringView text = m_displayed ? displayed_cell_text(cells[column], role, m_scratch)
                                                 : cell_text(cells[column], role, m_scratch);
            if (role == CellRow::Header) {
                headers.append(text.toString());
            } else if (!text.isEmpty()) {
                m_builder.add_cell(static_cast<int>(column), text);
                kept = true;
            }
        }
        if (role == CellRow::Header)
            return;
        if (kept)
            m_builder.end_row();
        else
            m_builder.discard_row();
    }

    bool saw_row() const { return m_sawRow; }
    SheetTable build(int columns) { return m_builder.build(columns); }

    QStringList headers;

private:
    const bool m_displayed;
    bool m_sawRow = false;
    QString m_scratch;
    SheetTable::Builder m_builder;
};

} // namespace

void ExcelHandler::load(const QString& path)
{
    close();
    file_path = path;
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
    Table table = read_table(*book, names.first(), displayed_text);
    workbook = std::move(book);
    sheet_names = names;
    current_sheet = names.first();
    headers = std::move(table.headers);
    data = std::move(table.data);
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
    Table table = read_table(*workbook, sheet_name, displayed_text);
    headers = std::move(table.headers);
    data = std::move(table.data);
}

void ExcelHandler::set_displayed_text(bool on)
{
    const bool before = displayed_text;
    displayed_text = on;
    if (!workbook || current_sheet.isEmpty() || before == on)
        return;
    try {
        show_sheet(current_sheet);
    } catch (...) {
        displayed_text = before;
        throw;
    }
}

ExcelHandler::Table ExcelHandler::read_table(SpreadsheetWorkbook& book, const QString& sheet_name, bool displayed)
{
    book.set_formats_wanted(displayed);
    TableSink sink(displayed);
    const int columns = book.read_sheet(sheet_name, sink);
    Table table;
    if (!sink.saw_row())
        return table; // no rows at all: no headers, no data
    table.headers = sink.headers;
    while (table.headers.size() < columns)
        table.headers.append(QString());
    table.data = sink.build(columns);
    return table;
}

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
    workbook.reset();
}

QString ExcelHandler::_format_cell(const CellValue& value)
{
    QString scratch;
    return cell_text(value, CellRow::Header, scratch).toString();
}

QString ExcelHandler::_format_xldate(const CellValue& value, bool date1904)
{
    CellValue dated = value;
    dated.is_date = true;
    if (value.kind == CellValue::Kind::Float)
        dated.date1904 = date1904;
    QString scratch;
    return cell_text(dated, CellRow::Data, scratch).toString();
}
