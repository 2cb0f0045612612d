// Cells as Excel shows them: format codes applied to values. The expected
// texts are what Excel displays for each code and value. Amounts in Chinese
// capitals, as cheques and invoices write them.
#include "sheet/ChineseAmount.h"
#include "sheet/NumberFormat.h"
#include "sheet/ValueFormat.h"

#include <limits>

#include <QtTest>

// Runs table-driven checks of three ways to turn a value into display text: Excel format codes,
// amounts in Chinese capitals, and the formats a placeholder may name. Each slot ending in _data
// fills a table, and Qt Test then runs the slot of the same name once for each row, handing the
// row over through columns fetched by name. Format codes go through NumberFormat, either directly
// or after a built-in id has been looked up. Placeholder formats are first parsed and then applied
// to a cell built from the row. Rows share no state, so a new case is just a new row.
class TestNumberFormat : public QObject {
    Q_OBJECT

private slots:
    void chineseCapitals_data();
    void chineseCapitals();
    void numbers_data();
    void numbers();
    void texts_data();
    void texts();
    void builtinCodes_data();
    void builtinCodes();
    void valueFormats_data();
    void valueFormats();
};

// Values are streamed in the order the columns were added, and each must have its column's exact
// type. Numbers are therefore written 15000.0 rather than 15000: an int does not fit a double
// column, and Qt Test stops on the mismatch.
void TestNumberFormat::numbers_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");

    // General: integers as they are, at most 11 characters, else scientific.
    QTest::newRow("general integer") << QStringLiteral("General") << 15000.0 << QStringLiteral("15000");
    QTest::newRow("general fraction") << QStringLiteral("General") << 0.125 << QStringLiteral("0.125");
    // As a double the sum is 0.30000000000000004. Cut to 15 significant digits it is
    // 0.300000000000000, and dropping the trailing zeros leaves 0.3.
    QTest::newRow("general binary noise") << QStringLiteral("General") << 0.1 + 0.2 << QStringLiteral("0.3");
    // The point and the leading zero count towards the width: "0." and nine threes make exactly 11
    // characters.
    QTest::newRow("general eleven characters") << QStringLiteral("General") << 1.0 / 3 << QStringLiteral("0.333333333");
    // Five integer digits and the point leave room for five decimals, 12345.67890, and the last
    // zero is then dropped.
    QTest::newRow("general trailing zeros") << QStringLiteral("General") << 12345.6789012345
                                            << QStringLiteral("12345.6789");
    QTest::newRow("general negative") << QStringLiteral("General") << -1.5 << QStringLiteral("-1.5");
    // Twelve integer digits exceed the width, so the number turns scientific with five decimals:
    // 1.23456789012 rounds to 1.23457.
    QTest::newRow("general large") << QStringLiteral("General") << 123456789012.0 << QStringLiteral("1.23457E+11");
    // Fixed notation would have room only for zeros here, so small numbers turn scientific too.
    // The mantissa keeps just the digits it needs, 1.23 and not 1.23000.
    QTest::newRow("general small") << QStringLiteral("General") << 0.000000000123 << QStringLiteral("1.23E-10");
    QTest::newRow("general with text") << QStringLiteral("General\"元\"") << 12.5 << QStringLiteral("12.5元");

    // Digits: rounding half away from zero on the 15 significant digits.
    QTest::newRow("0 rounds up") << QStringLiteral("0") << 2.5 << QStringLiteral("3");
    // Half goes away from zero on both sides. Rounding half to even would give -2 here.
    QTest::newRow("0 negative") << QStringLiteral("0") << -2.5 << QStringLiteral("-3");
    // The double nearest 2.675 lies slightly below it, at 2.67499999999999982, so rounding the
    // binary value would give 2.67. Going through 15 significant digits first restores 2.675,
    // which then rounds up.
    QTest::newRow("0.00 decimal rounding") << QStringLiteral("0.00") << 2.675 << QStringLiteral("2.68");
    QTest::newRow("grouping") << QStringLiteral("#,##0") << 15000.0 << QStringLiteral("15,000");
    QTest::newRow("grouping and decimals") << QStringLiteral("#,##0.00") << 15000.0 << QStringLiteral("15,000.00");
    QTest::newRow("negative grouped") << QStringLiteral("#,##0.00") << -1234.5 << QStringLiteral("-1,234.50");
    QTest::newRow("millions grouped") << QStringLiteral("#,##0") << 1234567.0 << QStringLiteral("1,234,567");
    // A comma after the last digit place divides by a thousand, while the one between places still
    // groups: 1234567 becomes 1234.567, rounds to 1235 and shows as 1,235.
    QTest::newRow("scaled by thousands") << QStringLiteral("#,##0,") << 1234567.0 << QStringLiteral("1,235");
    // Each trailing comma divides once more, so two make 12345678 into 12.345678, shown with one
    // decimal.
    QTest::newRow("scaled by millions") << QStringLiteral("0.0,,\"百万\"") << 12345678.0 << QStringLiteral("12.3百万");
    QTest::newRow("leading zeros") << QStringLiteral("00000") << 123.0 << QStringLiteral("00123");
    // Digits fill the places from the right, across the literal hyphen: 4567 takes the last four
    // and 123 the first three.
    QTest::newRow("phone number") << QStringLiteral("000-0000") << 1234567.0 << QStringLiteral("123-4567");
    // A # place shows nothing for an insignificant zero, so a zero with no other place gives an
    // empty text.
    QTest::newRow("optional digits, zero") << QStringLiteral("#") << 0.0 << QString();
    QTest::newRow("optional decimals") << QStringLiteral("0.0#") << 1.5 << QStringLiteral("1.5");
    QTest::newRow("optional decimals rounded") << QStringLiteral("0.0#") << 1.234 << QStringLiteral("1.23");
    // A ? place keeps its width: the missing second decimal becomes a space, which is why the
    // expected text ends in one.
    QTest::newRow("aligned decimals") << QStringLiteral("0.0?") << 1.5 << QStringLiteral("1.5 ");
    QTest::newRow("no integer digit") << QStringLiteral("#.00") << 0.5 << QStringLiteral(".50");

    // Percent, scientific, fractions.
    QTest::newRow("percent") << QStringLiteral("0%") << 0.125 << QStringLiteral("13%");
    // The value is multiplied by 100 before it is rounded, so 0.125 is 12.5 here, while the code
    // without decimals above rounds the same 12.5 to 13.
    QTest::newRow("percent with a decimal") << QStringLiteral("0.0%") << 0.125 << QStringLiteral("12.5%");
    QTest::newRow("scientific") << QStringLiteral("0.00E+00") << 12345.0 << QStringLiteral("1.23E+04");
    QTest::newRow("scientific small") << QStringLiteral("0.00E+00") << 0.000123 << QStringLiteral("1.23E-04");
    // With E- only a negative exponent shows its sign, so the exponent 4 stands bare. With E+ it
    // would read E+4.
    QTest::newRow("scientific E-") << QStringLiteral("0.0E-0") << 12345.0 << QStringLiteral("1.2E4");
    // Three integer places make the exponent a multiple of three: 12345 is 12.345 times 10^3, not
    // 1.2345 times 10^4.
    QTest::newRow("engineering") << QStringLiteral("##0.0E+0") << 12345.0 << QStringLiteral("12.3E+3");
    QTest::newRow("fraction") << QStringLiteral("# ?/?") << 1.25 << QStringLiteral("1 1/4");
    // The whole part is zero and # shows nothing for it, but the space after it is a literal and
    // stays, hence the leading space.
    QTest::newRow("fraction without whole") << QStringLiteral("# ?/?") << 0.5 << QStringLiteral(" 1/2");
    QTest::newRow("fraction two digits") << QStringLiteral("# ?\?/?\?") << 3.14159265358979 << QStringLiteral("3 14/99");
    // A written denominator is kept and only the numerator is rounded: 0.3 times 16 is 4.8, so
    // 5/16.
    QTest::newRow("fraction of sixteenths") << QStringLiteral("# ?/16") << 1.3 << QStringLiteral("1 5/16");
    QTest::newRow("improper fraction") << QStringLiteral("?/?") << 1.5 << QStringLiteral("3/2");

    // Literals, padding, fill, currency and locale tags, colours.
    QTest::newRow("quoted currency") << QStringLiteral("\"¥\"#,##0.00") << 1234.5 << QStringLiteral("¥1,234.50");
    // Within the brackets, the text between $ and the hyphen is shown as the currency sign; the
    // locale number after the hyphen is not.
    QTest::newRow("currency tag") << QStringLiteral("[$¥-804]#,##0.00") << 1234.5 << QStringLiteral("¥1,234.50");
    // Nothing stands between $ and the hyphen, so the tag leaves no text behind. The value 2.25
    // rounds away from zero to 2.3.
    QTest::newRow("locale-only tag") << QStringLiteral("[$-F800]0.0") << 2.25 << QStringLiteral("2.3");
    QTest::newRow("escaped characters") << QStringLiteral("0\\k\\g") << 5.0 << QStringLiteral("5kg");
    QTest::newRow("colour ignored") << QStringLiteral("[Red]0.00") << -1.0 << QStringLiteral("-1.00");
    // "_(" and "_)" each become one space, as wide as the bracket they stand for. "* " would fill
    // up the column, but there is no column width here, so it adds nothing: one space, 1,234, one
    // space.
    QTest::newRow("accounting positive") << QStringLiteral("_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)") << 1234.0
                                         << QStringLiteral(" 1,234 ");
    // The brackets in the second section are shown as they are and mark the negative, so no minus
    // is added. That section has no "_)", so no space follows.
    QTest::newRow("accounting negative") << QStringLiteral("_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)") << -1234.0
                                         << QStringLiteral(" (1,234)");
    QTest::newRow("accounting zero") << QStringLiteral("_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)") << 0.0
                                     << QStringLiteral(" - ");

    // Sections and conditions.
    QTest::newRow("negative section has no sign") << QStringLiteral("#,##0.00;(#,##0.00)") << -1234.5
                                                  << QStringLiteral("(1,234.50)");
    QTest::newRow("zero section") << QStringLiteral("0.00;-0.00;\"零\"") << 0.0 << QStringLiteral("零");
    // A condition in brackets replaces the usual choice by sign. 15000 meets it, and the trailing
    // comma scales it to 15.
    QTest::newRow("condition met") << QStringLiteral("[>=1000]#,##0,\"K\";0") << 15000.0 << QStringLiteral("15K");
    // 500 fails the condition and falls to the next section, which neither scales nor adds the K.
    QTest::newRow("condition not met") << QStringLiteral("[>=1000]#,##0,\"K\";0") << 500.0 << QStringLiteral("500");

    // Dates and times: 46083 is Monday 2026-03-02.
    QTest::newRow("Chinese date") << QStringLiteral("yyyy\"年\"m\"月\"d\"日\"") << 46083.0
                                  << QStringLiteral("2026年3月2日");
    // The characters 年, 月 and 日 pass through as literals even without quotes.
    QTest::newRow("Chinese date, bare") << QStringLiteral("yyyy年m月d日") << 46083.0 << QStringLiteral("2026年3月2日");
    QTest::newRow("ISO date") << QStringLiteral("yyyy-mm-dd") << 46083.0 << QStringLiteral("2026-03-02");
    QTest::newRow("short date") << QStringLiteral("yyyy/m/d") << 46083.0 << QStringLiteral("2026/3/2");
    QTest::newRow("month name") << QStringLiteral("d-mmm-yy") << 46083.0 << QStringLiteral("2-Mar-26");
    QTest::newRow("long English date") << QStringLiteral("mmmm d, yyyy") << 46083.0 << QStringLiteral("March 2, 2026");
    // Four letters give the full weekday, 星期一; the three in the next row give only its last
    // character.
    QTest::newRow("Chinese weekday") << QStringLiteral("aaaa") << 46083.0 << QStringLiteral("星期一");
    QTest::newRow("Chinese weekday, short") << QStringLiteral("aaa") << 46083.0 << QStringLiteral("一");
    QTest::newRow("English weekday") << QStringLiteral("dddd") << 46083.0 << QStringLiteral("Monday");
    QTest::newRow("English weekday, short") << QStringLiteral("ddd") << 46083.0 << QStringLiteral("Mon");
    QTest::newRow("PM") << QStringLiteral("h:mm AM/PM") << 46083.75 << QStringLiteral("6:00 PM");
    // The m places mean minutes because they follow the hour, even with a quoted literal between.
    // 0.25 of a day is 6:00.
    QTest::newRow("上午") << QStringLiteral("上午/下午h\"时\"mm\"分\"") << 46083.25 << QStringLiteral("上午6时00分");
    // 0.5625 of a day is 13.5 hours; the half-day marker switches to the 12-hour clock, so 13:30
    // shows as 1:30.
    QTest::newRow("下午") << QStringLiteral("上午/下午h\"时\"mm\"分\"") << 46083.5625 << QStringLiteral("下午1时30分");
    QTest::newRow("time") << QStringLiteral("hh:mm:ss") << 0.5208333333333334 << QStringLiteral("12:30:00");
    // Brackets count the whole time instead of wrapping at 24 hours: 1.5 days are 36 hours.
    QTest::newRow("elapsed hours") << QStringLiteral("[h]:mm") << 1.5 << QStringLiteral("36:00");
    // 0.0625 of a day is 90 minutes, which would show as 30 if the minutes wrapped at the hour.
    QTest::newRow("elapsed minutes") << QStringLiteral("[mm]:ss") << 0.0625 << QStringLiteral("90:00");
    // 0.00001 of a day is 0.864 seconds, rounded to the tenth the code asks for.
    QTest::newRow("tenths of a second") << QStringLiteral("mm:ss.0") << 0.00001 << QStringLiteral("00:00.9");
    // The value is less than a thousandth of a second short of midnight. Rounding has to happen
    // before the date is split off, or the time would read 00:00 beside the old day.
    QTest::newRow("rounds to the next day") << QStringLiteral("yyyy-mm-dd hh:mm") << 46083.99999999
                                            << QStringLiteral("2026-03-03 00:00");
    // A negative serial has no date, so the number is shown as General would show it.
    QTest::newRow("no such day") << QStringLiteral("yyyy-mm-dd") << -5.0 << QStringLiteral("-5");
    // Found in review.
    QTest::newRow("points in a date") << QStringLiteral("yyyy.m.d") << 46083.0 << QStringLiteral("2026.3.2");
    QTest::newRow("points in a date, day first") << QStringLiteral("dd.mm.yyyy") << 46083.0
                                                 << QStringLiteral("02.03.2026");
    // The fraction is not reduced beyond what the code says, and the 10 is read as one
    // denominator, not as a 1 followed by a digit place.
    QTest::newRow("denominator of ten") << QStringLiteral("# ?/10") << 2.3 << QStringLiteral("2 3/10");
    QTest::newRow("denominator of a hundred") << QStringLiteral("# ?\?/100") << 0.3333 << QStringLiteral(" 33/100");
    // 60 days are 1440 hours, and the remaining 0.0104166666667 of a day is 15 minutes.
    QTest::newRow("elapsed minutes and seconds") << QStringLiteral("[h]:mm:ss") << 60.0104166666667
                                                 << QStringLiteral("1440:15:00");
    // The ! makes the point a literal, so all five zeros are integer places filled from the right:
    // 3456 after the point and 12 before it. This shows 123456 in units of ten thousand without
    // dividing it.
    QTest::newRow("! escapes") << QStringLiteral("0!.0000\"万\"") << 123456.0 << QStringLiteral("12.3456万");
    // A section holding @ is for text and does not count as the negative one. The first section
    // therefore takes -5 and keeps its minus.
    QTest::newRow("text as the second section") << QStringLiteral("0.00;@") << -5.0 << QStringLiteral("-5.00");
    // By the same rule zero finds no section of its own here and uses the first.
    QTest::newRow("text as the third section") << QStringLiteral("0;-0;@") << 0.0 << QStringLiteral("0");
    // Rounding to a whole number carries 99999999999.5 to 100000000000, one character too wide.
    // The width must be checked after rounding, not before.
    QTest::newRow("General rounding to twelve digits") << QStringLiteral("General") << 99999999999.5
                                                        << QStringLiteral("1E+11");
    QTest::newRow("General, the smallest number") << QStringLiteral("General") << 4.9e-324
                                                   << QStringLiteral("4.94066E-324");
    // Serial 0 is shown as a day 0 of January 1900, so that a bare time still has a date to show;
    // 0.5 is noon.
    QTest::newRow("day 0") << QStringLiteral("yyyy/m/d h:mm") << 0.5 << QStringLiteral("1900/1/0 12:00");
    // Excel's calendar counts a 29 February 1900 that never existed, so an ordinary date library
    // cannot supply serial 60.
    QTest::newRow("day 60") << QStringLiteral("yyyy/m/d") << 60.0 << QStringLiteral("1900/2/29");
    // 1 January 1900 was really a Monday. The extra leap day shifts Excel's weekdays before it by
    // one, so a real calendar gives the wrong name here.
    QTest::newRow("day 1 was a Sunday") << QStringLiteral("dddd") << 1.0 << QStringLiteral("Sunday");
    // Found by fuzzing: elapsed time beside a weekday, for no real day.
    QTest::newRow("no such day, elapsed beside a weekday") << QStringLiteral("ddd [mm]") << 1e9
                                                           << QStringLiteral("1000000000");
    // Elapsed hours need no calendar day, so 1e7 days, far past the last date Excel knows, still
    // give 1e7 times 24.
    QTest::newRow("elapsed beyond any date") << QStringLiteral("[h]") << 1e7 << QStringLiteral("240000000");
    // Found by fuzzing: percent signs that scale a number beyond any double.
    QTest::newRow("scaled beyond any double") << QStringLiteral("%%%%%%0E+00") << 1e300 << QStringLiteral("1E+300");

    // Chinese numerals.
    QTest::newRow("DBNum1") << QStringLiteral("[DBNum1][$-804]General") << 12323.0
                            << QStringLiteral("一万二千三百二十三");
    QTest::newRow("DBNum2") << QStringLiteral("[DBNum2][$-804]General") << 12323.0
                            << QStringLiteral("壹万贰仟叁佰贰拾叁");
    // A leading ten is written 十, not 一十; the same holds for the 十五 of the next row.
    QTest::newRow("DBNum1 ten") << QStringLiteral("[DBNum1]0") << 10.0 << QStringLiteral("十");
    QTest::newRow("DBNum1 a hundred thousand") << QStringLiteral("[DBNum1]0") << 150000.0 << QStringLiteral("十五万");
    // The empty thousands, hundreds and tens places share a single 〇.
    QTest::newRow("DBNum1 zeros between") << QStringLiteral("[DBNum1]0") << 10005.0 << QStringLiteral("一万〇五");
    QTest::newRow("DBNum2 zero") << QStringLiteral("[DBNum2]0") << 0.0 << QStringLiteral("零");
    // The year is read digit by digit, while the month and the day are read as numbers.
    QTest::newRow("DBNum1 date") << QStringLiteral("[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"") << 46083.0
                                 << QStringLiteral("二〇二六年三月二日");
    QTest::newRow("DBNum1 December") << QStringLiteral("[DBNum1]m\"月\"d\"日\"") << 46368.0
                                     << QStringLiteral("十二月十二日");
}

// The fetched names and types must match the columns of numbers_data. The code is parsed afresh
// for each row, so nothing carries over from one to the next.
void TestNumberFormat::numbers()
{
    QFETCH(QString, code);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QCOMPARE(NumberFormat(code).format_number(value), shown);
}

void TestNumberFormat::texts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("text format") << QStringLiteral("@") << QStringLiteral("00123") << QStringLiteral("00123");
    // The fourth section is the one for text, and @ stands for the text itself.
    QTest::newRow("text section") << QStringLiteral("0;-0;0;\"文本:\"@") << QStringLiteral("甲")
                                  << QStringLiteral("文本:甲");
    // The first three sections are empty, which hides numbers but does not affect text.
    QTest::newRow("text only section") << QStringLiteral(";;;@\"元\"") << QStringLiteral("五")
                                       << QStringLiteral("五元");
    // Without a text section the text comes through unchanged, not empty and not as an error.
    QTest::newRow("number format leaves text") << QStringLiteral("#,##0.00") << QStringLiteral("无")
                                               << QStringLiteral("无");
}

void TestNumberFormat::texts()
{
    QFETCH(QString, code);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(NumberFormat(code).format_text(text), shown);
}

// Workbooks store an id instead of a code for the built-in formats. Some of these depend on the
// locale; the rows for 14, 31, 32 and 44 expect the Chinese forms.
void TestNumberFormat::builtinCodes_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0 General") << 0 << 15000.0 << QStringLiteral("15000");
    QTest::newRow("4 #,##0.00") << 4 << 15000.0 << QStringLiteral("15,000.00");
    QTest::newRow("10 percent") << 10 << 0.125 << QStringLiteral("12.50%");
    QTest::newRow("14 short date") << 14 << 46083.0 << QStringLiteral("2026/3/2");
    QTest::newRow("31 Chinese date") << 31 << 46083.0 << QStringLiteral("2026年3月2日");
    QTest::newRow("32 Chinese time") << 32 << 0.5625 << QStringLiteral("13时30分");
    QTest::newRow("46 elapsed") << 46 << 1.5 << QStringLiteral("36:00:00");
    QTest::newRow("44 accounting") << 44 << 1234.5 << QStringLiteral(" ¥1,234.50 ");
    // An id without a code falls back to something that shows 2.5 as General does, instead of an
    // empty text.
    QTest::newRow("unknown id") << 999 << 2.5 << QStringLiteral("2.5");
}

void TestNumberFormat::builtinCodes()
{
    QFETCH(int, id);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QCOMPARE(NumberFormat(builtin_format_code(id)).format_number(value), shown);
}

void TestNumberFormat::chineseCapitals_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("written"); // empty: not written as capitals
    // The double parameter turns whole amounts such as 100 into the type the column needs. The
    // expected texts are plain char literals, hence the explicit UTF-8 conversion.
    const auto row = [](const char* name, double amount, const char* written) {
        QTest::newRow(name) << amount << QString::fromUtf8(written);
    };
    row("0", 0, "零元整");
    // Below one yuan the 元 part is left out altogether, and 整 ends only amounts without 角 and 分.
    row("0.5", 0.5, "伍角");
    row("0.07", 0.07, "柒分");
    row("1", 1, "壹元整");
    row("10", 10, "壹拾元整");
    // The empty 角 between 元 and 分 needs a 零; 10.5 in the next row has no gap and gets none.
    row("10.01", 10.01, "壹拾元零壹分");
    row("10.5", 10.5, "壹拾元伍角");
    row("100", 100, "壹佰元整");
    row("105", 105, "壹佰零伍元整");
    row("1005.5", 1005.5, "壹仟零伍元伍角");
    row("12345.67", 12345.67, "壹万贰仟叁佰肆拾伍元陆角柒分");
    row("100000", 100000, "壹拾万元整");
    // One 零 covers the whole run of empty places between 万 and the last digit.
    row("100001", 100001, "壹拾万零壹元整");
    row("110000", 110000, "壹拾壹万元整");
    // The lower four digits are all empty, yet no 零 appears before 角, unlike the gap before 分
    // above.
    row("1000000.1", 1000000.1, "壹佰万元壹角");
    // Digits go in groups of four: 101 before 万, then 0101, whose empty thousands place gives the
    // 零 after 万.
    row("1010101.01", 1010101.01, "壹佰零壹万零壹佰零壹元零壹分");
    row("1e8", 1e8, "壹亿元整");
    row("100010000", 100010000, "壹亿零壹万元整");
    row("1200000000", 1200000000, "壹拾贰亿元整");
    // The 亿 unit is still written although its own group is 0000, because the group above it
    // counts in 万亿.
    row("a 万亿 group over an empty 亿 group", 1000000000000, "壹万亿元整");
    // The groups are 1234, 5678, 9012 and 3456. The top two share one 亿, so the first ends in 万
    // alone. The value is below 2^53 and so exact as a double.
    row("every group", 1234567890123456.0, "壹仟贰佰叁拾肆万伍仟陆佰柒拾捌亿玖仟零壹拾贰万叁仟肆佰伍拾陆元整");
    row("negative", -1234.5, "负壹仟贰佰叁拾肆元伍角");
    row("negative cents", -0.05, "负伍分");
    // More than two decimals: half up to 分, from the digits Excel shows.
    row("half up", 2.675, "贰元陆角捌分");
    // The nearest double is just below 1.005, so rounding the binary value would lose the 分.
    row("1.005", 1.005, "壹元零壹分");
    row("a fen less than half", 0.004, "零元整");
    // The carry runs from 分 through 角 into 元 and must come before the amount is split, or a digit
    // of ten would appear.
    row("rounded up to a yuan", 9.999, "壹拾元整");
    // Sixteen integer digits are the most the four groups hold. From 10^16 on there is no result,
    // as for the two values below that are not finite.
    row("10^16", 1e16, "");
    row("not a number", std::numeric_limits<double>::quiet_NaN(), "");
    row("infinite", -std::numeric_limits<double>::infinity(), "");
}

void TestNumberFormat::chineseCapitals()
{
    QFETCH(double, amount);
    QFETCH(QString, written);
    // A missing result becomes a null string, which compares equal to the empty text these rows
    // expect.
    QCOMPARE(chinese_capital_amount(amount).value_or(QString()), written);
}

QTEST_GUILESS_MAIN(TestNumberFormat)
Q_DECLARE_METATYPE(CellValue::Kind)

void TestNumberFormat::valueFormats_data()
{
    QTest::addColumn<QString>("format"); // as a placeholder writes it after the colon
    // The cell kind can be a column type only because it was declared as a metatype above; that
    // declaration must stay ahead of this use.
    QTest::addColumn<CellValue::Kind>("kind");
    QTest::addColumn<double>("number"); // a number or serial day
    QTest::addColumn<QString>("text"); // a text cell's, or a whole number's digits
    QTest::addColumn<QString>("shown"); // "-" when the format does not take the value, "?" when it is no format
    using Kind = CellValue::Kind;
    const QString none;
    QTest::newRow("capitals") << QStringLiteral("大写") << Kind::Float << 12345.67 << none
                              << QStringLiteral("壹万贰仟叁佰肆拾伍元陆角柒分");
    // A whole number carries its digits in the text, so the number column stays 0.0 and must not
    // be the source of the amount.
    QTest::newRow("capitals of a whole number") << QStringLiteral("大写") << Kind::WholeNumber << 0.0
                                                << QStringLiteral("100") << QStringLiteral("壹佰元整");
    // Text that reads as a number is converted like one, while 一百 below does not and is refused.
    QTest::newRow("capitals of number text") << QStringLiteral("大写") << Kind::Text << 0.0 << QStringLiteral("-0.5")
                                             << QStringLiteral("负伍角");
    QTest::newRow("capitals of a date") << QStringLiteral("大写") << Kind::DateTime << 46083.0 << none
                                        << QStringLiteral("-");
    QTest::newRow("capitals of words") << QStringLiteral("大写") << Kind::Text << 0.0 << QStringLiteral("一百")
                                       << QStringLiteral("-");
    QTest::newRow("capitals of 10^16") << QStringLiteral("大写") << Kind::Float << 1e16 << none << QStringLiteral("-");
    // The cell's integer is 1 for this row, yet a boolean is not taken for an amount.
    QTest::newRow("capitals of a boolean") << QStringLiteral("大写") << Kind::Boolean << 0.0 << none
                                           << QStringLiteral("-");
    // Digits after 点 are read one by one, without units.
    QTest::newRow("numerals") << QStringLiteral("中文数字") << Kind::Float << 12345.67 << none
                              << QStringLiteral("一万二千三百四十五点六七");
    QTest::newRow("numerals, negative") << QStringLiteral("中文数字") << Kind::Float << -10.0 << none
                                        << QStringLiteral("负十");
    QTest::newRow("numerals of 万亿") << QStringLiteral("中文数字") << Kind::Float << 9.9e15 << none
                                      << QStringLiteral("九千九百万亿");
    QTest::newRow("numerals of 10^16") << QStringLiteral("中文数字") << Kind::Float << -1e16 << none
                                       << QStringLiteral("-"); // no unit past 万亿
    QTest::newRow("grouped") << QStringLiteral("小写") << Kind::Float << 12345.67 << none << QStringLiteral("12,345.67");
    QTest::newRow("grouped, negative millions") << QStringLiteral("小写") << Kind::Float << -1234567.0 << none
                                                << QStringLiteral("-1,234,567");
    QTest::newRow("grouped, binary noise") << QStringLiteral("小写") << Kind::Float << 0.1 + 0.2 << none
                                           << QStringLiteral("0.3");
    QTest::newRow("code on a number") << QStringLiteral("#,##0.00") << Kind::Float << 12345.67 << none
                                      << QStringLiteral("12,345.67");
    QTest::newRow("code on a percentage") << QStringLiteral("0.0%") << Kind::Float << 0.125 << none
                                          << QStringLiteral("12.5%");
    QTest::newRow("date code on a date") << QStringLiteral("yyyy年m月d日") << Kind::DateTime << 46083.0 << none
                                         << QStringLiteral("2026年3月2日");
    // The text is recognised as an ISO date and shown through the code, although the cell itself
    // is plain text.
    QTest::newRow("date code on ISO text") << QStringLiteral("yyyy年m月d日") << Kind::Text << 0.0
                                           << QStringLiteral("2026-03-02") << QStringLiteral("2026年3月2日");
    QTest::newRow("date code on an ISO date cell") << QStringLiteral("yyyy/mm/dd hh:mm") << Kind::IsoDateTime << 0.0
                                                   << QStringLiteral("2026-03-02T14:30:00") << QStringLiteral("2026/03/02 14:30");
    // Words do not make the format refuse the cell: they come through as they are, so the expected
    // text is not "-".
    QTest::newRow("code on words: the text") << QStringLiteral("0.00") << Kind::Text << 0.0 << QStringLiteral("待定")
                                             << QStringLiteral("待定");
    QTest::newRow("code with a text section") << QStringLiteral("0;-0;0;\"（\"@\"）\"") << Kind::Text << 0.0
                                              << QStringLiteral("待定") << QStringLiteral("（待定）");
    // An empty cell gives a present but empty text. A refusal would show as "-".
    QTest::newRow("an empty cell") << QStringLiteral("大写") << Kind::None << 0.0 << none << QString();
    // A keyword must match as a whole; this text only begins with one and holds no place for a
    // value.
    QTest::newRow("words are no code") << QStringLiteral("大写金额") << Kind::Float << 1.0 << none << QStringLiteral("?");
    QTest::newRow("literals are no code") << QStringLiteral("\"元\"") << Kind::Float << 1.0 << none << QStringLiteral("?");
    QTest::newRow("blank is no code") << QStringLiteral(" ") << Kind::Float << 1.0 << none << QStringLiteral("?");
}

void TestNumberFormat::valueFormats()
{
    QFETCH(QString, format);
    QFETCH(CellValue::Kind, kind);
    QFETCH(double, number);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const std::optional<ValueFormat> parsed = ValueFormat::parse(format);
    // This checks both directions: a format expected to be invalid must fail to parse, and every
    // other one must parse.
    QCOMPARE(!parsed, shown == QLatin1String("?"));
    if (!parsed)
        return;
    CellValue cell;
    cell.kind = kind;
    cell.number = number;
    // Only a boolean reads 1 here, so a format that wrongly used this field would show a visible
    // amount.
    cell.integer = kind == CellValue::Kind::Boolean ? 1 : 0;
    cell.text = text;
    const std::optional<QString> result = parsed->apply(cell);
    QCOMPARE(result.value_or(QStringLiteral("-")), shown);
}

#include "TestNumberFormat.moc"
