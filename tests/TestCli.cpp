#include "Cli.h"
#include "DocxFixture.h"
#include "Limits.h"
#include "Peers.h"
#include "TestConfig.h"
#include "WorkbookFixture.h"

#include "EngineError.h"
#include "docx/DocxDocument.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#ifndef _WIN32
#include <unistd.h>
#endif

using fixture::data_path;

using fixture::write_template;

namespace {

// Keeps the two streams apart, so a test can require an empty out after a failure and an empty err
// after a success.
struct CliResult {
    int code = 0;
    QString out;
    QString err;
};

// Runs a command as if no terminal were attached: no input stream is given, so a command with a
// question cannot get an answer and ends with 3. A QTextStream over a QString appends directly to
// the string, so both texts are complete when run_cli returns.
CliResult run(const QStringList& arguments)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int code = run_cli(arguments, outStream, errStream);
    return {code, out, err};
}

// A workbook of people: 姓名, 部门 and `rows` data rows.
QString write_people(const QTemporaryDir& dir, int rows, const QString& name = QStringLiteral("名单.xlsx"))
{
    // The people are called 员工1, 员工2 and so on, and they share the one department 技术部. With rows
    // at 0 the sheet has just its header row. The default file name is the same in each call, so a
    // test that writes two books into one folder has to name one of them.
    return fixture::write_xlsx(dir, name,
        {{QStringLiteral("名单"),
            fixture::staff_rows({QStringLiteral("姓名"), QStringLiteral("部门")}, rows, {QStringLiteral("技术部")})}});
}

struct InteractiveResult {
    int code;
    QString out;
    QString err;
};

// Runs a command as if a user sat at a terminal. Setting io.in gives the command a place to read
// the answer from, and the added newline ends the line as the Enter key would. The stream reads
// input through a pointer, so the string has to outlive it.
InteractiveResult run_with_answer(const QStringList& arguments, const QString& answer)
{
    QString out;
    QString err;
    QString input = answer + QLatin1Char('\n');
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QTextStream inStream(&input);
    CliIo io {outStream, errStream};
    io.in = &inStream;
    const int code = run_cli(arguments, io);
    return {code, out, err};
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void versionAndHelp();
    void commandHelp_data();
    void commandHelp();
    void generateSynopsisIsTheSameEverywhere();
    void usageErrors_data();
    void usageErrors();
    void placeholders();
    void placeholdersFailure_data();
    void placeholdersFailure();
    void sheet();
    void sheetFailures_data();
    void sheetFailures();
    void generate();
    void logNamesFilesAsWritten();
    void generateFailures_data();
    void generateFailures();
    void mergeOption();
    void chosenRowsAndPatterns_data();
    void chosenRowsAndPatterns();
    void formatsInTheTemplate();
    void detailSheets();
    void pdfFormats_data();
    void pdfFormats();
    void unmatchedPlaceholders_data();
    void unmatchedPlaceholders();
    void declinedQuestionLeavesNothing_data();
    void declinedQuestionLeavesNothing();
    void check_data();
    void check();
    void headerRow_data();
    void headerRow();
    void emptySheets_data();
    void emptySheets();
    void generateEveryPlace();
    void displayedCellText();
    void failedRowExitsOne();
    void interruptStopsTheBatch();
    void legacyTemplate();
    void jsonQuoting();
    void exceptionsBecomeMessages_data();
    void exceptionsBecomeMessages();
    void binaryWritesUtf8();
};

void TestCli::versionAndHelp()
{
    const CliResult version = run({QStringLiteral("--version")});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, QStringLiteral("Rowquill 1.0.0\n"));
    const CliResult help = run({QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith(QStringLiteral("用法: rowquill-cli")));
    QVERIFY(help.out.contains(QStringLiteral("placeholders")));
    // The short flag must print the identical text, so the checks on help below hold for both.
    QCOMPARE(run({QStringLiteral("-h")}).out, help.out);
    // Every command with every option it takes.
    for (const char* word :
        {"placeholders", "sheet", "check", "generate", "--data", "--template", "--sheet", "--header-row", "--output",
            "--naming", "--naming-column", "--displayed", "--all-parts", "--yes", "--version", "--rows", "--where",
            "--name-pattern"}) {
        // Passing the word as the message names the missing one; a plain QVERIFY in a loop would
        // not tell which word failed.
        QVERIFY2(help.out.contains(QString::fromUtf8(word)), word);
    }
}

void TestCli::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("usage");
    QTest::newRow("generate") << QStringLiteral("generate") << QStringLiteral("用法: rowquill-cli generate --data");
    QTest::newRow("sheet") << QStringLiteral("sheet") << QStringLiteral("用法: rowquill-cli sheet 工作簿");
    QTest::newRow("placeholders") << QStringLiteral("placeholders")
                                  << QStringLiteral("用法: rowquill-cli placeholders 模板文件");
    QTest::newRow("check") << QStringLiteral("check") << QStringLiteral("用法: rowquill-cli check --template 模板");
}

void TestCli::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QString, usage);
    // Help that was asked for goes to standard output with code 0. The same usage line after a
    // mistake goes to standard error with code 2, as usageErrors checks.
    for (const QString& flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const CliResult result = run({command, flag});
        QCOMPARE(result.code, 0);
        QVERIFY2(result.out.startsWith(usage), qPrintable(result.out));
        QVERIFY(result.err.isEmpty());
    }
}

namespace {

// "--data 工作簿", "--merge", ...: the options a synopsis names, in its order.
QStringList synopsis_options(const QString& synopsis)
{
    QStringList options;
    // Captures an option and, after one space, the word that is its value. A value cannot begin
    // with a hyphen, white space or a bracket, so in "--merge --yes" the second option is not
    // taken as the first one's value. "[--sheet 名称]" gives "--sheet 名称" without the brackets, and
    // alternatives joined by | stay one word.
    QRegularExpressionMatchIterator matches =
        QRegularExpression(QStringLiteral("(--[a-z-]+)(?: ([^-\\s\\[\\]][^\\s\\[\\]]*))?")).globalMatch(synopsis);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        options << (match.captured(2).isEmpty() ? match.captured(1) : match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    return options;
}

// The options the manual explains for generate, each as the synopsis writes it.
QStringList manual_generate_options()
{
    const QString manual = QString::fromUtf8(fixture::read_file(QStringLiteral(ROWQUILL_CLI_MANUAL)));
    // The first call keeps what follows the heading, and the second cuts at the next heading. If
    // the heading were renamed, the text and then the list would be empty, and the comparison with
    // the usage line would fail.
    const QString section = manual.section(QStringLiteral(".SH GENERATE 的选项\n"), 1).section(QStringLiteral("\n.SH "), 0, 0);
    QStringList options;
    const QStringList lines = section.split(QLatin1Char('\n'));
    // In manual page source, the line after .TP is the term being explained. Each line is
    // therefore judged by the one before it, which is why the loop starts at 1.
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i - 1] != QLatin1String(".TP"))
            continue;
        // Drops the macro name and undoes the markup. A line such as .BI "\-\-data " 工作簿 loses
        // .BI, its quotes and its backslashes, and simplified() reduces the two spaces left to
        // one, giving --data 工作簿. Alternatives lose the spaces around | because the synopsis
        // writes them as one word.
        QString option = lines[i].section(QLatin1Char(' '), 1);
        option.remove(QLatin1Char('"')).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        options << option.replace(QStringLiteral(" | "), QStringLiteral("|")).simplified();
    }
    return options;
}

} // namespace

void TestCli::generateSynopsisIsTheSameEverywhere()
{
    // The usage line of a mistaken generate is the reference.
    const QString usageLine = run({QStringLiteral("generate")}).err.section(QLatin1Char('\n'), 1, 1);
    // The first line of standard error is the complaint and the second one is the usage line, so
    // section 1 was taken.
    QVERIFY2(usageLine.startsWith(QStringLiteral("用法: rowquill-cli generate --data")), qPrintable(usageLine));
    const QStringList options = synopsis_options(usageLine);
    // Shows that the pattern found options together with their values. Without it, two lists that
    // are empty for the same reason would compare as equal.
    QVERIFY(options.contains(QStringLiteral("--pdf-processes 个数")));

    // rowquill-cli --help: from "  generate" to its explanation.
    const QString help = run({QStringLiteral("--help")}).out;
    // The synopsis is wrapped over several lines in the general help. It ends at the first line
    // indented by 28 spaces or more, where the explanation begins, so a continuation line of the
    // synopsis has to be indented by less.
    const QString fromGenerate = help.mid(help.indexOf(QStringLiteral("\n  generate ")));
    const QString helpSynopsis = fromGenerate.left(fromGenerate.indexOf(QStringLiteral("\n") + QString(28, QLatin1Char(' '))));
    // Lists compare in order, so the usage line, the help and the manual must name the same
    // options in the same sequence. A new option has to be added to all three.
    QCOMPARE(synopsis_options(helpSynopsis), options);

    QCOMPARE(manual_generate_options(), options);
}

void TestCli::usageErrors_data()
{
    // These mistakes have to be found from the arguments alone, before a file is opened: code 2 is
    // expected, where a file that cannot be read would give 1.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList();
    QTest::newRow("unknown command") << QStringList {QStringLiteral("fill")};
    QTest::newRow("placeholders without a file") << QStringList {QStringLiteral("placeholders")};
    QTest::newRow("placeholders with two files")
        << QStringList {QStringLiteral("placeholders"), QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("check without a template") << QStringList {QStringLiteral("check"), QStringLiteral("--data"),
        QStringLiteral("a.xlsx")};
    // A sheet name or a header row describes the workbook. Without --data it has nothing to apply
    // to, and it is refused instead of being silently ignored.
    QTest::newRow("check: a sheet without data") << QStringList {QStringLiteral("check"),
        QStringLiteral("--template"), QStringLiteral("t.docx"), QStringLiteral("--sheet"), QStringLiteral("s")};
    QTest::newRow("check: a header row without data") << QStringList {QStringLiteral("check"),
        QStringLiteral("--template"), QStringLiteral("t.docx"), QStringLiteral("--header-row"), QStringLiteral("2")};
    QTest::newRow("check: a header row that is no row") << QStringList {QStringLiteral("check"),
        QStringLiteral("--template"), QStringLiteral("t.docx"), QStringLiteral("--data"), QStringLiteral("a.xlsx"),
        QStringLiteral("--header-row"), QStringLiteral("末行")};
    QTest::newRow("check: unknown option")
        << QStringList {QStringLiteral("check"), QStringLiteral("--template"), QStringLiteral("t.docx"),
               QStringLiteral("--all-parts")};
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    const CliResult result = run(arguments);
    QCOMPARE(result.code, 2);
    // Standard output stays empty after a mistake, so a program that reads it gets no partial
    // result. The pointer to --help belongs to the error text.
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.err.contains(QStringLiteral("--help")));
}

void TestCli::placeholders()
{
    const QString path = data_path(QStringLiteral("contract.docx"));
    const CliResult result = run({QStringLiteral("placeholders"), path});
    QCOMPARE(result.code, 0);
    QVERIFY(result.err.isEmpty());
    // The whole line is compared, including the path exactly as it was given and the closing
    // newline. The names come in the order of their code points, 入 (U+5165) before 公 (U+516C), so
    // a change to the sorting shows up here.
    QCOMPARE(result.out,
        QStringLiteral("{\"template\": \"%1\", \"placeholders\": [\"入职日期\", \"公司名称\", \"到期日期\", "
                       "\"合同编号\", \"姓名\", \"月薪\", \"职位\", \"联系电话\", \"身份证号\", \"部门\"], \"pictures\": []}\n")
            .arg(path));
}

void TestCli::placeholdersFailure_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/模板.docx") << QStringLiteral("文件不存在");
    QTest::newRow("truncated") << data_path(QStringLiteral("thirdparty/poi__truncated62886.docx"))
                               << QStringLiteral("zip");
}

void TestCli::placeholdersFailure()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    // Both files fail with the same heading and the same code; the reason after the heading tells
    // them apart. The truncated file exists, so it gets past the check for a missing one and fails
    // in the archive itself.
    const CliResult result = run({QStringLiteral("placeholders"), file});
    QCOMPARE(result.code, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.startsWith(QStringLiteral("加载Word模板失败:\n")), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
}

void TestCli::sheet()
{
    const QString path = data_path(QStringLiteral("cases.xlsx"));
    const CliResult first = run({QStringLiteral("sheet"), path});
    QCOMPARE(first.code, 0);
    QVERIFY(first.err.isEmpty());
    // The start of the line is enough to settle the path, the list of sheets, the sheet chosen and
    // the first headers. Without --sheet the first sheet is read.
    QVERIFY2(first.out.startsWith(
                 QStringLiteral("{\"file\": \"%1\", \"sheets\": [\"数据\", \"空首行\", \"空表\", \"隐藏\"], "
                                "\"sheet\": \"数据\", \"headers\": [\"姓名\", \"整数\"")
                     .arg(path)),
        qPrintable(first.out));

    const CliResult other = run({QStringLiteral("sheet"), path, QStringLiteral("--sheet"), QStringLiteral("空首行")});
    QCOMPARE(other.code, 0);
    // The first row is the header row even when it is blank: its cells become empty headers, one
    // for each column, and the two rows below are data. Skipping the blank row would turn a and b
    // into headers.
    QCOMPARE(other.out,
        QStringLiteral(
            "{\"file\": \"%1\", \"sheets\": [\"数据\", \"空首行\", \"空表\", \"隐藏\"], "
            "\"sheet\": \"空首行\", \"headers\": [\"\", \"\"], \"data\": [[\"a\", \"b\"], [\"1\", \"2\"]]}\n")
            .arg(path));
}

void TestCli::sheetFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString cases = data_path(QStringLiteral("cases.xls"));
    // The exit code tells two sorts of failure apart: 1 when the workbook or the sheet cannot be
    // read, 2 when the arguments are wrong. The later rows name a workbook that can be read, so
    // their code 2 comes from the arguments.
    QTest::newRow("missing workbook") << QStringList {QStringLiteral("sheet"), QStringLiteral("/nonexistent/名单.xlsx")}
                                      << 1 << QStringLiteral("加载Excel失败:\n文件不存在");
    QTest::newRow("encrypted workbook") << QStringList {QStringLiteral("sheet"),
        data_path(QStringLiteral("thirdparty/sheetjs__password_xor.xls"))}
                                        << 1 << QStringLiteral("加载Excel失败:\n该工作簿设置了打开密码");
    QTest::newRow("unknown sheet") << QStringList {QStringLiteral("sheet"), cases, QStringLiteral("--sheet"),
        QStringLiteral("第九页")} << 1
                                   << QStringLiteral("加载工作表失败:\n工作表不存在: 第九页");
    QTest::newRow("no workbook") << QStringList {QStringLiteral("sheet")} << 2 << QStringLiteral("用法");
    QTest::newRow("--sheet without a name")
        << QStringList {QStringLiteral("sheet"), cases, QStringLiteral("--sheet")} << 2 << QStringLiteral("用法");
    QTest::newRow("unknown option") << QStringList {QStringLiteral("sheet"), cases, QStringLiteral("--rows")} << 2
                                    << QStringLiteral("用法");
    QTest::newRow("header row 0") << QStringList {QStringLiteral("sheet"), cases, QStringLiteral("--header-row=0")} << 2
                                  << QStringLiteral("--header-row 只能是 1 到 100 之间的整数");
    // A repeated option is an error; the second value does not quietly replace the first.
    QTest::newRow("header row twice") << QStringList {QStringLiteral("sheet"), cases, QStringLiteral("--header-row"),
        QStringLiteral("2"), QStringLiteral("--header-row"), QStringLiteral("3")}
                                      << 2 << QStringLiteral("用法");
}

void TestCli::sheetFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    const CliResult result = run(arguments);
    QCOMPARE(result.code, code);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.startsWith(message), qPrintable(result.err));
}

void TestCli::generate()
{
    QTemporaryDir dir;
    const QString templatePath = write_template(dir, QStringLiteral("[姓名]（[部门]）"));
    const CliResult result = run({QStringLiteral("generate"), QStringLiteral("--data"), write_people(dir, 3),
        QStringLiteral("--template"), templatePath});
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three people give five lines: the start, one for each document, and the summary. Each line
    // carries a time stamp, which is matched by its shape because the time itself varies.
    QCOMPARE(lines.size(), 5);
    const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines.first().endsWith(QStringLiteral("开始生成，共 3 个文档...")));
    QVERIFY(lines.last().endsWith(QStringLiteral("生成完成! 成功 3 个")));

    // No --output: the folder "output" beside the template, named by the first column.
    const QString output = dir.filePath(QStringLiteral("output"));
    QCOMPARE(QDir(output).entryList(QDir::Files, QDir::Name),
        (QStringList {QStringLiteral("员工1.docx"), QStringLiteral("员工2.docx"), QStringLiteral("员工3.docx")}));
    const auto document = docx::Document::open(output + QStringLiteral("/员工2.docx"));
    QCOMPARE(QString::fromStdString(document->paragraphs().at(0).text()), QStringLiteral("员工2（技术部）"));

    // Neither this folder nor its parent exists yet, so both have to be created. The three people
    // share 技术部, and naming by that column alone would clash; column_sequence adds the row's
    // number and keeps the names apart. The workbook written above is used again.
    const QString elsewhere = dir.filePath(QStringLiteral("别处/深处"));
    const CliResult sequence =
        run({QStringLiteral("generate"), QStringLiteral("--data"), dir.filePath(QStringLiteral("名单.xlsx")),
            QStringLiteral("--template"), templatePath, QStringLiteral("--output"), elsewhere,
            QStringLiteral("--naming"), QStringLiteral("column_sequence"), QStringLiteral("--naming-column=部门")});
    QCOMPARE(sequence.code, 0);
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files, QDir::Name),
        (QStringList {
            QStringLiteral("技术部_1.docx"), QStringLiteral("技术部_2.docx"), QStringLiteral("技术部_3.docx")}));
}

void TestCli::logNamesFilesAsWritten()
{
    QTemporaryDir dir;
    // Three people with one name force clashes. In the first run one file keeps the plain name and
    // two get _1 and _2, so the summary counts 2. The second run finds these three files and goes
    // on with _3 to _5, so it counts 3 and overwrites nothing.
    const QString people = fixture::write_xlsx(dir, QStringLiteral("同名.xlsx"),
        {{QStringLiteral("名单"),
            {{QStringLiteral("姓名"), QStringLiteral("部门")}, {QStringLiteral("张三"), QStringLiteral("甲部")},
                {QStringLiteral("张三"), QStringLiteral("乙部")}, {QStringLiteral("张三"), QStringLiteral("丙部")}}}});
    const QStringList arguments = {QStringLiteral("generate"), QStringLiteral("--data"), people,
        QStringLiteral("--template"), write_template(dir, QStringLiteral("[姓名]，[部门]")), QStringLiteral("--output"),
        dir.filePath(QStringLiteral("结果"))};
    // Two runs into one folder: the second's names come after the first's files.
    const QList<QStringList> runs = {
        {QStringLiteral("张三.docx"), QStringLiteral("张三_1.docx"), QStringLiteral("张三_2.docx")},
        {QStringLiteral("张三_3.docx"), QStringLiteral("张三_4.docx"), QStringLiteral("张三_5.docx")}};
    const QStringList summaries = {QStringLiteral("生成完成! 成功 3 个（其中 2 个文件因重名加了序号）"),
        QStringLiteral("生成完成! 成功 3 个（其中 3 个文件因重名加了序号）")};
    for (int i = 0; i < runs.size(); ++i) {
        const CliResult result = run(arguments);
        QCOMPARE(result.code, 0);
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
        QStringList messages;
        // A line is the time stamp, a space and the message. Dropping the first word leaves text
        // that can be compared exactly.
        for (const QString& line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            messages << line.section(QLatin1Char(' '), 1);
        QStringList expected = {QStringLiteral("开始生成，共 3 个文档...")};
        for (const QString& name : runs[i]) {
            expected << QStringLiteral("已生成: ") + name;
            // The name in the log has to be the name on disk, with the number added for a clash.
            QVERIFY2(QFileInfo(dir.filePath(QStringLiteral("结果/") + name)).isFile(), qPrintable(name));
        }
        expected << summaries[i];
        QCOMPARE(messages, expected);
    }
}

void TestCli::generateFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing --template") << QStringList {QStringLiteral("--data"), QStringLiteral("a.xlsx")} << 2
                                        << QStringLiteral("需要 --data 和 --template");
    QTest::newRow("unknown naming rule") << QStringList {QStringLiteral("--data"), QStringLiteral("a.xlsx"),
        QStringLiteral("--template"), QStringLiteral("t.docx"), QStringLiteral("--naming"), QStringLiteral("name")}
                                         << 2 << QStringLiteral("--naming 只能是");
    QTest::newRow("unknown option") << QStringList {QStringLiteral("--data"), QStringLiteral("a.xlsx"),
        QStringLiteral("--force")} << 2
                                    << QStringLiteral("无法识别的参数: --force");
    QTest::newRow("option without value")
        << QStringList {QStringLiteral("--data")} << 2 << QStringLiteral("选项 --data 缺少参数");
    QTest::newRow("workbook fails") << QStringList {QStringLiteral("--data"), QStringLiteral("/nonexistent/a.xlsx"),
        QStringLiteral("--template"), QStringLiteral("TEMPLATE")}
                                    << 1 << QStringLiteral("加载Excel失败:\n文件不存在");
    QTest::newRow("sheet fails") << QStringList {QStringLiteral("--data"), QStringLiteral("PEOPLE"),
        QStringLiteral("--sheet"), QStringLiteral("无此页"), QStringLiteral("--template"), QStringLiteral("TEMPLATE")}
                                 << 1 << QStringLiteral("加载工作表失败:\n工作表不存在: 无此页");
    QTest::newRow("template fails") << QStringList {QStringLiteral("--data"), QStringLiteral("PEOPLE"),
        QStringLiteral("--template"), QStringLiteral("/nonexistent/t.docx")}
                                    << 1 << QStringLiteral("加载Word模板失败:\n文件不存在");
    QTest::newRow("no data rows") << QStringList {QStringLiteral("--data"), QStringLiteral("EMPTY"),
        QStringLiteral("--template"), QStringLiteral("TEMPLATE")}
                                  << 1 << QStringLiteral("工作表「名单」只有表头，没有数据行");
    QTest::newRow("naming column not a header") << QStringList {QStringLiteral("--data"), QStringLiteral("PEOPLE"),
        QStringLiteral("--template"), QStringLiteral("TEMPLATE"), QStringLiteral("--naming-column"),
        QStringLiteral("工号")} << 2 << QStringLiteral("命名列不存在: 工号");
#ifndef Q_OS_WIN
    // Refused once, before any row; a folder that refuses even root (Linux's own).
    QTest::newRow("output folder takes no files") << QStringList {QStringLiteral("--data"), QStringLiteral("PEOPLE"),
        QStringLiteral("--template"), QStringLiteral("TEMPLATE"), QStringLiteral("--output"),
        QStringLiteral("/dev/pts")} << 1 << QStringLiteral("无法写入输出目录：/dev/pts（权限不足）");
#endif
    QTest::newRow("unknown format") << QStringList {QStringLiteral("--data"), QStringLiteral("PEOPLE"),
        QStringLiteral("--template"), QStringLiteral("TEMPLATE"), QStringLiteral("--format"), QStringLiteral("odt")}
                                    << 2 << QStringLiteral("--format 只能是 docx、pdf 或 both");
    for (const char* row : {"0", "101", "三", ""}) {
        QTest::addRow("header row '%s'", row) << QStringList {QStringLiteral("--data"), QStringLiteral("PEOPLE"),
            QStringLiteral("--template"), QStringLiteral("TEMPLATE"), QStringLiteral("--header-row"),
            QString::fromUtf8(row)} << 2 << QStringLiteral("--header-row 只能是 1 到 100 之间的整数");
    }
    const QStringList base {QStringLiteral("--data"), QStringLiteral("PEOPLE"), QStringLiteral("--template"),
        QStringLiteral("TEMPLATE")};
    QTest::newRow("malformed rows") << base + QStringList {QStringLiteral("--rows"), QStringLiteral("3-1")} << 2
                                    << QStringLiteral("行号范围「3-1」无效");
    QTest::newRow("malformed condition") << base + QStringList {QStringLiteral("--where"), QStringLiteral("部门")} << 2
                                         << QStringLiteral("筛选条件「部门」无效，应为 列=值 或 列!=值");
    QTest::newRow("condition without value") << base + QStringList {QStringLiteral("--where")} << 2
                                             << QStringLiteral("选项 --where 缺少参数");
    QTest::newRow("condition on no column") << base + QStringList {QStringLiteral("--where=职位=经理")} << 2
                                            << QStringLiteral("筛选条件中的列「职位」在Excel中不存在");
    QTest::newRow("no row chosen") << base + QStringList {QStringLiteral("--rows"), QStringLiteral("3-")} << 1
                                   << QStringLiteral("没有符合生成范围的数据行");
    QTest::newRow("no row meets the conditions")
        << base + QStringList {QStringLiteral("--where"), QStringLiteral("部门=技术部"), QStringLiteral("--where"),
               QStringLiteral("部门!=技术部")}
        << 1 << QStringLiteral("没有符合生成范围的数据行");
    QTest::newRow("pattern naming without a pattern") << base + QStringList {QStringLiteral("--naming"), QStringLiteral("pattern")}
                                                      << 2 << QStringLiteral("--naming pattern 需要 --name-pattern");
    QTest::newRow("a pattern with another rule")
        << base + QStringList {QStringLiteral("--naming"), QStringLiteral("sequence"), QStringLiteral("--name-pattern"),
               QStringLiteral("{姓名}")}
        << 2 << QStringLiteral("--name-pattern 只用于 --naming pattern");
    QTest::newRow("a pattern naming no column") << base + QStringList {QStringLiteral("--name-pattern"), QStringLiteral("{工号}-{姓名}")}
                                                << 2 << QStringLiteral("命名模式中的列「工号」在Excel中不存在");
    for (const char* count : {"0", "9", "二"}) {
        QTest::addRow("pdf processes %s", count)
            << QStringList {QStringLiteral("--data"), QStringLiteral("PEOPLE"), QStringLiteral("--template"),
                   QStringLiteral("TEMPLATE"), QStringLiteral("--format"), QStringLiteral("pdf"),
                   QStringLiteral("--pdf-processes"), QString::fromUtf8(count)}
            << 2 << QStringLiteral("--pdf-processes 只能是 1 到 8 之间的整数");
    }
}

void TestCli::generateFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString people = write_people(dir, 2);
    const QString empty = write_people(dir, 0, QStringLiteral("空.xlsx"));
    const QString templatePath = write_template(dir, QStringLiteral("[姓名]"));
    arguments.replaceInStrings(QStringLiteral("PEOPLE"), people);
    arguments.replaceInStrings(QStringLiteral("EMPTY"), empty);
    arguments.replaceInStrings(QStringLiteral("TEMPLATE"), templatePath);
    arguments.prepend(QStringLiteral("generate"));
    const CliResult result = run(arguments);
    QCOMPARE(result.code, code);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY2(result.out.isEmpty(), qPrintable(result.out)); // no batch started
    // A refusal has to come before the output folder is made, so a wrong call leaves nothing
    // behind, not even an empty folder.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("output"))));
}

void TestCli::chosenRowsAndPatterns_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("merged"); // the merged log's rows, when merging
    // Rows keep the numbers they have in the sheet, counted from 1 below the header row. Choosing
    // 2-3 gives 通知_2 and 通知_3, not 通知_1 and 通知_2.
    QTest::newRow("rows by number keep their numbers")
        << QStringList {QStringLiteral("--rows"), QStringLiteral("2-3"), QStringLiteral("--naming"), QStringLiteral("sequence")}
        << QStringList {QStringLiteral("通知_2.docx"), QStringLiteral("通知_3.docx")} << QStringList();
    // Spaces around the column name and the value do not count, so this matches 财务部 in rows 2 and
    // 4.
    QTest::newRow("rows by condition") << QStringList {QStringLiteral("--where"), QStringLiteral(" 部门 = 财务部 ")}
                                       << QStringList {QStringLiteral("员工2.docx"), QStringLiteral("员工4.docx")}
                                       << QStringList();
    // The range picks rows 1, 3 and 4, and the condition then drops row 4, which is in 财务部. The
    // third person keeps 3 as the number in the pattern, although only two documents are made.
    QTest::newRow("both, and a pattern")
        << QStringList {QStringLiteral("--rows"), QStringLiteral("1,3-"), QStringLiteral("--where=部门!=财务部"),
               QStringLiteral("--name-pattern"), QStringLiteral("{部门}-{姓名}-{序号}")}
        << QStringList {QStringLiteral("技术部-员工1-1.docx"), QStringLiteral("技术部-员工3-3.docx")} << QStringList();
    // One merged document has its own name: a pattern it would not use is not checked.
    QTest::newRow("a merge ignores the naming pattern")
        << QStringList {QStringLiteral("--merge"), QStringLiteral("--name-pattern"), QStringLiteral("{工号}")}
        << QStringList {QStringLiteral("通知_合并.docx")}
        << QStringList {QStringLiteral("已合并: 第 1 行"), QStringLiteral("已合并: 第 2 行"), QStringLiteral("已合并: 第 3 行"),
               QStringLiteral("已合并: 第 4 行")};
    QTest::newRow("merging chosen rows")
        << QStringList {QStringLiteral("--rows"), QStringLiteral("3-"), QStringLiteral("--merge")}
        << QStringList {QStringLiteral("通知_合并.docx")}
        << QStringList {QStringLiteral("已合并: 第 3 行"), QStringLiteral("已合并: 第 4 行")};
}

void TestCli::chosenRowsAndPatterns()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, files);
    QFETCH(QStringList, merged);
    QTemporaryDir dir;
    QList<QStringList> rows {{QStringLiteral("姓名"), QStringLiteral("部门")}};
    // Odd rows belong to 技术部 and even rows to 财务部, so a condition on the department picks every
    // second row.
    for (int i = 1; i <= 4; ++i)
        rows.append({QStringLiteral("员工%1").arg(i), i % 2 ? QStringLiteral("技术部") : QStringLiteral("财务部")});
    const QString people = fixture::write_xlsx(dir, QStringLiteral("名单.xlsx"), {{QStringLiteral("名单"), rows}});
    const QString output = dir.filePath(QStringLiteral("结果"));
    const CliResult result = run(QStringList {QStringLiteral("generate"), QStringLiteral("--data"), people,
                                     QStringLiteral("--template"), write_template(dir, QStringLiteral("[姓名]")),
                                     QStringLiteral("--output"), output}
        + options);
    QCOMPARE(result.code, 0);
    // The announced total counts rows when merging and files otherwise. Merging rows 3 and 4
    // announces 2 although one file results.
    QVERIFY2(result.out.contains(QStringLiteral("开始生成，共 %1 个文档").arg(merged.isEmpty() ? files.size() : merged.size())),
        qPrintable(result.out));
    QCOMPARE(QDir(output).entryList(QDir::Files, QDir::Name), files);
    for (const QString& line : merged)
        QVERIFY2(result.out.contains(line), qPrintable(result.out));
}

// Placeholders with formats fill from the cells' values, and an unknown
// format is named in the check.
void TestCli::formatsInTheTemplate()
{
    QTemporaryDir dir;
    // Numbers are stored with number formats, not as text: 46083 is 2 March 2026. The second row's
    // 1e17 is a value that 大写 and 中文数字 do not write out, while the digit formats do. The first
    // column holds 1 and 2, which become the file names.
    const QString bills = fixture::write_formatted_xlsx(dir, QStringLiteral("账单.xlsx"),
        {QStringLiteral("客户"), QStringLiteral("金额"), QStringLiteral("日期")},
        {{{1, QString()}, {12345.67, QString()}, {46083, QStringLiteral("yyyy-mm-dd")}},
            {{2, QString()}, {1e17, QString()}, {46084, QStringLiteral("yyyy-mm-dd")}}});
    // The separator may be a colon or a full-width colon, as in [金额：小写], and what follows it is a
    // named format or an Excel format code.
    const QString templatePath = write_template(dir,
        QStringLiteral("[金额:大写]|[金额:#,##0.00]|[日期:yyyy年m月d日]|[金额：小写]|[金额:中文数字]"));
    const QString output = dir.filePath(QStringLiteral("结果"));
    const CliResult result = run({QStringLiteral("generate"), QStringLiteral("--data"), bills,
        QStringLiteral("--template"), templatePath, QStringLiteral("--output"), output});
    QCOMPARE(result.code, 0);
    // A value that a named format cannot write is not a failure: the cell's text goes in as it is,
    // the exit code stays 0, and the log names the placeholder, the row, the value and how many
    // rows were affected.
    QVERIFY2(result.out.contains(
                 QStringLiteral("[金额:大写]: 第 2 行的「1e+17」不是可以按「大写」写出的数字，已按原样填写（共 1 行）")),
        qPrintable(result.out));
    // The document is held in a local because its paragraphs are read through it; the text is
    // copied out before it goes away.
    const auto text = [&](const QString& name) {
        const std::unique_ptr<docx::Document> document = docx::Document::open(QDir(output).filePath(name));
        return QString::fromStdString(document->paragraphs().front().text());
    };
    // One cell feeds four of the five fields. For 12345.67 the code #,##0.00 and 小写 look alike;
    // the second row shows the difference, since 小写 adds no .00 to a whole amount.
    QCOMPARE(text(QStringLiteral("1.docx")),
        QStringLiteral("壹万贰仟叁佰肆拾伍元陆角柒分|12,345.67|2026年3月2日|12,345.67|一万二千三百四十五点六七"));
    QCOMPARE(text(QStringLiteral("2.docx")),
        QStringLiteral("1e+17|100,000,000,000,000,000.00|2026年3月3日|100,000,000,000,000,000|1e+17"));
    QVERIFY2(result.out.contains(
                 QStringLiteral("[金额:中文数字]: 第 2 行的「1e+17」不是可以按「中文数字」写出的数字，已按原样填写（共 1 行）")),
        qPrintable(result.out));

    // The first placeholder names a real column with an unknown format. It is reported whole as
    // unmatched, with the column as the suggestion and the usable formats in the reason. 金额 is not
    // listed as unused, because the second placeholder takes it.
    const QString unknown = write_template(dir, QStringLiteral("[金额:大写金额][金额:大写]"), QStringLiteral("二.docx"));
    const CliResult check = run({QStringLiteral("check"), QStringLiteral("--template"), unknown, QStringLiteral("--data"), bills});
    QCOMPARE(check.code, 0);
    QVERIFY2(check.out.contains(QStringLiteral("\"near_misses\": [{\"text\": \"[金额:大写金额]\", \"where\": \"body\", "
                                               "\"suggest\": \"金额\", \"reason\": \"未知的格式「大写金额」，可用: 大写, 中文数字, "
                                               "小写, 或 Excel 格式代码\"}], \"unmatched\": [\"金额:大写金额\"], \"unused\": "
                                               "[\"客户\", \"日期\"]}")),
        qPrintable(check.out));
}

void TestCli::detailSheets()
{
    // 订单 1001 has two lines, 1002 none; the template's second detail
    // placeholder stands outside the table.
    QTemporaryDir dir;
    const QString orders = fixture::write_xlsx(dir, QStringLiteral("订单.xlsx"),
        {{QStringLiteral("订单"), {{QStringLiteral("订单号"), QStringLiteral("客户")}, {QStringLiteral("1001"), QStringLiteral("甲")},
                                      {QStringLiteral("1002"), QStringLiteral("乙")}}},
            {QStringLiteral("明细"), {{QStringLiteral("客户"), QStringLiteral("订单号"), QStringLiteral("品名")},
                                       {QStringLiteral("甲"), QStringLiteral("1001"), QStringLiteral("钢笔")},
                                       {QStringLiteral("甲"), QStringLiteral("1001"), QStringLiteral("墨水")}}}});
    const QString templatePath = fixture::write_file(dir, QStringLiteral("订单.docx"),
        fixture::make_docx(QStringLiteral("<w:tbl><w:tr><w:tc>%1</w:tc></w:tr></w:tbl>")
                               .arg(fixture::paragraph(fixture::run(QStringLiteral("[明细.品名]"))))
            + fixture::paragraph(fixture::run(QStringLiteral("[明细.客户]"))) + fixture::section({})));
    const CliResult check =
        run({QStringLiteral("check"), QStringLiteral("--template"), templatePath, QStringLiteral("--data"), orders});
    QCOMPARE(check.code, 0);
    QVERIFY2(check.out.contains(QStringLiteral(
                 "\"near_misses\": [{\"text\": \"[明细.客户]\", \"where\": \"body\", \"suggest\": null, "
                 "\"reason\": \"明细占位符需放在表格的一行中\"}], \"details\": [{\"name\": \"明细.品名\", "
                 "\"kind\": \"detail\", \"sheet\": \"明细\", \"link\": \"订单号\", \"sheet_rows\": 2, "
                 "\"rows_per_document\": {\"min\": 0, \"max\": 2}, \"in_table_row\": true}, {\"name\": \"明细.客户\"")),
        qPrintable(check.out));
    QVERIFY2(check.out.contains(QStringLiteral("\"unmatched\": [], ")), qPrintable(check.out));
    // Linked by 客户, both orders of 甲 would get the lines; 1002 is 乙's.
    const CliResult linked = run({QStringLiteral("check"), QStringLiteral("--template"), templatePath,
        QStringLiteral("--data"), orders, QStringLiteral("--link"), QStringLiteral("明细=客户")});
    QVERIFY2(linked.out.contains(QStringLiteral("\"link\": \"客户\"")), qPrintable(linked.out));
    const CliResult missing = run({QStringLiteral("generate"), QStringLiteral("--data"), orders, QStringLiteral("--template"),
        templatePath, QStringLiteral("--link"), QStringLiteral("明细=品名"), QStringLiteral("--yes")});
    QCOMPARE(missing.code, 2);
    QVERIFY2(missing.err.contains(QStringLiteral("数据表「订单」中没有列「品名」")), qPrintable(missing.err));
    // A sheet the workbook does not have is a usage error, not the default link.
    const CliResult misspelt = run({QStringLiteral("generate"), QStringLiteral("--data"), orders, QStringLiteral("--template"),
        templatePath, QStringLiteral("--link"), QStringLiteral("明晰=订单号"), QStringLiteral("--yes")});
    QCOMPARE(misspelt.code, 2);
    QVERIFY2(misspelt.err.contains(QStringLiteral("工作簿中没有工作表「明晰」")), qPrintable(misspelt.err));
    const CliResult malformed = run({QStringLiteral("generate"), QStringLiteral("--data"), orders,
        QStringLiteral("--template"), templatePath, QStringLiteral("--link"), QStringLiteral("明细")});
    QCOMPARE(malformed.code, 2);
    QVERIFY2(malformed.err.contains(QStringLiteral("--link 的写法是")), qPrintable(malformed.err));
}

void TestCli::mergeOption()
{
    QTemporaryDir dir;
    const CliResult result = run({QStringLiteral("generate"), QStringLiteral("--data"), write_people(dir, 3),
        QStringLiteral("--template"), write_template(dir, QStringLiteral("[姓名]")), QStringLiteral("--merge")});
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    // A merge logs each row as it is added and then the one file. The file takes its name from the
    // template, with no part from a row.
    QVERIFY(result.out.contains(QStringLiteral("] 已合并: 第 3 行\n")));
    QVERIFY(result.out.contains(QStringLiteral("] 已生成: 通知_合并.docx\n")));
    const QString output = dir.filePath(QStringLiteral("output"));
    QCOMPARE(QDir(output).entryList(QDir::Files), QStringList {QStringLiteral("通知_合并.docx")});
    const auto document = docx::Document::open(output + QStringLiteral("/通知_合并.docx"));
    // The template's text fills one paragraph, so three rows make three. Whatever separates the
    // copies must not add a paragraph of its own.
    QCOMPARE(document->paragraphs().size(), size_t(3));
}

void TestCli::pdfFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("pdf") << QStringLiteral("pdf")
                         << QStringList {QStringLiteral("员工1.pdf"), QStringLiteral("员工2.pdf")};
    QTest::newRow("both") << QStringLiteral("both")
                          << QStringList {QStringLiteral("员工1.docx"), QStringLiteral("员工1.pdf"),
                                 QStringLiteral("员工2.docx"), QStringLiteral("员工2.pdf")};
}

void TestCli::pdfFormats()
{
    SKIP_WITHOUT(pdf_output_missing);
    QFETCH(QString, format);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    const QStringList arguments = {QStringLiteral("generate"), QStringLiteral("--data"), write_people(dir, 2),
        QStringLiteral("--template"), write_template(dir, QStringLiteral("[姓名]")), QStringLiteral("--format"),
        format, QStringLiteral("--pdf-processes"), QStringLiteral("1")};
    const QString output = dir.filePath(QStringLiteral("output"));
    const CliResult result = run(arguments);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    QCOMPARE(QDir(output).entryList(QDir::Files, QDir::Name), files);
    QVERIFY(result.out.contains(QStringLiteral("] 已生成: 员工2.pdf\n")));
    QVERIFY(fixture::read_file(output + QStringLiteral("/员工1.pdf")).startsWith("%PDF-"));

    // Without a converter, nothing is loaded or written and the reason is given.
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    QVERIFY(QDir(output).removeRecursively());
    const CliResult missing = run(arguments);
    qputenv("PATH", path);
    QCOMPARE(missing.code, 2);
    QCOMPARE(missing.err,
        QStringLiteral("输出 PDF 需要 LibreOffice，请先安装（sudo apt-get install libreoffice-writer）\n"));
    QVERIFY(!QFileInfo::exists(output));
}

void TestCli::unmatchedPlaceholders_data()
{
    QTest::addColumn<QString>("text"); // the template's
    QTest::addColumn<QString>("question");
    // The question lists the names in sorted order, 工号 before 职位, although the template has them
    // the other way round.
    QTest::newRow("unmatched") << QStringLiteral("[姓名][职位][工号]")
                               << QStringLiteral("以下占位符在Excel中未找到对应列:\n工号, 职位\n\n是否继续生成？");
    // Every document would be the same.
    QTest::newRow("no placeholders") << QStringLiteral("没有要填的地方")
                                     << QStringLiteral("模板中没有占位符，生成的文档都会相同。\n\n是否继续生成？");
}

void TestCli::unmatchedPlaceholders()
{
    QFETCH(QString, text);
    QFETCH(QString, question);
    QTemporaryDir dir;
    const QStringList arguments = {QStringLiteral("generate"), QStringLiteral("--data"), write_people(dir, 2),
        QStringLiteral("--template"), write_template(dir, text)};
    const QString output = dir.filePath(QStringLiteral("output"));

    // Not a terminal and no --yes: nothing is written.
    const CliResult declined = run(arguments);
    QCOMPARE(declined.code, 3);
    QVERIFY2(declined.err.startsWith(question), qPrintable(declined.err));
    QVERIFY(!QFileInfo::exists(output));

    // An answer of n ends like a missing terminal: code 3 and no folder. That also leaves the
    // folder absent for the next run, whose file count would otherwise be off.
    const InteractiveResult no = run_with_answer(arguments, QStringLiteral("n"));
    QCOMPARE(no.code, 3);
    QVERIFY(!QFileInfo::exists(output));

    const InteractiveResult yes = run_with_answer(arguments, QStringLiteral("y"));
    QCOMPARE(yes.code, 0);
    QCOMPARE(QDir(output).entryList(QDir::Files).size(), 2);

    // With --yes no input is needed. The folder already holds the two documents of the run before;
    // they are kept and the new ones get other names, so the count rises to 4 and does not stay at
    // 2.
    const CliResult forced = run(arguments + QStringList {QStringLiteral("--yes")});
    QCOMPARE(forced.code, 0);
    QCOMPARE(QDir(output).entryList(QDir::Files).size(), 4);
}

void TestCli::declinedQuestionLeavesNothing_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("terminal");
    using fixture::paragraph;
    // Two different questions can stop a batch. This template has a placeholder without a column.
    // The next one names existing columns but has one of them in a text box, which is not filled
    // by default, so just the second question can arise there.
    const QString unmatched = paragraph(fixture::run(QStringLiteral("[姓名][职位]")));
    const QString unfilled =
        paragraph(fixture::run(QStringLiteral("[姓名]"))) + paragraph(fixture::text_box(paragraph(fixture::run(QStringLiteral("[部门]")))));
    QTest::newRow("unmatched, answered no") << unmatched << true;
    QTest::newRow("unmatched, no terminal") << unmatched << false;
    QTest::newRow("unfilled, answered no") << unfilled << true;
    QTest::newRow("unfilled, no terminal") << unfilled << false;
}

void TestCli::declinedQuestionLeavesNothing()
{
    QFETCH(QString, body);
    QFETCH(bool, terminal);
    QTemporaryDir dir;
    const QString templatePath =
        fixture::write_file(dir, QStringLiteral("通知.docx"), fixture::make_docx(body));
    const QStringList arguments = {QStringLiteral("generate"), QStringLiteral("--data"), write_people(dir, 2),
        QStringLiteral("--template"), templatePath};
    // Keeps the exit code alone, since the two helpers return different types. Without a terminal
    // nothing can answer, so that case goes through run().
    const int code = terminal ? run_with_answer(arguments, QStringLiteral("n")).code : run(arguments).code;
    QCOMPARE(code, 3);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("output"))));
}

void TestCli::check_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<QString>("report");
    using fixture::paragraph;
    // Brings together what the report separates: 姓名 in the body and again in a text box, 【部门】 in
    // brackets that make no placeholder, [Name], which differs from the workbook's header name by
    // its capital alone, and 工号, for which the workbook has no column.
    const QString body = paragraph(fixture::run(QStringLiteral("[姓名] 【部门】 [Name]")))
        + paragraph(fixture::text_box(paragraph(fixture::run(QStringLiteral("[姓名]"))))) + paragraph(fixture::run(QStringLiteral("[工号]")));
    // Without a workbook there are no columns to compare with, so suggest is null and the report
    // has no unmatched or unused list. 姓名 appears once as a placeholder and once under skipped for
    // its place in the text box.
    QTest::newRow("template only")
        << body << false
        << QStringLiteral("\"placeholders\": [\"Name\", \"姓名\", \"工号\"], \"skipped\": [{\"name\": \"姓名\", "
                          "\"where\": \"text_box\"}], \"pictures\": [], \"near_misses\": [{\"text\": \"【部门】\", \"where\": \"body\", "
                          "\"suggest\": null}]}");
    // Matching is exact, capitals included: Name is unmatched and name is unused, and the
    // suggestion links the two. 【部门】 does not count as a use of its column, so 部门 is listed as
    // unused as well.
    QTest::newRow("with a workbook")
        << body << true
        << QStringLiteral("\"placeholders\": [\"Name\", \"姓名\", \"工号\"], \"skipped\": [{\"name\": \"姓名\", "
                          "\"where\": \"text_box\"}], \"pictures\": [], \"near_misses\": [{\"text\": \"【部门】\", \"where\": \"body\", "
                          "\"suggest\": \"部门\"}, {\"text\": \"[Name]\", \"where\": \"body\", \"suggest\": \"name\"}], "
                          "\"unmatched\": [\"Name\", \"工号\"], \"unused\": [\"部门\", \"name\"]}");
    // Pictures whose alternative text is a placeholder: an image or a QR
    // code of a column, matched by the column they show.
    const QString pictures = paragraph(fixture::run(QStringLiteral("[姓名]")) + fixture::picture(QStringLiteral("[照片]"), 900000, 1200000))
        + fixture::table({{paragraph(fixture::picture(QStringLiteral("[二维码:部门]"), 900000, 900000, true))}});
    // The QR code shows 部门, so that column counts as used although the placeholder's name is
    // 二维码:部门. 照片 has no column and is unmatched, just as a text placeholder would be.
    QTest::newRow("pictures")
        << pictures << true
        << QStringLiteral("\"placeholders\": [\"姓名\"], \"skipped\": [], \"pictures\": [{\"name\": \"照片\", \"where\": "
                          "\"body\", \"kind\": \"picture\"}, {\"name\": \"二维码:部门\", \"where\": \"table\", \"kind\": \"qr\"}], "
                          "\"near_misses\": [], \"unmatched\": [\"照片\"], \"unused\": [\"name\"]}");
}

void TestCli::check()
{
    QFETCH(QString, body);
    QFETCH(bool, withData);
    QFETCH(QString, report);
    QTemporaryDir dir;
    const QString templatePath = fixture::write_file(dir, QStringLiteral("模板.docx"), fixture::make_docx(body));
    QStringList arguments {QStringLiteral("check"), QStringLiteral("--template"), templatePath};
    if (withData) {
        arguments << QStringLiteral("--data")
                  << fixture::write_xlsx(dir, QStringLiteral("名单.xlsx"),
                         {{QStringLiteral("名单"),
                             {{QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("name")},
                                 {QStringLiteral("张三"), QStringLiteral("技术部"), QStringLiteral("zs")}}}});
    }
    const CliResult result = run(arguments);
    QCOMPARE(result.code, 0);
    QVERIFY(result.err.isEmpty());
    // The table holds the report from its second key on, because the template's path is known only
    // here.
    QCOMPARE(result.out,
        QStringLiteral("{\"template\": \"%1\", ").arg(templatePath) + report + QLatin1Char('\n'));

    // A template or workbook that cannot be read: exit 1, nothing on standard output.
    arguments[2] = dir.filePath(QStringLiteral("不存在.docx"));
    const CliResult missing = run(arguments);
    QCOMPARE(missing.code, 1);
    QVERIFY(missing.out.isEmpty());
    QVERIFY(missing.err.startsWith(QStringLiteral("加载Word模板失败:\n")));
}

void TestCli::headerRow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The shared end of the JSON for both sheet rows. The empty department of 李四 stays as an empty
    // text, so each data row is as wide as the headers.
    const QString table =
        QStringLiteral("\"headers\": [\"姓名\", \"部门\", \"工号\"], \"data\": [[\"张三\", \"技术部\", "
                       "\"1001\"], [\"李四\", \"\", \"1002\"]]}");
    QTest::newRow("sheet") << QStringList {QStringLiteral("sheet"), QStringLiteral("BOOK"),
        QStringLiteral("--header-row"), QStringLiteral("3")}
                           << 0 << table << QString();
    QTest::newRow("sheet, another sheet, --header-row=") << QStringList {QStringLiteral("sheet"),
        QStringLiteral("BOOK"), QStringLiteral("--header-row=3"), QStringLiteral("--sheet"), QStringLiteral("第二页")}
                                                         << 0 << table << QString();
    const QStringList check {QStringLiteral("check"), QStringLiteral("--template"), QStringLiteral("TEMPLATE"),
        QStringLiteral("--data"), QStringLiteral("BOOK")};
    QTest::newRow("check") << check + QStringList {QStringLiteral("--header-row"), QStringLiteral("3")} << 0
                           << QStringLiteral("\"unmatched\": [], \"unused\": [\"工号\"]}") << QString();
    // Without --header-row the first row counts, and here that is the title, which leaves one
    // column that no placeholder matches. check reports this and exits 0, while generate has to
    // ask and, with no answer, ends with 3.
    QTest::newRow("check: the title is the only column")
        << check << 0 << QStringLiteral("\"unmatched\": [\"姓名\", \"部门\"], \"unused\": [\"2024年员工名单\"]}")
        << QString();
    const QStringList generate {QStringLiteral("generate"), QStringLiteral("--data"), QStringLiteral("BOOK"),
        QStringLiteral("--template"), QStringLiteral("TEMPLATE")};
    QTest::newRow("generate") << generate + QStringList {QStringLiteral("--header-row"), QStringLiteral("3")} << 0
                              << QStringLiteral("] 已生成: 李四.docx") << QString();
    QTest::newRow("generate: the title is the only column")
        << generate << 3 << QString() << QStringLiteral("以下占位符在Excel中未找到对应列:\n姓名, 部门");
}

void TestCli::headerRow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    arguments.replaceInStrings(QStringLiteral("BOOK"), fixture::write_report(dir));
    arguments.replaceInStrings(QStringLiteral("TEMPLATE"), write_template(dir, QStringLiteral("[姓名]（[部门]）")));
    const CliResult result = run(arguments);
    QCOMPARE(result.code, code);
    // contains() is true for an empty text, so a table row without an expected output asks nothing
    // of out. An empty err is stricter: standard error must then be empty.
    QVERIFY2(result.out.contains(out), qPrintable(result.out));
    QVERIFY2(err.isEmpty() ? result.err.isEmpty() : result.err.contains(err), qPrintable(result.err));
    // The table row looks for 李四, the last person, in the log. Opening the letter of 张三, the first
    // one below the headers, covers the other end of the data.
    if (code == 0 && arguments.first() == QLatin1String("generate")) {
        const auto letter = docx::Document::open(dir.filePath(QStringLiteral("output/张三.docx")));
        QCOMPARE(QString::fromStdString(letter->paragraphs().at(0).text()), QStringLiteral("张三（技术部）"));
    }
}

void TestCli::emptySheets_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<int>("headerRow");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    const QList<QStringList> headerOnly {{QStringLiteral("姓名"), QStringLiteral("部门")}};
    const QList<QStringList> titleOnly {{QStringLiteral("2024年员工名单")}};
    // Three reasons are told apart: a header row with nothing below it, a sheet without cells, and
    // nothing from the chosen header row on. The last one names the row, because the sheet does
    // have content above it.
    const QString onlyHeaders = QStringLiteral("工作表「名单」只有表头，没有数据行");
    const QString empty = QStringLiteral("工作表「名单」是空的");
    const QString fromRow3 = QStringLiteral("工作表「名单」从第 3 行起没有内容");
    // generate refuses; sheet and check read the file and say why on standard error.
    QTest::newRow("generate, header row only") << QStringLiteral("generate") << headerOnly << 1 << 1 << onlyHeaders;
    QTest::newRow("generate, no cells") << QStringLiteral("generate") << QList<QStringList>() << 1 << 1 << empty;
    QTest::newRow("generate, title only") << QStringLiteral("generate") << titleOnly << 3 << 1 << fromRow3;
    QTest::newRow("check, header row only") << QStringLiteral("check") << headerOnly << 1 << 0 << onlyHeaders;
    QTest::newRow("check, title only") << QStringLiteral("check") << titleOnly << 3 << 0 << fromRow3;
    QTest::newRow("sheet, no cells") << QStringLiteral("sheet") << QList<QStringList>() << 1 << 0 << empty;
    QTest::newRow("sheet, with data") << QStringLiteral("sheet")
                                      << QList<QStringList> {{QStringLiteral("姓名")}, {QStringLiteral("张三")}} << 1
                                      << 0 << QString();
}

void TestCli::emptySheets()
{
    QFETCH(QString, command);
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, headerRow);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString workbook = fixture::write_xlsx(dir, QStringLiteral("名单.xlsx"), {{QStringLiteral("名单"), rows}});
    const QString templatePath = write_template(dir, QStringLiteral("[姓名]"));
    QStringList arguments {command};
    // sheet takes the workbook as a plain argument, while generate and check take it by --data and
    // need a template too.
    if (command == QLatin1String("sheet"))
        arguments << workbook;
    else
        arguments << QStringLiteral("--data") << workbook << QStringLiteral("--template") << templatePath;
    arguments << QStringLiteral("--header-row") << QString::number(headerRow);
    const CliResult result = run(arguments);
    QCOMPARE(result.code, code);
    // The reason has to be the complete standard error, one line with its end, and a sheet that
    // has data must leave it empty.
    QCOMPARE(result.err, reason.isEmpty() ? QString() : reason + QLatin1Char('\n'));
    // The JSON still comes; a refused batch writes nothing.
    QCOMPARE(result.out.startsWith(QLatin1Char('{')), command != QLatin1String("generate"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("output"))));
}

void TestCli::generateEveryPlace()
{
    // A name in a text box and a first-page header: the question lists them;
    // --all-parts fills them and asks nothing.
    QTemporaryDir dir;
    using fixture::paragraph;
    // The department stands in a text box and the name in the body and in a header. The titlePg
    // setting is what makes Word show the first-page header.
    const QString body = paragraph(fixture::run(QStringLiteral("[姓名]")))
        + paragraph(fixture::text_box(paragraph(fixture::run(QStringLiteral("框内[部门]")))))
        + fixture::section({fixture::reference(QStringLiteral("header"), QStringLiteral("first"), QStringLiteral("rF")),
            QStringLiteral("<w:titlePg/>")});
    const QString templatePath = fixture::write_file(dir, QStringLiteral("证书.docx"),
        fixture::make_docx(body,
            {{QStringLiteral("rF"), QStringLiteral("header"), paragraph(fixture::run(QStringLiteral("致 [姓名] 先生")))}}));
    const QString output = dir.filePath(QStringLiteral("output"));
    const QStringList arguments = {QStringLiteral("generate"), QStringLiteral("--data"), write_people(dir, 1),
        QStringLiteral("--template"), templatePath};

    const CliResult declined = run(arguments);
    // Both columns exist, so the question is about places alone. Each placeholder is listed with
    // its place, and nothing is written before the answer.
    QCOMPARE(declined.code, 3);
    QVERIFY2(declined.err.startsWith(QStringLiteral("以下占位符位于默认不会填写的位置，生成的文档中将保持原样:\n"
                                                    "[部门]（文本框）, [姓名]（首页页眉）\n\n是否继续生成？")),
        qPrintable(declined.err));
    QVERIFY(!QFileInfo::exists(output));

    // Left unfilled when told to go on.
    QCOMPARE(run(arguments + QStringList {QStringLiteral("--yes")}).code, 0);
    const QByteArray plain = fixture::read_file(output + QStringLiteral("/员工1.docx"));
    QVERIFY(QString::fromUtf8(fixture::entry(plain, QStringLiteral("word/document.xml"))).contains(QStringLiteral("框内[部门]")));

    // Writes to a folder of its own, so the document keeps the name 员工1.docx and is not numbered
    // after the one written by the run before.
    const CliResult every = run(arguments + QStringList {QStringLiteral("--all-parts"), QStringLiteral("--output"),
                                                 dir.filePath(QStringLiteral("全部"))});
    QCOMPARE(every.code, 0);
    QVERIFY2(every.err.isEmpty(), qPrintable(every.err));
    const QByteArray filled = fixture::read_file(dir.filePath(QStringLiteral("全部/员工1.docx")));
    const QString document = QString::fromUtf8(fixture::entry(filled, QStringLiteral("word/document.xml")));
    // Word markup keeps a text box twice, as a drawing and as a fallback for older programs. Both
    // copies have to be filled, or the text shown would depend on the program that opens the
    // document.
    QCOMPARE(document.count(QStringLiteral("框内技术部")), 2);
    QVERIFY(QString::fromUtf8(fixture::entry(filled, QStringLiteral("word/header1.xml")))
                .contains(QStringLiteral("致 员工1 先生")));
}

void TestCli::displayedCellText()
{
    QTemporaryDir dir;
    // The first cell is 7 with a format that puts NO. in front and pads to three digits; the
    // second is 15000 with separators and two decimals. The plain run shows the bare values, and
    // --displayed shows what the sheet would.
    const QString workbook = fixture::write_formatted_xlsx(dir, QStringLiteral("工资.xlsx"),
        {QStringLiteral("编号"), QStringLiteral("月薪")}, {{{7, QStringLiteral("\"NO.\"000")}, {15000, QStringLiteral("#,##0.00")}}});
    const CliResult plain = run({QStringLiteral("sheet"), workbook});
    QVERIFY2(plain.out.contains(QStringLiteral("\"data\": [[\"7\", \"15000\"]]")), qPrintable(plain.out));
    const CliResult shown = run({QStringLiteral("sheet"), workbook, QStringLiteral("--displayed")});
    QCOMPARE(shown.code, 0);
    QVERIFY2(shown.out.contains(QStringLiteral("\"data\": [[\"NO.007\", \"15,000.00\"]]")), qPrintable(shown.out));

    // Filling and naming use the displayed texts.
    const CliResult generated = run({QStringLiteral("generate"), QStringLiteral("--data"), workbook,
        QStringLiteral("--template"), write_template(dir, QStringLiteral("月薪：[月薪]")), QStringLiteral("--displayed")});
    QCOMPARE(generated.code, 0);
    // The file is named by the first column, here through its displayed text. The dot in NO.007 is
    // part of the name and is not taken for the start of an extension.
    const auto letter = docx::Document::open(dir.filePath(QStringLiteral("output/NO.007.docx")));
    QCOMPARE(QString::fromStdString(letter->paragraphs().at(0).text()), QStringLiteral("月薪：15,000.00"));
}

void TestCli::failedRowExitsOne()
{
    if (const char* why = fixture::FileSizeLimit::unavailable())
        QSKIP(why);
    QTemporaryDir dir;
    // Row 2's document does not fit under a file-size cap, as on a full disk:
    // that row fails, the batch goes on.
    const QString path = fixture::write_xlsx(dir, QStringLiteral("大行.xlsx"),
        {{QStringLiteral("Sheet1"),
            {{QStringLiteral("姓名"), QStringLiteral("内容")}, {QStringLiteral("正常"), QStringLiteral("小")},
                {QStringLiteral("大"), fixture::incompressible(30000)}}}});
    const QString templatePath = write_template(dir, QStringLiteral("[姓名][内容]"));
    CliResult result;
    {
        const fixture::FileSizeLimit limit(32 * 1024);
        QVERIFY(limit.active());
        result = run(
            {QStringLiteral("generate"), QStringLiteral("--data"), path, QStringLiteral("--template"), templatePath});
    }
    QCOMPARE(result.code, 1);
    QVERIFY2(result.out.contains(QStringLiteral("第 2 行生成失败: ")), qPrintable(result.out));
    QVERIFY(result.out.contains(QStringLiteral("生成完成! 成功 1 个，失败 1 个")));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("output"))).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("正常.docx")});
}

void TestCli::interruptStopsTheBatch()
{
    QTemporaryDir dir;
    // Long enough that no machine finishes it before the interrupt arrives: a
    // noncharacter in the template (what compiled templates use as markers)
    // keeps every row on the document model, far slower than a compiled one.
    const QString people = write_people(dir, 5000);
    const QString templatePath = write_template(dir, QStringLiteral("[姓名]") + QChar(0xFDEF));

    // Interrupted before the batch starts: nothing is written.
    request_stop(SIGINT);
    const CliResult early =
        run({QStringLiteral("generate"), QStringLiteral("--data"), people, QStringLiteral("--template"), templatePath});
    QCOMPARE(early.code, 130);
    QVERIFY(QDir(dir.filePath(QStringLiteral("output"))).entryList(QDir::Files).isEmpty());

#ifndef Q_OS_WIN
    // Ctrl-C during the batch: the current document is finished, then it
    // stops. (A Windows console delivers Ctrl-C only to processes sharing it.)
    QProcess cli;
    cli.start(QStringLiteral(ROWQUILL_CLI_PATH),
        {QStringLiteral("generate"), QStringLiteral("--data"), people, QStringLiteral("--template"), templatePath,
            QStringLiteral("--output"), dir.filePath(QStringLiteral("中断"))});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    while (!out.contains("已生成") && cli.waitForReadyRead(30000))
        out += cli.readAllStandardOutput();
    QVERIFY2(out.contains("已生成"), out.constData());
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(60000));
    out += cli.readAllStandardOutput();
    QCOMPARE(cli.exitCode(), 130);
    QVERIFY2(out.contains("生成已停止"), out.constData());
    const int written = QDir(dir.filePath(QStringLiteral("中断"))).entryList(QDir::Files).size();
    QVERIFY2(written >= 1 && written < 5000, qPrintable(QString::number(written)));
    QCOMPARE(out.count("已生成"), written);
#endif
}

void TestCli::legacyTemplate()
{
    SKIP_WITHOUT(doc_conversion_missing);
    QTemporaryDir temp;
    const QByteArray savedTemp = qgetenv("TEMP");
    qputenv("TEMP", temp.path().toLocal8Bit());
    const CliResult result = run({QStringLiteral("placeholders"), data_path(QStringLiteral("contract.doc"))});
    if (savedTemp.isNull())
        qunsetenv("TEMP");
    else
        qputenv("TEMP", savedTemp);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.contains(QStringLiteral("\"placeholders\": [\"入职日期\", \"公司名称\"")),
        qPrintable(result.out + result.err));
    // The converted copy does not outlive the command.
    QVERIFY(QDir(temp.filePath(QStringLiteral("rowquill_tool"))).entryList(QDir::Files).isEmpty());
}

void TestCli::exceptionsBecomeMessages_data()
{
    QTest::addColumn<int>("thrown");
    QTest::addColumn<QString>("loadError");
    QTest::addColumn<QString>("commandError");
    // Three sorts of exception: the program's own error with its message, a failed allocation, and
    // another library exception whose what() text is quoted after a general phrase. Each has a
    // wording for loading and one for a whole command; for a failed allocation the loading text
    // also says that the file could not be loaded.
    QTest::newRow("ours") << 0 << QStringLiteral("加载Excel失败:\n文件不存在\n") << QStringLiteral("文件不存在\n");
    QTest::newRow("out of memory") << 1 << QStringLiteral("加载Excel失败:\n内存不足，无法加载该文件\n")
                                   << QStringLiteral("内存不足\n");
    QTest::newRow("a library's") << 2 << QStringLiteral("加载Excel失败:\n发生意外错误: vector::reserve\n")
                                 << QStringLiteral("发生意外错误: vector::reserve\n");
}

void TestCli::exceptionsBecomeMessages()
{
    QFETCH(int, thrown);
    QFETCH(QString, loadError);
    QFETCH(QString, commandError);
    // Each branch throws, so the action never returns normally. That is what the two wrappers have
    // to turn into text.
    const auto raise = [thrown] {
        if (thrown == 0)
            throw EngineError(ErrorKind::NotFound, QStringLiteral("文件不存在"));
        if (thrown == 1)
            throw std::bad_alloc();
        throw std::length_error("vector::reserve");
    };
    QString err;
    QTextStream errStream(&err);
    // load_reported stops the exception, writes the heading and the reason on separate lines and
    // returns false, so the caller can give up without a catch of its own.
    QVERIFY(!load_reported(errStream, QStringLiteral("加载Excel失败:"), raise));
    QCOMPARE(err, loadError);

    // The stream appends to this same string, so without clearing it the first message would stand
    // in front of the second.
    err.clear();
    // command_reported guards a whole command: it writes the reason without a heading and turns
    // the exception into the failure code. The return after raise() is not reached; it gives the
    // lambda its result type.
    QCOMPARE(command_reported(errStream, [&] {
        raise();
        return kExitOk;
    }),
        kExitFailure);
    QCOMPARE(err, commandError);
}

void TestCli::jsonQuoting()
{
    QCOMPARE(json_quote(QStringLiteral("a\"b\\c\nd\te\x01中")), QStringLiteral("\"a\\\"b\\\\c\\nd\\te\\u0001中\""));
}

void TestCli::binaryWritesUtf8()
{
    // In the other tests the text stays in QString and no encoding takes place. Only the built
    // program turns it into bytes, so this test compares the bytes themselves.
    QProcess cli;
    cli.start(
        QStringLiteral(ROWQUILL_CLI_PATH), {QStringLiteral("placeholders"), data_path(QStringLiteral("notice.docx"))});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray out = cli.readAllStandardOutput();
    QVERIFY2(out.contains("\"\xE5\xA7\x93\xE5\x90\x8D\""), out.constData()); // "姓名" in UTF-8
    QVERIFY(cli.readAllStandardError().isEmpty());
}

// Runs the slots in the order of their declaration, with a QCoreApplication and no display. The
// moc include after it needs the full class and so comes last.
QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
