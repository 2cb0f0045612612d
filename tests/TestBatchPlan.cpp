#include "DocxFixture.h"
#include "WorkbookFixture.h"

#include "batch/BatchPlan.h"
#include "convert/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <variant>

Q_DECLARE_METATYPE(QuestionStyle)
Q_DECLARE_METATYPE(PreflightRefusal::Reason)
Q_DECLARE_METATYPE(PreflightRefusal::Kind)

namespace {

using fixture::paragraph;

// A workbook of `rows` people (two unless said) under 姓名 and 部门.
QString write_people(const QTemporaryDir& dir, int rows = 2)
{
    return fixture::write_xlsx(dir, QStringLiteral("名单.xlsx"),
        {{QStringLiteral("名单"),
            fixture::staff_rows({QStringLiteral("姓名"), QStringLiteral("部门")}, rows, {QStringLiteral("技术部")})}});
}

// Answers questions from a script of "y", "n" and "a" (fill every place),
// noting each title asked.
struct ScriptedAsker {
    QString answers;
    QStringList asked;

    Asker asker()
    {
        return [this](const PreflightQuestion& question) {
            const int index = asked.size();
            asked << question.title;
            const QChar answer = index < answers.size() ? answers.at(index) : QLatin1Char('n');
            return answer == QLatin1Char('y') ? PreflightAnswer::GoAhead
                : answer == QLatin1Char('a')  ? PreflightAnswer::FillEverywhere
                                              : PreflightAnswer::Decline;
        };
    }
};

} // namespace

class TestBatchPlan : public QObject {
    Q_OBJECT

private slots:
    void questionsComeBeforeTheOutputFolder_data();
    void questionsComeBeforeTheOutputFolder();
    void refusals_data();
    void refusals();
};

void TestBatchPlan::questionsComeBeforeTheOutputFolder_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QuestionStyle>("style");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("everywhere"); // the plan fills every place
    const QString unmatched = paragraph(fixture::run(QStringLiteral("[姓名][职位]")));
    const QString both = unmatched + paragraph(fixture::text_box(paragraph(fixture::run(QStringLiteral("[部门]")))));
    const QString first = QStringLiteral("占位符未完全匹配");
    const QString second = QStringLiteral("部分占位符不会填写");
    const QString combined = QStringLiteral("是否继续生成");
    const auto separate = QuestionStyle::OnePerConcern;
    QTest::newRow("nothing to ask") << paragraph(fixture::run(QStringLiteral("[姓名]"))) << separate << QString()
                                    << QStringList() << true << false;
    QTest::newRow("unmatched, yes") << unmatched << separate << QStringLiteral("y") << QStringList {first} << true << false;
    QTest::newRow("unmatched, no") << unmatched << separate << QStringLiteral("n") << QStringList {first} << false << false;
    QTest::newRow("both, yes to both") << both << separate << QStringLiteral("yy") << QStringList {first, second}
                                       << true << false;
    QTest::newRow("both, no to the first") << both << separate << QStringLiteral("n") << QStringList {first} << false << false;
    QTest::newRow("both, no to the second")
        << both << separate << QStringLiteral("yn") << QStringList {first, second} << false << false;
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
    QTest::newRow("no placeholders, no") << plain << QuestionStyle::AllInOne << QStringLiteral("n")
                                         << QStringList {nothing} << false << false;
    QTest::newRow("both in one, no") << both << QuestionStyle::AllInOne << QStringLiteral("n") << QStringList {combined}
                                     << false << false;
}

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
    word.load_template(fixture::write_file(dir, QStringLiteral("通知.docx"), fixture::make_docx(body)));
    ScriptedAsker asker {answers, {}};

    const Preflight result = preflight(excel, word, OutputSettings(), asker.asker(), style);

    QCOMPARE(asker.asked, asked);
    const QString output = dir.filePath(QStringLiteral("output"));
    QCOMPARE(QFileInfo(output).isDir(), ready);
    if (ready) {
        const BatchPlan& plan = std::get<BatchPlan>(result);
        QCOMPARE(plan.output_dir, output);
        QCOMPARE(plan.settings.fill_places, everywhere ? FillPlaces::Every : FillPlaces::Default);
        QCOMPARE(plan.left_unfilled.empty(), everywhere || !body.contains(QLatin1String("txbx")));
        // Trying the folder with a file of its own leaves nothing there.
        QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    } else {
        const PreflightRefusal& refused = std::get<PreflightRefusal>(result);
        QCOMPARE(refused.reason, PreflightRefusal::Reason::Declined);
        QCOMPARE(refused.kind, PreflightRefusal::Kind::Declined);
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
    QTest::newRow("no PDF converter")
        << 2 << true << true << QString() << QString() << Reason::FormatUnavailable << Kind::Warning
        << QStringLiteral("提示")
        << QStringLiteral("输出 PDF 需要 LibreOffice，请先安装（sudo apt-get install libreoffice-writer）");
    QTest::newRow("default folder blocked")
        << 2 << true << false << QStringLiteral("output") << QString() << Reason::NoDefaultOutputFolder << Kind::Warning
        << QStringLiteral("提示") << QStringLiteral("请选择输出目录");
    QTest::newRow("chosen folder blocked")
        << 2 << true << false << QStringLiteral("文件") << QStringLiteral("文件/结果")
        << Reason::CannotCreateOutputFolder << Kind::Critical << QStringLiteral("错误")
        << QStringLiteral("创建输出目录失败:\n无法创建文件夹 DIR/文件/结果");
    // Folders that refuse new files to every user, root included.
    QTest::newRow("chosen folder without permission")
        << 2 << true << false << QString() << QStringLiteral("/dev/pts") << Reason::CannotWriteOutputFolder
        << Kind::Critical << QStringLiteral("错误") << QStringLiteral("无法写入输出目录：/dev/pts（权限不足）");
    QTest::newRow("chosen folder refusing for another reason")
        << 2 << true << false << QString() << QStringLiteral("/proc/self") << Reason::CannotWriteOutputFolder
        << Kind::Critical << QStringLiteral("错误")
        << QStringLiteral("无法写入输出目录：/proc/self（文件或文件夹不存在）");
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
    QCOMPARE(refused->message, QString(message).replace(QStringLiteral("DIR"), QDir::toNativeSeparators(dir.path())));
    // Only the output folder is looked at after the questions.
    const bool folderRefused = reason == PreflightRefusal::Reason::NoDefaultOutputFolder
        || reason == PreflightRefusal::Reason::CannotCreateOutputFolder
        || reason == PreflightRefusal::Reason::CannotWriteOutputFolder;
    QCOMPARE(!asked.isEmpty(), folderRefused);
}

QTEST_GUILESS_MAIN(TestBatchPlan)
#include "TestBatchPlan.moc"
