#pragma once

#include "sheet/SheetTable.h"
#include "sheet/ValueFormat.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace docx {
struct DetailRows;
}

// A placeholder that names a column of another sheet of the workbook:
// "[订单明细.金额]", or with a format, "[订单明细.金额:#,##0.00]".
struct DetailPlaceholder {
    QString sheet; // 订单明细
    QString header; // 金额
    QString format_text; // #,##0.00 as written; empty without a format
    std::optional<ValueFormat> format;
};

// What a placeholder's name says when no header of the main sheet is the
// whole of it: split at the first "." before which stands another sheet's
// name (`sheet_headers`: every sheet but the main one, with its non-empty
// headers) and after which that sheet's header, alone or with a format.
// Nothing otherwise: a header that is the whole name always wins.
std::optional<DetailPlaceholder> detail_placeholder(
    const QString& name, const QStringList& main_headers, const std::map<QString, QStringList>& sheet_headers);

// The sheet names a placeholder's name could begin with: the text before each
// of its dots, for reading only the sheets a template may need.
QStringList possible_detail_sheets(const QString& name);

// The column linking a detail sheet's rows to the main sheet's: the first
// of the main sheet's non-empty headers, in column order, that the detail
// sheet has too; empty when they share none.
QString default_link(const QStringList& main_headers, const QStringList& detail_headers);

// A detail sheet as a batch uses it.
struct DetailSheet {
    QString sheet;
    QString link; // the shared header
    int main_column = -1; // the link's column among the main sheet's headers (its last, as mappings take it)
    QStringList names; // the template's placeholders naming this sheet, each once
    std::vector<int> name_columns; // for each name, its column in `data`
    std::vector<std::optional<ValueFormat>> name_formats; // for each name, its format, if any
    QStringList headers; // the sheet's headers, one per column, empty ones included
    SheetTable data; // the sheet's data rows, every column
    QHash<QString, std::vector<int>> rows_by_link; // link cell text -> data rows (from 0), in sheet order

    // Groups the rows by their link cell: call once `data`, `main_column`
    // and the link are set. `link_column` is the link's column in `data`.
    void index_rows(int link_column);
    // The document's rows for a main row whose link cell is `link`.
    docx::DetailRows rows_for(const QString& link) const;
    // How many rows the document of each main row gets: the fewest and most
    // among `links`.
    std::pair<int, int> rows_per_document(const QStringList& links) const;
};
