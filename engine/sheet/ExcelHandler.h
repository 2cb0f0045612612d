#pragma once

#include "sheet/CellValue.h"
#include "sheet/SheetTable.h"
#include "sheet/ValueFormat.h"
#include "sheet/Workbook.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The highest row the headers may be taken from: a title block above them is
// a few rows, never a page.
constexpr int kMaxHeaderRow = 100;

// A column's values in a format ("[金额:大写]" asks for 金额's in 大写).
struct ColumnFormat {
    int column = 0;
    ValueFormat format;
};

// The spreadsheet side of the merge: one open workbook (.xlsx or legacy .xls)
// and the sheet table of its current sheet, every cell reduced to its text.
class ExcelHandler {
public:
    // The path last given to load().
    QString file_path;
    // The open workbook; empty when none is open.
    std::unique_ptr<SpreadsheetWorkbook> workbook;
    bool _is_xls = false;
    // Every sheet in workbook order, hidden ones included.
    QStringList sheet_names;
    QString current_sheet;
    // The header row's cell texts, one per column, empty ones included.
    QStringList headers;
    // The rows below the header row holding at least one non-empty cell text,
    // as wide as headers.
    SheetTable data;
    // Cells as Excel shows them under their number formats (15,000.00,
    // 2026年3月2日) instead of the plain cell text; off by default.
    bool displayed_text = false;
    // The sheet row (from 1) that holds the headers. The rows above it, such
    // as a report's merged title, are left out; the rows below are the data.
    // Every sheet of every workbook is read with it until it is changed.
    int header_row = 1;

    // Opens a workbook and loads its first sheet. Raises EngineError; a failed
    // load leaves no workbook open and the previous sheet table in place.
    void load(const QString& path);
    // Replaces the table with the named sheet's. Does nothing without a
    // workbook; raises EngineError, leaving the previous table in place.
    void load_sheet(const QString& sheet_name);
    // The non-empty headers, in column order.
    QStringList get_headers() const;
    const SheetTable& get_data() const { return data; }
    QList<QStringList> get_preview(int rows = 20) const;
    // Releases the workbook; the last table stays readable.
    void close();
    // Closes the workbook and forgets its sheets and table: nothing is loaded.
    void unload();
    // Switches between displayed and plain cell text, reading the current
    // sheet again. Raises EngineError, leaving the previous table in place.
    void set_displayed_text(bool on);
    // Takes the headers from another row (1 to kMaxHeaderRow), reading the
    // current sheet again. Raises EngineError, leaving the previous table and
    // header row in place.
    void set_header_row(int row);

    // The current sheet's data rows read again from the open workbook, each
    // requested column's values in its format, one column per request, row
    // for row beside `data`. A value its format does not take keeps its cell
    // text, and its row is listed. Raises EngineError, also when the
    // workbook has been closed.
    struct FormattedColumns {
        SheetTable table;
        std::vector<std::vector<int>> untaken; // per request, data rows from 0
    };
    FormattedColumns formatted_columns(const std::vector<ColumnFormat>& requests) const;

    // Another sheet of the open workbook, as a detail sheet is read: its
    // headers from its first row, its cells as the current sheet's (plain
    // or displayed text). Raises EngineError, also when the workbook has
    // been closed.
    struct SheetContents {
        QStringList headers; // one per column, empty ones included
        SheetTable data;
    };
    SheetContents read_other_sheet(const QString& sheet_name) const;

    // Why the current sheet gives no data rows, in the user's words: it has
    // no cell text at all, none from the header row on, or only the header
    // row. Empty when there are data rows or no sheet is loaded.
    QString no_data_reason() const;
    // The columns worth showing, in order: those with a header, and those
    // whose header is blank but that hold data (they cannot be placeholders,
    // yet the user should see the data is there).
    QList<int> shown_columns() const;
    // Whether the current sheet is a legacy .xls one showing whole numbers
    // with a point (15000.0), which its displayed text would show as Excel does.
    bool has_whole_numbers_with_point() const { return m_shape.whole_numbers_with_point; }

    void _load_xlsx(const QString& path);
    void _load_xls(const QString& path);
    void _load_xlsx_sheet(const QString& sheet_name);
    void _load_xls_sheet(const QString& sheet_name);

    // The cell text of a value: empty for no value, a date as "%Y-%m-%d",
    // anything else as its text form without surrounding white space.
    static QString _format_cell(const CellValue& value);
    // The cell text of a legacy date cell: the date of its serial day number
    // under the workbook's date system (a time of day below 1).
    static QString _format_xldate(const CellValue& value, bool date1904);

private:
    // How the current table lies in its sheet, for what is said about it.
    struct Shape {
        QString sheet; // the sheet it was read from; empty when none
        int header_row = 1; // the row its headers came from
        int last_filled_row = 0; // the sheet's last row with cell text; 0 when none
        bool whole_numbers_with_point = false;
    };
    struct Table {
        QStringList headers;
        SheetTable data;
        Shape shape;
    };

    Table read_table(SpreadsheetWorkbook& book, const QString& sheet_name, int header_row) const;
    void open(std::unique_ptr<SpreadsheetWorkbook> book);
    void show_sheet(const QString& sheet_name);
    void keep(Table table);
    // Sets a choice of how sheets are read and reads the current sheet again
    // with it; when that fails, the choice goes back and the error goes on.
    template <typename Value> void reread_with(Value& choice, Value value);

    Shape m_shape;
};
