#pragma once

#include "sheet/CellValue.h"

#include <QString>
#include <QStringView>

#include <optional>

// How a number format shows a number.
enum class NumberFormatKind {
    Number, // anything that is not a date, a time or a duration
    DateTime, // a date, a time or both
    Duration, // elapsed time: [h], [m] or [s]
};

// The kind of a workbook's built-in number format id (none for unknown ids).
NumberFormatKind builtin_format_kind(int id);
// The kind of a format code, judged on its first section: a duration when it
// holds an elapsed-time bracket, a date when a y, m, d, h or s is left after
// quoted text, escaped characters, fill and padding characters and the
// other bracketed parts are removed.
NumberFormatKind format_code_kind(QStringView code);

// A calendar date and time of day.
struct CivilDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
};

// A serial day number of the 1900 or 1904 date system as a date and time;
// empty when it names no real day: negative, beyond year 9999, not finite, or
// the 1900 system's day 60 (the 1900-02-29 Excel counts, which never was). In
// the 1900 system serials between 0 and 60 count from 1899-12-31, the rest
// from 1899-12-30.
std::optional<CivilDateTime> serial_to_datetime(double serial, bool date1904);
// The serial day number of a date and time in the 1900 date system, as
// Excel counts it: days before 1900-03-01 one lower, for the 1900-02-29
// Excel counts (the inverse of serial_to_datetime for such dates).
double datetime_to_serial(const CivilDateTime& when);
// The date and time of ISO 8601 text ("2024-03-05", "2024-03-05T14:30:00Z",
// "14:30:00"); empty when malformed. has_date tells whether it named a day.
std::optional<CivilDateTime> parse_iso_datetime(QStringView text, bool* has_date);

// The shortest text that reads back as the same double, always with a point or
// an exponent: positional for decimal exponents -4..15 (100.0, 0.0001),
// scientific otherwise (1e+16, 1.5e-05).
QString float_text(double value);
// A number at Excel's fifteen significant digits, positional and without
// trailing zeros: 12345.67, 0.07, 100 (1.005 from its double 1.00499…
// as 1.005).
QString significant_decimal_text(double value);
// "HH:MM:SS", with ".ffffff" when the microseconds are not zero.
QString time_of_day_text(const CivilDateTime& time);
// "%Y-%m-%d".
QString date_text(const CivilDateTime& date);
// The time of day of a day fraction in [0, 1), rounded to microseconds; empty
// when it rounds up to a whole day.
std::optional<CivilDateTime> fraction_to_time(double fraction);
// Elapsed time as hours (at least two digits, may exceed 24):MM:SS.
QString duration_text(double days);
// Text with every Unicode white-space character removed from both ends.
QString strip_white_space(QStringView text);
QStringView stripped_view(QStringView text);

// A serial day number as cell text: a time of day below 1, else the date;
// empty when no calendar date matches it.
std::optional<QString> serial_date_text(double serial, bool date1904);

// Which row of the sheet a cell is in: the header row shows a legacy
// date-typed number as its number, data rows as its date.
enum class CellRow { Header, Data };

// The cell text of a value, the one rule for headers and data alike: empty for
// no value, a date as "%Y-%m-%d" (a time of day below 1 as "HH:MM:SS"),
// anything else its text form; surrounding white space removed in every case.
// A view of the value's own text or of `scratch`.
QStringView cell_text(const CellValue& value, CellRow row, QString& scratch);
// Whether `text`, the plain cell text of `value`, is a floating number that
// is whole yet shows a point (15000.0): what every number read from a legacy
// .xls looks like, where Excel shows 15000.
bool shows_whole_number_point(const CellValue& value, QStringView text);
// The cell text as Excel shows it under the cell's number format (numbers,
// dates and times as formatted, booleans as TRUE/FALSE, text through the
// format's text section), white space removed as for every cell text; a
// value without a format is the plain cell text.
QStringView displayed_cell_text(const CellValue& value, CellRow row, QString& scratch);
