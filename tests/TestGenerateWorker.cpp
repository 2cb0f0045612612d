#include "DocxFixture.h"
#include "Limits.h"
#include "WorkerRun.h"
#include "EngineError.h"
#include "SystemErrors.h"
#include "batch/FileNaming.h"
#include "batch/GenerateWorker.h"
#include "NewFileWriter.h"
#include "NoReplaceMove.h"
#include "docx/DocxDocument.h"
#include "convert/WordHandler.h"
#include "package/ZipArchive.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include <thread>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

using Rows = QList<QStringList>;

using fixture::table_of;

namespace {

// Gives back the path, or an empty string if the file could not be opened or took too few bytes.
// The file is closed as the function returns, so its bytes are on disk before a worker opens it.
// The default name matters to the tests: its base 通知 is what turns up in expected names such as
// 通知_1.docx.
QString write_template(const QTemporaryDir& dir, const QString& name = QStringLiteral("通知.docx"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    const QByteArray bytes = fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("[姓名]，[部门]"))));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Hidden files are listed too, so a leftover whose name starts with a dot would show up in the
// comparisons. Folders are left out. The order is by character code, not by row, and expected
// lists have to follow it: "张三.docx" comes before "张三_1.docx" because '.' sorts before '_'.
QStringList files_in(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

} // namespace

class TestGenerateWorker : public QObject {
    Q_OBJECT

private slots:
    void naming_data();
    void naming();
    void collisionsKeepEveryFile_data();
    void collisionsKeepEveryFile();
    void chosenRowsKeepTheirNumbers();
    void patternNames_data();
    void patternNames();
    void patternErrors_data();
    void patternErrors();
    void existingFileIsNeverReplaced();
    void zeroRows();
    void stopAfterThirdRow();
    void everyRowFailing_data();
    void everyRowFailing();
    void fieldMapping();
    void documentsAreFilled();
    void manyRowsKeepRowOrder();
    void namingRuleNames_data();
    void namingRuleNames();
    void numberedFileNames_data();
    void numberedFileNames();
    void systemErrorTexts_data();
    void systemErrorTexts();
    void shortErrorTexts_data();
    void shortErrorTexts();
    void rowErrorMessages();
    void boundaryErrorMessages_data();
    void boundaryErrorMessages();
    void pendingFiles();
    void moveWaitsForAFileHeldBriefly();
    void partsInflatedOnceAreShared();
};

// The last column is the whole output folder after the run, sorted the way files_in() sorts it. It
// is therefore not always in the order of the values.
void TestGenerateWorker::naming_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("files");

    const QString name = QStringLiteral("姓名");
    QTest::newRow("column") << QStringLiteral("column") << name
                            << QStringList {QStringLiteral("张三"), QStringLiteral("李四")}
                            << QStringList {QStringLiteral("张三.docx"), QStringLiteral("李四.docx")};
    // The outer spaces are dropped and the three forbidden characters each become an underscore,
    // so "a/b:c?" ends as "a_b_c_".
    QTest::newRow("forbidden characters")
        << QStringLiteral("column") << name << QStringList {QStringLiteral(" a/b:c? ")}
        << QStringList {QStringLiteral("a_b_c_.docx")};
    // Neighbouring forbidden characters are not merged: nine in, nine underscores out.
    QTest::newRow("all nine characters") << QStringLiteral("column") << name
                                         << QStringList {QStringLiteral("\\/:*?\"<>|")}
                                         << QStringList {QStringLiteral("_________.docx")};
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows.
    // Written in one piece, "\x01c" would be the single character 0x1C and the c would be lost.
    QTest::newRow("control characters") << QStringLiteral("column") << name
                                        << QStringList {QStringLiteral("a\tb\x01"
                                                                       "c")}
                                        << QStringList {QStringLiteral("a_b_c.docx")};
    // Reserved names are matched whatever their case and get an underscore. COM10 is not reserved
    // and stays as it is; it sorts before COM1_ because '0' comes before '_'.
    QTest::newRow("device names") << QStringLiteral("column") << name
                                  << QStringList {QStringLiteral("con"), QStringLiteral("COM1"), QStringLiteral("lpt9"),
                                         QStringLiteral("COM10")}
                                  << QStringList {QStringLiteral("COM10.docx"), QStringLiteral("COM1_.docx"),
                                         QStringLiteral("con_.docx"), QStringLiteral("lpt9_.docx")};
    // What counts is the part before the first dot, and the underscore goes right behind it:
    // "nul.tar" becomes "nul_.tar". Superscript digits reserve a name as plain ones do.
    // "console.x" is left alone since the whole part has to match, not just its beginning.
    QTest::newRow("device names before a dot or with superscripts")
        << QStringLiteral("column") << name
        << QStringList {QStringLiteral("nul.tar"), QStringLiteral("con.v1"), QStringLiteral("COM\u00B9"),
               QStringLiteral("lpt\u00B3.x"), QStringLiteral("console.x")}
        << QStringList {QStringLiteral("COM\u00B9_.docx"), QStringLiteral("con_.v1.docx"),
               QStringLiteral("console.x.docx"), QStringLiteral("lpt\u00B3_.x.docx"), QStringLiteral("nul_.tar.docx")};
    // 255 bytes at most: 83 three-byte characters and ".docx"; the second gets a counter.
    const QString longName = QString(100, QChar(0x4E2D));
    // The counter has to fit as well, so the base is cut again for it: 83 characters with
    // "_1.docx" would be 249 + 7 = 256 bytes, one too many, while 82 give 246 + 7 = 253. The
    // numbered file is listed first because '_' sorts before the 83rd character of the other name.
    QTest::newRow("long names shortened") << QStringLiteral("column") << name << QStringList {longName, longName}
                                          << QStringList {QString(82, QChar(0x4E2D)) + QStringLiteral("_1.docx"),
                                                 QString(83, QChar(0x4E2D)) + QStringLiteral(".docx")};
    // The row's number belongs to the name here and is not a clash counter, yet it must survive
    // the cut too. The column's text gives way and "_1" stays.
    QTest::newRow("long names with positions") << QStringLiteral("column_sequence") << name << QStringList {longName}
                                               << QStringList {QString(82, QChar(0x4E2D)) + QStringLiteral("_1.docx")};
    const QString emoji = QString::fromUcs4(U"\U0001F600").repeated(70); // four bytes, two UTF-16 units each
    // The extension leaves 250 bytes, and 62 characters of four bytes take 248. The two bytes left
    // over cannot hold part of a 63rd, and a cut between the two UTF-16 units of a character would
    // leave an invalid name.
    QTest::newRow("never half a character")
        << QStringLiteral("column") << name << QStringList {emoji}
        << QStringList {QString::fromUcs4(U"\U0001F600").repeated(62) + QStringLiteral(".docx")};
    QTest::newRow("spaces only, column") << QStringLiteral("column") << name
                                         << QStringList {QStringLiteral("x"), QStringLiteral("\u3000 ")}
                                         << QStringList {QStringLiteral("x.docx"), QStringLiteral("文档_2.docx")};
    QTest::newRow("spaces only, column and sequence")
        << QStringLiteral("column_sequence") << name << QStringList {QStringLiteral(" "), QStringLiteral("张三")}
        << QStringList {QStringLiteral("张三_2.docx"), QStringLiteral("文档_1.docx")};
    // The values play no part under this rule; the name is the template's base name and the row's
    // number.
    QTest::newRow("sequence") << QStringLiteral("sequence") << name
                              << QStringList {QStringLiteral("张三"), QStringLiteral("李四")}
                              << QStringList {QStringLiteral("通知_1.docx"), QStringLiteral("通知_2.docx")};
    // An unknown column does not fail the row. The name falls back to the form the sequence rule
    // uses.
    QTest::newRow("column not among the headers")
        << QStringLiteral("column") << QStringLiteral("职位") << QStringList {QStringLiteral("张三")}
        << QStringList {QStringLiteral("通知_1.docx")};
}

void TestGenerateWorker::naming()
{
    QFETCH(QString, rule);
    QFETCH(QString, column);
    QFETCH(QStringList, values);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    // A folder of its own keeps the template out of the listing that is compared at the end.
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    Rows rows;
    for (const QString& value : values)
        rows.append({value, QStringLiteral("技术部")});
    const std::optional<NamingRule> namingRule = naming_rule_from_name(rule);
    // A failed QVERIFY leaves the function, so the dereference below is reached with a value
    // present.
    QVERIFY(namingRule);
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名"), QStringLiteral("部门")}, table_of(rows), output,
        *namingRule, column);
    const WorkerRun run = run_worker(worker);
    // Success means that the batch ran to its end, not that every row was written;
    // everyRowFailing() gets it with no file at all. The listing below is what proves the rows.
    QVERIFY2(run.success, qPrintable(run.message));
    QCOMPARE(files_in(output), files);
}

// Clashes can come from the batch itself or from files that were there before. The summary counts
// the files that got a counter, not the attempts it took to find a free name.
void TestGenerateWorker::collisionsKeepEveryFile_data()
{
    QTest::addColumn<QStringList>("existing"); // files already in the output folder
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QStringList>("names"); // each row's 姓名; "*" marks a row too large to write
    QTest::addColumn<QStringList>("logged"); // every line between the start and the summary
    QTest::addColumn<QString>("summary");
    const QString zhang = QStringLiteral("张三");
    QTest::newRow("one name three times")
        << QStringList() << QStringLiteral("column") << QStringList {zhang, zhang, zhang}
        << QStringList {QStringLiteral("已生成: 张三.docx"), QStringLiteral("已生成: 张三_1.docx"),
               QStringLiteral("已生成: 张三_2.docx")}
        << QStringLiteral("生成完成! 成功 3 个（其中 2 个文件因重名加了序号）");
    // 张三, 张三_1 and 张三_2 are all taken, so the fourth try, 张三_3, is the first that is free. That is
    // still one file in the note.
    QTest::newRow("names an earlier batch took")
        << QStringList {QStringLiteral("张三.docx"), QStringLiteral("张三_1.docx"), QStringLiteral("张三_2.docx")}
        << QStringLiteral("column") << QStringList {zhang, QStringLiteral("李四")}
        << QStringList {QStringLiteral("已生成: 张三_3.docx"), QStringLiteral("已生成: 李四.docx")}
        << QStringLiteral("生成完成! 成功 2 个（其中 1 个文件因重名加了序号）");
    QTest::newRow("no clash, no note") << QStringList() << QStringLiteral("column")
                                       << QStringList {zhang, QStringLiteral("李四")}
                                       << QStringList {QStringLiteral("已生成: 张三.docx"),
                                              QStringLiteral("已生成: 李四.docx")}
                                       << QStringLiteral("生成完成! 成功 2 个");
    // The rule's own numbers are no clash.
    QTest::newRow("sequence numbers") << QStringList() << QStringLiteral("sequence") << QStringList {zhang, zhang}
                                      << QStringList {QStringLiteral("已生成: 通知_1.docx"),
                                             QStringLiteral("已生成: 通知_2.docx")}
                                      << QStringLiteral("生成完成! 成功 2 个");
    // The counter is added behind the rule's own number: row 1 becomes 通知_1_1 rather than moving
    // on to 通知_2, which is left for row 2.
    QTest::newRow("sequence name taken") << QStringList {QStringLiteral("通知_1.docx")} << QStringLiteral("sequence")
                                         << QStringList {zhang, zhang}
                                         << QStringList {QStringLiteral("已生成: 通知_1_1.docx"),
                                                QStringLiteral("已生成: 通知_2.docx")}
                                         << QStringLiteral("生成完成! 成功 2 个（其中 1 个文件因重名加了序号）");
    // A failed row takes no name; the note is on the files written, before the failures.
    QTest::newRow("a clash and a failure")
        << QStringList() << QStringLiteral("column") << QStringList {zhang, QStringLiteral("*"), zhang}
        << QStringList {QStringLiteral("已生成: 张三.docx"), QStringLiteral("第 2 行生成失败: "),
               QStringLiteral("已生成: 张三_1.docx")}
        << QStringLiteral("生成完成! 成功 2 个（其中 1 个文件因重名加了序号），失败 1 个");
}

void TestGenerateWorker::collisionsKeepEveryFile()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, rule);
    QFETCH(QStringList, names);
    QFETCH(QStringList, logged);
    QFETCH(QString, summary);
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    for (const QString& name : existing)
        QVERIFY(!fixture::write_file(dir, QStringLiteral("output/") + name, "earlier").isEmpty());
    Rows rows;
    bool large = false;
    for (const QString& name : names) {
        // Its document does not fit under the file-size cap below, as on a full disk.
        const bool tooLarge = name == QLatin1String("*");
        large = large || tooLarge;
        rows.append({tooLarge ? QStringLiteral("大") : name,
            tooLarge ? fixture::incompressible(30000) : QStringLiteral("技术部")});
    }
    if (large && fixture::FileSizeLimit::unavailable())
        QSKIP(fixture::FileSizeLimit::unavailable());
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名"), QStringLiteral("部门")}, table_of(rows), output,
        *naming_rule_from_name(rule), QStringLiteral("姓名"));
    WorkerRun run;
    {
        std::optional<fixture::FileSizeLimit> limit;
        if (large)
            limit.emplace(32 * 1024);
        run = run_worker(worker);
    }

    QVERIFY(run.success);
    QCOMPARE(run.log.size(), logged.size() + 2);
    QCOMPARE(run.log.first(), QStringLiteral("开始生成，共 %1 个文档...").arg(names.size()));
    QStringList written = existing;
    for (int i = 0; i < logged.size(); ++i) {
        QVERIFY2(run.log.at(i + 1).startsWith(logged.at(i)), qPrintable(run.log.at(i + 1)));
        if (logged.at(i).startsWith(QStringLiteral("已生成: ")))
            written << logged.at(i).mid(5);
    }
    QCOMPARE(run.log.last(), summary);
    QCOMPARE(run.message, summary);
    QCOMPARE(run.finishedCount, 1);
    QCOMPARE(run.progress.size(), names.size());
    QCOMPARE(run.progress.last(), qMakePair(names.size(), names.size()));
    QCOMPARE(worker.written_files(), written.size() - existing.size());
    // Every file the log names is there, and nothing else.
    written.sort();
    QCOMPARE(files_in(output), written);
    for (const QString& name : existing)
        QCOMPARE(fixture::read_file(output + QLatin1Char('/') + name), QByteArray("earlier"));
}

// Rows chosen out of a sheet are named and logged by their own numbers,
// while the progress counts the batch's own rows.
void TestGenerateWorker::chosenRowsKeepTheirNumbers()
{
    if (const char* why = fixture::FileSizeLimit::unavailable())
        QSKIP(why);
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    const Rows rows {{QStringLiteral("张三"), QStringLiteral("技术部")},
        {QStringLiteral("大"), fixture::incompressible(30000)}, {QStringLiteral("王五"), QStringLiteral("财务部")}};
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名"), QStringLiteral("部门")}, table_of(rows), output,
        NamingRule::Sequence, QStringLiteral("姓名"));
    worker.set_row_numbers({2, 5, 9});
    worker.set_notes({QStringLiteral("一条说明")});
    WorkerRun run;
    {
        const fixture::FileSizeLimit limit(32 * 1024); // the second row's document does not fit
        run = run_worker(worker);
    }
    QVERIFY(run.success);
    QCOMPARE(run.log.size(), 6);
    QCOMPARE(run.log.at(0), QStringLiteral("开始生成，共 3 个文档..."));
    QCOMPARE(run.log.at(1), QStringLiteral("一条说明"));
    QCOMPARE(run.log.at(2), QStringLiteral("已生成: 通知_2.docx"));
    QVERIFY2(run.log.at(3).startsWith(QStringLiteral("第 5 行生成失败: ")), qPrintable(run.log.at(3)));
    QCOMPARE(run.log.at(4), QStringLiteral("已生成: 通知_9.docx"));
    QCOMPARE(run.log.at(5), QStringLiteral("生成完成! 成功 2 个，失败 1 个"));
    QCOMPARE(run.progress.last(), qMakePair(3, 3));
    QCOMPARE(files_in(output), (QStringList {QStringLiteral("通知_2.docx"), QStringLiteral("通知_9.docx")}));
}

// Headers and values are paired by position, and number is the row's number as a user counts it,
// from 1.
void TestGenerateWorker::patternNames_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    const QStringList staff {QStringLiteral("部门"), QStringLiteral("姓名")};
    const QStringList zhang {QStringLiteral("财务部"), QStringLiteral("张三")};
    QTest::newRow("two columns") << QStringLiteral("{部门}-{姓名}") << staff << zhang << 1
                                 << QStringLiteral("财务部-张三.docx");
    QTest::newRow("number and template") << QStringLiteral("{模板}_{序号}_{姓名}") << staff << zhang << 12
                                         << QStringLiteral("通知_12_张三.docx");
    // A pair of braces is a placeholder when it holds a name without another brace. "{}" is empty,
    // and "{x 合同" runs into the next '{' before it closes, so {姓名} alone is filled and the other
    // braces stay as text.
    QTest::newRow("other text and braces kept") << QStringLiteral("{}{x 合同{姓名}} {") << staff << zhang << 1
                                                << QStringLiteral("{}{x 合同张三} {.docx");
    // A column of the sheet goes before the built-in placeholder of the same name, so the cell's
    // "A-7" is used and the row number 3 is not.
    QTest::newRow("a header named 序号 wins") << QStringLiteral("{序号}") << QStringList {QStringLiteral("序号")}
                                              << QStringList {QStringLiteral("A-7")} << 3 << QStringLiteral("A-7.docx");
    // Filling gives " 财务 /a*b: ". Trimming takes the outer spaces, and then '/', '*' and ':'
    // become underscores. The space after 财务 now lies inside the name and stays, which shows that
    // values are not trimmed one by one.
    QTest::newRow("sanitised as a whole") << QStringLiteral("{部门}/{姓名}: ") << staff
                                          << QStringList {QStringLiteral(" 财务 "), QStringLiteral("a*b")} << 1
                                          << QStringLiteral("财务 _a_b_.docx");
    // The filled text is "nul.x". Neither the pattern nor a single value decides this: the
    // reserved name has to be looked for in the finished result.
    QTest::newRow("a device name at the start") << QStringLiteral("{姓名}.{部门}") << staff
                                                << QStringList {QStringLiteral("x"), QStringLiteral("nul")} << 1
                                                << QStringLiteral("nul_.x.docx");
    QTest::newRow("empty result") << QStringLiteral("{部门}{姓名}") << staff << QStringList {QString(), QStringLiteral(" ")}
                                  << 4 << QStringLiteral("文档_4.docx");
    // Two times 50 characters make 300 bytes. Of these, 83 characters and the extension fit: 249 +
    // 5 = 254.
    QTest::newRow("shortened") << QStringLiteral("{姓名}{姓名}") << staff
                               << QStringList {QString(), QString(50, QChar(0x4E2D))} << 1
                               << QString(83, QChar(0x4E2D)) + QStringLiteral(".docx");
}

void TestGenerateWorker::patternNames()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, values);
    QFETCH(int, number);
    QFETCH(QString, name);
    FieldMapping mapping;
    for (int i = 0; i < headers.size(); ++i)
        mapping.insert(headers.at(i), values.at(i));
    const FileNaming naming {NamingRule::Pattern, QString(), QStringLiteral("通知"), pattern};
    // The function takes the row's index from 0 and counts from 1 in the name: number 12 goes in
    // as 11 and comes out as 通知_12.
    QCOMPARE(file_name_for_row(naming, number - 1, mapping), name);
    // A pattern that can name files must also pass the check, stray braces included. An empty
    // optional means that there is no error.
    QVERIFY(!naming_pattern_error(pattern, headers));
}

// The headers are 部门 and 姓名 for all of these cases. The message quotes the placeholder as it was
// typed.
void TestGenerateWorker::patternErrors_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("error");
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("请填写命名模式，例如 {部门}-{姓名}");
    QTest::newRow("unknown column") << QStringLiteral("{部门}-{名字}")
                                    << QStringLiteral("命名模式中的列「名字」在Excel中不存在");
    // Placeholders are compared with the headers exactly, without trimming. The quoted name keeps
    // its spaces, so the user can see what is different.
    QTest::newRow("spaces are part of the name") << QStringLiteral("{ 姓名 }")
                                                 << QStringLiteral("命名模式中的列「 姓名 」在Excel中不存在");
}

void TestGenerateWorker::patternErrors()
{
    QFETCH(QString, pattern);
    QFETCH(QString, error);
    // Comparing with a filled optional also fails when no error is reported at all.
    QCOMPARE(naming_pattern_error(pattern, {QStringLiteral("部门"), QStringLiteral("姓名")}), std::optional<QString>(error));
}

void TestGenerateWorker::existingFileIsNeverReplaced()
{
    QTemporaryDir dir;
    QFile existing(dir.filePath(QStringLiteral("通知_1.docx")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("通知_2.docx")))); // a folder blocks the name too

    // The template's own folder is the output folder here. The rule asks for 通知_1 and 通知_2; the
    // first is taken by a file, the second by a folder, and both rows fall back to a counter
    // behind the number.
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名")},
        table_of({{QStringLiteral("a")}, {QStringLiteral("b")}}), dir.path(), NamingRule::Sequence, QString());
    const WorkerRun run = run_worker(worker);
    QVERIFY(run.success);
    QCOMPARE(fixture::read_file(dir.filePath(QStringLiteral("通知_1.docx"))), QByteArray("mine"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("通知_1_1.docx"))).isFile());
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("通知_2_1.docx"))).isFile());
    QCOMPARE(run.log.mid(1, 2),
        (QStringList {QStringLiteral("已生成: 通知_1_1.docx"), QStringLiteral("已生成: 通知_2_1.docx")}));
}

// An empty batch is refused before it starts: there is no start line and no progress, but the
// finished signal still comes once, so that a caller waiting for it is released.
void TestGenerateWorker::zeroRows()
{
    QTemporaryDir dir;
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名")}, SheetTable(), dir.path(), NamingRule::Column,
        QStringLiteral("姓名"));
    const WorkerRun run = run_worker(worker);
    QCOMPARE(run.log, QStringList());
    QVERIFY(run.progress.isEmpty());
    QCOMPARE(run.finishedCount, 1);
    // Unlike a batch in which every row fails, a batch without rows counts as unsuccessful.
    QVERIFY(!run.success);
    QCOMPARE(run.message, QStringLiteral("没有数据可生成"));
}

void TestGenerateWorker::stopAfterThirdRow()
{
    QTemporaryDir dir;
    Rows rows;
    for (int i = 1; i <= 10; ++i)
        rows.append({QStringLiteral("员工%1").arg(i)});
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名")}, table_of(rows), dir.path(), NamingRule::Column,
        QStringLiteral("姓名"));
    // Runs on the worker thread right after row 3, before row 4 is looked at.
    connect(
        &worker, &GenerateWorker::progress_signal, &worker,
        [&worker](int current, int) {
            // The direct connection runs this inside the emit, so stop() has returned before the
            // worker can go on. Through a queue the call would arrive some rows later, and the
            // exact counts below would not hold.
            if (current == 3)
                worker.stop();
        },
        Qt::DirectConnection);
    const WorkerRun run = run_worker(worker);
    QCOMPARE(files_in(dir.path()).size(), 4); // three documents and the template
    // The total stays at the ten rows that were asked for; the rows left out are not reported as
    // done.
    QCOMPARE(run.progress.last(), qMakePair(3, 10));
    QCOMPARE(run.log.last(), QStringLiteral("生成已停止"));
    QVERIFY(!run.log.contains(QStringLiteral("生成完成! 成功 3 个")));
    // The three files are kept, yet a stopped batch reports no success, and its message differs
    // from the last line of the log.
    QVERIFY(!run.success);
    QCOMPARE(run.message, QStringLiteral("用户停止了生成"));
}

void TestGenerateWorker::everyRowFailing_data()
{
    QTest::addColumn<bool>("missingTemplate");
    QTest::addColumn<QString>("reason");
    QTest::newRow("template gone") << true << QStringLiteral("文件不存在: ");
#ifdef Q_OS_WIN
    QTest::newRow("output folder missing") << false << QStringLiteral("（路径不存在）");
#else
    QTest::newRow("output folder missing") << false << QStringLiteral("（文件或文件夹不存在）");
#endif
}

// One fault at a time: either the template is missing and the output folder exists, or the
// template is real and the output folder was never made.
void TestGenerateWorker::everyRowFailing()
{
    QFETCH(bool, missingTemplate);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString templatePath = missingTemplate ? dir.filePath(QStringLiteral("不见了.docx")) : write_template(dir);
    const QString output = missingTemplate ? dir.path() : dir.filePath(QStringLiteral("不存在"));
    GenerateWorker worker(templatePath, {QStringLiteral("姓名")},
        table_of({{QStringLiteral("a")}, {QStringLiteral("b")}}), output, NamingRule::Column, QStringLiteral("姓名"));
    const WorkerRun run = run_worker(worker);
    // Rows fail one by one and the batch goes on. It ends with success, and the failures show in
    // the summary and in failed_rows().
    QVERIFY(run.success);
    QCOMPARE(run.message, QStringLiteral("生成完成! 成功 0 个，失败 2 个"));
    QVERIFY2(run.log.at(1).startsWith(QStringLiteral("第 1 行生成失败: ")), qPrintable(run.log.at(1)));
    QVERIFY(run.log.at(2).startsWith(QStringLiteral("第 2 行生成失败: ")));
    // The system's reason in Chinese, not in its own English.
    QVERIFY2(run.log.at(1).contains(reason), qPrintable(run.log.at(1)));
    QCOMPARE(run.progress.size(), 2);
    QCOMPARE(worker.failed_rows(), 2);
    // Nothing half-written is left behind.
    for (const QString& name : files_in(dir.path()))
        QVERIFY2(!name.endsWith(QLatin1String(".tmp")), qPrintable(name));
}

void TestGenerateWorker::fieldMapping()
{
    // Repeated headers keep their first place and take the later value; an
    // empty header is the empty key; a short row maps the rest to "".
    GenerateWorker worker(QStringLiteral("t.docx"),
        {QStringLiteral("姓名"), QString(), QStringLiteral("姓名"), QStringLiteral("部门")},
        table_of({{QStringLiteral("甲"), QStringLiteral("空"), QStringLiteral("乙")}}), QStringLiteral("."),
        NamingRule::Column, QString());
    // The worker is never started, so t.docx need not exist; the mapping is built from the headers
    // and the table alone.
    const FieldMapping mapping = worker.build_mapping(0);
    const std::vector<FieldMapping::Entry> expected = {{QStringLiteral("姓名"), QStringLiteral("乙")},
        {QString(), QStringLiteral("空")}, {QStringLiteral("部门"), QString()}};
    // The first column puts in 姓名 = 甲, and the third replaces the value with 乙 without adding an
    // entry. Four headers therefore give three entries, and 部门, which has no cell, is still there
    // with an empty value.
    QVERIFY(mapping.entries() == expected);
    // An empty naming column names files after the empty-headed column.
    QCOMPARE(worker._get_filename(0, mapping), QStringLiteral("空.docx"));
    // No display name was passed, so it is taken from the template's file name without the
    // extension.
    QCOMPARE(worker.template_display_name, QStringLiteral("t"));
}

void TestGenerateWorker::documentsAreFilled()
{
    QTemporaryDir dir;
    // The second row is one cell short. Its [部门] must be filled with nothing instead of staying in
    // the text, which leaves "李四，" with the comma.
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名"), QStringLiteral("部门")},
        table_of({{QStringLiteral("张三"), QStringLiteral("技术部")}, {QStringLiteral("李四")}}), dir.path(),
        NamingRule::Column, QStringLiteral("姓名"), QStringLiteral("显示名"));
    QVERIFY(run_worker(worker).success);
    // Read back from disk, so this covers saving as well as filling.
    const auto first = docx::Document::open(dir.filePath(QStringLiteral("张三.docx")));
    QCOMPARE(QString::fromStdString(first->paragraphs().at(0).text()), QStringLiteral("张三，技术部"));
    const auto second = docx::Document::open(dir.filePath(QStringLiteral("李四.docx")));
    QCOMPARE(QString::fromStdString(second->paragraphs().at(0).text()), QStringLiteral("李四，"));
}

void TestGenerateWorker::manyRowsKeepRowOrder()
{
    // Documents are built on several threads: names, counters and the log
    // must still follow the rows.
    QTemporaryDir dir;
    Rows rows;
    // Names repeat every seven rows, while the second column is different in each row. That text
    // shows whether a document ended up under another row's name.
    for (int i = 1; i <= 300; ++i)
        rows.append({QStringLiteral("员工%1").arg(i % 7), QStringLiteral("第%1行").arg(i)});
    GenerateWorker worker(write_template(dir), {QStringLiteral("姓名"), QStringLiteral("部门")}, table_of(rows),
        dir.path(), NamingRule::Column, QStringLiteral("姓名"));
    const WorkerRun run = run_worker(worker);
    // Seven names: all but their first files are numbered.
    QCOMPARE(run.message, QStringLiteral("生成完成! 成功 300 个（其中 293 个文件因重名加了序号）"));
    QCOMPARE(run.progress.size(), 300);
    QHash<QString, int> seen;
    for (int i = 1; i <= 300; ++i) {
        const QString name = QStringLiteral("员工%1").arg(i % 7);
        // Progress must go up one row at a time, although documents may be finished in another
        // order.
        QCOMPARE(run.progress.at(i - 1), qMakePair(i, 300));
        // A name not met before starts at 0, so this is the number of earlier rows with the same
        // name. Row 1 gives 员工1.docx, and row 8, the next with that name, gives 员工1_1.docx.
        const int counter = seen[name]++;
        const QString file = counter == 0 ? name + QStringLiteral(".docx")
                                          : QStringLiteral("%1_%2.docx").arg(name).arg(counter);
        // Entry 0 of the log is the start line, so row i is found at index i.
        QCOMPARE(run.log.at(i), QStringLiteral("已生成: %1").arg(file));
        const auto document = docx::Document::open(dir.filePath(file));
        QCOMPARE(QString::fromStdString(document->paragraphs().at(0).text()),
            QStringLiteral("%1，第%2行").arg(name).arg(i));
    }
}

// The rule is carried as an int so that the same column can hold -1 for words that name no rule.
void TestGenerateWorker::namingRuleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rule"); // -1: not a rule
    QTest::newRow("column") << QStringLiteral("column") << static_cast<int>(NamingRule::Column);
    QTest::newRow("sequence") << QStringLiteral("sequence") << static_cast<int>(NamingRule::Sequence);
    QTest::newRow("column_sequence") << QStringLiteral("column_sequence")
                                     << static_cast<int>(NamingRule::ColumnSequence);
    QTest::newRow("other word") << QStringLiteral("other") << -1;
    QTest::newRow("case matters") << QStringLiteral("Column") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void TestGenerateWorker::namingRuleNames()
{
    QFETCH(QString, name);
    QFETCH(int, rule);
    const std::optional<NamingRule> parsed = naming_rule_from_name(name);
    // Checks both ways: a known word must give a rule, and an unknown one must give nothing rather
    // than some default.
    QCOMPARE(parsed.has_value(), rule >= 0);
    if (parsed)
        QCOMPARE(static_cast<int>(*parsed), rule);
}

void TestGenerateWorker::numberedFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("numbered");
    // Counter 0 gives the name back unchanged, so one function serves the first try and the later
    // ones, as pendingFiles() uses it.
    QTest::newRow("first try is the name") << QStringLiteral("张三.docx") << 0 << QStringLiteral("张三.docx");
    QTest::newRow("before the extension") << QStringLiteral("张三.docx") << 1 << QStringLiteral("张三_1.docx");
    // A number that is already there is not read or raised; the counter is simply added behind it.
    QTest::newRow("already numbered") << QStringLiteral("通知_1.docx") << 1 << QStringLiteral("通知_1_1.docx");
    // The counter goes in front of the last dot. Splitting at the first would give "v1_12.2.docx".
    QTest::newRow("last dot only") << QStringLiteral("v1.2.docx") << 12 << QStringLiteral("v1.2_12.docx");
    QTest::newRow("no extension") << QStringLiteral("说明") << 2 << QStringLiteral("说明_2");
}

void TestGenerateWorker::numberedFileNames()
{
    QFETCH(QString, name);
    QFETCH(int, counter);
    QFETCH(QString, numbered);
    QCOMPARE(numbered_file_name(name, counter), numbered);
}

void TestGenerateWorker::systemErrorTexts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    const auto write = int(QIODevice::WriteOnly);
#ifdef Q_OS_WIN
    // Windows says less: a path through a file is a path that does not exist.
    QTest::newRow("missing folder") << QStringLiteral("不存在/名单.docx") << write << QStringLiteral("路径不存在");
    QTest::newRow("file used as folder") << QStringLiteral("文件/名单.docx") << write << QStringLiteral("路径不存在");
    QTest::newRow("folder opened as file") << QStringLiteral("文件夹") << write << QStringLiteral("没有访问权限");
#else
    QTest::newRow("missing folder") << QStringLiteral("不存在/名单.docx") << write << QStringLiteral("文件或文件夹不存在");
    QTest::newRow("file used as folder") << QStringLiteral("文件/名单.docx") << write
                                         << QStringLiteral("路径中的某一段不是文件夹");
    QTest::newRow("folder opened as file") << QStringLiteral("文件夹") << write << QStringLiteral("这是一个文件夹");
    QTest::newRow("name too long") << QString(300, QLatin1Char('x')) << write << QStringLiteral("文件名过长");
#endif
    // A reason without a Chinese text is passed on as Qt words it.
    QTest::newRow("no name") << QString() << int(QIODevice::ReadOnly) << QStringLiteral("No file name specified");
}

void TestGenerateWorker::systemErrorTexts()
{
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("文件")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("文件夹")));

    // An empty path has to stay empty: filePath() would turn it into the folder's path, and the
    // error would be a different one.
    QFile file(path.isEmpty() ? QString() : dir.filePath(path));
    // The open must fail first, because file_error_text() takes its reason from the error this
    // leaves in the file object.
    QVERIFY(!file.open(QIODevice::OpenMode(mode)));
    QCOMPARE(file_error_text(file), text);
}

void TestGenerateWorker::shortErrorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
#ifdef Q_OS_WIN
    // GetLastError() values: ERROR_ACCESS_DENIED, ERROR_NETWORK_ACCESS_DENIED,
    // ERROR_WRITE_PROTECT, ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_PATH_NOT_FOUND.
    QTest::newRow("no permission") << 5 << QStringLiteral("权限不足");
    QTest::newRow("not allowed on the network") << 65 << QStringLiteral("权限不足");
    QTest::newRow("read-only medium") << 19 << QStringLiteral("只读");
    QTest::newRow("disk full") << 112 << QStringLiteral("磁盘已满");
    QTest::newRow("disk full, said of a handle") << 39 << QStringLiteral("磁盘已满");
    QTest::newRow("other known reason") << 3 << QStringLiteral("路径不存在");
#else
    QTest::newRow("no permission") << EACCES << QStringLiteral("权限不足");
    QTest::newRow("not allowed") << EPERM << QStringLiteral("权限不足");
    QTest::newRow("read-only medium") << EROFS << QStringLiteral("只读");
    QTest::newRow("disk full") << ENOSPC << QStringLiteral("磁盘已满");
    QTest::newRow("over quota") << EDQUOT << QStringLiteral("超出磁盘配额");
    // Reasons without a short word keep their whole text.
    QTest::newRow("other known reason") << ENOENT << QStringLiteral("文件或文件夹不存在");
#endif
}

void TestGenerateWorker::shortErrorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(short_error_text(code), text);
}

void TestGenerateWorker::rowErrorMessages()
{
    // A row can fail with more than our own errors; each still says why.
    QCOMPARE(error_message(EngineError(ErrorKind::WriteFailed, QStringLiteral("写入文件失败"))),
        QStringLiteral("写入文件失败"));
    // Running out of memory gets a text of its own in place of the library's wording.
    QCOMPARE(error_message(std::bad_alloc()), QStringLiteral("内存不足"));
    // For other standard exceptions the what() text is passed on as it is, without a prefix.
    QCOMPARE(error_message(std::length_error("vector::reserve")), QStringLiteral("vector::reserve"));
}

// The first column is an index into the errors array of boundaryErrorMessages(), so the order
// there has to match: 0 is the engine's own error, 1 is bad_alloc, 2 is length_error.
void TestGenerateWorker::boundaryErrorMessages_data()
{
    QTest::addColumn<int>("thrown");
    QTest::addColumn<QString>("loading");
    QTest::addColumn<QString>("unexpected");
    QTest::newRow("ours") << 0 << QStringLiteral("文件不存在") << QStringLiteral("文件不存在");
    // The two functions differ in this case: while loading, the message also says that the file
    // could not be loaded.
    QTest::newRow("out of memory") << 1 << QStringLiteral("内存不足，无法加载该文件") << QStringLiteral("内存不足");
    // Both put a prefix before a foreign text, where error_message() gives the bare text.
    QTest::newRow("a library's") << 2 << QStringLiteral("发生意外错误: vector::reserve")
                                 << QStringLiteral("发生意外错误: vector::reserve");
}

void TestGenerateWorker::boundaryErrorMessages()
{
    QFETCH(int, thrown);
    QFETCH(QString, loading);
    QFETCH(QString, unexpected);
    const EngineError ours(ErrorKind::NotFound, QStringLiteral("文件不存在"));
    const std::bad_alloc memory;
    const std::length_error library("vector::reserve");
    // Through these pointers the functions see a plain std::exception, so the different texts show
    // that the real type is found at run time.
    const std::exception* errors[] = {&ours, &memory, &library};
    QCOMPARE(load_error_message(*errors[thrown]), loading);
    QCOMPARE(unexpected_error_message(*errors[thrown]), unexpected);
}

void TestGenerateWorker::pendingFiles()
{
    // Written first, named later in any order; one never named leaves
    // nothing (no temporary file either); names are never replaced; modes
    // are those of any new file.
    QTemporaryDir dir;
    const auto named = [](const QString& name) {
        return [name](int attempt) { return numbered_file_name(name, attempt); };
    };
#ifndef Q_OS_WIN
    const mode_t previous = ::umask(027);
#endif
    {
        const PendingFile dropped(dir.path(), "dropped", QStringLiteral("张三.docx"));
        PendingFile first(dir.path(), "first", QStringLiteral("张三.docx"));
        PendingFile second(dir.path(), "second", QStringLiteral("张三.docx"));
        QCOMPARE(second.place(named(QStringLiteral("张三.docx"))), dir.filePath(QStringLiteral("张三.docx")));
        QCOMPARE(first.place(named(QStringLiteral("张三.docx"))), dir.filePath(QStringLiteral("张三_1.docx")));
    }
#ifndef Q_OS_WIN
    ::umask(previous);
#endif
    QCOMPARE(files_in(dir.path()), (QStringList {QStringLiteral("张三.docx"), QStringLiteral("张三_1.docx")}));
    QCOMPARE(fixture::read_file(dir.filePath(QStringLiteral("张三.docx"))), QByteArray("second"));
    QCOMPARE(fixture::read_file(dir.filePath(QStringLiteral("张三_1.docx"))), QByteArray("first"));
#ifndef Q_OS_WIN
    struct stat status { };
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("张三.docx"))).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0640u);
#endif

    // Written at once, by either writer: a name taken is never replaced.
    write_new_file(dir.filePath(QStringLiteral("李四.docx")), "new");
    try {
        write_new_file(dir.filePath(QStringLiteral("李四.docx")), "again");
        QFAIL("an existing file was replaced");
    } catch (const EngineError& error) {
        QCOMPARE(error.kind(), ErrorKind::WriteFailed);
    }
    QCOMPARE(write_first_free(dir.path(), named(QStringLiteral("李四.docx")), "next"),
        dir.filePath(QStringLiteral("李四_1.docx")));
    QCOMPARE(fixture::read_file(dir.filePath(QStringLiteral("李四.docx"))), QByteArray("new"));
    QCOMPARE(fixture::read_file(dir.filePath(QStringLiteral("李四_1.docx"))), QByteArray("next"));
    QCOMPARE(files_in(dir.path()),
        (QStringList {QStringLiteral("张三.docx"), QStringLiteral("张三_1.docx"), QStringLiteral("李四.docx"),
            QStringLiteral("李四_1.docx")}));

    // A folder that has gone: the reason comes when the file is named.
    PendingFile lost(dir.filePath(QStringLiteral("不存在")), "x", QStringLiteral("a.docx"));
    try {
        lost.place(named(QStringLiteral("a.docx")));
        QFAIL("placed in a folder that does not exist");
    } catch (const EngineError& error) {
        QCOMPARE(error.kind(), ErrorKind::WriteFailed);
        QVERIFY2(error.message().startsWith(QStringLiteral("无法在目录中创建文件")), qPrintable(error.message()));
    }
}

void TestGenerateWorker::moveWaitsForAFileHeldBriefly()
{
#ifndef Q_OS_WIN
    QSKIP("Only Windows refuses to move a file another program holds open");
#else
    // As a virus scanner holds a document for a moment once it is written:
    // the move waits for it instead of failing the row.
    QTemporaryDir dir;
    const QString written = fixture::write_file(dir, QStringLiteral("写好.tmp"), "document");
    const std::wstring from = QDir::toNativeSeparators(written).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(dir.filePath(QStringLiteral("张三.docx"))).toStdWString();
    const HANDLE held = CreateFileW(from.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(300);
        CloseHandle(held);
    });
    const MoveResult moved = move_without_replacing(from, to);
    release.join();
    QVERIFY2(moved.moved, qPrintable(system_error_text(moved.error_code)));
    QCOMPARE(fixture::read_file(dir.filePath(QStringLiteral("张三.docx"))), QByteArray("document"));

    // A name that is taken is said at once, never waited for.
    const QString other = fixture::write_file(dir, QStringLiteral("另一个.tmp"), "other");
    const MoveResult taken = move_without_replacing(QDir::toNativeSeparators(other).toStdWString(), to);
    QVERIFY(!taken.moved);
    QVERIFY(taken.target_exists);
#endif
}

void TestGenerateWorker::partsInflatedOnceAreShared()
{
    // A template opened once per row reads its parts from one inflation.
    QList<QPair<QString, QByteArray>> parts =
        fixture::entries(fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("尊敬的[姓名]")))));
    // An entry that is not markup, to show that inflate_markup() passes over it.
    parts.append({QStringLiteral("word/media/image1.png"), QByteArray("\x89PNG not markup")});
    const QByteArray bytes = fixture::zip(parts);
    const ZipReader reader(bytes);
    const auto inflated = reader.inflate_markup(1 << 20);
    // Skipped entries keep a slot, so an index means the same entry in the reader and in the
    // shared list.
    QCOMPARE(static_cast<int>(inflated->entries.size()), reader.count());
    for (int index = 0; index < reader.count(); ++index) {
        const std::optional<QByteArray>& entry = inflated->entries[static_cast<std::size_t>(index)];
        const bool markup = !QString::fromStdString(reader.name(index)).endsWith(QLatin1String(".png"));
        // A slot without a value means that the entry was not inflated in advance; it does not
        // mean an empty part.
        QCOMPARE(entry.has_value(), markup);
        if (markup)
            QCOMPARE(*entry, reader.read(index));
    }

    // The document reads what was shared, but only on the bytes it came from.
    auto changed = std::make_shared<InflatedEntries>(*inflated);
    const int main = reader.locate("word/document.xml");
    // The shared copy now differs from what the archive holds, so the text of an opened document
    // tells which of the two it was read from.
    changed->entries[static_cast<std::size_t>(main)]->replace("尊敬的[姓名]", "共享的正文");
    const auto shared = docx::Document::open_bytes(bytes, changed);
    QCOMPARE(QString::fromStdString(shared->paragraphs().at(0).text()), QStringLiteral("共享的正文"));
    // This constructor copies the bytes into a buffer of its own. Equal content is not enough: the
    // shared parts are ignored for the copy, and the text comes from the archive itself.
    const QByteArray sameContent(bytes.constData(), bytes.size());
    const auto other = docx::Document::open_bytes(sameContent, changed);
    QCOMPARE(QString::fromStdString(other->paragraphs().at(0).text()), QStringLiteral("尊敬的[姓名]"));

    // Within the budget, and nothing after the entry that would exceed it.
    const std::uint64_t first = static_cast<std::uint64_t>(reader.read(0).size());
    const auto small = reader.inflate_markup(first);
    QVERIFY(small->entries.front().has_value());
    for (std::size_t index = 1; index < small->entries.size(); ++index)
        QVERIFY(!small->entries[index].has_value());
}

// Starts a QCoreApplication, so the tests run without a display. The moc output is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestGenerateWorker)
#include "TestGenerateWorker.moc"
