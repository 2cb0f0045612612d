/*
 * Loads workbooks through ExcelHandler and checks the headers, rows, sheet names and error kinds
 * that come out. The input is partly real files, partly .xlsx sheets put together from XML by the
 * xlsx helper, and partly .xls record streams built with the xls fixture, which allow damaged or
 * rare structures no spreadsheet program would write. Typically a case sets the header row or
 * display option, loads a file from a temporary folder and reads the resulting table. Each case
 * makes its own handler; the global capabilities are the one thing shared, and the case that
 * changes them puts them back.
 */
#include "Capabilities.h"
#include "DocxFixture.h"
#include "EngineError.h"
#include "Failure.h"
#include "WorkbookFixture.h"
#include "XlsFixture.h"
#include "sheet/ExcelHandler.h"

#include <QTemporaryDir>
#include <QTextCodec>
#include <QtEndian>
#include <QtTest>

#include <xlsxwriter.h>

using fixture::data_path;
using Rows = QList<QStringList>;

using fixture::write_file;

namespace {

// Copies the table into nested string lists, so one QCOMPARE can check row count, widths and texts
// together.
Rows all_rows(const SheetTable& table)
{
    Rows rows;
    for (int r = 0; r < table.row_count(); ++r)
        rows.append(table.row(r));
    return rows;
}

const char kSpreadsheetNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A one-sheet .xlsx whose sheet, shared strings and styles are given as XML.
// Style 1 is a date (built-in 14), 2 a duration (46), 3 a custom date format,
// 4 the CJK built-in date 31, 5 a time (20).
QByteArray xlsx(const QString& sheetData, const QString& sharedStrings = QString(), bool date1904 = false)
{
    // The attribute date1904 and the shared strings part are optional, while the other parts are
    // the same for each call, so a case describes nothing but its cells.
    const QString ns = QString::fromLatin1(kSpreadsheetNamespace);
    const QString relNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    const QString workbook = QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><workbookPr%3/><sheets>"
                                            "<sheet name=\"表一\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>")
                                 .arg(ns, relNs, date1904 ? QStringLiteral(" date1904=\"1\"") : QString());
    // Two targets are relative to xl/ and the styles target is absolute from the package root.
    // Both forms are valid, so the reader has to resolve both.
    const QString rels =
        QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"%1/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                       "<Relationship Id=\"rId2\" Type=\"%1/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                       "<Relationship Id=\"rId3\" Type=\"%1/styles\" Target=\"/xl/styles.xml\"/></Relationships>")
            .arg(relNs);
    // A cell's s attribute is an index into cellXfs, counted from 0, and not a format id: s="3"
    // picks the fourth entry, whose format 164 is the custom one defined above it.
    const QString styles = QStringLiteral(
        "<styleSheet xmlns=\"%1\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" "
        "formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;\"/></numFmts>"
        "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"46\"/><xf numFmtId=\"164\"/>"
        "<xf numFmtId=\"31\"/><xf numFmtId=\"20\"/></cellXfs></styleSheet>")
                               .arg(ns);
    const QString packageRels = QStringLiteral(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"%1/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")
                                    .arg(relNs);
    QList<QPair<QString, QByteArray>> entries = {
        {QStringLiteral("_rels/.rels"), packageRels.toUtf8()},
        {QStringLiteral("xl/workbook.xml"), workbook.toUtf8()},
        {QStringLiteral("xl/_rels/workbook.xml.rels"), rels.toUtf8()},
        {QStringLiteral("xl/styles.xml"), styles.toUtf8()},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
            QStringLiteral("<worksheet xmlns=\"%1\"><sheetData>%2</sheetData></worksheet>")
                .arg(ns, sheetData)
                .toUtf8()},
    };
    // A null string leaves the part out although the relationship to it stays, and loading has to
    // cope with that. An empty but not null string would write an sst without entries.
    if (!sharedStrings.isNull()) {
        entries.append({QStringLiteral("xl/sharedStrings.xml"),
            QStringLiteral("<sst xmlns=\"%1\">%2</sst>").arg(ns, sharedStrings).toUtf8()});
    }
    return fixture::zip(entries);
}

// The first .xls stream position of a compound file built by the fixture.
QByteArray patch_u32(QByteArray bytes, int offset, quint32 value)
{
    // Overwrites four bytes in little-endian order, which zip and compound file structures both
    // use. The array is taken by value, so the caller's file stays unchanged and can be patched
    // again. The offset must leave room for four bytes.
    qToLittleEndian<quint32>(value, bytes.data() + offset);
    return bytes;
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. ExcelHandler works on file
// paths, so cases with made-up bytes first write them into a QTemporaryDir, which is deleted when
// the case ends.
class TestExcelHandler : public QObject {
    Q_OBJECT

private slots:
    void cellTexts_data();
    void cellTexts();
    void sheets_data();
    void sheets();
    void realWriterWorkbook();
    void handMadeXlsx_data();
    void handMadeXlsx();
    void largeSheetReadInPieces_data();
    void largeSheetReadInPieces();
    void legacyRecords_data();
    void legacyRecords();
    void sharedStringChangesWidthAcrossContinue();
    void continuedStrings_data();
    void continuedStrings();
    void workbookStreamOfTheRootOnly();
    void workbookWrittenToAStream();
    void legacyHeaderRowKeepsSerials_data();
    void legacyHeaderRowKeepsSerials();
    void legacy1904AndBlankCells();
    void biff5WithChineseCodePage();
    void legacySmallAndLargeStreams();
    void loadFailures_data();
    void loadFailures();
    void failedLoadKeepsPreviousTable();
    void missingReaders();
    void closeKeepsTable();
    void displayedTexts_data();
    void displayedTexts();
    void headerRow_data();
    void headerRow();
    void headerRowRereadsTheSheet();
    void noDataReasons_data();
    void noDataReasons();
    void shownColumns();
    void wholeNumbersWithPoint_data();
    void wholeNumbersWithPoint();
};

// Rows give a file, a sheet, a position and the text expected there. An empty sheet name means the
// sheet that load picks by itself, and row 0 is the first data row, not the header.
void TestExcelHandler::cellTexts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("row"); // -1: the header row
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    // Adds two test rows for the same cell, one per format, because the two formats do not show
    // every value alike. Both expectations are given side by side, so a difference is visible
    // where it is meant.
    auto both = [](const char* what, int row, int column, const QString& xlsxText, const QString& xlsText) {
        QTest::newRow(qPrintable(QStringLiteral("xlsx %1").arg(QLatin1String(what))))
            << QStringLiteral("cases.xlsx") << QString() << row << column << xlsxText;
        QTest::newRow(qPrintable(QStringLiteral("xls %1").arg(QLatin1String(what))))
            << QStringLiteral("cases.xls") << QString() << row << column << xlsText;
    };
    // The same sheet saved as .xlsx and .xls by LibreOffice.
    both("header", -1, 0, QStringLiteral("姓名"), QStringLiteral("姓名"));
    both("text between full-width spaces", 0, 0, QStringLiteral("张三"), QStringLiteral("张三"));
    // An .xls cell holds a floating-point number, so 42 reads 42.0 there, while the .xlsx file
    // holds the text 42, which is shown as written.
    both("whole number", 0, 1, QStringLiteral("42"), QStringLiteral("42.0"));
    both("decimal", 0, 2, QStringLiteral("2.5"), QStringLiteral("2.5"));
    both("date and time", 0, 3, QStringLiteral("2024-03-05"), QStringLiteral("2024-03-05"));
    both("time of day", 0, 4, QStringLiteral("08:30:00"), QStringLiteral("08:30:00"));
    // A duration counts hours past a day: 26:30:00 and not 02:30:00, which is what a time of day
    // would give.
    both("duration", 0, 5, QStringLiteral("26:30:00"), QStringLiteral("26:30:00"));
    // The .xls record stores a boolean as a number, so it shows 1 where .xlsx gives True. In the
    // same way an error shows as its code below, 7 for #DIV/0!.
    both("boolean", 0, 6, QStringLiteral("True"), QStringLiteral("1"));
    both("numeric formula", 0, 7, QStringLiteral("42"), QStringLiteral("42.0"));
    both("error formula", 0, 10, QStringLiteral("#DIV/0!"), QStringLiteral("7"));
    both("negative", 1, 1, QStringLiteral("-7"), QStringLiteral("-7.0"));
    both("small number", 1, 2, QStringLiteral("0.0001"), QStringLiteral("0.0001"));
    both("date", 1, 3, QStringLiteral("1999-12-31"), QStringLiteral("1999-12-31"));
    both("scientific", 1, 5, QStringLiteral("1.5e-05"), QStringLiteral("1.5e-05"));
    // LibreOffice writes 1e16 into .xlsx without a point: a whole number there.
    both("large number", 1, 4, QStringLiteral("10000000000000000"), QStringLiteral("1e+16"));
    // Column 12 is the last of the 13 headers. The row has no cell there, and padding makes it
    // readable as empty text.
    both("short row padded", 1, 12, QString(), QString());
    QTest::newRow("xlsx string formula") << QStringLiteral("cases.xlsx") << QString() << 0 << 8 << QStringLiteral("AB");
    // Workbooks can count days from 1904 instead of 1900. Ignoring that flag would put the date
    // 1462 days off.
    QTest::newRow("1904 xlsx date") << QStringLiteral("date1904.xlsx") << QString() << 0 << 0
                                    << QStringLiteral("2024-03-05");
    QTest::newRow("1904 xls date") << QStringLiteral("date1904.xls") << QString() << 0 << 0
                                   << QStringLiteral("2024-03-05");
    QTest::newRow("1904 xls number") << QStringLiteral("date1904.xls") << QString() << 0 << 1 << QStringLiteral("42.0");

    // Files written by Excel, WPS, Google Sheets and LibreOffice.
    auto real = [](const char* name, const char* file, const QString& sheet, int row, int column, const QString& text) {
        QTest::newRow(name) << QStringLiteral("thirdparty/%1").arg(QLatin1String(file)) << sheet << row << column
                            << text;
    };
    // Phonetic guides sit beside the text in the same string item and must not be joined to it.
    real("phonetic runs left out", "calamine__rph.xlsx", QString(), -1, 0, QStringLiteral("課きく　毛こ"));
    real("rich text runs joined", "sheetjs__rich_text_stress.xlsx", QString(), 0, 1,
        QStringLiteral("this text is bold, sure enough"));
    real("Excel 1904 dates", "sheetjs__1904.xlsx", QString(), 0, 1, QStringLiteral("1904-01-12"));
    real("Excel error value", "sheetjs__ErrorTypes.xlsx", QString(), 3, 1, QStringLiteral("#REF!"));
    real("Excel boolean formula", "sheetjs__ErrorTypes.xlsx", QString(), 0, 7, QStringLiteral("True"));
    real("Google Sheets date", "sheetjs__DataTypesFormats.xlsx", QString(), -1, 1, QStringLiteral("2020-07-23"));
    real("Google Sheets percent", "sheetjs__DataTypesFormats.xlsx", QString(), 2, 1, QStringLiteral("0.9876"));
    real("Chinese date format", "poi__49273.xlsx", QString(), 0, 4, QStringLiteral("2010-03-21"));
    real("Chinese time format", "poi__49273.xlsx", QString(), 0, 5, QStringLiteral("13:20:01"));
    // The cell has a number format, yet the text comes from the stored value and ends in .0, so
    // the format has no say in the plain text.
    real("number in a DBNum format", "poi__49273.xlsx", QString(), 0, 8, QStringLiteral("103434343.0"));
    real("WPS merged title", "poi__stress020_wps_cn.xlsx", QString(), -1, 0,
        QStringLiteral("2019年泰州市7月份银行业金融机构存贷款情况"));
    real("WPS number", "poi__stress020_wps_cn.xlsx", QString(), 2, 2, QStringLiteral("6779.0725293054"));
    real("strict namespaces", "poi__sample.strict.xlsx", QString(), 0, 1, QStringLiteral("222"));
    // The entity reference stays in the text as it is written. Expanding such nested entities
    // would grow the text without a sensible limit.
    real("entity never expanded", "poi__54764_billion_laughs.xlsx", QString(), 0, 0,
        QStringLiteral("Test &lol9; Spreadsheet"));
    // The string runs over from one record into a CONTINUE record, and both pieces have to be
    // joined without a gap.
    real("shared string across CONTINUE", "calamine__sst_continue.xls", QString(), 0, 0,
        QStringLiteral("This is a long string with a serial number at the end 0002"));
    real("Chinese shared strings", "poi__chinese-provinces.xls", QString(), 0, 1, QStringLiteral("安徽省"));
    // RK is a packed number format with a flag for values stored times 100, so reading this cell
    // includes a division.
    real("RK times 100", "sheetjs__RkNumber.xls", QString(), 2, 2, QStringLiteral("0.01"));
    real("RK integer", "sheetjs__RkNumber.xls", QString(), 0, 2, QStringLiteral("10000000.0"));
    real("Excel 95 number", "poi__testEXCEL_95.xls", QString(), 1, 2, QStringLiteral("1.0"));
    real("Excel 95 text", "poi__testEXCEL_95.xls", QString(), -1, 0,
        QStringLiteral("Sample Excel Worksheet - Numbers and their Squares"));
}

void TestExcelHandler::cellTexts()
{
    QFETCH(QString, file);
    QFETCH(QString, sheet);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    ExcelHandler handler;
    handler.load(data_path(file));
    // load has already read a sheet by now; a named sheet replaces that table.
    if (!sheet.isEmpty())
        handler.load_sheet(sheet);
    // A negative row selects the header. The bounds are checked before the access so that a short
    // table fails this test instead of stopping the program.
    if (row < 0) {
        QVERIFY(column < handler.headers.size());
        QCOMPARE(handler.headers.at(column), text);
    } else {
        QVERIFY(row < handler.get_data().row_count());
        // A data row has to be exactly as wide as the header, including cells that are absent in
        // the file.
        QCOMPARE(handler.get_data().row(row).size(), handler.headers.size());
        QCOMPARE(handler.get_data().cell(row, column), text);
    }
}

void TestExcelHandler::sheets_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << QStringLiteral("cases.xlsx");
    QTest::newRow("xls") << QStringLiteral("cases.xls");
}

// Runs the same expectations over both formats: sheet list, choice of the first sheet, and the way
// blank headers and rows are treated when sheets are switched.
void TestExcelHandler::sheets()
{
    QFETCH(QString, file);
    ExcelHandler handler;
    handler.load(data_path(file));
    QCOMPARE(handler.file_path, data_path(file));
    QCOMPARE(handler._is_xls, file.endsWith(QLatin1String(".xls")));
    // Hidden sheets are listed too.
    QCOMPARE(handler.sheet_names,
        (QStringList {
            QStringLiteral("数据"), QStringLiteral("空首行"), QStringLiteral("空表"), QStringLiteral("隐藏")}));
    QCOMPARE(handler.current_sheet, QStringLiteral("数据"));
    // A blank header keeps its place; duplicates both stay; the blank row is gone.
    QCOMPARE(handler.headers.size(), 13);
    // headers keeps the blank at index 11 so that positions still match the data columns.
    // get_headers leaves blanks out, which makes 12 of 13, but does not remove duplicates.
    QCOMPARE(handler.headers.at(11), QString());
    QCOMPARE(handler.get_headers().size(), 12);
    QCOMPARE(handler.get_headers().count(QStringLiteral("姓名")), 2);
    QCOMPARE(handler.get_data().row_count(), 2);
    QCOMPARE(handler.get_data().cell(1, 0), QStringLiteral("李四"));

    // The first row of this sheet is blank. It is still taken as the header row, so there are no
    // header names, yet both data rows are present.
    handler.load_sheet(QStringLiteral("空首行"));
    QCOMPARE(handler.current_sheet, QStringLiteral("空首行"));
    QCOMPARE(handler.get_headers(), QStringList());
    QCOMPARE(handler.get_data().row_count(), 2);
    QCOMPARE(handler.get_data().row(0), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));

    handler.load_sheet(QStringLiteral("空表"));
    QCOMPARE(handler.headers, QStringList());
    QCOMPARE(handler.get_data().row_count(), 0);

    // A hidden sheet is not just listed but can be loaded by name as well.
    handler.load_sheet(QStringLiteral("隐藏"));
    QCOMPARE(handler.headers, QStringList {QStringLiteral("看不见")});
}

// Writes a workbook with libxlsxwriter, so the reader meets the output of a real writer rather
// than XML shaped by these tests. It has blank and repeated headers, skipped rows, styled blanks,
// dates and formulas.
void TestExcelHandler::realWriterWorkbook()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("名单.xlsx"));
    lxw_workbook* workbook = workbook_new(path.toUtf8().constData());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "名单");
    lxw_worksheet* hidden = workbook_add_worksheet(workbook, "备注");
    worksheet_hide(hidden);
    lxw_format* cjkDate = workbook_add_format(workbook);
    format_set_num_format_index(cjkDate, 31);
    lxw_format* customDate = workbook_add_format(workbook);
    format_set_num_format(customDate, "yyyy\"年\"m\"月\"d\"日\"");
    lxw_format* plain = workbook_add_format(workbook);

    // The second title is empty and no cell is written for it, so the header list must show a gap
    // at index 1.
    const char* headers[] = {"姓名", "", "部门", "姓名", "入职", "转正", "工号", "在职", "合计"};
    for (int c = 0; c < 9; ++c) {
        if (headers[c][0])
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
    }
    lxw_datetime date = {2024, 3, 5, 14, 30, 0};
    // Row 2 is left out, row 3 holds only a styled blank: both are blank rows.
    worksheet_write_blank(sheet, 3, 0, plain);
    // Row numbers count from 0 here, with the header in row 0. Rows 1 to 25 without 2 and 3 are 23
    // rows; the formula row written after the loop makes 24.
    for (int r = 1; r <= 25; ++r) {
        if (r == 2 || r == 3)
            continue;
        worksheet_write_string(
            sheet, static_cast<lxw_row_t>(r), 0, QStringLiteral("员工%1").arg(r).toUtf8().constData(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 2, "技术部", nullptr);
        // The spaces around the text are there to be trimmed: the table is expected to show 重名
        // alone.
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 3, "  重名  ", nullptr);
        // The date has a time of 14:30, but a cell with a date format is shown without it. Two
        // formats are used, a built-in one and a custom one, to reach both ways of recognising a
        // date.
        worksheet_write_datetime(sheet, static_cast<lxw_row_t>(r), 4, &date, cjkDate);
        worksheet_write_datetime(sheet, static_cast<lxw_row_t>(r), 5, &date, customDate);
        worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 6, 1000 + r, nullptr);
        worksheet_write_boolean(sheet, static_cast<lxw_row_t>(r), 7, r % 2, nullptr);
        // The last argument is the cached result stored beside the formula. The reader shows that
        // value and does not calculate: row 1 gives 2.5, whatever =G2*2 would come to.
        worksheet_write_formula_num(sheet, static_cast<lxw_row_t>(r), 8, "=G2*2", nullptr, 2.5 * r);
    }
    worksheet_write_formula_str(sheet, 26, 0, "=\"A\"&\"B\"", nullptr, "AB");
    worksheet_write_string(hidden, 0, 0, "看不见", nullptr);
    // Closing writes the file and releases the workbook, so it has to happen before the handler
    // opens the path.
    QCOMPARE(workbook_close(workbook), LXW_NO_ERROR);

    ExcelHandler handler;
    handler.load(path);
    QCOMPARE(handler.sheet_names, (QStringList {QStringLiteral("名单"), QStringLiteral("备注")}));
    QCOMPARE(handler.headers,
        (QStringList {QStringLiteral("姓名"), QString(), QStringLiteral("部门"), QStringLiteral("姓名"),
            QStringLiteral("入职"), QStringLiteral("转正"), QStringLiteral("工号"), QStringLiteral("在职"),
            QStringLiteral("合计")}));
    QCOMPARE(handler.get_headers().size(), 8);
    const SheetTable& data = handler.get_data();
    QCOMPARE(data.row_count(), 24); // rows 1 and 4..25, then the formula row
    QCOMPARE(data.row(0),
        (QStringList {QStringLiteral("员工1"), QString(), QStringLiteral("技术部"), QStringLiteral("重名"),
            QStringLiteral("2024-03-05"), QStringLiteral("2024-03-05"), QStringLiteral("1001"), QStringLiteral("True"),
            QStringLiteral("2.5")}));
    // With the two blank rows gone, index 1 is worksheet row 4, hence 员工4. Its boolean is 4 % 2 =
    // 0, shown as False.
    QCOMPARE(data.cell(1, 0), QStringLiteral("员工4"));
    QCOMPARE(data.cell(1, 7), QStringLiteral("False"));
    QCOMPARE(data.cell(23, 0), QStringLiteral("AB"));
    // Without an argument the preview stops at 20 rows. A request for more rows than the table
    // has, 100 here, gives the 24 that exist.
    QCOMPARE(handler.get_preview().size(), 20);
    QCOMPARE(handler.get_preview(3).size(), 3);
    QCOMPARE(handler.get_preview(3).at(2), data.row(2));
    QCOMPARE(handler.get_preview(100).size(), 24);
}

// Each row describes sheet XML and the exact table it must give. The cases pin down number texts,
// date styles, string forms and what happens when row or cell references are left out.
void TestExcelHandler::handMadeXlsx_data()
{
    QTest::addColumn<QString>("sheetData");
    QTest::addColumn<QString>("sharedStrings");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<Rows>("rows");

    const QString header = QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>H</t></is></c></row>");
    // Puts one cell into A2 under a fixed header H, so the table is a single cell and just the
    // cell's XML and its text vary.
    auto one = [&](const char* name, const QString& cellXml, const QString& text, const QString& shared = QString(),
                   bool date1904 = false) {
        QTest::newRow(name) << header + QStringLiteral("<row r=\"2\">%1</row>").arg(cellXml) << shared << date1904
                            << QStringList {QStringLiteral("H")} << Rows {{text}};
    };
    // Thirty digits exceed a 64-bit integer and the precision of a double. Keeping them all means
    // that the digits are handled as text.
    one("integer text keeps every digit", QStringLiteral("<c r=\"A2\"><v>123456789012345678901234567890</v></c>"),
        QStringLiteral("123456789012345678901234567890"));
    // A whole number is normalised without being converted: the plus sign and leading zeros go,
    // and in the next row -0 loses its sign.
    one("plus and leading zeros dropped", QStringLiteral("<c r=\"A2\"><v>+007</v></c>"), QStringLiteral("7"));
    one("negative zero is zero", QStringLiteral("<c r=\"A2\"><v>-0</v></c>"), QStringLiteral("0"));
    // An exponent or a point marks a floating-point number, which is shown with .0 even when it is
    // whole. 1.0E+2 becomes 100.0 and, below, 3.0 stays 3.0.
    one("exponent makes a float", QStringLiteral("<c r=\"A2\"><v>1.0E+2</v></c>"), QStringLiteral("100.0"));
    one("whole-looking float", QStringLiteral("<c r=\"A2\"><v>3.0</v></c>"), QStringLiteral("3.0"));
    one("built-in date", QStringLiteral("<c r=\"A2\" s=\"1\"><v>45356</v></c>"), QStringLiteral("2024-03-05"));
    // The half day in 45356.5 is dropped, since the date style shows the day alone.
    one("CJK built-in date 31", QStringLiteral("<c r=\"A2\" s=\"4\"><v>45356.5</v></c>"), QStringLiteral("2024-03-05"));
    one("custom Chinese date", QStringLiteral("<c r=\"A2\" s=\"3\"><v>45356</v></c>"), QStringLiteral("2024-03-05"));
    // A value below one has no day part, so it is shown as a time: 0.75 times 24 hours is
    // 18:00:00.
    one("time below one", QStringLiteral("<c r=\"A2\" s=\"5\"><v>0.75</v></c>"), QStringLiteral("18:00:00"));
    // One and a half days under the duration style are 36 hours, not 12.
    one("duration", QStringLiteral("<c r=\"A2\" s=\"2\"><v>1.5</v></c>"), QStringLiteral("36:00:00"));
    // With the 1904 base day 0 is 1904-01-01, so the value 1 is the day after.
    one("1904 date", QStringLiteral("<c r=\"A2\" s=\"1\"><v>1</v></c>"), QStringLiteral("1904-01-02"), QString(), true);
    one("ISO date cell", QStringLiteral("<c r=\"A2\" t=\"d\"><v>2024-03-05T14:30:00</v></c>"),
        QStringLiteral("2024-03-05"));
    one("boolean", QStringLiteral("<c r=\"A2\" t=\"b\"><v>0</v></c>"), QStringLiteral("False"));
    one("error", QStringLiteral("<c r=\"A2\" t=\"e\"><v>#N/A</v></c>"), QStringLiteral("#N/A"));
    // A formula with a string result is trimmed like ordinary text: the cached " ab " reads ab.
    one("cached string formula", QStringLiteral("<c r=\"A2\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v> ab </v></c>"),
        QStringLiteral("ab"));
    // The cell with no cached value reads as blank instead of failing the load or showing its
    // formula. The row survives because B2 has a value.
    QTest::newRow("formula without a cached value")
        << QStringLiteral("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>"
                          "<row r=\"2\"><c r=\"A2\"><f>1+1</f></c><c r=\"B2\"><v>1</v></c></row>")
        << QString() << false << QStringList {QStringLiteral("1"), QStringLiteral("2")}
        << Rows {{QString(), QStringLiteral("1")}};
    one("inline rich string",
        QStringLiteral(
            "<c r=\"A2\" t=\"inlineStr\"><is><r><t>张</t></r><r><t xml:space=\"preserve\">三 </t></r></is></c>"),
        QStringLiteral("张三"));
    // Excel writes special characters as _xHHHH_. _x0009_ is a tab, and _x005F_ is an underscore
    // that protects what follows, so the result holds _x0041_ literally. Decoding twice would
    // wrongly turn it into the letter A.
    one("office escapes", QStringLiteral("<c r=\"A2\" t=\"s\"><v>0</v></c>"), QStringLiteral("a\tb_x0041_"),
        QStringLiteral("<si><t>a_x0009_b_x005F_x0041_</t></si>"));
    // The two rich text runs are joined and the rPh reading is left out, so the kana do not show
    // up behind the characters.
    one("shared rich string without phonetic", QStringLiteral("<c r=\"A2\" t=\"s\"><v>0</v></c>"),
        QStringLiteral("東京"),
        QStringLiteral("<si><r><t>東</t></r><r><t>京</t></r><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh></si>"));
    one("entities and CDATA",
        QStringLiteral("<c r=\"A2\" t=\"inlineStr\"><is><t>&lt;a&amp;b&gt;&#x4E2D;<![CDATA[<c>]]></t></is></c>"),
        QStringLiteral("<a&b>中<c>"));

    // The grid starts at A1 even if the first cells come later. Row 1 is missing, so the header is
    // three blanks; row 3 is blank and dropped, while rows 2 and 4 keep their columns.
    QTest::newRow("rows and columns from A1, gaps are blank")
        << QStringLiteral("<row r=\"2\"><c r=\"C2\"><v>1</v></c></row><row r=\"4\"><c r=\"B4\" "
                          "t=\"inlineStr\"><is><t>x</t></is></c></row>")
        << QString() << false << QStringList {QString(), QString(), QString()}
        << Rows {{QString(), QString(), QStringLiteral("1")}, {QString(), QStringLiteral("x"), QString()}};
    // A cell without a reference follows the one before it. In the second row the cells land in A,
    // D by its reference, and then E, so the table is five columns wide.
    QTest::newRow("references left out count on")
        << QStringLiteral("<row><c t=\"inlineStr\"><is><t>a</t></is></c><c t=\"inlineStr\"><is><t>b</t></is></c></row>"
                          "<row><c><v>1</v></c><c r=\"D2\"><v>2</v></c><c><v>3</v></c></row>")
        << QString() << false << QStringList {QStringLiteral("a"), QStringLiteral("b"), QString(), QString(), QString()}
        << Rows {{QStringLiteral("1"), QString(), QString(), QStringLiteral("2"), QStringLiteral("3")}};
    // E2 has a style and no value but still counts for the width, which pads the header with four
    // blanks. The .xls reader differs, as the case on blank cells below shows.
    QTest::newRow("styled empty cells widen the sheet")
        << header + QStringLiteral("<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"E2\" s=\"1\"/></row>") << QString()
        << false << QStringList {QStringLiteral("H"), QString(), QString(), QString(), QString()}
        << Rows {{QStringLiteral("1"), QString(), QString(), QString(), QString()}};
    // Row elements without cells give no table at all, neither a header nor blank rows.
    QTest::newRow("no cells at all") << QStringLiteral("<row r=\"1\"/><row r=\"2\" ht=\"20\"/>") << QString() << false
                                     << QStringList() << Rows();
    // A row element without r is the row after the previous one, cells or not.
    QTest::newRow("empty first row without r")
        << QStringLiteral("<row/><row><c><v>1</v></c></row><row><c><v>2</v></c></row>") << QString() << false
        << QStringList {QString()} << Rows {{QStringLiteral("1")}, {QStringLiteral("2")}};
    // The second row has no number and follows row 1. Row 1 has no cells but is still the header
    // row, so 3 is data and not a header.
    QTest::newRow("empty first row with r, then a row without")
        << QStringLiteral("<row r=\"1\" ht=\"20\"/><row><c><v>3</v></c></row>") << QString() << false
        << QStringList {QString()} << Rows {{QStringLiteral("3")}};
}

void TestExcelHandler::handMadeXlsx()
{
    QFETCH(QString, sheetData);
    QFETCH(QString, sharedStrings);
    QFETCH(bool, date1904);
    QFETCH(QStringList, headers);
    QFETCH(Rows, rows);
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("t.xlsx"), xlsx(sheetData, sharedStrings, date1904)));
    QCOMPARE(handler.headers, headers);
    QCOMPARE(all_rows(handler.get_data()), rows);
}

// The opaque column is text inserted between two rows of the big sheet: nothing, a comment or a
// processing instruction.
void TestExcelHandler::largeSheetReadInPieces_data()
{
    // Megabytes of rows, so the sheet is read in several pieces, each cut
    // after a whole row; markup that could hide "</row>" makes the rest be
    // read whole.
    QTest::addColumn<QString>("opaque");
    QTest::newRow("rows only") << QString();
    // Longer than a piece, so a piece ends inside it after its own "</row>"s.
    const QString rowEnds = QStringLiteral("</row>").repeated(800000);
    // 800000 times the 6 characters of </row> are 4.8 million bytes. Each of them looks like the
    // end of a row, but cutting the sheet there would split the comment and leave invalid XML on
    // both sides.
    QTest::newRow("comment holding </row>") << QStringLiteral("<!--") + rowEnds + QStringLiteral("-->");
    QTest::newRow("processing instruction") << QStringLiteral("<?note ") + rowEnds + QStringLiteral("?>");
}

// Builds 60000 numbered rows and checks each one after loading, so a row lost, doubled or garbled
// where two pieces meet is found and reported by its number.
void TestExcelHandler::largeSheetReadInPieces()
{
    QFETCH(QString, opaque);
    constexpr int kRows = 60000;
    QString sheetData = QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>名称</t></is></c>"
                                       "<c r=\"B1\" t=\"inlineStr\"><is><t>数量</t></is></c></row>");
    for (int r = 2; r <= kRows + 1; ++r) {
        // Placed before row 30000, so there are ordinary rows on both sides of the opaque text.
        if (r == kRows / 2)
            sheetData += opaque;
        // The first arg call fills every %1 with the row number, the second fills %2 with a
        // hexadecimal character code. The text mixes a numeric reference with named entities, so
        // decoding is checked across pieces as well.
        sheetData += QStringLiteral("<row r=\"%1\"><c r=\"A%1\" t=\"inlineStr\"><is><t>第&#x%2;行 &amp;&lt;%1&gt;</t></is>"
                                    "</c><c r=\"B%1\"><v>%1</v></c></row>")
                         .arg(r)
                         .arg(0x4E00 + r % 100, 0, 16);
    }
    // Guards the premise of the test: the sheet must be larger than 3 * 4 MiB / 2 = 6 MiB. If the
    // rows were made shorter, this would fail instead of letting the case pass without a split.
    QVERIFY(sheetData.toUtf8().size() > 3 * (4 << 20) / 2);
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("t.xlsx"), xlsx(sheetData)));
    QCOMPARE(handler.headers, (QStringList {QStringLiteral("名称"), QStringLiteral("数量")}));
    const SheetTable& table = handler.get_data();
    QCOMPARE(table.row_count(), kRows);
    // Index 0 is worksheet row 2, hence r = i + 2. The expected character is worked out with the
    // same formula as in the writing loop, so the two must be changed together.
    for (int i = 0; i < kRows; ++i) {
        const int r = i + 2;
        const QString expected = QStringLiteral("第%1行 &<%2>").arg(QChar(0x4E00 + r % 100)).arg(r);
        // A plain comparison keeps the loop over 120000 cells quick; a message is put together
        // just for the first mismatch.
        if (table.cell(i, 0) != expected || table.cell(i, 1) != QString::number(r))
            QFAIL(qPrintable(QStringLiteral("row %1: %2 | %3").arg(r).arg(table.cell(i, 0), table.cell(i, 1))));
    }
}

// Rows name a column of the single data row that legacyRecords builds. Column numbers and expected
// texts have to follow the order in which the cells are written there.
void TestExcelHandler::legacyRecords_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("shared string") << 0 << QStringLiteral("张三");
    QTest::newRow("number is floating") << 1 << QStringLiteral("42.0");
    QTest::newRow("RK integer") << 2 << QStringLiteral("42.0");
    QTest::newRow("RK hundredths") << 3 << QStringLiteral("12.34");
    QTest::newRow("MULRK first") << 4 << QStringLiteral("1.0");
    QTest::newRow("MULRK second") << 5 << QStringLiteral("2.0");
    QTest::newRow("boolean as whole number") << 6 << QStringLiteral("1");
    QTest::newRow("error as its code") << 7 << QStringLiteral("42");
    QTest::newRow("numeric formula") << 8 << QStringLiteral("3.5");
    QTest::newRow("string formula") << 9 << QStringLiteral("AB");
    QTest::newRow("boolean formula") << 10 << QStringLiteral("0");
    QTest::newRow("error formula") << 11 << QStringLiteral("7");
    QTest::newRow("empty string formula") << 12 << QString();
    QTest::newRow("built-in date") << 13 << QStringLiteral("2024-03-05");
    QTest::newRow("custom date format") << 14 << QStringLiteral("2024-03-05");
    QTest::newRow("time of day") << 15 << QStringLiteral("12:00:00");
    QTest::newRow("duration") << 16 << QStringLiteral("26:30:00");
    QTest::newRow("label with padding") << 17 << QStringLiteral("内联");
    QTest::newRow("number in a number format") << 18 << QStringLiteral("0.5");
    QTest::newRow("number beyond any integer") << 19 << QStringLiteral("7.3639e+223");
}

// Writes one cell per record type into the same row and checks one column per test row, so a
// failure names the record type at fault. The workbook is built anew each time.
void TestExcelHandler::legacyRecords()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    xls::Workbook book;
    book.format(164, QStringLiteral("yyyy\"年\"m\"月\"d\"日\""));
    // General is registered first because cells written without a style fall back on the first
    // one.
    const int general = book.xf(0);
    const int date = book.xf(14);
    const int custom = book.xf(164);
    const int time = book.xf(20);
    const int duration = book.xf(46);
    const int percent = book.xf(10);
    book.shared_strings({QStringLiteral("姓名"), QStringLiteral("张三")});
    xls::Sheet& sheet = book.sheet(QStringLiteral("数据"));
    // Twenty header labels make the table wide enough for each column used below.
    for (int c = 0; c < 20; ++c)
        sheet.label(0, c, QStringLiteral("列%1").arg(c));
    sheet.label_sst(1, 0, 1);
    sheet.number(1, 1, 42);
    // An RK value keeps the number in its upper 30 bits. Bit 1 marks an integer and bit 0 a value
    // stored times 100, so the next line, 1234 with both bits set, reads as 12.34.
    sheet.rk(1, 2, (42u << 2) | 2u);
    sheet.rk(1, 3, (1234u << 2) | 3u);
    // One MULRK record holds several neighbouring cells: these two values land in columns 4 and 5.
    sheet.mulrk(1, 4, {(1u << 2) | 2u, (2u << 2) | 2u});
    // Booleans and errors share a record type and differ in a flag, the last argument. Each shows
    // its number: 1 for true and 42 for the error code.
    sheet.boolerr(1, 6, 1, false);
    sheet.boolerr(1, 7, 42, true);
    sheet.formula_number(1, 8, 3.5, general);
    sheet.formula_string(1, 9, QStringLiteral("AB"));
    // Formula results that are not numbers are stored as a kind and a value. Of the three cells
    // here, kind 1 is a boolean, 2 an error and 3 an empty string.
    sheet.formula_special(1, 10, 1, 0);
    sheet.formula_special(1, 11, 2, 7);
    sheet.formula_special(1, 12, 3, 0);
    // The fraction 0.604166 of a day is 14:30, which the date format leaves out of the text.
    sheet.number(1, 13, 45356.604166666664, date);
    sheet.number(1, 14, 45356, custom);
    sheet.number(1, 15, 0.5, time);
    // 1.1041666 days are 26.5 hours, shown as 26:30:00 because the format is a duration.
    sheet.number(1, 16, 1.1041666666666667, duration);
    // The padding is a full-width space in front and an ordinary one behind, and both have to be
    // trimmed.
    sheet.label(1, 17, QStringLiteral("\u3000内联 "));
    sheet.number(1, 18, 0.5, percent);
    sheet.number(1, 19, 7.3639e223); // once converted to an integer on the way (undefined behaviour)

    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("records.xls"), book.file()));
    QCOMPARE(handler.get_data().row_count(), 1);
    QCOMPARE(handler.get_data().cell(0, column), text);
}

// Covers a string that is cut by a record limit and changes its character width at the cut.
// Reading the option byte as a character, or keeping the old width, would garble the rest and the
// string after it.
void TestExcelHandler::sharedStringChangesWidthAcrossContinue()
{
    // "abc" stored one byte per character, then a CONTINUE record whose option
    // byte switches the rest of the string to UTF-16; then a second string.
    const QByteArray head = xls::u32(2) + xls::u32(2) + xls::u16(5) + QByteArray(1, '\0') + QByteArray("abc");
    // The declared length is 5 characters: three came in the first record, so exactly two UTF-16
    // units are taken here. The next string starts right behind them.
    const QByteArray tail =
        QByteArray(1, '\x01') + xls::u16(0x4E2D) + xls::u16(0x6587) + xls::unicode_string(QStringLiteral("尾"));
    xls::Workbook book;
    // 0x00FC is the shared string table and 0x003C the CONTINUE record that extends it. They must
    // follow each other directly.
    book.globals_raw(xls::record(0x00FC, head) + xls::record(0x003C, tail));
    xls::Sheet& sheet = book.sheet(QStringLiteral("S"));
    sheet.label_sst(0, 0, 0);
    sheet.label_sst(0, 1, 1);
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("continue.xls"), book.file()));
    QCOMPARE(handler.headers, (QStringList {QStringLiteral("abc中文"), QStringLiteral("尾")}));
}

namespace {

// A BIFF8 character array split into records: the first piece after the
// string's header in the record itself, every later piece in a CONTINUE record
// that starts with its own option byte (1: UTF-16). An empty piece with
// `wide` < 0 is a CONTINUE record with no bytes at all.
struct Piece {
    // The text may be empty. The piece then adds no characters, but its record is still written.
    QString text;
    int wide; // 0 or 1; -1: an empty record
};

// Wide characters take two bytes each, narrow ones a single byte. The narrow form keeps the low
// byte alone, so it suits just text up to U+00FF.
QByteArray characters(const QString& text, bool wide)
{
    QByteArray bytes;
    for (const QChar c : text)
        bytes += wide ? xls::u16(c.unicode()) : QByteArray(1, static_cast<char>(c.unicode()));
    return bytes;
}

// Builds one string spread over a record and its CONTINUE records. The given bytes come first,
// then the total length, the option byte and the first piece. The list must not be empty, and the
// first piece needs a width of 0 or 1.
QByteArray split_string(quint16 id, const QByteArray& before, const QList<Piece>& pieces)
{
    // The length in the header counts the characters of all the pieces, not just those in the
    // first record, which is how a reader knows that more is to come.
    int count = 0;
    for (const Piece& piece : pieces)
        count += piece.text.size();
    QByteArray records = xls::record(id,
        before + xls::u16(count) + QByteArray(1, static_cast<char>(pieces.first().wide))
            + characters(pieces.first().text, pieces.first().wide == 1));
    for (int i = 1; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        // Each CONTINUE record states its own width, so neighbouring pieces may differ. A negative
        // width leaves out even that byte.
        records += xls::record(0x003C,
            piece.wide < 0 ? QByteArray()
                           : QByteArray(1, static_cast<char>(piece.wide)) + characters(piece.text, piece.wide == 1));
    }
    return records;
}

// The most character bytes a record holds after a 2-byte count and the option byte.
constexpr int kFirstRecordCharacters = 8224 - 3;

} // namespace

// Each row supplies the records that put one text into B2, cut in a different way. The first three
// texts are too long for one record; the others are short and cut at awkward places.
void TestExcelHandler::continuedStrings_data()
{
    QTest::addColumn<QByteArray>("records"); // the sheet's records after row 0
    QTest::addColumn<QString>("text"); // what cell B2 shows

    const QString latin = QString(9000, QLatin1Char('x'));
    const QString cjk = QString(5000, QChar(0x4E2D));
    // A formula record for row 1, column 1. The 0xFFFF at the end of its 8-byte result marks a
    // result that is not a number, and the leading 0 a string, whose text follows in a record of
    // its own.
    const QByteArray formula = xls::record(0x0006,
        xls::u16(1) + xls::u16(1) + xls::u16(0) + QByteArray(1, '\0') + QByteArray(5, '\0') + xls::u16(0xFFFF)
            + xls::u16(0) + xls::u32(0) + xls::u16(0));
    const QByteArray labelHeader = xls::u16(1) + xls::u16(1) + xls::u16(0); // row 1, column 1, XF 0

    // Of the 9000 narrow characters 8221 fit behind the length and option byte of the first
    // record, and the CONTINUE record takes the other 779.
    QTest::newRow("long formula text") << formula
            + split_string(
                0x0207, QByteArray(), {{latin.left(kFirstRecordCharacters), 0}, {latin.mid(kFirstRecordCharacters), 0}})
                                       << latin;
    // At two bytes per character 8221 / 2 = 4110 characters fit into the first record and 890 go
    // into the next. The division rounds down, so no character is cut in half.
    QTest::newRow("long CJK formula text") << formula
            + split_string(0x0207, QByteArray(),
                {{cjk.left(kFirstRecordCharacters / 2), 1}, {cjk.mid(kFirstRecordCharacters / 2), 1}})
                                           << cjk;
    // A label has six more bytes in front, for row, column and style, so the first piece is
    // shorter by 6.
    QTest::newRow("long label") << split_string(
        0x0204, labelHeader, {{latin.left(kFirstRecordCharacters - 6), 0}, {latin.mid(kFirstRecordCharacters - 6), 0}})
                                << latin;
    // The rich label has its own record type but holds its text the same way, so it has to follow
    // CONTINUE records too.
    QTest::newRow("rich label") << split_string(
        0x00D6, labelHeader, {{QStringLiteral("前"), 1}, {QStringLiteral("后"), 1}})
                                << QStringLiteral("前后");
    // The middle record switches to wide characters but holds none, and the last one switches
    // back. The reader must not stop at it or carry its width over.
    QTest::newRow("continue record holding only its option byte")
        << split_string(0x0204, labelHeader, {{QStringLiteral("abc"), 0}, {QString(), 1}, {QStringLiteral("de"), 0}})
        << QStringLiteral("abcde");
    // A record without even an option byte has to be stepped over, not read from. The piece after
    // it sets a new width.
    QTest::newRow("empty continue record")
        << split_string(0x0204, labelHeader, {{QStringLiteral("ab"), 0}, {QString(), -1}, {QStringLiteral("文"), 1}})
        << QStringLiteral("ab文");
}

// Loads the prepared records under a fixed header. The long string must arrive whole, and the
// shared string table, which claims 7668 entries and holds one, must not fail the load.
void TestExcelHandler::continuedStrings()
{
    QFETCH(QByteArray, records);
    QFETCH(QString, text);
    xls::Workbook book;
    // The shared strings overstate their count and end in an empty CONTINUE record.
    book.globals_raw(xls::record(0x00FC, xls::u32(7668) + xls::u32(7668) + xls::unicode_string(QStringLiteral("甲")))
        + xls::record(0x003C, QByteArray()));
    xls::Sheet& sheet = book.sheet(QStringLiteral("S"));
    sheet.label_sst(0, 0, 0);
    sheet.label(0, 1, QStringLiteral("值"));
    // Written after row 0, as the records describe row 1. That row becomes data row 0, which is
    // read below.
    sheet.raw(records);
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("continued.xls"), book.file()));
    QCOMPARE(handler.headers.first(), QStringLiteral("甲"));
    QCOMPARE(handler.get_data().row_count(), 1);
    QCOMPARE(handler.get_data().cell(0, 1), text);
}

// A document embedded in an .xls file has a Workbook stream of its own in a sub-storage. Picking a
// stream by name alone would load the wrong sheets.
void TestExcelHandler::workbookStreamOfTheRootOnly()
{
    // An embedded workbook's storage listed before the file's own Workbook stream.
    xls::Workbook embedded;
    embedded.sheet(QStringLiteral("嵌入")).label(0, 0, QStringLiteral("嵌入的表"));
    xls::Workbook own;
    own.sheet(QStringLiteral("名单")).label(0, 0, QStringLiteral("姓名"));
    const QByteArray bytes = xls::compound_file(
        {{QStringLiteral("MBD0001/Workbook"), embedded.stream()},
            {QStringLiteral("Workbook"),
                own.stream()}}).bytes;
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("embedded.xls"), bytes));
    QCOMPARE(handler.sheet_names, QStringList {QStringLiteral("名单")});
    QCOMPARE(handler.headers, QStringList {QStringLiteral("姓名")});

    // Only an embedded workbook: the file itself holds none.
    const QByteArray onlyEmbedded = xls::compound_file({{QStringLiteral("MBD0001/Workbook"), embedded.stream()}}).bytes;
    // With just the embedded stream present, the load must fail as WrongFormat and not fall back
    // on it.
    const fixture::WorkbookLoad load = fixture::load_workbook_bytes(onlyEmbedded, QStringLiteral("a.xls"));
    QCOMPARE(load.failure.kind, ErrorKind::WrongFormat);
}

// Repacks a normal workbook the way a program writes a zip to a pipe. The archive then has to load
// like any other, without an error and with its header.
void TestExcelHandler::workbookWrittenToAStream()
{
    const QByteArray workbook =
        xlsx(QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>姓名</t></is></c></row>"
                            "<row r=\"2\"><c r=\"A2\"><v>42</v></c></row>"));
    const fixture::WorkbookLoad load =
        fixture::load_workbook_bytes(fixture::zip_streamed(fixture::entries(workbook)), QStringLiteral("管道.xlsx"));
    QVERIFY2(!load.failure.raised, qPrintable(load.failure.message));
    QCOMPARE(load.headers, QStringList {QStringLiteral("姓名")});
}

// The second row puts a title above the header, so the rule is tied to the chosen header row and
// not to the first row of the sheet.
void TestExcelHandler::legacyHeaderRowKeepsSerials_data()
{
    QTest::addColumn<int>("headerRow");
    QTest::newRow("first row") << 1;
    QTest::newRow("under a title") << 2;
}

// Writes the same dated number into the header row and the row below. header_row counts from 1 and
// the sheet's rows from 0, so the header cell is at headerRow - 1 and the data cell at headerRow.
void TestExcelHandler::legacyHeaderRowKeepsSerials()
{
    // A date in the header row shows its serial number; the same cell below is a date.
    QFETCH(int, headerRow);
    xls::Workbook book;
    const int date = book.xf(14);
    xls::Sheet& sheet = book.sheet(QStringLiteral("S"));
    if (headerRow > 1)
        sheet.label(0, 0, QStringLiteral("标题"));
    sheet.number(headerRow - 1, 0, 45356.5, date);
    sheet.number(headerRow, 0, 45356.5, date);
    QTemporaryDir dir;
    ExcelHandler handler;
    // Set before loading, so the first read already uses it.
    handler.header_row = headerRow;
    handler.load(write_file(dir, QStringLiteral("h.xls"), book.file()));
    QCOMPARE(handler.headers, QStringList {QStringLiteral("45356.5")});
    QCOMPARE(handler.get_data().cell(0, 0), QStringLiteral("2024-03-05"));
}

// With the 1904 base, day 43894 is 2024-03-05; the usual base would need 45356, which is 1462
// more.
void TestExcelHandler::legacy1904AndBlankCells()
{
    xls::Workbook book;
    book.date1904(true);
    const int date = book.xf(14);
    xls::Sheet& sheet = book.sheet(QStringLiteral("S"));
    sheet.label(0, 0, QStringLiteral("日期"));
    sheet.number(1, 0, 43894, date);
    // Blank cells are formatting only: no row, no width.
    sheet.blank(2, 0);
    // Column 9 would make the table ten columns wide if blank records counted, but the header is
    // expected to have one.
    sheet.blank(3, 9);
    // A text of nothing but a space is trimmed away, which makes the row blank, and it is dropped.
    sheet.label(4, 0, QStringLiteral(" "));
    // A zero in a date format is a value below one and is shown as a time. The row is not blank
    // and has to stay.
    sheet.number(5, 0, 0, date);
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("d.xls"), book.file()));
    QCOMPARE(handler.headers, QStringList {QStringLiteral("日期")});
    QCOMPARE(all_rows(handler.get_data()), (Rows {{QStringLiteral("2024-03-05")}, {QStringLiteral("00:00:00")}}));
}

// BIFF5 files store text as bytes in a code page and not as UTF-16. Sheet name, cells and number
// format are all written as GBK here and must come back as the same Chinese text.
void TestExcelHandler::biff5WithChineseCodePage()
{
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    // The codec comes from Qt and may be absent in some builds. Checking it here gives a clear
    // failure before it is used.
    QVERIFY(gbk);
    xls::Workbook book(false);
    book.codepage(936);
    book.xf(0); // General for the cells that name no style
    xls::Sheet& sheet = book.sheet(QString(), gbk->fromUnicode(QStringLiteral("名单")));
    sheet.label_bytes(0, 0, gbk->fromUnicode(QStringLiteral("姓名")));
    sheet.label_bytes(0, 1, gbk->fromUnicode(QStringLiteral("部门")));
    sheet.label_bytes(1, 0, gbk->fromUnicode(QStringLiteral("张三")));
    sheet.label_bytes(1, 1, gbk->fromUnicode(QStringLiteral("技术部")));
    // Columns 2 and 3 exist in the data row alone, so the header is padded with two blanks.
    sheet.rk(1, 2, (7u << 2) | 2u);
    // The number is recognised as a date by this format, though the code has no day: the plain
    // text is the full date 2026-03-02, and the displayed text below just year and month.
    book.format(164, QStringLiteral("yyyy\"年\"m\"月\""));
    sheet.number(1, 3, 46083, book.xf(164));
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("excel95.xls"), book.file()));
    QCOMPARE(handler.sheet_names, QStringList {QStringLiteral("名单")});
    QCOMPARE(handler.headers, (QStringList {QStringLiteral("姓名"), QStringLiteral("部门"), QString(), QString()}));
    QCOMPARE(handler.get_data().row(0),
        (QStringList {QStringLiteral("张三"), QStringLiteral("技术部"), QStringLiteral("7.0"), QStringLiteral("2026-03-02")}));
    // The format code's own Chinese is read in the code page too.
    handler.set_displayed_text(true);
    QCOMPARE(handler.get_data().cell(0, 3), QStringLiteral("2026年3月"));

    // A real file checks that the fixture's idea of the format is not the sole thing the reader
    // understands.
    ExcelHandler excel95;
    excel95.load(data_path(QStringLiteral("thirdparty/poi__testEXCEL_95.xls")));
    QCOMPARE(excel95.sheet_names,
        (QStringList {QStringLiteral("Feuil1"), QStringLiteral("Feuil2"), QStringLiteral("Feuil3")}));
}

// Runs with 2 rows and with 400, because the two ways of storing a stream use different sector
// tables.
void TestExcelHandler::legacySmallAndLargeStreams()
{
    // Below 4096 bytes a stream lives in the mini stream; above, in regular sectors.
    for (const int rows : {2, 400}) {
        xls::Workbook book;
        xls::Sheet& sheet = book.sheet(QStringLiteral("S"));
        sheet.label(0, 0, QStringLiteral("n"));
        for (int r = 1; r < rows; ++r)
            sheet.number(r, 0, r);
        // Confirms that the chosen sizes fall on either side of the limit: below 4096 bytes for 2
        // rows and not for 400. Without this check both could silently take the same path.
        QVERIFY((book.stream().size() < 4096) == (rows == 2));
        QTemporaryDir dir;
        ExcelHandler handler;
        handler.load(write_file(dir, QStringLiteral("s.xls"), book.file()));
        QCOMPARE(handler.get_data().row_count(), rows - 1);
        // The last row shows that the stream was read to its end: with 400 rows, data index 398
        // holds 399, shown as 399.0.
        QCOMPARE(handler.get_data().cell(rows - 2, 0), QStringLiteral("%1.0").arg(rows - 1));
    }
}

// Each row gives bytes, a file name, a piece of the message and the kind. The name matters because
// its extension decides which reader is used, and so which error a mismatched file gets.
void TestExcelHandler::loadFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<ErrorKind>("kind");

    auto real = [](const char* file) {
        return fixture::read_file(data_path(QStringLiteral("thirdparty/%1").arg(QLatin1String(file))));
    };
    const QByteArray docx = fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("x"))));
    const QByteArray workbook = xlsx(QStringLiteral("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));

    QTest::newRow("empty .xlsx") << QByteArray() << QStringLiteral("a.xlsx") << QStringLiteral("0 字节")
                                 << ErrorKind::WrongFormat;
    QTest::newRow("empty .xls") << QByteArray() << QStringLiteral("a.xls") << QStringLiteral("不是有效的旧版Excel文件")
                                << ErrorKind::WrongFormat;
    QTest::newRow("text as .xlsx") << QByteArray("just text") << QStringLiteral("a.xlsx")
                                   << QStringLiteral("不是 zip 压缩包") << ErrorKind::WrongFormat;
    QTest::newRow("22-byte non-workbook") << real("poi__invalid.xlsx") << QStringLiteral("a.xlsx")
                                          << QStringLiteral("找不到工作簿部件") << ErrorKind::WrongFormat;
    // Half of the archive lacks the zip directory at its end, so it is not even recognised as a
    // zip.
    QTest::newRow("truncated .xlsx") << workbook.left(workbook.size() / 2) << QStringLiteral("a.xlsx")
                                     << QStringLiteral("不是 zip 压缩包") << ErrorKind::WrongFormat;
    QTest::newRow("Word document as .xlsx")
        << docx << QStringLiteral("a.xlsx") << QStringLiteral("Word文档") << ErrorKind::WrongFormat;
    // A sound workbook under the wrong extension is refused by the reader for that extension; the
    // content does not change the choice. The next row is the opposite case.
    QTest::newRow(".xlsx named .xls") << workbook << QStringLiteral("a.xls")
                                      << QStringLiteral("不是有效的旧版Excel文件") << ErrorKind::WrongFormat;
    QTest::newRow(".xls named .xlsx") << real("poi__chinese-provinces.xls") << QStringLiteral("a.xlsx")
                                      << QStringLiteral("旧版 Office 格式") << ErrorKind::WrongFormat;
    QTest::newRow("encrypted") << real("sheetjs__password_xor.xls") << QStringLiteral("a.xls") << QStringLiteral("密码")
                               << ErrorKind::Encrypted;
    QTest::newRow("corrupt DIFAT") << real("libxls__ole2_fread_327.xls") << QStringLiteral("a.xls")
                                   << QStringLiteral("复合文档结构错误") << ErrorKind::Damaged;
    {
        // Damaged far into a sheet read in pieces: the error of the piece
        // that cannot inflate reaches the load.
        QString rows;
        // The multiplication and remainder scatter the values, so the rows do not compress to
        // almost nothing. The largest product, 120000 * 7919, still fits into an int.
        for (int r = 1; r <= 120000; ++r)
            rows += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%2</v></c></row>").arg(r).arg(r * 7919 % 100003);
        QByteArray large = xlsx(rows);
        QByteArray sheet;
        // Fetches the compressed bytes of the sheet, so that the damage can be placed inside them
        // and not in the archive's headers.
        for (const fixture::StoredEntry& entry : fixture::stored_entries(large)) {
            if (entry.name.endsWith(QLatin1String("sheet1.xml")))
                sheet = entry.raw;
        }
        // Three quarters into the compressed data: the pieces before it inflate normally and the
        // error appears while the load is well under way.
        const int at = large.indexOf(sheet) + sheet.size() * 3 / 4;
        // An XOR with a nonzero value changes each of the 64 bytes whatever it was, so the damage
        // is certain and the file keeps its size.
        for (int i = 0; i < 64; ++i)
            large[at + i] = static_cast<char>(large[at + i] ^ 0x5A);
        QTest::newRow("sheet damaged past its first pieces")
            << large << QStringLiteral("a.xlsx") << QStringLiteral("文件已损坏") << ErrorKind::Damaged;
    }
    // XFD is column 16384, the last one the format allows, and XFE is 16385.
    QTest::newRow("cell beyond column XFD")
        << xlsx(QStringLiteral("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")) << QStringLiteral("a.xlsx")
        << QStringLiteral("16384") << ErrorKind::TooLarge;
    // AAAAA is column 475255. The limit has to apply before a row of that width is built.
    QTest::newRow("a million columns") << xlsx(QStringLiteral("<row r=\"1\"><c r=\"AAAAA1\"><v>1</v></c></row>"))
                                       << QStringLiteral("a.xlsx") << QStringLiteral("16384") << ErrorKind::TooLarge;
    QTest::newRow("row beyond 1048576") << xlsx(QStringLiteral("<row r=\"1048577\"><c><v>1</v></c></row>"))
                                        << QStringLiteral("a.xlsx") << QStringLiteral("1048576") << ErrorKind::TooLarge;
    // The index is 3 but the table has one string, so it is reported as damage rather than shown
    // as a blank.
    QTest::newRow("shared string out of range") << xlsx(
        QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>"), QStringLiteral("<si><t>a</t></si>"))
                                                << QStringLiteral("a.xlsx") << QStringLiteral("共享字符串")
                                                << ErrorKind::Damaged;
    // The closing quote of the reference is missing, so the XML itself cannot be parsed.
    QTest::newRow("malformed sheet xml") << xlsx(QStringLiteral("<row r=\"1\"><c r=\"A1><v>1</v></c></row>"))
                                         << QStringLiteral("a.xlsx") << QStringLiteral("XML") << ErrorKind::Damaged;

    // Drops the sheet part but keeps the workbook and its relationships, which still point to it.
    // The archive is fine; a target is missing.
    QList<QPair<QString, QByteArray>> noSheetPart;
    for (const auto& entry : fixture::entries(workbook)) {
        if (!entry.first.contains(QLatin1String("worksheets")))
            noSheetPart.append(entry);
    }
    QTest::newRow("missing sheet part") << fixture::zip(noSheetPart) << QStringLiteral("a.xlsx")
                                        << QStringLiteral("找不到工作表") << ErrorKind::Damaged;

    // A part declaring more than 512 MiB is refused before anything is inflated.
    QByteArray bomb = fixture::zip({{QStringLiteral("xl/workbook.xml"), QByteArray(64, 'x')}});
    // The local header and the central directory both state the unpacked size, at offset 22 and
    // offset 24 of their entries. Both are set to 600 MiB so that they agree, while the real
    // content is 64 bytes.
    const int local = bomb.indexOf("PK\x03\x04");
    const int central = bomb.indexOf("PK\x01\x02");
    bomb = patch_u32(patch_u32(bomb, local + 22, 600u << 20), central + 24, 600u << 20);
    QTest::newRow("zip bomb") << bomb << QStringLiteral("a.xlsx") << QStringLiteral("512 MB") << ErrorKind::TooLarge;

    xls::Workbook good;
    good.sheet(QStringLiteral("S")).number(0, 0, 1);
    // The 5000 extra zeros push the stream over 4096 bytes, so it lies in regular sectors and its
    // chain is in the sector table, where the next rows patch it.
    const xls::CompoundLayout layout =
        xls::compound_file({{QStringLiteral("Workbook"), good.stream() + QByteArray(5000, '\0')}});
    // FAT entry of the stream's first sector pointing at itself.
    QTest::newRow("looping sector chain")
        << patch_u32(layout.bytes, 512 + 4 * static_cast<int>(layout.firstStreamSector), layout.firstStreamSector)
        << QStringLiteral("a.xls") << QStringLiteral("循环") << ErrorKind::Damaged;
    // In this layout the sector table starts at byte 512, right after the header, with 4 bytes per
    // sector. Sector 100000 does not exist in so small a file.
    QTest::newRow("chain past the end") << patch_u32(
        layout.bytes, 512 + 4 * static_cast<int>(layout.firstStreamSector), 100000)
                                        << QStringLiteral("a.xls") << QStringLiteral("无效位置") << ErrorKind::Damaged;
    // Removing 2048 bytes cuts off the last four sectors of 512, to which the structure still
    // refers.
    QTest::newRow("truncated compound file") << layout.bytes.left(layout.bytes.size() - 2048) << QStringLiteral("a.xls")
                                             << QStringLiteral("复合文档结构错误") << ErrorKind::Damaged;

    // The record header announces 60000 bytes, far more than the whole stream. The length has to
    // be checked against the stream before the record is used.
    xls::Workbook lyingLength;
    lyingLength.sheet(QStringLiteral("S")).raw(xls::u16(0x0203) + xls::u16(60000) + QByteArray(14, '\0'));
    QTest::newRow("record longer than the stream")
        << lyingLength.file() << QStringLiteral("a.xls") << QStringLiteral("记录长度") << ErrorKind::Damaged;

    // The string claims 500 characters but 3 follow, and there is no CONTINUE record to supply the
    // others.
    xls::Workbook lyingString;
    lyingString.globals_raw(
        xls::record(0x00FC, xls::u32(1) + xls::u32(1) + xls::u16(500) + QByteArray(1, '\0') + QByteArray("abc")));
    lyingString.sheet(QStringLiteral("S")).number(0, 0, 1);
    QTest::newRow("string longer than its record")
        << lyingString.file() << QStringLiteral("a.xls") << QStringLiteral("字符串数据不完整") << ErrorKind::Damaged;

    xls::Workbook badIndex;
    badIndex.shared_strings({QStringLiteral("a")});
    badIndex.sheet(QStringLiteral("S")).label_sst(0, 0, 9);
    QTest::newRow("shared string index out of range")
        << badIndex.file() << QStringLiteral("a.xls") << QStringLiteral("共享字符串") << ErrorKind::Damaged;

    // .xls sheets have 256 columns, A to IV, numbered 0 to 255; 300 is outside.
    xls::Workbook wide;
    wide.sheet(QStringLiteral("S")).number(0, 300, 1);
    QTest::newRow("column beyond IV") << wide.file() << QStringLiteral("a.xls") << QStringLiteral("列号")
                                      << ErrorKind::Damaged;

    // A lone sheet stream that starts with the BIFF4 record 0x0409. The file is intact, so the
    // kind is Unsupported and not Damaged.
    const QByteArray biff4 = xls::record(0x0409, xls::u16(0) + xls::u16(0x0010)) + xls::record(0x000A, QByteArray());
    QTest::newRow("Excel 4 worksheet") << xls::compound_file({{QStringLiteral("Workbook"), biff4}}).bytes
                                       << QStringLiteral("a.xls") << QStringLiteral("Excel 4.0")
                                       << ErrorKind::Unsupported;
    QTest::newRow("compound file without a workbook")
        << xls::compound_file({{QStringLiteral("WordDocument"), QByteArray(100, 'x')}}).bytes << QStringLiteral("a.xls")
        << QStringLiteral("没有工作簿数据") << ErrorKind::WrongFormat;
}

// Besides kind and message this checks that no workbook is left open after a failure.
void TestExcelHandler::loadFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(ErrorKind, kind);
    const fixture::WorkbookLoad load = fixture::load_workbook_bytes(bytes, name);
    QVERIFY2(load.failure.raised, "the load should have failed");
    QCOMPARE(load.failure.kind, kind);
    QVERIFY2(load.failure.message.contains(message), qPrintable(load.failure.message));
    QVERIFY(!load.workbook_open);
}

// A failed load must leave the user with the table from before. Three failures are tried: an
// unreadable file, a file whose first sheet is damaged, and a sheet name that does not exist.
void TestExcelHandler::failedLoadKeepsPreviousTable()
{
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(data_path(QStringLiteral("cases.xlsx")));
    const QStringList names = handler.sheet_names;
    const QStringList headers = handler.headers;
    const Rows rows = all_rows(handler.get_data());

    const QString broken = write_file(dir, QStringLiteral("坏.xls"), QByteArray("broken"));
    QVERIFY_EXCEPTION_THROWN(handler.load(broken), EngineError);
    QVERIFY(!handler.workbook);
    // The path and the format flag already belong to the file that failed, while sheet names,
    // current sheet, headers and rows are still those of the old one. Code that pairs the two has
    // to look at workbook first.
    QCOMPARE(handler.file_path, broken);
    QVERIFY(handler._is_xls);
    QCOMPARE(handler.sheet_names, names);
    QCOMPARE(handler.current_sheet, QStringLiteral("数据"));
    QCOMPARE(handler.headers, headers);
    QCOMPARE(all_rows(handler.get_data()), rows);
    // Without a workbook, switching sheets does nothing.
    handler.load_sheet(QStringLiteral("空表"));
    QCOMPARE(handler.headers, headers);

    // A workbook whose first sheet is damaged does not half-load either.
    const QString damaged = write_file(
        dir, QStringLiteral("半坏.xlsx"), xlsx(QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>")));
    // The container and the sheet list are fine here; just the cell's string index is wrong. The
    // new sheet names must not be taken over before the first sheet has been read.
    QVERIFY_EXCEPTION_THROWN(handler.load(damaged), EngineError);
    QVERIFY(!handler.workbook);
    QCOMPARE(handler.sheet_names, names);
    QCOMPARE(handler.headers, headers);

    // Loading works again after failures. Both formats of this workbook have the same headers, so
    // the list saved from the .xlsx file still serves for comparison.
    handler.load(data_path(QStringLiteral("cases.xls")));
    QVERIFY_EXCEPTION_THROWN(handler.load_sheet(QStringLiteral("不存在")), EngineError);
    QCOMPARE(handler.headers, headers);
    QCOMPARE(handler.get_data().row_count(), 2);
}

// capabilities() returns a reference to state shared by the whole program, so switching the
// readers off affects each handler until the saved copy is put back.
void TestExcelHandler::missingReaders()
{
    Capabilities& caps = capabilities();
    const Capabilities saved = caps;
    caps.has_xlsx_reader = false;
    caps.has_xls_reader = false;
    ExcelHandler handler;
    for (const QString& file : {QStringLiteral("cases.xlsx"), QStringLiteral("cases.xls")}) {
        // Written with try and catch because the kind and message are needed, which the exception
        // macro does not give.
        try {
            handler.load(data_path(file));
            QFAIL("a missing reader must fail the load");
        } catch (const EngineError& error) {
            QCOMPARE(error.kind(), ErrorKind::MissingComponent);
            QVERIFY2(error.message().startsWith(QStringLiteral("缺少依赖: ")), qPrintable(error.message()));
        }
    }
    // Restored before the last load, which shows that the flags are consulted on each load and not
    // remembered by the handler.
    caps = saved;
    handler.load(data_path(QStringLiteral("cases.xls")));
    QVERIFY(handler.workbook);
}

// close lets go of the workbook but keeps path, sheet names, headers and rows readable. unload,
// used in noDataReasons, clears the sheet names and the table too.
void TestExcelHandler::closeKeepsTable()
{
    ExcelHandler handler;
    handler.load(data_path(QStringLiteral("cases.xlsx")));
    handler.close();
    QVERIFY(!handler.workbook);
    QCOMPARE(handler.file_path, data_path(QStringLiteral("cases.xlsx")));
    QCOMPARE(handler.sheet_names.size(), 4);
    QCOMPARE(handler.get_data().row_count(), 2);
    QCOMPARE(handler.get_headers().first(), QStringLiteral("姓名"));
}

void TestExcelHandler::displayedTexts_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::newRow("xlsx") << false;
    QTest::newRow("xls") << true;
}

// Writes the same values with the same formats into an .xls and an .xlsx file and expects
// identical displayed texts, so both readers must agree. The plain texts, checked at the end, may
// differ.
void TestExcelHandler::displayedTexts()
{
    // One column per format: its code (or a built-in id), the value, and
    // what Excel shows. 46083 is 2026-03-02.
    struct Case {
        // A null code means that the built-in id is used; otherwise the id is ignored.
        const char* code;
        int builtin;
        double value;
        const char* shown;
    };
    // 0.1 + 0.2 is not exactly 0.3 as a double, so the General row checks that the display rounds
    // the tail away. With [h], 1.5 days show as 36 hours.
    const Case cases[] = {
        {"#,##0.00", 0, 15000, "15,000.00"},
        {"0.0%", 0, 0.125, "12.5%"},
        {"yyyy\"年\"m\"月\"d\"日\"", 0, 46083, "2026年3月2日"},
        {"[$¥-804]#,##0.00", 0, 1234.5, "¥1,234.50"},
        {nullptr, 14, 46083, "2026/3/2"},
        {nullptr, 10, 0.5, "50.00%"},
        {nullptr, 0, 0.1 + 0.2, "0.3"},
        {"[h]:mm", 0, 1.5, "36:00"},
    };
    QFETCH(bool, legacy);
    QTemporaryDir dir;
    QString path;
    const int count = static_cast<int>(std::size(cases));
    if (legacy) {
        xls::Workbook book;
        QList<int> styles;
        for (int c = 0; c < count; ++c) {
            int id = cases[c].builtin;
            if (cases[c].code) {
                // Custom formats need an id of their own. Numbering from 164 plus the column keeps
                // them apart from each other and from the built-in ones used here.
                id = 164 + c;
                book.format(id, QString::fromUtf8(cases[c].code));
            }
            styles << book.xf(id);
        }
        xls::Sheet& sheet = book.sheet(QStringLiteral("数据"));
        for (int c = 0; c < count; ++c) {
            sheet.label(0, c, QStringLiteral("列%1").arg(c));
            sheet.number(1, c, cases[c].value, styles[c]);
        }
        path = write_file(dir, QStringLiteral("formats.xls"), book.file());
    } else {
        path = dir.filePath(QStringLiteral("formats.xlsx"));
        lxw_workbook* workbook = workbook_new(path.toUtf8().constData());
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, "数据");
        for (int c = 0; c < count; ++c) {
            lxw_format* format = workbook_add_format(workbook);
            if (cases[c].code)
                format_set_num_format(format, cases[c].code);
            else
                format_set_num_format_index(format, static_cast<uint8_t>(cases[c].builtin));
            const QByteArray title = QStringLiteral("列%1").arg(c).toUtf8();
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), title.constData(), nullptr);
            worksheet_write_number(sheet, 1, static_cast<lxw_col_t>(c), cases[c].value, format);
        }
        // The file is complete only once the workbook is closed, so this must come before the load
        // below.
        QCOMPARE(workbook_close(workbook), LXW_NO_ERROR);
    }

    QStringList shown;
    for (const Case& c : cases)
        shown << QString::fromUtf8(c.shown);
    ExcelHandler handler;
    // Set directly before loading. Once a workbook is loaded the setter is used, which also has to
    // renew the table.
    handler.displayed_text = true;
    handler.load(path);
    QCOMPARE(handler.get_data().row(0), shown);

    // Off, the plain cell text again; on again, the displayed one.
    handler.set_displayed_text(false);
    // The plain text depends on the file again: .xls stores a double and shows 15000.0, .xlsx
    // shows the 15000 that was written.
    QCOMPARE(handler.get_data().cell(0, 0), legacy ? QStringLiteral("15000.0") : QStringLiteral("15000"));
    QCOMPARE(handler.get_data().cell(0, 2), QStringLiteral("2026-03-02"));
    handler.set_displayed_text(true);
    QCOMPARE(handler.get_data().row(0), shown);
}

// One report read with different header rows: a title in row 1, a note in row 2, the real header
// in row 3 and data in rows 4 and 5. reason is the text no_data_reason gives, empty if there are
// data rows.
void TestExcelHandler::headerRow_data()
{
    QTest::addColumn<int>("headerRow");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QString>("reason");
    const QStringList table {QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("工号")};
    QTest::newRow("1: the title is the only header")
        << 1 << QStringList {QStringLiteral("2024年员工名单"), QString(), QString()}
        << Rows {{QString(), QString(), QStringLiteral("制表：人事部")}, table,
               {QStringLiteral("张三"), QStringLiteral("技术部"), QStringLiteral("1001")},
               {QStringLiteral("李四"), QString(), QStringLiteral("1002")}}
        << QString();
    // Rows above the chosen header are left out altogether: neither title nor note appears among
    // the data.
    QTest::newRow("3: the table under its title")
        << 3 << table
        << Rows {{QStringLiteral("张三"), QStringLiteral("技术部"), QStringLiteral("1001")},
               {QStringLiteral("李四"), QString(), QStringLiteral("1002")}}
        << QString();
    // The last row becomes the header, so the table has names but no rows, and the reason says so.
    QTest::newRow("5: the last row") << 5 << QStringList {QStringLiteral("李四"), QString(), QStringLiteral("1002")}
                                     << Rows() << QStringLiteral("工作表「报表」只有表头，没有数据行");
    // Nothing is left from row 6 on. The reason names the row, since the sheet itself is not
    // empty.
    QTest::newRow("6: below the last row")
        << 6 << QStringList() << Rows() << QStringLiteral("工作表「报表」从第 6 行起没有内容");
}

void TestExcelHandler::headerRow()
{
    QFETCH(int, headerRow);
    QFETCH(QStringList, headers);
    QFETCH(Rows, rows);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.header_row = headerRow;
    handler.load(fixture::write_report(dir));
    QCOMPARE(handler.headers, headers);
    QCOMPARE(all_rows(handler.get_data()), rows);
    QCOMPARE(handler.no_data_reason(), reason);
}

// Changing the header row must reread the sheet at once, last for later sheets and files, and be
// undone when the reread fails.
void TestExcelHandler::headerRowRereadsTheSheet()
{
    QTemporaryDir dir;
    const QString report = fixture::write_report(dir);
    const QStringList table {QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("工号")};
    ExcelHandler handler;
    handler.load(report);
    QCOMPARE(handler.get_headers(), QStringList {QStringLiteral("2024年员工名单")});

    // The sheet is read anew with row 3 as its header; no call to load is needed.
    handler.set_header_row(3);
    QCOMPARE(handler.header_row, 3);
    QCOMPARE(handler.get_headers(), table);
    QCOMPARE(handler.get_data().row_count(), 2);
    // Other sheets and the next workbook are read with it too.
    handler.load_sheet(QStringLiteral("第二页"));
    QCOMPARE(handler.get_headers(), table);
    handler.load(report);
    QCOMPARE(handler.get_headers(), table);

    // A row out of range is refused; the table stays.
    for (const int wrong : {0, kMaxHeaderRow + 1}) {
        // Tries the values just outside the allowed range, 0 and one past kMaxHeaderRow. Both must
        // throw and leave header_row at 3.
        QVERIFY_EXCEPTION_THROWN(handler.set_header_row(wrong), EngineError);
        QCOMPARE(handler.header_row, 3);
        QCOMPARE(handler.get_headers(), table);
    }
    // A sheet that cannot be read keeps the table and the header row it was read with.
    QVERIFY_EXCEPTION_THROWN(handler.load_sheet(QStringLiteral("不存在")), EngineError);
    // Row 1 is in range, but the sheet asked for last cannot be read, so this throws as well.
    // header_row must stay 3, the value that the table on show was read with.
    QVERIFY_EXCEPTION_THROWN(handler.set_header_row(1), EngineError);
    QCOMPARE(handler.header_row, 3);
    QCOMPARE(handler.get_headers(), table);
}

// Distinguishes a sheet with nothing to show from one with a header alone. Cells that have just a
// style or white space count as nothing in both cases.
void TestExcelHandler::noDataReasons_data()
{
    QTest::addColumn<QString>("sheetData");
    QTest::addColumn<QString>("reason");
    const QString header = QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>姓名</t></is></c></row>");
    const QString empty = QStringLiteral("工作表「表一」是空的");
    const QString headerOnly = QStringLiteral("工作表「表一」只有表头，没有数据行");
    QTest::newRow("no cells") << QStringLiteral("<row r=\"1\"/><row r=\"2\" ht=\"20\"/>") << empty;
    QTest::newRow("styled blank cells only") << QStringLiteral("<row r=\"1\"><c r=\"A1\" s=\"1\"/></row>") << empty;
    QTest::newRow("white space only") << QStringLiteral(
        "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>\u3000 </t></is></c></row>")
                                      << empty;
    QTest::newRow("header row only") << header << headerOnly;
    QTest::newRow("blank rows under the header")
        << header + QStringLiteral("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t> </t></is></c></row>")
        << headerOnly;
    // The header row is blank but there is a data row, so there is nothing to explain and the
    // reason is empty.
    QTest::newRow("data under a blank header row")
        << QStringLiteral("<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>") << QString();
}

// The reason is asked for at three stages: before a load, after it, and after unload, where it
// must be empty again.
void TestExcelHandler::noDataReasons()
{
    QFETCH(QString, sheetData);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    ExcelHandler handler;
    QCOMPARE(handler.no_data_reason(), QString()); // nothing loaded: nothing to explain
    handler.load(write_file(dir, QStringLiteral("t.xlsx"), xlsx(sheetData)));
    QCOMPARE(handler.no_data_reason(), reason);
    // Unlike close, unload forgets the table, so neither names nor rows remain to give a reason
    // for.
    handler.unload();
    QVERIFY(!handler.workbook);
    QVERIFY(handler.sheet_names.isEmpty());
    QVERIFY(handler.get_data().empty());
    QCOMPARE(handler.no_data_reason(), QString());
}

// A column is shown if it has a header or at least one value. Column 1 qualifies by its data and
// column 3 by its header, while column 2 has neither.
void TestExcelHandler::shownColumns()
{
    // 编号 | (blank, with data) | (blank, a styled cell only) | 备注 (no data yet)
    QTemporaryDir dir;
    ExcelHandler handler;
    handler.load(write_file(dir, QStringLiteral("t.xlsx"),
        xlsx(QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>编号</t></is></c>"
                            "<c r=\"D1\" t=\"inlineStr\"><is><t>备注</t></is></c></row>"
                            "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>x</t></is></c>"
                            "<c r=\"C2\" s=\"1\"/></row>"))));
    QCOMPARE(handler.headers.size(), 4);
    QCOMPARE(handler.get_headers(), (QStringList {QStringLiteral("编号"), QStringLiteral("备注")}));
    // The result holds column indexes and not names, because the shown column 1 has no name to go
    // by.
    QCOMPARE(handler.shown_columns(), (QList<int> {0, 1, 3}));
}

// The hint concerns whole numbers that read with .0 just because .xls stores doubles. Rows vary
// value, format, header row and display option to show when it must stay away.
void TestExcelHandler::wholeNumbersWithPoint_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("headerRow");
    QTest::addColumn<bool>("displayed");
    QTest::addColumn<bool>("hint");
    // A header, then one data cell: a number in a built-in format (0 General)
    // or in the format code given.
    auto legacy = [](double value, int formatId, const QString& code = QString()) {
        // Builds a complete .xls file with one number under a header. The format code is
        // registered just when given; otherwise the id means a built-in format.
        xls::Workbook book;
        if (!code.isEmpty())
            book.format(formatId, code);
        const int style = book.xf(formatId);
        xls::Sheet& sheet = book.sheet(QStringLiteral("S"));
        sheet.label(0, 0, QStringLiteral("数量"));
        sheet.number(1, 0, value, style);
        return book.file();
    };
    // A text cell that says 3.0 was typed that way, so it must not trigger the hint although it
    // looks the same.
    xls::Workbook typed;
    xls::Sheet& text = typed.sheet(QStringLiteral("S"));
    text.label(0, 0, QStringLiteral("版本"));
    text.label(1, 0, QStringLiteral("3.0"));
    // Has a whole number in row 1, a header in row 2 and 2.5 below. With header row 2 the number
    // is skipped and gives no hint; with header row 1 it is part of the table and does.
    xls::Workbook titled;
    xls::Sheet& sheet = titled.sheet(QStringLiteral("S"));
    sheet.number(0, 0, 2024);
    sheet.label(1, 0, QStringLiteral("数量"));
    sheet.number(2, 0, 2.5);
    const QString xls = QStringLiteral("t.xls");
    QTest::newRow("whole number") << legacy(15000, 0) << xls << 1 << false << true;
    QTest::newRow("negative whole number") << legacy(-3, 0) << xls << 1 << false << true;
    QTest::newRow("fraction") << legacy(2.5, 0) << xls << 1 << false << false;
    QTest::newRow("date") << legacy(45356, 14) << xls << 1 << false << false;
    QTest::newRow("text typed with a point") << typed.file() << xls << 1 << false << false;
    QTest::newRow("as Excel shows it") << legacy(15000, 0) << xls << 1 << true << false;
    // Here the format asks for the decimal place, so the displayed 15000.0 is what Excel shows too
    // and no hint is due.
    QTest::newRow("as Excel shows it, with a point of its own")
        << legacy(15000, 164, QStringLiteral("0.0")) << xls << 1 << true << false;
    QTest::newRow("whole number in the title only") << titled.file() << xls << 2 << false << false;
    QTest::newRow("the same title read as the header") << titled.file() << xls << 1 << false << true;
    // In .xlsx the point is in the file's own text, so it is not a result of how the number is
    // stored.
    QTest::newRow("xlsx number written with its point") << xlsx(
        QStringLiteral("<row r=\"1\"><c r=\"A1\"><v>3.0</v></c></row><row r=\"2\"><c r=\"A2\"><v>1.0E+2</v></c></row>"))
                                                        << QStringLiteral("t.xlsx") << 1 << false << false;
}

// Loads with the given options and compares the hint, then turns the displayed text on, after
// which no row may give the hint any more.
void TestExcelHandler::wholeNumbersWithPoint()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(int, headerRow);
    QFETCH(bool, displayed);
    QFETCH(bool, hint);
    QTemporaryDir dir;
    ExcelHandler handler;
    // Both options are set before the load, so the hint is worked out for the table as first read.
    handler.header_row = headerRow;
    handler.displayed_text = displayed;
    handler.load(write_file(dir, name, file));
    QCOMPARE(handler.has_whole_numbers_with_point(), hint);
    // Shown as Excel shows them, the numbers lose the point and the hint goes.
    handler.set_displayed_text(true);
    QVERIFY(!handler.has_whole_numbers_with_point());
}

// No GUI application is needed for these cases. The generated .moc file must come after the class
// definition, hence the include at the very end.
QTEST_GUILESS_MAIN(TestExcelHandler)
#include "TestExcelHandler.moc"
