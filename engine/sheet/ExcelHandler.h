#pragma once

#include "sheet/CellValue.h"
#include "sheet/SheetTable.h"
#include "sheet/Workbook.h"

#include <QString>
#include <QStringList>

#include <memory>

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
    // The first row's cell texts, one per column, empty ones included.
    QStringList headers;
    // The later rows holding at least one non-empty cell text, as wide as headers.
    SheetTable data;
    // Cells as Excel shows them under their number formats (15,000.00,
    // 2026年3月2日) instead of the plain cell text; off by default.
    bool displayed_text = false;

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
    // Switches between displayed and plain cell text, reading the current
    // sheet again. Raises EngineError, leaving the previous table in place.
    void set_displayed_text(bool on);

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
    struct Table {
        QStringList headers;
        SheetTable data;
    };

    static Table read_table(SpreadsheetWorkbook& book, const QString& sheet_name, bool displayed);
    void open(std::unique_ptr<SpreadsheetWorkbook> book);
    void show_sheet(const QString& sheet_name);
};
