#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QTemporaryDir;

namespace fixture {

// One sheet of text cells; an empty text leaves its cell empty.
struct TextSheet {
    QString name;
    QList<QStringList> rows;
};

// An .xlsx written by libxlsxwriter, a real writer other than ours. Returns
// the file's path.
QString write_xlsx(const QTemporaryDir& dir, const QString& name, const QList<TextSheet>& sheets);

// A number with the format code it is shown in ("" for General).
struct FormattedNumber {
    double value;
    QString code;
};

// One sheet "名单": a row of text headers, then rows of formatted numbers
// (an empty code is General).
QString write_formatted_xlsx(const QTemporaryDir& dir, const QString& name, const QStringList& headers,
    const QList<QList<FormattedNumber>>& rows);

// 报表.xlsx, a report as offices write them: a title over the table, a note
// beside it, the headers in row 3.
//   1  2024年员工名单
//   2                      制表：人事部
//   3  姓名 | 部门   | 工号
//   4  张三 | 技术部 | 1001
//   5  李四 |        | 1002
// A second sheet, 第二页, holds the same table from row 3 on under another title.
QString write_report(const QTemporaryDir& dir);

// A staff list: the header row, then `rows` rows whose first column is
// 员工1, 员工2, ... and whose other columns repeat `rest`.
QList<QStringList> staff_rows(const QStringList& headers, int rows, const QStringList& rest);

// Loads bytes saved under `name` (the extension picks the reader) the way the
// window does, and tells what came of it.
struct WorkbookLoad {
    Failure failure;
    bool workbook_open = false;
    QStringList headers;
};
WorkbookLoad load_workbook_bytes(const QByteArray& bytes, const QString& name);

} // namespace fixture
