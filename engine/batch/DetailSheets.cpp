#include "batch/DetailSheets.h"

#include "batch/FormattedPlaceholders.h"
#include "docx/DetailRows.h"
#include "sheet/CellValue.h"

#include <algorithm>

std::optional<DetailPlaceholder> detail_placeholder(
    const QString& name, const QStringList& main_headers, const std::map<QString, QStringList>& sheet_headers)
{
    if (main_headers.contains(name))
        return std::nullopt;
    for (int dot = name.indexOf(QLatin1Char('.')); dot > 0; dot = name.indexOf(QLatin1Char('.'), dot + 1)) {
        const auto sheet = sheet_headers.find(name.left(dot));
        if (sheet == sheet_headers.end())
            continue;
        const QString column = name.mid(dot + 1);
        if (sheet->second.contains(column))
            return DetailPlaceholder {sheet->first, column, QString(), std::nullopt};
        if (const std::optional<FormattedPlaceholder> formatted = formatted_placeholder(column, sheet->second))
            return DetailPlaceholder {sheet->first, formatted->header, formatted->format_text, formatted->format};
    }
    return std::nullopt;
}

QStringList possible_detail_sheets(const QString& name)
{
    QStringList sheets;
    for (int dot = name.indexOf(QLatin1Char('.')); dot > 0; dot = name.indexOf(QLatin1Char('.'), dot + 1))
        sheets << name.left(dot);
    return sheets;
}

QString default_link(const QStringList& main_headers, const QStringList& detail_headers)
{
    for (const QString& header : main_headers) {
        if (!header.isEmpty() && detail_headers.contains(header))
            return header;
    }
    return QString();
}

namespace {

// A cell text in a format: as a number or date when it reads as one, else
// as it is when the format does not take it.
QString formatted_text(const ValueFormat& format, const QString& cell)
{
    CellValue value;
    value.kind = cell.isEmpty() ? CellValue::Kind::None : CellValue::Kind::Text;
    value.text = cell;
    return format.apply(value).value_or(cell);
}

} // namespace

void DetailSheet::index_rows(int link_column)
{
    rows_by_link.clear();
    for (int row = 0; row < data.row_count(); ++row)
        rows_by_link[data.cell(row, link_column)].push_back(row);
}

docx::DetailRows DetailSheet::rows_for(const QString& link) const
{
    docx::DetailRows rows;
    rows.names.insert(names.begin(), names.end());
    const auto found = rows_by_link.constFind(link);
    if (found == rows_by_link.constEnd())
        return rows;
    for (const int row : *found) {
        FieldMapping mapping;
        for (int k = 0; k < names.size(); ++k) {
            const QString cell = data.cell(row, name_columns[static_cast<std::size_t>(k)]);
            const std::optional<ValueFormat>& format = name_formats[static_cast<std::size_t>(k)];
            mapping.insert(names[k], format ? formatted_text(*format, cell) : cell);
        }
        rows.rows.push_back(std::move(mapping));
    }
    return rows;
}

std::pair<int, int> DetailSheet::rows_per_document(const QStringList& links) const
{
    int fewest = -1;
    int most = 0;
    for (const QString& link : links) {
        const auto found = rows_by_link.constFind(link);
        const int count = found == rows_by_link.constEnd() ? 0 : static_cast<int>(found->size());
        fewest = fewest < 0 ? count : std::min(fewest, count);
        most = std::max(most, count);
    }
    return {std::max(fewest, 0), most};
}
