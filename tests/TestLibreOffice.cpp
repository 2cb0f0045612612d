// Opens filled documents in LibreOffice: the proof that what we write is a
// document a word processor accepts and shows as intended.
#include "DocxFixture.h"
#include "EngineError.h"
#include "WorkerRun.h"
#include "batch/GenerateWorker.h"
#include "WorkbookFixture.h"
#include "XlsFixture.h"
#include "sheet/ExcelHandler.h"
#include "sheet/NumberFormat.h"
#include "TestConfig.h"
#include "convert/LibreOffice.h"
#include "convert/PdfWorkFolder.h"
#include "convert/WordHandler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Run with this argument, the test program stands in for Rowquill: it starts
// an office as the PDF pool does, prints the office's process id and waits to
// be killed.
const char kStartOfficeAndWait[] = "--start-office-and-wait";

int start_office_and_wait(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    OfficeProcess office;
    office.setStandardOutputFile(QProcess::nullDevice());
    if (argc != 4 || !start_office(office, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), {}))
        return 1;
    std::printf("%lld\n", office.processId());
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// An office that takes any options and runs until it is killed.
QString write_endless_office(const QString& folder)
{
    const QString path = folder + QStringLiteral("/soffice.bin");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\nexec sleep 600\n") < 0)
        return {};
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The id of a process that has ended, as a crashed Rowquill's is.
qint64 ended_process_id()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    if (!ended.waitForStarted())
        return 0;
    const qint64 id = ended.processId(); // forgotten once it has finished
    return ended.waitForFinished() ? id : 0;
}

} // namespace

class TestLibreOffice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void filledContractRendersValues();
    void everyPlaceFilledRenders();
    void badgeShowsEachRowsPhoto();
    void formatsAsLibreOfficeShowsThem_data();
    void formatsAsLibreOfficeShowsThem();
    void endingTheOfficeEndsItsProcess();
    void officeEndsWithItsParent();
    void leftoverWorkFolders_data();
    void leftoverWorkFolders();

private:
    // The text of a document as LibreOffice lays it out (via PDF).
    QString rendered_text(const QString& document, const QString& outputDir);
    // Converts a document with LibreOffice and returns the converted file's path.
    QString convert(const QString& document, const QString& format, const QString& outputDir);
    QString m_soffice;
    QTemporaryDir m_profile;
};

void TestLibreOffice::initTestCase()
{
    m_soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    QVERIFY2(!m_soffice.isEmpty(), "LibreOffice (soffice) is needed: scripts/install-deps.sh test installs it");
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty());
    QVERIFY(m_profile.isValid());
}

namespace {

// The soffice.bin processes running with this profile, wherever they are in
// the process tree: one its parent left behind belongs to no one.
QList<qint64> offices_with_profile(const QString& profile)
{
    const QByteArray url = office_file_url(profile).toUtf8();
    QList<qint64> ids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!commandLine.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = commandLine.readAll().split('\0');
        if (arguments.first().endsWith("soffice.bin") && arguments.contains("-env:UserInstallation=" + url))
            ids << entry.toLongLong();
    }
    return ids;
}

} // namespace

void TestLibreOffice::endingTheOfficeEndsItsProcess()
{
    // A .doc conversion that runs out of time is ended this way: nothing of
    // the office may go on running.
    QTemporaryDir profile;
    OfficeProcess office;
    office.setStandardOutputFile(QProcess::nullDevice());
    office.setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(start_office(office, libreoffice_office_program(), profile.path(), {}));
    // The new profile is seeded as one this office ran in before: the office
    // neither fills it with its presets nor asks to be started again, and
    // skips the graphics tests of a version's first start.
    const QString settings = QString::fromUtf8(fixture::read_file(profile.filePath(QStringLiteral("user/registrymodifications.xcu"))));
    QVERIFY2(settings.contains(QStringLiteral("\"ooSetupInstCompleted\" oor:op=\"fuse\"><value>true</value>")), qPrintable(settings));
    QVERIFY2(settings.contains(QRegularExpression(QStringLiteral("\"ooSetupLastVersion\" oor:op=\"fuse\"><value>\\d+\\.\\d+</value>"))),
        qPrintable(settings));
    QVERIFY(!fixture::read_file(profile.filePath(QStringLiteral("user/extensions/buildid"))).isEmpty());
    // With nothing to do, it waits for work until ended, listening on its
    // pipe; the socket a killed office leaves behind is removed for it.
    QTRY_VERIFY_WITH_TIMEOUT(!offices_with_profile(profile.path()).isEmpty(), kOfficeStartLimitMs);
    const QString pipe = QStringLiteral("%1/OSL_PIPE_%2_%3")
                             .arg(QStringLiteral("/tmp"))
                             .arg(::getuid())
                             .arg(office_pipe_name(office_file_url(profile.path())));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pipe), kOfficeStartLimitMs);
    end_office(office);
    QCOMPARE(offices_with_profile(profile.path()), QList<qint64>());
    QCOMPARE(office.exitStatus(), QProcess::CrashExit); // ended by us, not by asking to be started again
    QVERIFY2(!QFileInfo::exists(pipe), qPrintable(pipe));
}

void TestLibreOffice::officeEndsWithItsParent()
{
    // A kill -9 of Rowquill gives it no chance to end its offices: the system must.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString office = write_endless_office(folder.path());
    QVERIFY(!office.isEmpty());
    // The office, orphaned, comes to this test instead of init, so that its end can be seen here.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t office_id = 0;
    const auto cleanup = qScopeGuard([&office_id] {
        if (office_id > 0 && ::kill(office_id, SIGKILL) == 0)
            ::waitpid(office_id, nullptr, 0);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    });

    QProcess rowquill;
    rowquill.start(QCoreApplication::applicationFilePath(),
        {QString::fromLatin1(kStartOfficeAndWait), office, folder.path() + QStringLiteral("/profile")});
    QVERIFY(rowquill.waitForStarted());
    QTRY_VERIFY(rowquill.canReadLine() || rowquill.state() == QProcess::NotRunning);
    office_id = static_cast<pid_t>(rowquill.readLine().trimmed().toLongLong());
    QVERIFY(office_id > 0);
    QCOMPARE(::kill(static_cast<pid_t>(rowquill.processId()), SIGKILL), 0);
    QVERIFY(rowquill.waitForFinished());

    int status = 0;
    // Reaped once: QTRY_VERIFY evaluates its condition again after it held.
    bool reaped = false;
    const auto office_reaped = [&] {
        if (!reaped)
            reaped = ::waitpid(office_id, &status, WNOHANG) == office_id;
        return reaped;
    };
    QTRY_VERIFY(office_reaped());
    office_id = 0;
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGKILL);
}

enum class Leftover { Folder, LinkToFolder, OtherUsersFolder };
Q_DECLARE_METATYPE(Leftover)

void TestLibreOffice::leftoverWorkFolders_data()
{
    QTest::addColumn<QString>("name"); // %1: the id of its process; empty: the pool's own
    QTest::addColumn<Leftover>("kind");
    QTest::addColumn<bool>("processRuns");
    QTest::addColumn<bool>("removed");
    const QString pool = QStringLiteral("rowquill-pdf-%1-aB3xY9");
    QTest::newRow("ended process's") << pool << Leftover::Folder << false << true;
    QTest::newRow("running process's") << pool << Leftover::Folder << true << false;
    QTest::newRow("this process's pool") << QString() << Leftover::Folder << true << false;
    QTest::newRow("link to a folder") << pool << Leftover::LinkToFolder << false << false;
    QTest::newRow("another user's") << pool << Leftover::OtherUsersFolder << false << false;
    QTest::newRow("no process id") << QStringLiteral("rowquill-pdf-aB3xY9") << Leftover::Folder << false << false;
    QTest::newRow("another program's") << QStringLiteral("otherapp-pdf-%1-aB3xY9") << Leftover::Folder << false
                                       << false;
}

void TestLibreOffice::leftoverWorkFolders()
{
    QFETCH(QString, name);
    QFETCH(Leftover, kind);
    QFETCH(bool, processRuns);
    QFETCH(bool, removed);
    if (kind == Leftover::OtherUsersFolder && ::getuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QTemporaryDir temp;
    QTemporaryDir elsewhere;
    QVERIFY(temp.isValid() && elsewhere.isValid());
    const qint64 owner = processRuns ? QCoreApplication::applicationPid() : ended_process_id();
    QVERIFY(owner > 0);
    QString leftover = temp.filePath(name.contains(QLatin1String("%1")) ? name.arg(owner) : name);
    if (name.isEmpty()) {
        QTemporaryDir pool(pdf_work_folder_template(temp.path()));
        QVERIFY(pool.isValid());
        pool.setAutoRemove(false);
        leftover = pool.path();
    }

    // What a killed pool leaves: profiles, and links that must not be followed.
    const QString kept = elsewhere.filePath(QStringLiteral("kept.docx"));
    QVERIFY(QFile(kept).open(QIODevice::WriteOnly));
    const QString content = kind == Leftover::LinkToFolder ? elsewhere.filePath(QStringLiteral("folder")) : leftover;
    QVERIFY(QDir().mkpath(content + QStringLiteral("/1/profile")));
    QVERIFY(QFile::link(elsewhere.path(), content + QStringLiteral("/1/outside")));
    if (kind == Leftover::LinkToFolder)
        QVERIFY(QFile::link(content, leftover));
    if (kind == Leftover::OtherUsersFolder)
        QCOMPARE(::chown(QFile::encodeName(leftover).constData(), 65534, 65534), 0);

    QCOMPARE(remove_leftover_pdf_work_folders(temp.path()), removed ? 1 : 0);
    QCOMPARE(QFileInfo(leftover).exists() || QFileInfo(leftover).isSymLink(), !removed);
    QCOMPARE(QFileInfo::exists(content), !removed || kind == Leftover::LinkToFolder);
    QVERIFY(QFileInfo::exists(kept));
}

QString TestLibreOffice::convert(const QString& document, const QString& format, const QString& outputDir)
{
    QProcess soffice;
    soffice.setProcessChannelMode(QProcess::MergedChannels);
    soffice.start(m_soffice,
        {QStringLiteral("--headless"), QStringLiteral("--norestore"),
            QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(m_profile.path()).toString(),
            QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outputDir, document});
    if (!soffice.waitForFinished(180000))
        return {};
    const QString converted =
        outputDir + QLatin1Char('/') + QFileInfo(document).completeBaseName() + QLatin1Char('.') + format;
    if (!QFile::exists(converted))
        qWarning("%s", soffice.readAll().constData());
    return converted;
}

void TestLibreOffice::filledContractRendersValues()
{
    QTemporaryDir dir;
    WordHandler handler;
    handler.load_template(QStringLiteral(ROWQUILL_TEST_DATA_DIR "/contract.docx"));
    FieldMapping mapping;
    mapping.insert(QStringLiteral("姓名"), QStringLiteral("张三"));
    mapping.insert(QStringLiteral("职位"), QStringLiteral("高级工程师"));
    mapping.insert(QStringLiteral("公司名称"), QStringLiteral("示例科技有限公司"));
    mapping.insert(QStringLiteral("合同编号"), QStringLiteral("HT-2026-0042"));
    mapping.insert(QStringLiteral("部门"), QStringLiteral("研发部 <R&D> ]]>"));
    mapping.insert(QStringLiteral("月薪"), QStringLiteral("12000\x01"));
    mapping.insert(QStringLiteral("联系电话"), QStringLiteral("第一行\r\n第二行"));
    mapping.insert(QStringLiteral("身份证号"), QStringLiteral("110101199001011234"));
    mapping.insert(QStringLiteral("入职日期"), QStringLiteral("2026-01-01"));
    mapping.insert(QStringLiteral("到期日期"), QStringLiteral("2028-12-31"));
    const QString output = dir.filePath(QStringLiteral("合同_张三.docx"));
    handler.generate(mapping, output);

    const QString text = rendered_text(output, dir.path());
    QVERIFY2(!text.isEmpty(), "LibreOffice could not open the generated document");

    for (const QString& expected : {QStringLiteral("乙方（劳动者）：张三"), QStringLiteral("担任 高级工程师 工作"),
             QStringLiteral("示例科技有限公司 劳动合同"), QStringLiteral("合同编号：HT-2026-0042"),
             QStringLiteral("研发部 <R&D> ]]>"), QStringLiteral("人民币 12000 元"),
             QStringLiteral("自 2026-01-01 起至 2028-12-31 止"), QStringLiteral("第一行\n第二行")}) {
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
    }
    QVERIFY2(!text.contains(QStringLiteral("[")), qPrintable(text));
}

QString TestLibreOffice::rendered_text(const QString& document, const QString& outputDir)
{
    const QString pdf = convert(document, QStringLiteral("pdf"), outputDir);
    if (!QFile::exists(pdf))
        return {};
    QProcess pdftotext;
    pdftotext.start(
        QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(60000))
        return {};
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// The staff badge example, generated and printed by LibreOffice: each page
// shows its row's photo, scaled to the frame's height (3.6 cm) with its
// aspect kept, and a QR code drawn for printing at 300 dpi; no picture
// shows the template's sample any more.
void TestLibreOffice::badgeShowsEachRowsPhoto()
{
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("pdfimages")).isEmpty());
    QTemporaryDir dir;
    const QString examples = QStringLiteral(ROWQUILL_EXAMPLES_DIR);
    ExcelHandler excel;
    excel.load(examples + QStringLiteral("/工作证名单.xlsx"));
    GenerateWorker worker(examples + QStringLiteral("/工作证模板.docx"), excel.headers, excel.get_data(), dir.path(),
        NamingRule::Column, QStringLiteral("姓名"));
    worker.set_picture_folder(examples);
    const WorkerRun run = run_worker(worker);
    QVERIFY2(run.success && worker.failed_rows() == 0, qPrintable(run.log.join(QLatin1Char('\n'))));
    const QMap<QString, QSize> photos {{QStringLiteral("张三"), {300, 400}}, {QStringLiteral("李四"), {300, 400}},
        {QStringLiteral("王五"), {300, 420}}};
    for (auto photo = photos.begin(); photo != photos.end(); ++photo) {
        const QString pdf = convert(dir.filePath(photo.key() + QStringLiteral(".docx")), QStringLiteral("pdf"), dir.path());
        QVERIFY2(QFile::exists(pdf), qPrintable(photo.key()));
        QProcess pdfimages;
        pdfimages.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
        QVERIFY(pdfimages.waitForFinished(60000));
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        QList<QStringList> images;
        for (const QString& line : QString::fromUtf8(pdfimages.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList fields = line.simplified().split(QLatin1Char(' '));
            if (fields.size() > 13 && fields[2] == QLatin1String("image"))
                images << fields;
        }
        QCOMPARE(images.size(), 2);
        const QStringList& shown = images[0];
        QCOMPARE(QSize(shown[3].toInt(), shown[4].toInt()), photo.value());
        const double framePpi = photo.value().height() / (3.6 / 2.54);
        QVERIFY2(std::abs(shown[13].toDouble() - framePpi) <= 3, qPrintable(shown.join(QLatin1Char(' '))));
        const QStringList& code = images[1];
        QCOMPARE(code[3], code[4]);
        QCOMPARE(code[5], QStringLiteral("gray"));
        QVERIFY2(code[12].toDouble() >= 295, qPrintable(code.join(QLatin1Char(' '))));
    }
}

void TestLibreOffice::everyPlaceFilledRenders()
{
    // Asked to fill every place, a template with a placeholder in each shows
    // every value: text box, content control, nested table, first-page and
    // even-page headers and footers, footnote and endnote.
    QTemporaryDir dir;
    const QString templatePath = dir.filePath(QStringLiteral("每处.docx"));
    QFile file(templatePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fixture::every_place_docx());
    file.close();
    WordHandler handler;
    handler.load_template(templatePath);
    const QStringList names {QStringLiteral("姓名"), QStringLiteral("表格名"), QStringLiteral("页眉名"),
        QStringLiteral("文本框名"), QStringLiteral("控件名"), QStringLiteral("嵌套名"), QStringLiteral("首页页眉名"),
        QStringLiteral("首页页脚名"), QStringLiteral("偶数页眉名"), QStringLiteral("偶数页脚名"),
        QStringLiteral("脚注名"), QStringLiteral("尾注名"), QStringLiteral("批注名")};
    FieldMapping mapping;
    for (int i = 0; i < names.size(); ++i)
        mapping.insert(names[i], QStringLiteral("值%1号").arg(i));
    const QString output = dir.filePath(QStringLiteral("每处_填好.docx"));
    handler.generate(mapping, output, FillPlaces::Every);

    const QString text = rendered_text(output, dir.path());
    QVERIFY2(!text.isEmpty(), "LibreOffice could not open the generated document");
    // Comments do not print; every other value does, and no placeholder is
    // left. pdftotext may space out digits among CJK characters.
    QString compact = text;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    for (int i = 0; i + 1 < names.size(); ++i) {
        const QString value = QStringLiteral("值%1号").arg(i);
        QVERIFY2(compact.contains(value),
            qPrintable(names[i] + QStringLiteral(": ") + value + QStringLiteral(" not in:\n") + text));
    }
    QVERIFY2(!text.contains(QLatin1Char('[')), qPrintable(text));
}

void TestLibreOffice::formatsAsLibreOfficeShowsThem_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::newRow("xlsx") << false;
    QTest::newRow("xls") << true;
}

void TestLibreOffice::formatsAsLibreOfficeShowsThem()
{
    QFETCH(bool, legacy);
    // LibreOffice Calc renders Excel's number formats; its CSV export with
    // "save cell contents as shown" gives the texts to compare with. Where
    // LibreOffice departs from Excel, `excel` says what Excel shows, and why.
    struct Case {
        const char* code;
        double value;
        const char* excel = nullptr;
    };
    const Case cases[] = {
        {"#,##0.00", 15000}, {"#,##0.00", -1234.5}, {"0", 2.5}, {"0.00", 2.675}, {"#,##0,", 1234567},
        {"0.0,,\"百万\"", 12345678}, {"00000", 123}, {"000-0000", 1234567}, {"0.0#", 1.234}, {"0.0?", 1.5},
        {"#.00", 0.5}, {"#", 0}, {"0%", 0.125}, {"0.0%", 0.125}, {"0.00E+00", 12345}, {"0.00E+00", 0.000123},
        {"0.0E-0", 12345}, {"##0.0E+0", 12345}, {"# ?/?", 1.25}, {"# ?\?/?\?", 3.14159265358979}, {"# ?/16", 1.3},
        {"?/?", 1.5}, {"\"¥\"#,##0.00", 1234.5}, {"[$¥-804]#,##0.00", 1234.5}, {"0\\k\\g", 5}, {"[Red]0.00", -1},
        {"#,##0.00;(#,##0.00)", -1234.5}, {"0.00;-0.00;\"零\"", 0}, {"[>=1000]#,##0,\"K\";0", 15000},
        {"[>=1000]#,##0,\"K\";0", 500}, {"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", 1234},
        {"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", -1234}, {"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", 0},
        {"General", 0.1 + 0.2}, {"General\"元\"", 12.5},
        // General: Excel shows at most 11 characters (a standard column);
        // LibreOffice's CSV keeps every significant digit.
        {"General", 1.0 / 3, "0.333333333"}, {"General", 123456789012.0, "1.23457E+11"},
        {"General", 12345.6789012345, "12345.6789"},
        {"yyyy\"年\"m\"月\"d\"日\"", 46083}, {"yyyy-mm-dd", 46083}, {"d-mmm-yy", 46083}, {"mmmm d, yyyy", 46083},
        {"[$-804]aaaa", 46083}, {"[$-804]aaa", 46083}, {"dddd", 46083}, {"h:mm AM/PM", 46083.75},
        {"hh:mm:ss", 0.5208333333333334}, {"[h]:mm", 1.5}, {"[mm]:ss", 0.0625}, {"mm:ss.0", 0.00001},
        {"yyyy-mm-dd hh:mm", 46083.99999999}, {"yyyy.m.d", 46083}, {"dd.mm.yyyy", 46083}, {"# ?/10", 2.3},
        {"# ?\?/100", 0.3333}, {"[h]:mm:ss", 60.0104166666667}, {"0.00;@", -5},
        {"0;-0;@", 0}, {"[DBNum1][$-804]General", 12323}, {"[DBNum2][$-804]General", 12323},
        {"[DBNum1][$-804]0", 10005}, {"[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", 46368},
        // "!" escapes the next character in Excel as a backslash does; LibreOffice shows it as written.
        {"0!.0000\"万\"", 123456, "12.3456万"},
        // Day 0 of the 1900 system: Excel shows 1900-01-00; LibreOffice 1899-12-30.
        {"yyyy/m/d h:mm", 0.5, "1900/1/0 12:00"},
        // 上午/下午 (the built-in Chinese times 34, 35, 55, 56): LibreOffice
        // does not read it from an .xlsx and shows the serial.
        {"上午/下午h\"时\"mm\"分\"", 46083.25, "上午6时00分"},
        {"[$-804]上午/下午h\"时\"mm\"分\"", 46083.5625, "下午1时30分"},
    };
    QTemporaryDir dir;
    QString workbook;
    if (legacy) {
        xls::Workbook book;
        xls::Sheet& sheet = book.sheet(QStringLiteral("格式"));
        sheet.label(0, 0, QStringLiteral("值"));
        const int general = book.xf(0);
        for (int i = 0; i < int(std::size(cases)); ++i) {
            book.format(164 + i, QString::fromUtf8(cases[i].code));
            sheet.number(i + 1, 0, cases[i].value, book.xf(164 + i));
            sheet.number(i + 1, 1, 1, general); // no row is empty, whatever the first cell shows
        }
        QFile file(dir.filePath(QStringLiteral("formats.xls")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(book.file());
        workbook = file.fileName();
    } else {
        QList<QList<fixture::FormattedNumber>> rows;
        for (const Case& c : cases)
            rows.append({{c.value, QString::fromUtf8(c.code)}, {1, QString()}});
        workbook = fixture::write_formatted_xlsx(dir, QStringLiteral("formats.xlsx"), {QStringLiteral("值")}, rows);
    }
    // "Save cell contents as shown" is the CSV filter's ninth token.
    convert(workbook, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"), dir.path());
    QFile file(dir.filePath(QStringLiteral("formats.csv")));
    QVERIFY2(file.open(QIODevice::ReadOnly), "LibreOffice Calc could not convert the workbook");
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Line 1 is the header row (LibreOffice leaves the .xls fixture's label out).
    QVERIFY2(lines.size() > int(std::size(cases)), qPrintable(lines.join(QLatin1Char('\n'))));
    // And as our reader shows the workbook's cells.
    ExcelHandler handler;
    handler.displayed_text = true;
    handler.load(workbook);
    QCOMPARE(handler.get_data().row_count(), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // The first field of the line, unquoted.
        const QString line = lines.value(i + 1);
        QString shown;
        if (line.startsWith(QLatin1Char('"'))) {
            for (int k = 1; k < line.size(); ++k) {
                if (line[k] == QLatin1Char('"') && (k + 1 >= line.size() || line[k + 1] != QLatin1Char('"')))
                    break;
                if (line[k] == QLatin1Char('"'))
                    ++k;
                shown += line[k];
            }
        } else {
            shown = line.section(QLatin1Char(','), 0, 0);
        }
        if (cases[i].excel) {
            QVERIFY2(shown != QString::fromUtf8(cases[i].excel), cases[i].code); // still a departure
            shown = QString::fromUtf8(cases[i].excel);
        }
        const QString ours = NumberFormat(QString::fromUtf8(cases[i].code)).format_number(cases[i].value);
        // Cell texts lose their outer spaces (padding such as "_(").
        QVERIFY2(ours.trimmed() == shown.trimmed(),
            qPrintable(QStringLiteral("%1 of %2: %3, not %4")
                           .arg(QString::fromUtf8(cases[i].code))
                           .arg(cases[i].value)
                           .arg(ours, shown)));
        QCOMPARE(handler.get_data().cell(i, 0), shown.trimmed());
    }
}

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], kStartOfficeAndWait) == 0)
        return start_office_and_wait(argc, argv);
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TestLibreOffice test;
    return QTest::qExec(&test, argc, argv);
}
#include "TestLibreOffice.moc"
