#include "DocxFixture.h"
#include "XlsFixture.h"
#include "WorkbookFixture.h"

#include "batch/BatchPlan.h"
#include "batch/FormattedPlaceholders.h"
#include "batch/RowChoice.h"
#include "convert/PdfConverter.h"
#include "convert/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <variant>

// Table columns travel through Qt's meta-type system, so an enum used with addColumn and QFETCH
// must be declared here, at global scope and ahead of the functions that use it.
Q_DECLARE_METATYPE(QuestionStyle)
Q_DECLARE_METATYPE(PreflightRefusal::Reason)
Q_DECLARE_METATYPE(PreflightRefusal::Kind)

namespace {

using fixture::paragraph;

// A workbook of `rows` people (two unless said) under 姓名 and 部门.
QString write_people(const QTemporaryDir& dir, int rows = 2)
{
    // The result is the path handed to ExcelHandler::load. With 0 rows only the header line is
    // written, and the refusal for that case quotes the sheet name 名单 given here.
    return fixture::write_xlsx(dir, QStringLiteral("名单.xlsx"),
        {{QStringLiteral("名单"),
            fixture::staff_rows({QStringLiteral("姓名"), QStringLiteral("部门")}, rows, {QStringLiteral("技术部")})}});
}

// The plan's value for a placeholder in one of its rows.
QString planned(const BatchPlan& plan, int row, const QString& name)
{
    // Takes the last column of that name. Were a formatted column added behind a sheet column with
    // the same header, the added one would be read and the comparison would show it.
    const int column = plan.headers.lastIndexOf(name);
    // The row counts from 0 within the plan's own data, not the sheet: with rows "2-" chosen, plan
    // row 0 is the sheet's data row 2. The marker text keeps a missing column apart from an empty
    // cell.
    return column < 0 ? QStringLiteral("(no column)") : plan.data.cell(row, column);
}

// The plan's values for placeholders in one of its rows.
QStringList planned(const BatchPlan& plan, int row, const QStringList& names)
{
    // Values keep the order of the names, so one QCOMPARE covers a whole row.
    QStringList values;
    for (const QString& name : names)
        values << planned(plan, row, name);
    return values;
}

// Answers questions from a script of "y", "n" and "a" (fill every place),
// noting each title asked.
struct ScriptedAsker {
    // One character per question, in the order the questions come.
    QString answers;
    // Its length also serves as the position in the script, so nothing but the callback should add
    // to it.
    QStringList asked;

    // The callback holds a pointer to this object and writes into it, so the object must stay in
    // place for as long as the callback may be called.
    Asker asker()
    {
        return [this](const PreflightQuestion& question) {
            // Read before the title is appended, so that the first question takes character 0.
            const int index = asked.size();
            asked << question.title;
            // A question beyond the end of the script is declined instead of read out of range. An
            // empty script therefore turns an unexpected question into a refusal, with its title
            // on record.
            const QChar answer = index < answers.size() ? answers.at(index) : QLatin1Char('n');
            return answer == QLatin1Char('y') ? PreflightAnswer::GoAhead
                : answer == QLatin1Char('a')  ? PreflightAnswer::FillEverywhere
                                              : PreflightAnswer::Decline;
        };
    }
};

} // namespace

// Qt Test calls each private slot as a test, after running the slot of the same name ending in
// _data, if there is one, to fill its table.
class TestBatchPlan : public QObject {
    Q_OBJECT

private slots:
    void questionsComeBeforeTheOutputFolder_data();
    void questionsComeBeforeTheOutputFolder();
    void refusals_data();
    void refusals();
    void rowRanges_data();
    void rowRanges();
    void rowChoices_data();
    void rowChoices();
    void formattedPlaceholders_data();
    void formattedPlaceholders();
    void planKeepsChosenRowsAndFormats();
    void formatsOfXlsValues();
    void missingPictureFiles_data();
    void missingPictureFiles();
};

void TestBatchPlan::questionsComeBeforeTheOutputFolder_data()
{
    // The values streamed into each row must follow the order and exact types of these columns,
    // which is why the empty cases spell out QString() and QStringList().
    QTest::addColumn<QString>("body");
    QTest::addColumn<QuestionStyle>("style");
    QTest::addColumn<QString>("answers");
    // The titles expected, in order; a question too many or too few fails the comparison.
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("everywhere"); // the plan fills every place
    // The workbook has 姓名 and 部门, so [职位] is the one placeholder here without a column.
    const QString unmatched = paragraph(fixture::run(QStringLiteral("[姓名][职位]")));
    // [部门] has a column, but it sits in a text box, a place left unfilled by default. That adds
    // the second concern to the first.
    const QString both = unmatched + paragraph(fixture::text_box(paragraph(fixture::run(QStringLiteral("[部门]")))));
    const QString first = QStringLiteral("占位符未完全匹配");
    const QString second = QStringLiteral("部分占位符不会填写");
    const QString combined = QStringLiteral("是否继续生成");
    const auto separate = QuestionStyle::OnePerConcern;
    // The script is empty, so this row passes only if no question comes at all.
    QTest::newRow("nothing to ask") << paragraph(fixture::run(QStringLiteral("[姓名]"))) << separate << QString()
                                    << QStringList() << true << false;
    QTest::newRow("unmatched, yes") << unmatched << separate << QStringLiteral("y") << QStringList {first} << true << false;
    QTest::newRow("unmatched, no") << unmatched << separate << QStringLiteral("n") << QStringList {first} << false << false;
    QTest::newRow("both, yes to both") << both << separate << QStringLiteral("yy") << QStringList {first, second}
                                       << true << false;
    // Declining ends the questioning at once: the second title must not appear.
    QTest::newRow("both, no to the first") << both << separate << QStringLiteral("n") << QStringList {first} << false << false;
    QTest::newRow("both, no to the second")
        << both << separate << QStringLiteral("yn") << QStringList {first, second} << false << false;
    // Two concerns share one question, so a single "y" settles both.
    QTest::newRow("both in one, yes") << both << QuestionStyle::AllInOne << QStringLiteral("y")
                                      << QStringList {combined} << true << false;
    // Filling those places too answers the question about them.
    QTest::newRow("both, fill them too") << both << separate << QStringLiteral("ya") << QStringList {first, second}
                                         << true << true;
    QTest::newRow("both in one, fill them too")
        << both << QuestionStyle::AllInOne << QStringLiteral("a") << QStringList {combined} << true << true;
    // Only the question about those places offers it: elsewhere it is a plain yes.
    QTest::newRow("unmatched, fill answer") << unmatched << separate << QStringLiteral("a") << QStringList {first}
                                            << true << false;
    // A template without placeholders makes the same document for every row: asked once.
    const QString nothing = QStringLiteral("模板中没有占位符");
    const QString plain = paragraph(fixture::run(QStringLiteral("没有要填的地方")));
    QTest::newRow("no placeholders, yes") << plain << separate << QStringLiteral("y") << QStringList {nothing} << true
                                          << false;
    // With a single concern, even the all-in-one style keeps that concern's own title instead of
    // the combined one.
    QTest::newRow("no placeholders, no") << plain << QuestionStyle::AllInOne << QStringLiteral("n")
                                         << QStringList {nothing} << false << false;
    QTest::newRow("both in one, no") << both << QuestionStyle::AllInOne << QStringLiteral("n") << QStringList {combined}
                                     << false << false;
}

// Runs preflight with scripted answers, then checks three things together: which questions were
// asked, whether the output folder exists, and whether the variant holds a plan or a refusal.
void TestBatchPlan::questionsComeBeforeTheOutputFolder()
{
    QFETCH(QString, body);
    QFETCH(QuestionStyle, style);
    QFETCH(QString, answers);
    QFETCH(QStringList, asked);
    QFETCH(bool, ready);
    QFETCH(bool, everywhere);
    QTemporaryDir dir;
    ExcelHandler excel;
    excel.load(write_people(dir));
    WordHandler word;
    // Template and workbook share the temporary folder, and the default output folder is expected
    // there too.
    word.load_template(fixture::write_file(dir, QStringLiteral("通知.docx"), fixture::make_docx(body)));
    ScriptedAsker asker {answers, {}};

    // The settings are left at their defaults, so the output folder is chosen by preflight and not
    // by the test.
    const Preflight result = preflight(excel, word, OutputSettings(), asker.asker(), style);

    QCOMPARE(asker.asked, asked);
    const QString output = dir.filePath(QStringLiteral("output"));
    // Checked both ways: a yes to everything must create the folder, and a no to any question must
    // leave none behind.
    QCOMPARE(QFileInfo(output).isDir(), ready);
    if (ready) {
        const BatchPlan& plan = std::get<BatchPlan>(result);
        QCOMPARE(plan.output_dir, output);
        QCOMPARE(plan.settings.fill_places, everywhere ? FillPlaces::Every : FillPlaces::Default);
        // Among these bodies only the one with a text box contains "txbx". For "both, yes to both"
        // the places are left as they are, so the list must have entries; for "both, fill them
        // too" it must be empty although the text box is there.
        QCOMPARE(plan.left_unfilled.empty(), everywhere || !body.contains(QLatin1String("txbx")));
        // Trying the folder with a file of its own leaves nothing there.
        QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    } else {
        const PreflightRefusal& refused = std::get<PreflightRefusal>(result);
        QCOMPARE(refused.reason, PreflightRefusal::Reason::Declined);
        QCOMPARE(refused.kind, PreflightRefusal::Kind::Declined);
        // A refusal carries the title of the question that was declined, the last one asked. Each
        // row that is not ready lists at least one title, as last() requires.
        QCOMPARE(refused.title, asked.last());
    }
}

void TestBatchPlan::refusals_data()
{
    QTest::addColumn<int>("dataRows"); // -1: no workbook
    QTest::addColumn<bool>("withTemplate");
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<QString>("blockedOutput"); // a file where this folder would go
    QTest::addColumn<QString>("chosenOutput");
    QTest::addColumn<PreflightRefusal::Reason>("reason");
    QTest::addColumn<PreflightRefusal::Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    using Reason = PreflightRefusal::Reason;
    using Kind = PreflightRefusal::Kind;
    QTest::newRow("no workbook") << -1 << true << false << QString() << QString() << Reason::MissingInput
                                 << Kind::Warning << QStringLiteral("提示") << QStringLiteral("请先加载Excel数据文件");
    QTest::newRow("only the header row") << 0 << true << false << QString() << QString() << Reason::MissingInput
                                         << Kind::Warning << QStringLiteral("提示")
                                         << QStringLiteral("工作表「名单」只有表头，没有数据行");
    QTest::newRow("no template") << 2 << false << false << QString() << QString() << Reason::MissingInput
                                 << Kind::Warning << QStringLiteral("提示") << QStringLiteral("请先加载Word模板文件");
#ifdef Q_OS_WIN
    // Windows finds Word, WPS or LibreOffice without the PATH: only a machine
    // with none of them refuses.
    if (!pdf_output_available()) {
        QTest::newRow("no PDF converter") << 2 << true << true << QString() << QString() << Reason::FormatUnavailable
                                          << Kind::Warning << QStringLiteral("提示") << pdf_output_missing_text();
    }
#else
    QTest::newRow("no PDF converter")
        << 2 << true << true << QString() << QString() << Reason::FormatUnavailable << Kind::Warning
        << QStringLiteral("提示")
        << QStringLiteral("输出 PDF 需要 LibreOffice，请先安装（sudo apt-get install libreoffice-writer）");
#endif
    QTest::newRow("default folder blocked")
        << 2 << true << false << QStringLiteral("output") << QString() << Reason::NoDefaultOutputFolder << Kind::Warning
        << QStringLiteral("提示") << QStringLiteral("请选择输出目录");
    QTest::newRow("chosen folder blocked")
        << 2 << true << false << QStringLiteral("文件") << QStringLiteral("文件/结果")
        << Reason::CannotCreateOutputFolder << Kind::Critical << QStringLiteral("错误")
        << QStringLiteral("创建输出目录失败:\n无法创建文件夹 DIR/文件/结果");
#ifndef Q_OS_WIN
    // Folders that refuse new files to every user, root included (Linux's own).
    QTest::newRow("chosen folder without permission")
        << 2 << true << false << QString() << QStringLiteral("/dev/pts") << Reason::CannotWriteOutputFolder
        << Kind::Critical << QStringLiteral("错误") << QStringLiteral("无法写入输出目录：/dev/pts（权限不足）");
    QTest::newRow("chosen folder refusing for another reason")
        << 2 << true << false << QString() << QStringLiteral("/proc/self") << Reason::CannotWriteOutputFolder
        << Kind::Critical << QStringLiteral("错误")
        << QStringLiteral("无法写入输出目录：/proc/self（文件或文件夹不存在）");
#endif
}

void TestBatchPlan::refusals()
{
    QFETCH(int, dataRows);
    QFETCH(bool, withTemplate);
    QFETCH(bool, pdf);
    QFETCH(QString, blockedOutput);
    QFETCH(QString, chosenOutput);
    QFETCH(PreflightRefusal::Reason, reason);
    QFETCH(PreflightRefusal::Kind, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QTemporaryDir dir;
    ExcelHandler excel;
    if (dataRows >= 0)
        excel.load(write_people(dir, dataRows));
    WordHandler word;
    // A placeholder without a column, so a question would come if the refusal did not.
    if (withTemplate)
        word.load_template(fixture::write_template(dir, QStringLiteral("[职位]")));
    if (!blockedOutput.isEmpty())
        QVERIFY(!fixture::write_file(dir, blockedOutput, "not a folder").isEmpty());
    OutputSettings settings;
    settings.output_format = pdf ? OutputFormat::Pdf : OutputFormat::Docx;
    if (!chosenOutput.isEmpty())
        settings.output_dir = QDir(dir.path()).filePath(chosenOutput); // an absolute path as it is
    QStringList asked;
    const Asker yes = [&](const PreflightQuestion& question) {
        asked << question.title;
        return PreflightAnswer::GoAhead;
    };

    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    if (pdf)
        qputenv("PATH", QFile::encodeName(emptyPath.path()));
    const Preflight result = preflight(excel, word, settings, yes);
    qputenv("PATH", path);

    const PreflightRefusal* refused = std::get_if<PreflightRefusal>(&result);
    QVERIFY(refused);
    QCOMPARE(refused->reason, reason);
    QCOMPARE(refused->kind, kind);
    QCOMPARE(refused->title, title);
    QCOMPARE(refused->message, QDir::toNativeSeparators(QString(message).replace(QStringLiteral("DIR"), dir.path())));
    // Only the output folder is looked at after the questions.
    const bool folderRefused = reason == PreflightRefusal::Reason::NoDefaultOutputFolder
        || reason == PreflightRefusal::Reason::CannotCreateOutputFolder
        || reason == PreflightRefusal::Reason::CannotWriteOutputFolder;
    QCOMPARE(!asked.isEmpty(), folderRefused);
}

// Runs on QCoreApplication, so no display is needed. The moc include has to follow the class
// definition; the member functions defined further down are already declared there.
QTEST_GUILESS_MAIN(TestBatchPlan)
#include "TestBatchPlan.moc"

void TestBatchPlan::rowRanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ranges"); // "first-last" each, "*" for an open end; or the error
    QTest::newRow("one row") << QStringLiteral("9") << QStringLiteral("9-9");
    // The open end of "12-" is stored as INT_MAX, which the test prints as "*".
    QTest::newRow("ranges, rows and an open end") << QStringLiteral("2-5,9,12-") << QStringLiteral("2-5 9-9 12-*");
    QTest::newRow("spaces and full-width commas") << QStringLiteral(" 2 - 5 ， 9 ") << QStringLiteral("2-5 9-9");
    // Begins with the closing bracket, so each row below supplies only the opening words and the
    // part being quoted.
    const QString hint = QStringLiteral("」无效（行号从 1 开始，例如 2-5,9,12-）");
    QTest::newRow("empty") << QStringLiteral("  ") << QStringLiteral("请填写行号，例如 2-5,9,12-");
    QTest::newRow("a letter") << QStringLiteral("2-a") << QStringLiteral("行号范围「2-a") + hint;
    // Only the faulty part is quoted: 1 is fine, so the message names 5-2 and not the whole text.
    QTest::newRow("backwards") << QStringLiteral("1,5-2") << QStringLiteral("行号范围「5-2") + hint;
    QTest::newRow("row 0") << QStringLiteral("0-3") << QStringLiteral("行号范围「0-3") + hint;
    // The part between the two commas is empty, so the brackets in the message enclose nothing.
    QTest::newRow("an empty part") << QStringLiteral("1,,3") << QStringLiteral("行号范围「") + hint;
    QTest::newRow("an open start") << QStringLiteral("-5") << QStringLiteral("行号范围「-5") + hint;
    // Eleven digits exceed what an int holds (2147483647 at 32 bits), so the number must be
    // refused, not wrapped around.
    QTest::newRow("too many digits") << QStringLiteral("12345678901") << QStringLiteral("行号范围「12345678901") + hint;
}

void TestBatchPlan::rowRanges()
{
    QFETCH(QString, text);
    QFETCH(QString, ranges);
    // The parser returns either the ranges or an error text. A case expecting ranges that gets an
    // error still fails, as the error is compared with the same column.
    const auto parsed = parse_row_ranges(text);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        QCOMPARE(*error, ranges);
        return;
    }
    QStringList described;
    for (const RowRange& range : std::get<std::vector<RowRange>>(parsed)) {
        // Turns a range back into text for comparing: first 9, last 9 gives "9-9", and first 12,
        // last INT_MAX gives "12-*".
        described << QStringLiteral("%1-%2").arg(range.first).arg(
            range.last == INT_MAX ? QStringLiteral("*") : QString::number(range.last));
    }
    QCOMPARE(described.join(QLatin1Char(' ')), ranges);
}

void TestBatchPlan::rowChoices_data()
{
    QTest::addColumn<QString>("ranges");
    QTest::addColumn<QStringList>("conditions");
    QTest::addColumn<QString>("rows"); // the chosen rows' numbers, or the error
    QTest::newRow("everything") << QString() << QStringList() << QStringLiteral("1 2 3 4 5");
    // Five rows exist: "4-" gives 4 and 5, 2 is added, and 9 is passed over without an error. The
    // result follows sheet order, not the order written.
    QTest::newRow("ranges past the end") << QStringLiteral("4-,2,9") << QStringList() << QStringLiteral("2 4 5");
    QTest::newRow("equal") << QString() << QStringList {QStringLiteral("部门=技术部")} << QStringLiteral("1 3 5");
    QTest::newRow("not equal, value trimmed") << QString() << QStringList {QStringLiteral("部门!= 技术部 ")}
                                              << QStringLiteral("2 4");
    // U+3000 is the full-width space of Chinese text; it has to be stripped like an ordinary one
    // or the column would not be found.
    QTest::newRow("spaces around the column") << QString() << QStringList {QStringLiteral("\u3000部门 = 技术部")}
                                              << QStringLiteral("1 3 5");
    // An empty value selects the rows whose cell is empty. Only row 3 has a remark; rows 4 and 5
    // end before that column, and their absent cells count as empty.
    QTest::newRow("empty cells equal nothing") << QString() << QStringList {QStringLiteral("备注=")}
                                               << QStringLiteral("1 2 4 5");
    // The range drops row 5, the department leaves 1 and 3, and the name condition removes 1.
    QTest::newRow("all must hold") << QStringLiteral("1-4")
                                   << QStringList {QStringLiteral("部门=技术部"), QStringLiteral("姓名!=员工1")}
                                   << QStringLiteral("3");
    // A range wholly past the end gives an empty choice, not an error.
    QTest::newRow("nothing left") << QStringLiteral("6-") << QStringList() << QString();
    // Row 2 holds A in the first 编号 column and B in the second, so it is found only if the later
    // column is the one compared.
    QTest::newRow("repeated header: the later column") << QString() << QStringList {QStringLiteral("编号=B")}
                                                       << QStringLiteral("2");
    QTest::newRow("unknown column") << QString() << QStringList {QStringLiteral("职位=经理")}
                                    << QStringLiteral("筛选条件中的列「职位」在Excel中不存在");
    // The range error passes through choose_rows with the wording that parse_row_ranges uses.
    QTest::newRow("malformed ranges") << QStringLiteral("x") << QStringList()
                                      << QStringLiteral("行号范围「x」无效（行号从 1 开始，例如 2-5,9,12-）");
}

void TestBatchPlan::rowChoices()
{
    QFETCH(QString, ranges);
    QFETCH(QStringList, conditions);
    QFETCH(QString, rows);
    const QStringList headers {QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("备注"),
        QStringLiteral("编号"), QStringLiteral("编号")};
    // The last three rows are deliberately shorter than the headers, so the cases also cover cells
    // that are not there.
    const SheetTable table = fixture::table_of({
        {QStringLiteral("员工1"), QStringLiteral("技术部"), QString(), QStringLiteral("A"), QStringLiteral("A")},
        {QStringLiteral("员工2"), QStringLiteral("财务部"), QString(), QStringLiteral("A"), QStringLiteral("B")},
        {QStringLiteral("员工3"), QStringLiteral("技术部"), QStringLiteral("调岗")},
        {QStringLiteral("员工4"), QStringLiteral("人事部")},
        {QStringLiteral("员工5"), QStringLiteral("技术部")},
    });
    RowChoice choice;
    // An empty range text switches selection by number off; left on, it would be reported as a
    // missing row number.
    choice.by_number = !ranges.isEmpty();
    choice.ranges = ranges;
    // std::get throws on a malformed condition, so conditions in the table must parse; the
    // malformed one is tested at the end.
    for (const QString& text : conditions)
        choice.conditions.push_back(std::get<RowCondition>(parse_row_condition(text)));
    const auto chosen = choose_rows(choice, headers, table);
    if (const QString* error = std::get_if<QString>(&chosen)) {
        QCOMPARE(*error, rows);
        return;
    }
    QStringList numbers;
    // Chosen rows are indexes from 0, while users count data rows from 1.
    for (const int row : std::get<std::vector<int>>(chosen))
        numbers << QString::number(row + 1);
    QCOMPARE(numbers.join(QLatin1Char(' ')), rows);
    // A condition needs a column name before its sign. Cases that expect an error have returned by
    // now, so this is checked by the others.
    QCOMPARE(std::get<QString>(parse_row_condition(QStringLiteral("=x"))),
        QStringLiteral("筛选条件「=x」无效，应为 列=值 或 列!=值"));
}

void TestBatchPlan::formattedPlaceholders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("found"); // "header|format" (format "?" when unknown), or "" for none
    QTest::newRow("capitals") << QStringLiteral("金额:大写") << QStringLiteral("金额|大写");
    QTest::newRow("full-width colon") << QStringLiteral("金额：小写") << QStringLiteral("金额|小写");
    // The first colon separates the column from the format; later ones belong to the format,
    // leaving hh:mm whole.
    QTest::newRow("a code with colons") << QStringLiteral("时间:hh:mm") << QStringLiteral("时间|hh:mm");
    QTest::newRow("a date code") << QStringLiteral("日期:yyyy年m月d日") << QStringLiteral("日期|yyyy年m月d日");
    // The column is recognised but the format is not. The result is therefore present with its
    // format unset, unlike the cases below that give no result.
    QTest::newRow("unknown format") << QStringLiteral("金额:大写金额") << QStringLiteral("金额|?");
    QTest::newRow("literal text is no code") << QStringLiteral("金额:元") << QStringLiteral("金额|?");
    // Both 比例:大写 and 比例 are headers. The full name is looked for first, so this is an ordinary
    // placeholder and not 比例 with a format.
    QTest::newRow("a header that is the whole name wins") << QStringLiteral("比例:大写") << QString();
    QTest::newRow("no such column") << QStringLiteral("税额:大写") << QString();
    QTest::newRow("nothing after the colon") << QStringLiteral("金额:") << QString();
    QTest::newRow("no column name") << QStringLiteral(":大写") << QString();
}

void TestBatchPlan::formattedPlaceholders()
{
    QFETCH(QString, name);
    QFETCH(QString, found);
    const QStringList headers {QStringLiteral("金额"), QStringLiteral("日期"), QStringLiteral("时间"),
        QStringLiteral("比例:大写"), QStringLiteral("比例")};
    const std::optional<FormattedPlaceholder> formatted = formatted_placeholder(name, headers);
    QCOMPARE(formatted.has_value(), !found.isEmpty());
    if (formatted) {
        QCOMPARE(formatted->header + QLatin1Char('|') + (formatted->format ? formatted->format_text : QStringLiteral("?")),
            found);
    }
    // The match counts a known format as its column's.
    const PlaceholderMatch match = match_placeholders({name}, headers);
    // One match is expected for a known format or a name that is itself a header. 金额:大写金额 finds
    // its column, yet counts as unmatched because the format is unknown.
    QCOMPARE(match.matched.size(), (formatted && formatted->format) || headers.contains(name) ? 1 : 0);
}

// A plan of chosen rows carries only those rows, their numbers, and a column
// of formatted values per placeholder asking for one; values a format could
// not take are noted for the chosen rows alone.
void TestBatchPlan::planKeepsChosenRowsAndFormats()
{
    QTemporaryDir dir;
    ExcelHandler excel;
    // Each cell is a number with its number format. The dates use differing formats, so a correct
    // result must come from the value and not from how the cell looks. The third column's header
    // reads like a format request but holds plain 1 to 4.
    excel.load(fixture::write_formatted_xlsx(dir, QStringLiteral("账单.xlsx"),
        {QStringLiteral("金额"), QStringLiteral("日期"), QStringLiteral("金额:大写")},
        {{{12345.67, QString()}, {46083, QStringLiteral("yyyy-mm-dd")}, {1, QString()}},
            {{100, QStringLiteral("0.00")}, {46084, QStringLiteral("m/d/yy")}, {2, QString()}},
            {{1e17, QString()}, {46085, QStringLiteral("yyyy-mm-dd")}, {3, QString()}},
            {{-0.07, QString()}, {46086, QStringLiteral("yyyy-mm-dd")}, {4, QString()}}}));
    WordHandler word;
    // [金额:大写] appears twice, and [金额:大写金额] asks for a format that does not exist; neither may add
    // a column of its own.
    word.load_template(fixture::write_template(dir,
        QStringLiteral("[金额:大写] [日期:yyyy年m月d日] [金额:#,##0.00] [金额:大写] [金额:大写金额]")));
    OutputSettings settings;
    settings.rows.by_number = true;
    // Leaves out the first data row, so a mix-up between plan rows and sheet rows would show in
    // the values below.
    settings.rows.ranges = QStringLiteral("2-");
    const Preflight result = preflight(excel, word, settings, [](const PreflightQuestion&) {
        return PreflightAnswer::GoAhead;
    });
    const BatchPlan* plan = std::get_if<BatchPlan>(&result);
    QVERIFY(plan);
    QCOMPARE(plan->row_numbers, (std::vector<int> {2, 3, 4}));
    QCOMPARE(plan->unmatched, QStringList {QStringLiteral("金额:大写金额")});
    // The header literally named 金额:大写 keeps its own column; the others get one each.
    QCOMPARE(plan->headers.size(), 5);
    // The plan's data shrinks to the chosen rows; row_numbers keeps the link back to the sheet.
    QCOMPARE(plan->data.row_count(), 3);
    const QStringList names {QStringLiteral("金额:大写"), QStringLiteral("金额:#,##0.00"), QStringLiteral("日期:yyyy年m月d日")};
    // Plan row 0 is sheet row 2 with 100, 46084 and 2. The first value is the "2" of the literal
    // column, not 100 written in capitals.
    QCOMPARE(planned(*plan, 0, names), (QStringList {QStringLiteral("2"), QStringLiteral("100.00"), QStringLiteral("2026年3月3日")}));
    QCOMPARE(planned(*plan, 1, names),
        (QStringList {QStringLiteral("3"), QStringLiteral("100,000,000,000,000,000.00"), QStringLiteral("2026年3月4日")}));
    QCOMPARE(planned(*plan, 2, names), (QStringList {QStringLiteral("4"), QStringLiteral("-0.07"), QStringLiteral("2026年3月5日")}));
    QCOMPARE(plan->notes, QStringList());

    // A date is no amount, and the numerals have no unit past 万亿: both noted,
    // for the chosen rows alone.
    word.load_template(fixture::write_template(dir, QStringLiteral("[日期:大写][金额:中文数字]"), QStringLiteral("二.docx")));
    // Workbook and settings are reused, so only the template changes. The output folder already
    // exists from the first call and must be accepted.
    const Preflight second = preflight(excel, word, settings, [](const PreflightQuestion&) {
        return PreflightAnswer::GoAhead;
    });
    const BatchPlan* formatted = std::get_if<BatchPlan>(&second);
    QVERIFY(formatted);
    const QStringList second_names {QStringLiteral("日期:大写"), QStringLiteral("金额:中文数字")};
    QCOMPARE(planned(*formatted, 0, second_names), (QStringList {QStringLiteral("2026-03-03"), QStringLiteral("一百")}));
    // A value the format cannot take is filled in as its plain text, so the cell is never left
    // empty.
    QCOMPARE(planned(*formatted, 1, second_names), (QStringList {QStringLiteral("2026-03-04"), QStringLiteral("1e+17")}));
    QCOMPARE(planned(*formatted, 2, second_names), (QStringList {QStringLiteral("2026-03-05"), QStringLiteral("负〇点〇七")}));
    // One note per placeholder, naming the first row affected by its sheet number and then the
    // total. The date fails in all three chosen rows, starting at 2; the amount fails only in row
    // 3.
    QCOMPARE(formatted->notes,
        (QStringList {QStringLiteral("[日期:大写]: 第 2 行的「2026-03-03」不是可以按「大写」写出的数字，已按原样填写（共 3 行）"),
            QStringLiteral("[金额:中文数字]: 第 3 行的「1e+17」不是可以按「中文数字」写出的数字，已按原样填写（共 1 行）")}));
}

// A legacy workbook holds every number as a floating one and dates as
// numbers in a date format: the formats take the values, whatever the
// sheet's text shows (15000.0, or 2026-03-02 for a date), and whichever way
// the text is read.
void TestBatchPlan::formatsOfXlsValues()
{
    xls::Workbook book;
    const int general = book.xf(0);
    const int date = book.xf(14);
    xls::Sheet& sheet = book.sheet(QStringLiteral("账单"));
    sheet.label(0, 0, QStringLiteral("金额"));
    sheet.label(0, 1, QStringLiteral("日期"));
    sheet.label(0, 2, QStringLiteral("文字金额"));
    sheet.number(1, 0, 15000, general);
    sheet.number(1, 1, 46083, date);
    // A text cell with spaces around the number: it must still be read as 1005.5 and written as
    // 壹仟零伍元伍角.
    sheet.label(1, 2, QStringLiteral(" 1005.5 "));
    QTemporaryDir dir;
    // Both ways of reading must give the same formatted values. The handlers are new in each
    // round, and the flag is set before the load.
    for (const bool displayed : {false, true}) {
        ExcelHandler excel;
        excel.displayed_text = displayed;
        excel.load(fixture::write_file(dir, QStringLiteral("账单.xls"), book.file()));
        WordHandler word;
        word.load_template(fixture::write_template(dir, QStringLiteral("[金额:大写][日期:yyyy年m月d日][金额:小写][文字金额:大写]")));
        const Preflight result = preflight(excel, word, OutputSettings(), [](const PreflightQuestion&) {
            return PreflightAnswer::GoAhead;
        });
        const BatchPlan* plan = std::get_if<BatchPlan>(&result);
        QVERIFY(plan);
        // With no choice of rows the list stays empty instead of naming each row, so empty means
        // all rows and not none.
        QCOMPARE(plan->row_numbers, std::vector<int>()); // every row
        QCOMPARE(planned(*plan, 0,
                     {QStringLiteral("金额:大写"), QStringLiteral("日期:yyyy年m月d日"), QStringLiteral("金额:小写"),
                         QStringLiteral("文字金额:大写")}),
            (QStringList {QStringLiteral("壹万伍仟元整"), QStringLiteral("2026年3月2日"), QStringLiteral("15,000"),
                QStringLiteral("壹仟零伍元伍角")}));
    }
}

void TestBatchPlan::missingPictureFiles_data()
{
    QTest::addColumn<int>("people"); // row N names 照片/第N张.jpg (\ for odd N), row 3 nothing
    QTest::addColumn<QString>("ranges"); // the rows chosen; empty for all
    QTest::addColumn<QString>("question"); // empty when none is asked
    const QString intro = QStringLiteral("以下行的图片文件找不到，这些行将生成失败:\n");
    // The %1 is the workbook's folder, filled in by the test once the temporary path is known.
    const QString outro = QStringLiteral("\n\n相对路径从Excel文件所在的文件夹算起：%1\n\n是否继续生成？");
    // Rows 1 and 4 have their photo.
    QTest::newRow("two missing")
        << 5 << QString() << intro + QStringLiteral("第 2 行：照片/第2张.jpg\n第 5 行：照片\\第5张.jpg") + outro;
    // Row 3 names no picture and row 4 has its file, so only row 5 is listed, under its sheet
    // number and not as third of the chosen.
    QTest::newRow("chosen rows keep their numbers") << 5 << QStringLiteral("3-5")
                                                    << intro + QStringLiteral("第 5 行：照片\\第5张.jpg") + outro;
    // Rows 1 and 4 have their files and row 3 names none; an empty cell is not a missing file.
    QTest::newRow("none missing among the chosen") << 5 << QStringLiteral("1,3-4") << QString();
    QStringList many;
    // The first ten of the missing rows. Paths are quoted as the cell has them, with a backslash
    // in odd rows.
    for (const int row : {2, 5, 6, 7, 8, 9, 10, 11, 12, 13})
        many << QStringLiteral("第 %1 行：照片%2第%1张.jpg").arg(row).arg(row % 2 ? QStringLiteral("\\") : QStringLiteral("/"));
    // Of 20 rows, 1 and 4 have files and 3 names none, which leaves 17. That count is the total,
    // including the ten named.
    QTest::newRow("ten named, then the count")
        << 20 << QString() << intro + many.join(QLatin1Char('\n')) + QStringLiteral("\n等 17 行") + outro;
}

void TestBatchPlan::missingPictureFiles()
{
    QFETCH(int, people);
    QFETCH(QString, ranges);
    QFETCH(QString, question);
    QTemporaryDir dir;
    QList<QStringList> rows {{QStringLiteral("姓名"), QStringLiteral("照片")}};
    for (int n = 1; n <= people; ++n) {
        const QString slash = n % 2 ? QStringLiteral("\\") : QStringLiteral("/");
        rows << QStringList {QStringLiteral("人%1").arg(n), n == 3 ? QString() : QStringLiteral("照片%1第%2张.jpg").arg(slash).arg(n)};
    }
    ExcelHandler excel;
    excel.load(fixture::write_xlsx(dir, QStringLiteral("名单.xlsx"), {{QStringLiteral("名单"), rows}}));
    QDir(dir.path()).mkpath(QStringLiteral("照片"));
    // Row 1 writes its path with a backslash, so it counts as present only if the backslash is
    // taken as a folder separator, also where the system does not do so. A few bytes suffice, as
    // these rows are expected to raise no question.
    for (const int present : {1, 4})
        fixture::write_file(dir, QStringLiteral("照片/第%1张.jpg").arg(present), QByteArray("\xFF\xD8\xFF"));
    WordHandler word;
    word.load_template(fixture::write_file(dir, QStringLiteral("工作证.docx"),
        fixture::with_sample_image(fixture::make_docx(
            paragraph(fixture::run(QStringLiteral("[姓名]")) + fixture::picture(QStringLiteral("[照片]"), 900000, 1200000))))));
    // Makes sure the template's picture was recognised; otherwise the case expecting no question
    // could pass without any file being looked for.
    QCOMPARE(word.picture_placeholders, QStringList {QStringLiteral("照片")});
    OutputSettings settings;
    settings.rows.by_number = !ranges.isEmpty();
    settings.rows.ranges = ranges;
    QStringList asked;
    // Keeps the full text instead of the title, since the listed rows are what matters, and
    // declines, so that a question of any kind prevents a plan.
    const Preflight result = preflight(excel, word, settings, [&](const PreflightQuestion& q) {
        asked << q.text;
        return PreflightAnswer::Decline;
    });
    const QString folder = QDir::toNativeSeparators(QFileInfo(dir.path()).absoluteFilePath());
    // At most one question is expected: 姓名 and 照片 both have columns, so nothing else is open to
    // ask about.
    QCOMPARE(asked, question.isEmpty() ? QStringList() : QStringList {question.arg(folder)});
    QCOMPARE(std::holds_alternative<BatchPlan>(result), question.isEmpty());
    // Relative picture paths start from the workbook's folder, which the plan must carry as an
    // absolute path.
    if (question.isEmpty())
        QCOMPARE(std::get<BatchPlan>(result).picture_folder, QFileInfo(dir.path()).absoluteFilePath());
}
