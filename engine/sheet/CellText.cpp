/*
 * Turns cell values into text and converts between Excel serial day numbers, calendar dates and
 * ISO text. cell_text picks a plain form by the value's kind; displayed_cell_text goes through the
 * cell's number format and falls back to cell_text where there is no format or none applies. Text
 * that has to be built is stored in the caller's scratch string, and the result is a view of that
 * or of the value's own text, so both must stay alive and unchanged while it is used. Conversions
 * that find no matching date return an empty optional, and text_form then shows the number or the
 * source text instead.
 */
#include "sheet/CellText.h"

#include "sheet/NumberFormat.h"

#include <QDate>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr qint64 kMillisecondsPerDay = 86400000;
constexpr qint64 kMicrosecondsPerDay = 86400000000;
// 1900-02-29 in Excel's 1900 date system: a day that never was.
constexpr double kPhantomLeapDay = 60;

// True when the bracket holds one letter h, m or s, repeated in either case: "h", "HH" and "ss"
// pass, while "Red", "hm" and an empty bracket do not.
bool is_elapsed_bracket(QStringView content)
{
    if (content.isEmpty())
        return false;
    const QChar first = content.front().toLower();
    if (first != QLatin1Char('h') && first != QLatin1Char('m') && first != QLatin1Char('s'))
        return false;
    for (const QChar c : content) {
        if (c.toLower() != first)
            return false;
    }
    return true;
}

// Pads to two digits, so 7 becomes "07"; the width is a minimum and longer numbers are not cut.
QString two_digits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

NumberFormatKind builtin_format_kind(int id)
{
    // The built-in number formats: 14-22 dates and times, 45 and 47 minutes
    // and seconds, 46 "[h]:mm:ss", 27-36 and 50-58 the East Asian dates.
    constexpr int kElapsedHours = 46;
    // Both ends of a range are included, so a single id is written with first equal to last.
    struct IdRange {
        int first, last;
    };
    constexpr IdRange kDateTimeIds[] = {{14, 22}, {27, 36}, {45, 45}, {47, 47}, {50, 58}};
    if (id == kElapsedHours)
        return NumberFormatKind::Duration;
    for (const IdRange& range : kDateTimeIds) {
        if (id >= range.first && id <= range.last)
            return NumberFormatKind::DateTime;
    }
    return NumberFormatKind::Number;
}

// Scans the code once, stepping over parts that are literal text or layout. For example, 0" days"
// stays a number because its letters are quoted, and [Red]0 because that bracket is no elapsed
// time.
NumberFormatKind format_code_kind(QStringView code)
{
    bool date = false;
    bool duration = false;
    const qsizetype n = code.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char(';'))
            break; // only the first section decides
        if (c == QLatin1Char('"')) {
            // Skipping to the closing quote also keeps a semicolon inside the quotes from ending
            // the section; an unclosed quote runs to the end of the code.
            while (++i < n && code[i] != QLatin1Char('"')) { }
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // These three characters each take the next one as their argument, so the d in "\d"
            // must not count as a day.
            ++i;
        } else if (c == QLatin1Char('[')) {
            const qsizetype start = i + 1;
            while (++i < n && code[i] != QLatin1Char(']')) { }
            duration = duration || is_elapsed_bracket(code.mid(start, i - start));
        } else {
            const QChar lower = c.toLower();
            date = date || lower == QLatin1Char('y') || lower == QLatin1Char('m') || lower == QLatin1Char('d')
                || lower == QLatin1Char('h') || lower == QLatin1Char('s');
        }
    }
    // Duration is tested first because a code such as [h]:mm sets both flags: the bracket makes it
    // a duration and the mm outside it looks like a date.
    if (duration)
        return NumberFormatKind::Duration;
    return date ? NumberFormatKind::DateTime : NumberFormatKind::Number;
}

// Works in whole microseconds so that the rounding happens once and cannot produce a 60th second.
// For 14:30 the fraction is about 0.6041667, which gives 52200000000 microseconds: hour 14, and
// 870 minutes % 60 = 30. The date fields stay zero.
std::optional<CivilDateTime> fraction_to_time(double fraction)
{
    const qint64 us = static_cast<qint64>(std::nearbyint(fraction * kMicrosecondsPerDay));
    if (us < 0 || us >= kMicrosecondsPerDay)
        return std::nullopt;
    constexpr qint64 kPerSecond = 1000000;
    CivilDateTime time;
    time.hour = static_cast<int>(us / (3600 * kPerSecond));
    time.minute = static_cast<int>(us / (60 * kPerSecond) % 60);
    time.second = static_cast<int>(us / kPerSecond % 60);
    time.microsecond = static_cast<int>(us % kPerSecond);
    return time;
}

double datetime_to_serial(const CivilDateTime& when)
{
    // Counting from 1899-12-30 is right from 1900-03-01 on, which gives 61. 1900-02-28 gives 60
    // and is lowered to 59, so no date maps to the phantom day 60.
    qint64 days = QDate(1899, 12, 30).daysTo(QDate(when.year, when.month, when.day));
    if (days <= kPhantomLeapDay)
        --days;
    return double(days) + (when.hour * 3600.0 + when.minute * 60.0 + when.second + when.microsecond / 1e6) / 86400.0;
}

std::optional<CivilDateTime> serial_to_datetime(double serial, bool date1904)
{
    // A coarse bound that keeps the casts and the day arithmetic below in range; the exact limit
    // is the year check further down.
    if (!std::isfinite(serial) || serial < 0 || serial > 4.0e6)
        return std::nullopt;
    double day = std::floor(serial);
    qint64 us = static_cast<qint64>(std::nearbyint((serial - day) * kMicrosecondsPerDay));
    // A fraction just under a whole day can round up to 24:00, so it is carried into the next day.
    // This must come before the phantom day test, since the carry can itself produce day 60.
    if (us >= kMicrosecondsPerDay) {
        day += 1;
        us -= kMicrosecondsPerDay;
    }
    if (!date1904 && day == kPhantomLeapDay)
        return std::nullopt;
    QDate epoch;
    if (date1904)
        epoch = QDate(1904, 1, 1);
    else
        epoch = serial > 0 && serial < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
    const QDate date = epoch.addDays(static_cast<qint64>(day));
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    // Dereferencing is sound here: after the carry us lies within one day, and dividing and
    // multiplying again rounds back to the same count, so fraction_to_time has a value. The date
    // fields are filled in afterwards because it leaves them zero.
    CivilDateTime result = *fraction_to_time(static_cast<double>(us) / kMicrosecondsPerDay);
    result.year = date.year();
    result.month = date.month();
    result.day = date.day();
    return result;
}

// Moves one index through the text with two small helpers. has_date is set as soon as a valid day
// is read, so it can be true even when the time after it is malformed and the result is empty.
std::optional<CivilDateTime> parse_iso_datetime(QStringView text, bool* has_date)
{
    // [YYYY-MM-DD][T][HH:MM[:SS[.fraction]]][Z|+HH:MM|-HH:MM]
    CivilDateTime result;
    *has_date = false;
    qsizetype i = 0;
    // Reads exactly the given number of digits and moves the index only on success. isDigit also
    // accepts digits of other scripts, so the second test limits it to 0 to 9.
    auto number = [&](int digits, int* out) {
        if (i + digits > text.size())
            return false;
        int value = 0;
        for (int k = 0; k < digits; ++k) {
            const QChar c = text[i + k];
            if (!c.isDigit() || c.unicode() > '9')
                return false;
            value = value * 10 + (c.unicode() - '0');
        }
        i += digits;
        *out = value;
        return true;
    };
    // Consumes the character if it comes next, otherwise leaves the index alone, which lets
    // optional parts be tried without backtracking.
    auto expect = [&](char c) {
        if (i < text.size() && text[i] == QLatin1Char(c)) {
            ++i;
            return true;
        }
        return false;
    };
    if (text.size() >= 10 && text[4] == QLatin1Char('-')) {
        if (!number(4, &result.year) || !expect('-') || !number(2, &result.month) || !expect('-')
            || !number(2, &result.day) || !QDate(result.year, result.month, result.day).isValid()) {
            return std::nullopt;
        }
        *has_date = true;
        if (i == text.size())
            return result;
        if (!expect('T') && !expect(' '))
            return std::nullopt;
    }
    if (!number(2, &result.hour) || !expect(':') || !number(2, &result.minute))
        return std::nullopt;
    if (expect(':')) {
        if (!number(2, &result.second))
            return std::nullopt;
        if (expect('.')) {
            int digits = 0;
            int micro = 0;
            // Digits past the sixth are read but dropped, so the fraction is truncated, not
            // rounded. Shorter ones are scaled up below: ".5" gives 5, then five multiplications
            // by ten make 500000.
            while (i < text.size() && text[i].unicode() >= '0' && text[i].unicode() <= '9') {
                if (digits < 6) {
                    micro = micro * 10 + (text[i].unicode() - '0');
                    ++digits;
                }
                ++i;
            }
            while (digits++ < 6)
                micro *= 10;
            result.microsecond = micro;
        }
    }
    if (result.hour > 23 || result.minute > 59 || result.second > 59)
        return std::nullopt;
    // A zone suffix does not change the wall-clock time shown.
    if (i < text.size() && text[i] != QLatin1Char('Z') && text[i] != QLatin1Char('+') && text[i] != QLatin1Char('-'))
        return std::nullopt;
    return result;
}

// Spends fifteen digits between the whole part and the decimals: 12345.67 has five whole digits
// and so gets ten decimals, whose trailing zeros are then cut. Values below 1 count as having one
// whole digit and get fourteen decimals.
QString significant_decimal_text(double value)
{
    // Zero has to leave early because its logarithm is not finite and could not be turned into a
    // digit count.
    if (value == 0 || !std::isfinite(value))
        return value == 0 ? QStringLiteral("0") : QString::number(value);
    const int wholeDigits = std::max(1, int(std::floor(std::log10(std::fabs(value)))) + 1);
    QString text = QString::number(value, 'f', std::max(0, 15 - wholeDigits));
    // Zeros are cut only after a decimal point; without this test a whole number such as
    // 1000000000000000, printed with no decimals, would lose its own.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A tiny negative value can round to nothing but its sign, which is dropped here.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString float_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    // "-d.ddde±XX": split into sign, significant digits and decimal exponent.
    std::size_t position = 0;
    const bool negative = scientific[0] == '-';
    if (negative)
        position = 1;
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (std::size_t k = position; k < e; ++k) {
        if (scientific[k] != '.')
            digits += scientific[k];
    }
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    std::string text = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= integerDigits) {
                // Fewer digits than whole places: 100 has the single digit "1" and exponent 2, so
                // two zeros are added before ".0".
                text += digits + std::string(integerDigits - digits.size(), '0') + ".0";
            } else {
                text += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
            }
        } else {
            // 0.0001 has exponent -4, which puts three zeros between the point and its digit.
            text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        text += digits.substr(0, 1);
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        const int magnitude = std::abs(exponent);
        text += exponent < 0 ? "e-" : "e+";
        // The exponent has at least two digits, as in 1e-05.
        if (magnitude < 10)
            text += '0';
        text += std::to_string(magnitude);
    }
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QString date_text(const CivilDateTime& date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year, 4, 10, QLatin1Char('0'))
        .arg(two_digits(date.month), two_digits(date.day));
}

QString time_of_day_text(const CivilDateTime& time)
{
    QString text =
        two_digits(time.hour) + QLatin1Char(':') + two_digits(time.minute) + QLatin1Char(':') + two_digits(time.second);
    if (time.microsecond != 0)
        text += QStringLiteral(".%1").arg(time.microsecond, 6, 10, QLatin1Char('0'));
    return text;
}

// Hours are not reduced by whole days, so 1.5 days reads 36:00:00 and -0.25 reads -06:00:00.
QString duration_text(double days)
{
    // Beyond this bound the plain number is shown; within it the millisecond count is at most
    // 8.64e16 and fits 64 bits.
    if (!std::isfinite(days) || std::fabs(days) > 1.0e9)
        return float_text(days);
    qint64 ms = static_cast<qint64>(std::nearbyint(days * kMillisecondsPerDay));
    // The sign is taken after rounding, so a negative value that rounds to zero milliseconds shows
    // no minus.
    const bool negative = ms < 0;
    ms = std::llabs(ms);
    const qint64 hours = ms / 3600000;
    QString text = negative ? QStringLiteral("-") : QString();
    text += QStringLiteral("%1:%2:%3")
                .arg(hours, 2, 10, QLatin1Char('0'))
                .arg(two_digits(static_cast<int>(ms / 60000 % 60)), two_digits(static_cast<int>(ms / 1000 % 60)));
    // Milliseconds are scaled to microseconds to fill the six places, so 500 ms reads ".500000".
    if (ms % 1000 != 0)
        text += QStringLiteral(".%1").arg(static_cast<int>(ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

QStringView stripped_view(QStringView text)
{
    // isSpace does not cover the control characters 0x1C to 0x1F, so they are added here.
    auto blank = [](QChar c) { return c.isSpace() || (c.unicode() >= 0x1C && c.unicode() <= 0x1F); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString strip_white_space(QStringView text)
{
    return stripped_view(text).toString();
}

// 0.75 gives 18:00:00, while 45356.75 gives 2024-03-05 without its time. A fraction that rounds up
// to a full day has no time of day and falls through to the date branch, which carries it into day
// 1.
std::optional<QString> serial_date_text(double serial, bool date1904)
{
    if (serial >= 0 && serial < 1) {
        if (const auto time = fraction_to_time(serial))
            return time_of_day_text(*time);
    }
    if (const auto date = serial_to_datetime(serial, date1904))
        return date_text(*date);
    return std::nullopt;
}

namespace {

// Hands the text to the caller's scratch string so that the returned view has an owner; the next
// call with the same scratch invalidates it.
QStringView keep(QString& scratch, QString text)
{
    scratch = std::move(text);
    return scratch;
}

// The value's text form, before white space is removed.
QStringView text_form(const CellValue& value, CellRow row, QString& scratch)
{
    switch (value.kind) {
    case CellValue::Kind::None:
        return {};
    case CellValue::Kind::Float:
        // A header cell keeps its number even when typed as a date, and so does a data cell whose
        // serial matches no date.
        if (value.is_date && row == CellRow::Data) {
            if (auto date = serial_date_text(value.number, value.date1904))
                return keep(scratch, std::move(*date));
        }
        return keep(scratch, float_text(value.number));
    case CellValue::Kind::Integer:
        return keep(scratch, QString::number(value.integer));
    case CellValue::Kind::Boolean:
        return keep(scratch, value.integer ? QStringLiteral("True") : QStringLiteral("False"));
    case CellValue::Kind::Duration:
        return keep(scratch, duration_text(value.number));
    case CellValue::Kind::DateTime:
        if (auto date = serial_date_text(value.number, value.date1904))
            return keep(scratch, std::move(*date));
        // A serial no calendar date matches: its number as written.
        return value.text.isNull() ? keep(scratch, float_text(value.number)) : value.text;
    // A date wins over its time: "2024-03-05T14:30:00Z" shows as 2024-03-05, and "14:30" as
    // 14:30:00. Malformed text is shown unchanged.
    case CellValue::Kind::IsoDateTime: {
        bool hasDate = false;
        if (const auto moment = parse_iso_datetime(value.text, &hasDate))
            return keep(scratch, hasDate ? date_text(*moment) : time_of_day_text(*moment));
        return value.text;
    }
    case CellValue::Kind::Text:
    case CellValue::Kind::WholeNumber:
    case CellValue::Kind::Error:
        return value.text;
    }
    return {};
}

} // namespace

QStringView cell_text(const CellValue& value, CellRow row, QString& scratch)
{
    return stripped_view(text_form(value, row, scratch));
}

bool shows_whole_number_point(const CellValue& value, QStringView text)
{
    // A date shown as its date, or a number too large or small for the
    // positional form (1e+16), does not end in ".0".
    return value.kind == CellValue::Kind::Float && text.endsWith(QLatin1String(".0"));
}

QStringView displayed_cell_text(const CellValue& value, CellRow row, QString& scratch)
{
    if (!value.format)
        return cell_text(value, row, scratch);
    const NumberFormat& format = *value.format;
    switch (value.kind) {
    case CellValue::Kind::Float:
    case CellValue::Kind::DateTime:
    case CellValue::Kind::Duration:
        return stripped_view(keep(scratch, format.format_number(value.number, value.date1904)));
    // The digits are held as text, so they are converted before formatting; if that fails the
    // plain cell text is used.
    case CellValue::Kind::WholeNumber: {
        bool ok = false;
        const double number = value.text.toDouble(&ok);
        if (ok)
            return stripped_view(keep(scratch, format.format_number(number, value.date1904)));
        break;
    }
    case CellValue::Kind::Boolean:
        return keep(scratch, value.integer ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    case CellValue::Kind::Text:
        // Without a text section the value's own view is enough and no string is built.
        if (!format.has_text_section())
            return stripped_view(value.text);
        return stripped_view(keep(scratch, format.format_text(value.text.toString())));
    // The remaining kinds ignore the number format and take their plain text.
    default:
        break;
    }
    return cell_text(value, row, scratch);
}
