#include "Cli.h"
#include "DocxFixture.h"
#include "TestConfig.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

using fixture::data_path;

namespace {

struct CliResult {
    int code;
    QString out;
    QString err;
};

CliResult run(const QStringList& arguments)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int code = run_cli(arguments, outStream, errStream);
    return {code, out, err};
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void versionAndHelp();
    void usageErrors_data();
    void usageErrors();
    void placeholders();
    void placeholdersFailure_data();
    void placeholdersFailure();
    void sheet();
    void sheetFailures_data();
    void sheetFailures();
    void jsonQuoting();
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
    QCOMPARE(run({QStringLiteral("-h")}).out, help.out);
}

void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList();
    QTest::newRow("unknown command") << QStringList {QStringLiteral("fill")};
    QTest::newRow("placeholders without a file") << QStringList {QStringLiteral("placeholders")};
    QTest::newRow("placeholders with two files")
        << QStringList {QStringLiteral("placeholders"), QStringLiteral("a"), QStringLiteral("b")};
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    const CliResult result = run(arguments);
    QCOMPARE(result.code, 2);
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.err.contains(QStringLiteral("--help")));
}

void TestCli::placeholders()
{
    const QString path = data_path(QStringLiteral("contract.docx"));
    const CliResult result = run({QStringLiteral("placeholders"), path});
    QCOMPARE(result.code, 0);
    QVERIFY(result.err.isEmpty());
    QCOMPARE(result.out,
        QStringLiteral("{\"template\": \"%1\", \"placeholders\": [\"入职日期\", \"公司名称\", \"到期日期\", "
                       "\"合同编号\", \"姓名\", \"月薪\", \"职位\", \"联系电话\", \"身份证号\", \"部门\"]}\n")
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
    QVERIFY2(first.out.startsWith(
                 QStringLiteral("{\"file\": \"%1\", \"sheets\": [\"数据\", \"空首行\", \"空表\", \"隐藏\"], "
                                "\"sheet\": \"数据\", \"headers\": [\"姓名\", \"整数\"")
                     .arg(path)),
        qPrintable(first.out));

    const CliResult other = run({QStringLiteral("sheet"), path, QStringLiteral("--sheet"), QStringLiteral("空首行")});
    QCOMPARE(other.code, 0);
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

void TestCli::jsonQuoting()
{
    QCOMPARE(json_quote(QStringLiteral("a\"b\\c\nd\te\x01中")), QStringLiteral("\"a\\\"b\\\\c\\nd\\te\\u0001中\""));
}

void TestCli::binaryWritesUtf8()
{
    QProcess cli;
    cli.start(
        QStringLiteral(ROWQUILL_CLI_PATH), {QStringLiteral("placeholders"), data_path(QStringLiteral("notice.docx"))});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray out = cli.readAllStandardOutput();
    QVERIFY2(out.contains("\"\xE5\xA7\x93\xE5\x90\x8D\""), out.constData()); // "姓名" in UTF-8
    QVERIFY(cli.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
