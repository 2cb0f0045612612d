/*
 * Parses the user's row numbers and conditions and applies them to the sheet. Each function
 * returns either its result or a message for the user, and choose_rows() passes on the message of
 * parse_row_ranges() unchanged. Everything that can be refused is checked before the first row is
 * looked at, so a failed choice never yields part of the rows.
 */
#include "batch/RowChoice.h"

#include "sheet/CellText.h"

#include <QRegularExpression>

#include <climits>

namespace {

QString malformed_ranges(const QString& part)
{
    return QStringLiteral("行号范围「%1」无效（行号从 1 开始，例如 2-5,9,12-）").arg(part);
}

} // namespace

std::variant<std::vector<RowRange>, QString> parse_row_ranges(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,，]"));
    // At most nine digits, so toInt() cannot overflow. The dash has its own group because "12" and
    // "12-" both leave the third one empty.
    static const QRegularExpression item(QStringLiteral("^(\\d{1,9})\\s*(?:(-)\\s*(\\d{1,9})?)?$"));
    std::vector<RowRange> ranges;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请填写行号，例如 2-5,9,12-");
    for (const QString& piece : trimmed.split(separators)) {
        const QString part = piece.trimmed();
        const QRegularExpressionMatch match = item.match(part);
        if (!match.hasMatch())
            return malformed_ranges(part);
        RowRange range;
        range.first = match.captured(1).toInt();
        const bool dash = !match.captured(2).isEmpty();
        // "2-5,9,12-" gives 2 to 5, 9 to 9 and 12 to INT_MAX. An empty piece, as after a trailing
        // comma, has already failed the match.
        range.last = !dash ? range.first : match.captured(3).isEmpty() ? INT_MAX : match.captured(3).toInt();
        if (range.first < 1 || range.last < range.first)
            return malformed_ranges(part);
        ranges.push_back(range);
    }
    return ranges;
}

std::variant<RowCondition, QString> parse_row_condition(const QString& text)
{
    const int sign = text.indexOf(QLatin1Char('='));
    RowCondition condition;
    if (sign > 0) {
        // In "A!=3" the sign is at 2 and "!" comes before it, so the column is the first character
        // alone. "=3" and "!=3" leave the column empty and are refused; "A=" is accepted and
        // compares with empty text.
        condition.equal = text.at(sign - 1) != QLatin1Char('!');
        condition.column = strip_white_space(QStringView(text).left(condition.equal ? sign : sign - 1));
        condition.value = strip_white_space(QStringView(text).mid(sign + 1));
    }
    if (condition.column.isEmpty())
        return QStringLiteral("筛选条件「%1」无效，应为 列=值 或 列!=值").arg(text);
    return condition;
}

std::variant<std::vector<int>, QString> choose_rows(
    const RowChoice& choice, const QStringList& headers, const SheetTable& data)
{
    std::vector<RowRange> ranges;
    if (choice.by_number) {
        auto parsed = parse_row_ranges(choice.ranges);
        if (const QString* error = std::get_if<QString>(&parsed))
            return *error;
        ranges = std::get<std::vector<RowRange>>(std::move(parsed));
    }
    std::vector<int> columns;
    std::vector<QString> values;
    for (const RowCondition& condition : choice.conditions) {
        if (condition.column.isEmpty())
            return QStringLiteral("请选择筛选的列");
        // The last of repeated headers, matching row_mapping(), where the later value wins.
        const int column = headers.lastIndexOf(condition.column);
        if (column < 0)
            return QStringLiteral("筛选条件中的列「%1」在Excel中不存在").arg(condition.column);
        columns.push_back(column);
        values.push_back(strip_white_space(condition.value));
    }
    std::vector<int> rows;
    for (int row = 0; row < data.row_count(); ++row) {
        const int number = row + 1;
        // Parsed ranges are never empty, so an empty list means rows were not chosen by number.
        // Going through rows rather than ranges keeps sheet order and takes a row once even where
        // ranges overlap.
        bool keep = ranges.empty();
        for (const RowRange& range : ranges)
            keep = keep || (number >= range.first && number <= range.last);
        for (std::size_t i = 0; keep && i < columns.size(); ++i) {
            const RowCondition& condition = choice.conditions[i];
            keep = (data.cell(row, columns[i]) == values[i]) == condition.equal;
        }
        if (keep)
            rows.push_back(row);
    }
    return rows;
}
