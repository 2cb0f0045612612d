/*
 * Checks how a spreadsheet cell becomes text, and how number formats and XLSX cell attributes are
 * classified before that. Qt Test pairs the slots by name: it runs x_data() to build a table, then
 * runs x() once for each row, and x() fetches its columns by name and compares. Several tables
 * carry enums as int, and the test bodies cast them back. The cells are built in memory, so no
 * workbook is read and the rows do not depend on one another.
 */
#include "sheet/CellText.h"
#include "sheet/ExcelHandler.h"
#include "sheet/XlsxSheetReader.h"

#include <QtTest>

#include <limits>

// Lets a table column hold NumberFormatKind directly, as formatKinds and builtinFormats do.
// CellValue::Kind and CellTextSource have no such declaration here, so their columns are int.
Q_DECLARE_METATYPE(NumberFormatKind)

namespace {

// Builds a numeric cell; the defaults give a plain float in the 1900 date system. The other
// members keep what CellValue gives them, so a test that needs is_date or text has to set it
// afterwards, as legacyDates and headerAndDataRows do.
CellValue number(double value, CellValue::Kind kind = CellValue::Kind::Float, bool date1904 = false)
{
    CellValue cell;
    cell.kind = kind;
    cell.number = value;
    cell.date1904 = date1904;
    return cell;
}

} // namespace

class TestCellFormat : public QObject {
    Q_OBJECT

private slots:
    // The pairing goes by name alone: if a slot is renamed without its _data partner, it runs
    // without a table and its QFETCH finds no data.
    void floats_data();
    void floats();
    void texts_data();
    void texts();
    void dates_data();
    void dates();
    void legacyDates_data();
    void legacyDates();
    void formatKinds_data();
    void formatKinds();
    void builtinFormats_data();
    void builtinFormats();
    void headerAndDataRows_data();
    void headerAndDataRows();
    void xlsxCellDecision_data();
    void xlsxCellDecision();
};

void TestCellFormat::floats_data()
{
    // The expected text is the shortest one that reads back as the same double, and the positional
    // form keeps at least one decimal: 100 gives 100.0. The form changes with size: 0.0001 and
    // 1e15 stay positional, while 1.5e-05 and 1e16 take an exponent with a sign and at least two
    // digits.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 100.0 << QStringLiteral("100.0");
    QTest::newRow("half") << 2.5 << QStringLiteral("2.5");
    QTest::newRow("small positional") << 0.0001 << QStringLiteral("0.0001");
    QTest::newRow("small scientific") << 1.5e-05 << QStringLiteral("1.5e-05");
    QTest::newRow("large scientific") << 1e16 << QStringLiteral("1e+16");
    QTest::newRow("largest positional") << 1e15 << QStringLiteral("1000000000000000.0");
    // The sum is not the double nearest to 0.3, so 17 significant digits are needed to tell them
    // apart; rounding to 15 would print 0.3.
    QTest::newRow("shortest round trip") << 0.1 + 0.2 << QStringLiteral("0.30000000000000004");
    QTest::newRow("negative") << -7.0 << QStringLiteral("-7.0");
    // Comparing texts matters here, because -0.0 and 0.0 are equal as doubles and a lost sign
    // would go unnoticed.
    QTest::newRow("negative zero") << -0.0 << QStringLiteral("-0.0");
    QTest::newRow("three-digit exponent") << 1.25e-100 << QStringLiteral("1.25e-100");
    QTest::newRow("many digits") << 123456789.123 << QStringLiteral("123456789.123");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("inf");
}

void TestCellFormat::floats()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // The bare function and a Float cell must give the same text, so the cell path may add no
    // rounding of its own.
    QCOMPARE(float_text(value), text);
    QCOMPARE(ExcelHandler::_format_cell(number(value)), text);
}

void TestCellFormat::texts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("text");
    const int text = static_cast<int>(CellValue::Kind::Text);
    // Trimming covers Unicode white space such as U+3000 and U+00A0 as well as tabs and line ends,
    // but works at the two ends only. Text made of nothing else becomes empty.
    QTest::newRow("full-width spaces") << text << QStringLiteral("\u3000张三\u3000") << QStringLiteral("张三");
    QTest::newRow("no-break spaces and tabs") << text << QStringLiteral("\u00A0\t a b \r\n") << QStringLiteral("a b");
    QTest::newRow("inner spaces stay") << text << QStringLiteral("a \u3000 b") << QStringLiteral("a \u3000 b");
    QTest::newRow("only white space") << text << QStringLiteral(" \u3000\u2003") << QString();
    QTest::newRow("error text") << static_cast<int>(CellValue::Kind::Error) << QStringLiteral("#N/A")
                                << QStringLiteral("#N/A");
    // Thirty digits are more than a double can hold, so a whole number must be written from its
    // text; going through number would lose the tail.
    QTest::newRow("long whole number") << static_cast<int>(CellValue::Kind::WholeNumber)
                                       << QStringLiteral("123456789012345678901234567890")
                                       << QStringLiteral("123456789012345678901234567890");
    // An ISO value with a date loses its time, here 14:30. A bare time is kept, and its fraction
    // is filled up to six digits, .25 to .250000. Month 13 and day 45 make no date, so that value
    // comes back as its trimmed source text.
    QTest::newRow("iso date") << static_cast<int>(CellValue::Kind::IsoDateTime)
                              << QStringLiteral("2024-03-05T14:30:00Z") << QStringLiteral("2024-03-05");
    QTest::newRow("iso time") << static_cast<int>(CellValue::Kind::IsoDateTime) << QStringLiteral("08:30:00.25")
                              << QStringLiteral("08:30:00.250000");
    QTest::newRow("malformed iso") << static_cast<int>(CellValue::Kind::IsoDateTime) << QStringLiteral(" 2024-13-45 ")
                                   << QStringLiteral("2024-13-45");
}

void TestCellFormat::texts()
{
    QFETCH(int, kind);
    QFETCH(QString, raw);
    QFETCH(QString, text);
    CellValue cell;
    cell.kind = static_cast<CellValue::Kind>(kind);
    cell.text = raw;
    QCOMPARE(ExcelHandler::_format_cell(cell), text);
}

void TestCellFormat::dates_data()
{
    // A serial counts days, and its fraction is the time of day: 0.6041666 of a day is 14:30. From
    // 1 up, a valid 1900 serial shows its date and drops the time. Below 1 there is no date, so
    // the time is shown: 0.3541666 times 24 is 8.5 hours, giving 08:30:00.
    QTest::addColumn<double>("serial");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("text");
    const int dateTime = static_cast<int>(CellValue::Kind::DateTime);
    const int duration = static_cast<int>(CellValue::Kind::Duration);
    QTest::newRow("date and time drops the time")
        << 45356.604166666664 << dateTime << false << QStringLiteral("2024-03-05");
    // The 1904 system starts 1462 days later, so 45356 - 1462 = 43894 names the same day.
    QTest::newRow("1904 system") << 43894.604166666664 << dateTime << true << QStringLiteral("2024-03-05");
    QTest::newRow("first day") << 1.0 << dateTime << false << QStringLiteral("1900-01-01");
    // The 1900 system counts a 29 February that the year did not have. Serials up to 59 and from
    // 61 on therefore need different offsets to reach the real calendar.
    QTest::newRow("before the phantom leap day") << 59.0 << dateTime << false << QStringLiteral("1900-02-28");
    QTest::newRow("after the phantom leap day") << 61.0 << dateTime << false << QStringLiteral("1900-03-01");
    QTest::newRow("time of day") << 0.3541666666666667 << dateTime << false << QStringLiteral("08:30:00");
    QTest::newRow("time with milliseconds")
        << 0.5 + 0.25 / 86400 << dateTime << false << QStringLiteral("12:00:00.250000");
    QTest::newRow("time with microseconds")
        << 0.5 + 0.123456 / 86400 << dateTime << false << QStringLiteral("12:00:00.123456");
    QTest::newRow("midnight") << 0.0 << dateTime << false << QStringLiteral("00:00:00");
    // Days no calendar has: the phantom 1900-02-29 and anything before the epoch.
    QTest::newRow("the phantom leap day") << 60.0 << dateTime << false << QStringLiteral("60.0");
    QTest::newRow("the phantom leap day with a time") << 60.5 << dateTime << false << QStringLiteral("60.5");
    QTest::newRow("before the epoch") << -1.5 << dateTime << false << QStringLiteral("-1.5");
    QTest::newRow("before the 1904 epoch") << -2.0 << dateTime << true << QStringLiteral("-2.0");
    // Day 0 is 1 January 1904 and that was a leap year, so 31 + 29 = 60 days later is 1 March. Day
    // 60 is refused in the 1900 system alone.
    QTest::newRow("day 60 of 1904") << 60.0 << dateTime << true << QStringLiteral("1904-03-01");
    // 31 December 9999 is serial 2958465, so 3000000 has no four-digit year and falls back to the
    // number.
    QTest::newRow("serial past year 9999") << 3.0e6 << dateTime << false << QStringLiteral("3000000.0");
    // Hours are not cut at 24: 1.1041666 times 24 is 26.5, giving 26:30:00. A negative duration
    // keeps its sign in front, where a negative DateTime falls back to its number.
    QTest::newRow("duration over a day") << 1.1041666666666667 << duration << false << QStringLiteral("26:30:00");
    QTest::newRow("short duration") << 1.0 / 24 << duration << false << QStringLiteral("01:00:00");
    QTest::newRow("negative duration") << -0.5 << duration << false << QStringLiteral("-12:00:00");
}

void TestCellFormat::dates()
{
    QFETCH(double, serial);
    QFETCH(int, kind);
    QFETCH(bool, date1904);
    QFETCH(QString, text);
    QCOMPARE(ExcelHandler::_format_cell(number(serial, static_cast<CellValue::Kind>(kind), date1904)), text);
}

void TestCellFormat::legacyDates_data()
{
    QTest::addColumn<double>("serial");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("text");
    QTest::newRow("1900 system") << 45356.604166666664 << false << QStringLiteral("2024-03-05");
    QTest::newRow("1904 system") << 43894.0 << true << QStringLiteral("2024-03-05");
    QTest::newRow("time of day") << 0.75 << false << QStringLiteral("18:00:00");
    QTest::newRow("cannot be a date") << -1.0e9 << false << QStringLiteral("-1000000000.0");
    QTest::newRow("the phantom leap day") << 60.0 << false << QStringLiteral("60.0");
    QTest::newRow("time with microseconds") << 0.25 + 0.000123 / 86400 << false << QStringLiteral("06:00:00.000123");
}

void TestCellFormat::legacyDates()
{
    QFETCH(double, serial);
    QFETCH(bool, date1904);
    QFETCH(QString, text);
    // The cell's own date1904 stays false, so the argument has to decide the date system. By the
    // cell's flag, 43894 would come out as 2020-03-04 in the 1904 row.
    CellValue cell = number(serial);
    cell.is_date = true;
    QCOMPARE(ExcelHandler::_format_xldate(cell, date1904), text);

    // A cell without a number gives an empty text, both with its default kind and as Text. The
    // check repeats for each table row and so covers both date systems.
    CellValue empty;
    QCOMPARE(ExcelHandler::_format_xldate(empty, date1904), QString());
    empty.kind = CellValue::Kind::Text;
    QCOMPARE(ExcelHandler::_format_xldate(empty, date1904), QString());
}

void TestCellFormat::formatKinds_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<NumberFormatKind>("kind");
    // Only letters that would be drawn as date or time parts count. Letters in quotes, after a
    // backslash, or in a colour, condition or locale bracket do not, so neither the d of [Red] nor
    // the D of [DBNum1] makes a date.
    QTest::newRow("date") << QStringLiteral("yyyy/m/d") << NumberFormatKind::DateTime;
    QTest::newRow("upper-case date") << QStringLiteral("YYYY-MM-DD") << NumberFormatKind::DateTime;
    QTest::newRow("time") << QStringLiteral("hh:mm") << NumberFormatKind::DateTime;
    QTest::newRow("Chinese time") << QStringLiteral("h\"时\"mm\"分\"ss\"秒\";@") << NumberFormatKind::DateTime;
    QTest::newRow("locale and calendar brackets")
        << QStringLiteral("[$-F800]dddd, mmmm dd, yyyy") << NumberFormatKind::DateTime;
    QTest::newRow("CJK numerals on a date")
        << QStringLiteral("[DBNum1]yyyy\"年\"m\"月\"d\"日\"") << NumberFormatKind::DateTime;
    // Hours or minutes alone in brackets mean elapsed time, in upper or lower case, and make the
    // whole code a Duration although ordinary time letters follow.
    QTest::newRow("elapsed hours") << QStringLiteral("[h]:mm:ss") << NumberFormatKind::Duration;
    QTest::newRow("elapsed minutes") << QStringLiteral("[MM]:ss") << NumberFormatKind::Duration;
    QTest::newRow("general") << QStringLiteral("General") << NumberFormatKind::Number;
    QTest::newRow("CJK numerals on general") << QStringLiteral("[DBNum1][$-804]General") << NumberFormatKind::Number;
    QTest::newRow("quoted letters") << QStringLiteral("0.00\" days\"") << NumberFormatKind::Number;
    QTest::newRow("escaped letters") << QStringLiteral("0\\h") << NumberFormatKind::Number;
    QTest::newRow("colour and condition") << QStringLiteral("[Red][<=100]0;[Blue]0") << NumberFormatKind::Number;
    QTest::newRow("accounting padding") << QStringLiteral("_-\\$* #,##0.0_ ;_-\\$* \\-#,##0.0\\ ")
                                        << NumberFormatKind::Number;
    QTest::newRow("currency") << QStringLiteral("\"￥\"#,##0.00;\"￥\"\\-#,##0.00") << NumberFormatKind::Number;
    // The first section, which Excel uses for positive numbers, decides the kind; date letters
    // after the semicolon change nothing.
    QTest::newRow("date only in a later section") << QStringLiteral("0;yyyy") << NumberFormatKind::Number;
    QTest::newRow("text") << QStringLiteral("@") << NumberFormatKind::Number;
}

void TestCellFormat::formatKinds()
{
    QFETCH(QString, code);
    QFETCH(NumberFormatKind, kind);
    QCOMPARE(format_code_kind(code), kind);
}

void TestCellFormat::builtinFormats_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<NumberFormatKind>("kind");
    QTest::newRow("14 m/d/yyyy") << 14 << NumberFormatKind::DateTime;
    QTest::newRow("22 m/d/yyyy h:mm") << 22 << NumberFormatKind::DateTime;
    QTest::newRow("31 yyyy年m月d日 (Chinese Excel)") << 31 << NumberFormatKind::DateTime;
    QTest::newRow("57 yyyy年m月 (WPS)") << 57 << NumberFormatKind::DateTime;
    QTest::newRow("20 h:mm") << 20 << NumberFormatKind::DateTime;
    QTest::newRow("46 [h]:mm:ss") << 46 << NumberFormatKind::Duration;
    QTest::newRow("0 General") << 0 << NumberFormatKind::Number;
    QTest::newRow("10 0.00%") << 10 << NumberFormatKind::Number;
    QTest::newRow("49 @") << 49 << NumberFormatKind::Number;
    // The id alone says nothing about a custom format, so it yields Number; the kind of such a
    // format shows in its code, which format_code_kind reads.
    QTest::newRow("164 first custom id") << 164 << NumberFormatKind::Number;
}

void TestCellFormat::builtinFormats()
{
    QFETCH(int, id);
    QFETCH(NumberFormatKind, kind);
    QCOMPARE(builtin_format_kind(id), kind);
}

void TestCellFormat::headerAndDataRows_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("legacyDate");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("data");
    const int text = static_cast<int>(CellValue::Kind::Text);
    const int floating = static_cast<int>(CellValue::Kind::Float);
    QTest::newRow("text trimmed in both")
        << text << QStringLiteral("\u3000姓名 ") << false << QStringLiteral("姓名") << QStringLiteral("姓名");
    // The same cell gives two texts by its place: a legacy date in the header row stays 45356.0,
    // and in a data row it becomes 2024-03-05.
    QTest::newRow("legacy date: number in the header row")
        << floating << QString() << true << QStringLiteral("45356.0") << QStringLiteral("2024-03-05");
    QTest::newRow("plain number alike") << floating << QString() << false << QStringLiteral("45356.0")
                                        << QStringLiteral("45356.0");
}

void TestCellFormat::headerAndDataRows()
{
    QFETCH(int, kind);
    QFETCH(QString, raw);
    QFETCH(bool, legacyDate);
    QFETCH(QString, header);
    QFETCH(QString, data);
    // The number is set for the Text row as well, where it must not affect the result.
    CellValue cell = number(45356.0, static_cast<CellValue::Kind>(kind));
    cell.text = raw;
    cell.is_date = legacyDate;
    // The caller lends this buffer. Each result is turned into a QString at once, so the second
    // call can use the buffer again.
    QString scratch;
    QCOMPARE(cell_text(cell, CellRow::Header, scratch).toString(), header);
    QCOMPARE(cell_text(cell, CellRow::Data, scratch).toString(), data);
}

void TestCellFormat::xlsxCellDecision_data()
{
    QTest::addColumn<QString>("type"); // the t attribute
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("source");
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("digits"); // also a boolean's 1 or 0, a shared index

    using K = CellValue::Kind;
    using S = CellTextSource;
    const int plain = static_cast<int>(NumberFormatKind::Number);
    const int date = static_cast<int>(NumberFormatKind::DateTime);
    const int duration = static_cast<int>(NumberFormatKind::Duration);
    // The last argument is read according to the source: the digits for Digits, the index for
    // SharedString, the integer for a Boolean. For the other rows it is left empty and not
    // compared.
    auto row = [](const char* name, const char* type, bool hasValue, int format, const char* value, K kind, S source,
                   double number, const char* digits) {
        QTest::newRow(name) << QString::fromUtf8(type) << hasValue << format << QString::fromUtf8(value)
                            << static_cast<int>(kind) << static_cast<int>(source) << number
                            << QString::fromUtf8(digits);
    };
    // A missing value decides before type and format do: a formula whose result was not stored is
    // an empty cell, not 0 and not an empty string.
    row("no cached value", "n", false, plain, "", K::None, S::None, 0, "");
    row("never calculated string", "str", false, plain, "", K::None, S::None, 0, "");
    row("whole number", "", true, plain, "42", K::WholeNumber, S::Digits, 42, "42");
    // The digits lose a plus, leading zeros and the sign of zero. For +007 the number is 0 and the
    // value is in digits alone.
    row("leading zeros and plus", "n", true, plain, "+007", K::WholeNumber, S::Digits, 0, "7");
    row("negative zero", "n", true, plain, "-0", K::WholeNumber, S::Digits, 0, "0");
    // digits keeps all thirty figures, while number holds just the nearest double.
    row("beyond any double's digits", "n", true, plain, "123456789012345678901234567890", K::WholeNumber, S::Digits,
        1.2345678901234568e29, "123456789012345678901234567890");
    row("decimal", "n", true, plain, "2.5", K::Float, S::None, 2.5, "");
    // A point or an exponent makes a Float even where the value is whole: 1E3 is 1000 but no
    // WholeNumber.
    row("exponent", "n", true, plain, "1E3", K::Float, S::None, 1000, "");
    row("not a number", "n", true, plain, "abc", K::Text, S::TrimmedValue, 0, "");
    row("date serial", "n", true, date, "45356", K::DateTime, S::Digits, 45356, "45356");
    row("date and time serial", "n", true, date, "45356.5", K::DateTime, S::NumberText, 45356.5, "");
    row("duration", "n", true, duration, "1.5", K::Duration, S::NumberText, 1.5, "");
    // A date format does not turn text into a date; a value that is no number stays Text under it.
    row("text in a date format", "n", true, date, "abc", K::Text, S::TrimmedValue, 0, "");
    row("shared string", "s", true, plain, "3", K::Text, S::SharedString, 0, "3");
    // An index that is negative or no number becomes -1, so it cannot be taken for entry 0.
    row("shared string, no index", "s", true, plain, "x", K::Text, S::SharedString, 0, "-1");
    row("shared string, negative", "s", true, plain, "-2", K::Text, S::SharedString, 0, "-1");
    // The type outranks the format: 45356 in a str cell stays text under a date format.
    row("formula string", "str", true, date, "45356", K::Text, S::EscapedValue, 0, "");
    row("inline string", "inlineStr", true, plain, "", K::Text, S::EscapedValue, 0, "");
    row("boolean true", "b", true, plain, "1", K::Boolean, S::None, 0, "1");
    row("boolean word", "b", true, plain, "true", K::Boolean, S::None, 0, "1");
    row("boolean false", "b", true, plain, "0", K::Boolean, S::None, 0, "0");
    row("error", "e", true, plain, "#N/A", K::Error, S::Value, 0, "");
    row("ISO date", "d", true, plain, "2024-03-05", K::IsoDateTime, S::TrimmedValue, 0, "");
}

void TestCellFormat::xlsxCellDecision()
{
    QFETCH(QString, type);
    QFETCH(bool, hasValue);
    QFETCH(int, format);
    QFETCH(QString, value);
    QFETCH(int, kind);
    QFETCH(int, source);
    QFETCH(double, number);
    QFETCH(QString, digits);
    // A string_view owns nothing, so these arrays hold the bytes it points to while the decision
    // is made.
    const QByteArray typeBytes = type.toUtf8();
    const QByteArray valueBytes = value.toUtf8();
    const CellDecision decision =
        decide_cell(xlsx_cell_type(std::string_view(typeBytes.constData(), static_cast<std::size_t>(typeBytes.size()))),
            hasValue, static_cast<NumberFormatKind>(format),
            std::string_view(valueBytes.constData(), static_cast<std::size_t>(valueBytes.size())));
    QCOMPARE(static_cast<int>(decision.kind), kind);
    QCOMPARE(static_cast<int>(decision.source), source);
    // Compared in every row, so a decision that carries no number has to leave it at 0.
    QCOMPARE(decision.number, number);
    if (decision.source == CellTextSource::Digits)
        QCOMPARE(QString::fromStdString(decision.digits), digits);
    else if (decision.source == CellTextSource::SharedString)
        QCOMPARE(QString::number(decision.index), digits);
    else if (decision.kind == CellValue::Kind::Boolean)
        QCOMPARE(QString::number(decision.integer), digits);
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc include below has to
// follow the class, which is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCellFormat)
#include "TestCellFormat.moc"
