/*
 * Turns a cell's value into text by one of three named Chinese styles or by a number format code.
 * parse() picks the style once, and apply() can then be used on many cells. apply() first reduces
 * the cell to a small Value (nothing, number, date or text) through value_of(), and the chosen
 * format decides from that kind whether it takes the value. An empty optional means the format
 * refuses the value, which is different from the empty string given for a cell that holds nothing.
 */
#include "sheet/ValueFormat.h"

#include "sheet/CellText.h"
#include "sheet/ChineseAmount.h"
#include "sheet/NumberFormat.h"

#include <QDate>

#include <cmath>

namespace {

// These texts are both what parse() compares with and what choices() prints, so the two cannot
// drift apart.
const QString kCapitals = QStringLiteral("大写");
const QString kNumerals = QStringLiteral("中文数字");
const QString kGrouped = QStringLiteral("小写");

// What a cell holds, as the formats see it.
struct Value {
    enum class Kind { None, Number, Date, Text } kind = Kind::None;
    double number = 0; // a number, or a date's serial day
    bool date1904 = false;
    QString text; // a text value's cell text
};

// Text that is a plain decimal number: an optional sign, digits, at most one point.
std::optional<double> plain_number(QStringView text)
{
    int digits = 0;
    int points = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() >= '0' && c.unicode() <= '9')
            ++digits;
        else if (c == QLatin1Char('.'))
            ++points;
        else if (!(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))
            return std::nullopt;
    }
    // Refuses "-" or "." alone (no digit) and "1.2.3" (two points). "1e5" and "1,000" have already
    // failed in the loop.
    if (digits == 0 || points > 1)
        return std::nullopt;
    bool ok = false;
    const double number = text.toString().toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

// The cell's text, for a value that is text to the formats.
Value text_value(const CellValue& cell)
{
    Value value;
    QString scratch;
    // Copied into a QString because `scratch` ends with this function.
    value.text = cell_text(cell, CellRow::Data, scratch).toString();
    value.kind = Value::Kind::Text;
    return value;
}

Value value_of(const CellValue& cell)
{
    Value value;
    value.date1904 = cell.date1904;
    switch (cell.kind) {
    case CellValue::Kind::None:
        return value;
    case CellValue::Kind::WholeNumber:
        value.number = cell.text.toString().toDouble();
        value.kind = Value::Kind::Number;
        return value;
    case CellValue::Kind::Float:
        value.number = cell.number;
        value.kind = cell.is_date ? Value::Kind::Date : Value::Kind::Number;
        return value;
    case CellValue::Kind::DateTime:
    case CellValue::Kind::Duration:
        value.number = cell.number;
        value.kind = Value::Kind::Date;
        return value;
    case CellValue::Kind::IsoDateTime:
    case CellValue::Kind::Text: {
        // The number test comes before the date test, so "20260302" counts as a number while
        // "2026-03-02" goes on to the date parser.
        const QStringView stripped = stripped_view(cell.text);
        if (const std::optional<double> number = plain_number(stripped)) {
            value.number = *number;
            value.kind = Value::Kind::Number;
            return value;
        }
        bool hasDate = false;
        const std::optional<CivilDateTime> when = parse_iso_datetime(stripped, &hasDate);
        // A time without a date, or a day before 1900-01-01, falls through and stays text.
        if (when && hasDate && QDate(when->year, when->month, when->day) >= QDate(1900, 1, 1)) {
            value.number = datetime_to_serial(*when);
            // The serial was computed from the text without regard to the workbook, so the
            // workbook's own date system must not be applied to it.
            value.date1904 = false;
            value.kind = Value::Kind::Date;
            return value;
        }
        return text_value(cell);
    }
    case CellValue::Kind::Integer:
    case CellValue::Kind::Boolean:
    case CellValue::Kind::Error:
        return text_value(cell);
    }
    return value;
}

// 12345.67 as 12,345.67: the integer part grouped by thousands.
QString grouped(double number)
{
    QString text = significant_decimal_text(number);
    const int sign = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    int point = text.indexOf(QLatin1Char('.'));
    if (point < 0)
        point = text.size();
    // Works leftwards from the point, so insertions do not shift the places still to come.
    // "12345.67" has its point at 5 and gets a comma at 2; "-123456" gets one at 4 and stops at 1,
    // which avoids "-,123,456".
    for (int at = point - 3; at > sign; at -= 3)
        text.insert(at, QLatin1Char(','));
    return text;
}

QString numerals(double number)
{
    QString text = significant_decimal_text(number);
    const bool negative = text.startsWith(QLatin1Char('-'));
    // The sign is taken off for the conversion and put back as 负, so -12345.67 reads
    // 负一万二千三百四十五点六七.
    if (negative)
        text.remove(0, 1);
    text = chinese_numeral_text(text).replace(QLatin1Char('.'), QStringLiteral("点"));
    return negative ? QStringLiteral("负") + text : text;
}

} // namespace

std::optional<ValueFormat> ValueFormat::parse(const QString& text)
{
    ValueFormat format;
    if (text == kCapitals) {
        format.m_kind = Kind::Capitals;
    } else if (text == kNumerals) {
        format.m_kind = Kind::Numerals;
    } else if (text == kGrouped) {
        format.m_kind = Kind::Grouped;
    } else {
        auto code = std::make_shared<const NumberFormat>(text);
        // A blank text or a code of literals only would show the same thing for every number, so
        // it is not accepted as a format.
        if (text.trimmed().isEmpty() || !code->shows_value())
            return std::nullopt;
        format.m_kind = Kind::Code;
        // Shared, so copies of the ValueFormat use the one compiled code.
        format.m_code = std::move(code);
    }
    return format;
}

QString ValueFormat::choices()
{
    return QStringLiteral("%1, %2, %3, 或 Excel 格式代码").arg(kCapitals, kNumerals, kGrouped);
}

std::optional<QString> ValueFormat::apply(const CellValue& cell) const
{
    const Value value = value_of(cell);
    if (value.kind == Value::Kind::None)
        return QString();
    if (m_kind == Kind::Code) {
        if (value.kind == Value::Kind::Text)
            return strip_white_space(m_code->format_text(value.text));
        return strip_white_space(m_code->format_number(value.number, value.date1904));
    }
    // From here on only finite numbers pass: the named styles refuse dates and text, including
    // text that value_of() did not recognise as a number.
    if (value.kind != Value::Kind::Number || !std::isfinite(value.number))
        return std::nullopt;
    switch (m_kind) {
    case Kind::Capitals:
        return chinese_capital_amount(value.number);
    case Kind::Numerals:
        // The numerals have no unit past 万亿: what would be 亿亿 is none.
        if (std::fabs(value.number) >= 1e16)
            return std::nullopt;
        return numerals(value.number);
    case Kind::Grouped:
        return grouped(value.number);
    // Already answered above; listed so that the switch covers every kind.
    case Kind::Code:
        break;
    }
    return std::nullopt;
}
