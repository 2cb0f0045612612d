/*
 * Writes small workbooks with libxlsxwriter and loads workbook bytes through ExcelHandler, so
 * tests can check what the handler makes of them. The writers return the file's path, or an empty
 * string when closing the workbook reports an error. write_report builds its sheets through
 * write_xlsx, while load_workbook_bytes puts its input in a temporary file first.
 */
#include "WorkbookFixture.h"

#include "DocxFixture.h"
#include "sheet/ExcelHandler.h"

#include <QTemporaryDir>

#include <xlsxwriter.h>

namespace fixture {

QString write_xlsx(const QTemporaryDir& dir, const QString& name, const QList<TextSheet>& sheets)
{
    const QString path = dir.filePath(name);
    lxw_workbook* workbook = workbook_new(path.toUtf8().constData());
    for (const TextSheet& text : sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, text.name.toUtf8().constData());
        for (int r = 0; r < text.rows.size(); ++r) {
            for (int c = 0; c < text.rows[r].size(); ++c) {
                // An empty string leaves the cell out of the sheet altogether, rather than storing
                // empty text.
                if (!text.rows[r][c].isEmpty()) {
                    worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                        text.rows[r][c].toUtf8().constData(), nullptr);
                }
            }
        }
    }
    // Closing is what writes the file and frees the workbook with its sheets, so it must come
    // last.
    return workbook_close(workbook) == LXW_NO_ERROR ? path : QString();
}

QString write_formatted_xlsx(const QTemporaryDir& dir, const QString& name, const QStringList& headers,
    const QList<QList<FormattedNumber>>& rows)
{
    const QString path = dir.filePath(name);
    lxw_workbook* workbook = workbook_new(path.toUtf8().constData());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "名单");
    for (int c = 0; c < headers.size(); ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c].toUtf8().constData(), nullptr);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            const FormattedNumber& cell = rows[r][c];
            // A null format leaves the number in the default style.
            lxw_format* format = nullptr;
            if (!cell.code.isEmpty()) {
                format = workbook_add_format(workbook);
                format_set_num_format(format, cell.code.toUtf8().constData());
            }
            // Row 0 holds the headers, so rows[0] lands in sheet row 1.
            worksheet_write_number(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), cell.value, format);
        }
    }
    return workbook_close(workbook) == LXW_NO_ERROR ? path : QString();
}

QString write_report(const QTemporaryDir& dir)
{
    const QList<QStringList> table {{QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("工号")},
        {QStringLiteral("张三"), QStringLiteral("技术部"), QStringLiteral("1001")},
        {QStringLiteral("李四"), QString(), QStringLiteral("1002")}};
    // Two rows precede the table on both sheets, so its headers sit in the third row, below text
    // that is not a header.
    const QList<QStringList> title {
        {QStringLiteral("2024年员工名单")}, {QString(), QString(), QStringLiteral("制表：人事部")}};
    const QList<QStringList> continued {{QStringLiteral("续表")}, {}};
    return write_xlsx(dir, QStringLiteral("报表.xlsx"),
        {{QStringLiteral("报表"), title + table}, {QStringLiteral("第二页"), continued + table}});
}

QList<QStringList> staff_rows(const QStringList& headers, int rows, const QStringList& rest)
{
    QList<QStringList> table = {headers};
    // With rows = 2 this adds 员工1 and 员工2, each followed by the same rest; with 0 only the headers
    // remain.
    for (int r = 1; r <= rows; ++r)
        table.append(QStringList {QStringLiteral("员工%1").arg(r)} + rest);
    return table;
}

WorkbookLoad load_workbook_bytes(const QByteArray& bytes, const QString& name)
{
    // Declared before the handler, so the folder is removed only after the handler is destroyed.
    QTemporaryDir dir;
    ExcelHandler handler;
    WorkbookLoad load;
    // An EngineError is captured here, so the handler's state can still be read after a failed
    // load.
    load.failure = failure_of([&] { handler.load(write_file(dir, name, bytes)); });
    load.workbook_open = handler.workbook != nullptr;
    load.headers = handler.headers;
    return load;
}

} // namespace fixture
