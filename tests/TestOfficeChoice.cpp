// Which office converts where the build chooses one (Windows), tried against
// made-up machines: the ProgIDs they register, their registry values and
// environment, folders that hold LibreOffice or do not, and the programs an
// automation's registration names, there or gone; then what the capability
// report and the window say of the choice.
#include "DocxFixture.h"
#include "OutputPanel.h"
#include "Startup.h"
#include "batch/FileNaming.h"
#include "convert/DocConverter.h"
#include "convert/LibreOffice.h"
#include "convert/OfficeChoice.h"
#include "convert/PdfConverter.h"
#include "docx/DocxDocument.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>

Q_DECLARE_METATYPE(Office)

namespace {

// A machine as the probe sees it, recording what it was asked.
struct FakeMachine {
    QStringList prog_ids;
    QMap<QString, QString> registry; // key → default value
    QMap<QString, QString> environment;
    QStringList asked; // ProgIDs, keys and variables, in the order asked

    OfficeProbe probe()
    {
        OfficeProbe probe;
        probe.registered = [this](const QString& prog_id) {
            asked << prog_id;
            return prog_ids.contains(prog_id);
        };
        probe.registry_text = [this](const QString& key) {
            asked << key;
            return registry.value(key);
        };
        probe.environment = [this](const QString& name) {
            asked << name;
            return environment.value(name);
        };
        return probe;
    }
};

// Where a machine may say LibreOffice is, by the short names the tables use.
QString place(const QString& name)
{
    static const QMap<QString, QString> places = {
        {QStringLiteral("HKCU"), QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\LibreOffice\\UNO\\InstallPath")},
        {QStringLiteral("HKLM"), QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\LibreOffice\\UNO\\InstallPath")},
        {QStringLiteral("HKLM32"),
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\LibreOffice\\UNO\\InstallPath")},
    };
    return places.value(name, name);
}

// A folder under `root` as Windows writes it, with backslashes; a leading
// '"' in `relative` asks for the whole path quoted, as some installers write it.
QString windows_path(const QString& root, QString relative)
{
    const bool quoted = relative.startsWith(QLatin1Char('"'));
    if (quoted)
        relative.remove(0, 1);
    QString path = root + QLatin1Char('/') + relative;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return quoted ? QLatin1Char('"') + path + QLatin1Char('"') : path;
}

bool make_office(const QString& root, const QString& folder)
{
    QFile program(root + QLatin1Char('/') + folder + QStringLiteral("/soffice.exe"));
    return QDir().mkpath(root + QLatin1Char('/') + folder) && program.open(QIODevice::WriteOnly)
        && program.write("MZ") == 2;
}

// The machine a table's row describes: "HKLM=LibreOffice/program" puts that
// folder under `root` in the registry, "ProgramFiles=PF" in the environment.
void describe(FakeMachine& machine, const QString& root, const QStringList& entries)
{
    for (const QString& entry : entries) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString value = windows_path(root, entry.section(QLatin1Char('='), 1));
        if (name.startsWith(QLatin1String("HK")))
            machine.registry.insert(place(name), value);
        else
            machine.environment.insert(name, value);
    }
}

// "NAME=value" entries as a lookup, as the environment is read.
std::function<QString(const QString&)> lookup(const QStringList& entries)
{
    QMap<QString, QString> values;
    for (const QString& entry : entries)
        values.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    return [values](const QString& name) { return values.value(name); };
}

// Makes the current folder `folder` while it lives, then puts the old one back.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder)
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~CurrentFolder() { QDir::setCurrent(m_previous); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    const QString m_previous;
};

QString lines(const QStringList& list)
{
    return list.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

class TestOfficeChoice : public QObject {
    Q_OBJECT

private slots:
    void chooser_data();
    void chooser();
    void libreOfficeLookup_data();
    void libreOfficeLookup();
    void localServerProgram_data();
    void localServerProgram();
    void localServerInstalled_data();
    void localServerInstalled();
    void officeTexts_data();
    void officeTexts();
    void missingTextsNameEveryOffice_data();
    void missingTextsNameEveryOffice();
    void report_data();
    void report();
    void pdfChoicesTooltip();
    void officeFileUrl_data();
    void officeFileUrl();
    void convertsThroughChosenOffice();
};

void TestOfficeChoice::chooser_data()
{
    QTest::addColumn<QStringList>("progIds"); // registered on the machine
    QTest::addColumn<bool>("libreOffice"); // installed, as the machine's registry says
    QTest::addColumn<Office>("office");
    QTest::addColumn<QString>("progId");

    const QString word = QStringLiteral("Word.Application");
    const QString kwps = QStringLiteral("KWps.Application");
    const QString wps = QStringLiteral("wps.Application");
    QTest::newRow("nothing") << QStringList() << false << Office::None << QString();
    QTest::newRow("only LibreOffice") << QStringList() << true << Office::LibreOffice << QString();
    QTest::newRow("only Word") << QStringList {word} << false << Office::MicrosoftWord << word;
    QTest::newRow("Word before WPS and LibreOffice")
        << QStringList {kwps, wps, word} << true << Office::MicrosoftWord << word;
    QTest::newRow("WPS before LibreOffice") << QStringList {kwps} << true << Office::WpsOffice << kwps;
    QTest::newRow("WPS by its older name") << QStringList {wps} << false << Office::WpsOffice << wps;
    QTest::newRow("KWps before wps") << QStringList {wps, kwps} << true << Office::WpsOffice << kwps;
    QTest::newRow("other programs' automation")
        << QStringList {QStringLiteral("Excel.Application"), QStringLiteral("KET.Application")} << true
        << Office::LibreOffice << QString();
}

void TestOfficeChoice::chooser()
{
    QFETCH(QStringList, progIds);
    QFETCH(bool, libreOffice);
    QFETCH(Office, office);
    QFETCH(QString, progId);
    QTemporaryDir root;
    FakeMachine machine;
    machine.prog_ids = progIds;
    QString program;
    if (libreOffice) {
        QVERIFY(make_office(root.path(), QStringLiteral("LibreOffice/program")));
        describe(machine, root.path(), {QStringLiteral("HKLM=LibreOffice/program")});
        program = root.path() + QStringLiteral("/LibreOffice/program/soffice.exe");
    }
    const OfficeFound found = choose_office(machine.probe());
    QCOMPARE(found.office, office);
    QCOMPARE(found.prog_id, progId);
    QCOMPARE(found.program, office == Office::LibreOffice ? program : QString());
    // An automation that answers settles it: LibreOffice is not looked for.
    const bool lookedForLibreOffice = std::any_of(machine.asked.cbegin(), machine.asked.cend(),
        [](const QString& asked) { return asked.startsWith(QLatin1String("HKEY_")); });
    QCOMPARE(lookedForLibreOffice, office == Office::LibreOffice || office == Office::None);
}

void TestOfficeChoice::libreOfficeLookup_data()
{
    QTest::addColumn<QStringList>("installed"); // folders holding soffice.exe
    QTest::addColumn<QStringList>("bare"); // folders without it
    QTest::addColumn<QStringList>("entries"); // what the registry and the environment say
    QTest::addColumn<QString>("found"); // the folder whose soffice.exe is taken, or none

    const QString program = QStringLiteral("LibreOffice/program");
    const QString programFiles = QStringLiteral("PF/LibreOffice/program");
    const QString programFilesX86 = QStringLiteral("PF86/LibreOffice/program");
    QTest::newRow("the machine's installation") << QStringList {program} << QStringList()
                                                << QStringList {QStringLiteral("HKLM=LibreOffice/program")} << program;
    QTest::newRow("a 32-bit installation") << QStringList {program} << QStringList()
                                           << QStringList {QStringLiteral("HKLM32=LibreOffice/program")} << program;
    QTest::newRow("the user's own installation")
        << QStringList {QStringLiteral("Mine/program")} << QStringList()
        << QStringList {QStringLiteral("HKCU=Mine/program")} << QStringLiteral("Mine/program");
    QTest::newRow("the user's before the machine's")
        << QStringList {QStringLiteral("Mine/program"), program} << QStringList()
        << QStringList {QStringLiteral("HKLM=LibreOffice/program"), QStringLiteral("HKCU=Mine/program")}
        << QStringLiteral("Mine/program");
    QTest::newRow("64-bit view before 32-bit")
        << QStringList {program, QStringLiteral("Old/program")} << QStringList()
        << QStringList {QStringLiteral("HKLM32=Old/program"), QStringLiteral("HKLM=LibreOffice/program")} << program;
    QTest::newRow("a trailing backslash") << QStringList {program} << QStringList()
                                          << QStringList {QStringLiteral("HKLM=LibreOffice/program/")} << program;
    QTest::newRow("a quoted value") << QStringList {program} << QStringList()
                                    << QStringList {QStringLiteral("HKLM=\"LibreOffice/program")} << program;
    QTest::newRow("the installation's folder named")
        << QStringList {program} << QStringList() << QStringList {QStringLiteral("HKLM=LibreOffice")} << program;
    QTest::newRow("an uninstalled one's value passed over")
        << QStringList {programFiles} << QStringList {QStringLiteral("Gone/program")}
        << QStringList {QStringLiteral("HKLM=Gone/program"), QStringLiteral("ProgramFiles=PF")} << programFiles;
    QTest::newRow("the registry before Program Files")
        << QStringList {programFiles, QStringLiteral("Portable/program")} << QStringList()
        << QStringList {QStringLiteral("ProgramFiles=PF"), QStringLiteral("HKLM=Portable/program")}
        << QStringLiteral("Portable/program");
    QTest::newRow("only in Program Files") << QStringList {programFiles} << QStringList()
                                           << QStringList {QStringLiteral("ProgramFiles=PF")} << programFiles;
    QTest::newRow("only in Program Files (x86)")
        << QStringList {programFilesX86} << QStringList()
        << QStringList {QStringLiteral("ProgramFiles=PF"), QStringLiteral("ProgramFiles(x86)=PF86")} << programFilesX86;
    QTest::newRow("Program Files before (x86)")
        << QStringList {programFiles, programFilesX86} << QStringList()
        << QStringList {QStringLiteral("ProgramFiles(x86)=PF86"), QStringLiteral("ProgramFiles=PF")} << programFiles;
    QTest::newRow("a program folder without soffice.exe")
        << QStringList() << QStringList {programFiles}
        << QStringList {QStringLiteral("ProgramFiles=PF"), QStringLiteral("HKLM=PF/LibreOffice/program")} << QString();
    QTest::newRow("nothing anywhere") << QStringList() << QStringList() << QStringList() << QString();
}

void TestOfficeChoice::libreOfficeLookup()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, bare);
    QFETCH(QStringList, entries);
    QFETCH(QString, found);
    QTemporaryDir root;
    for (const QString& folder : installed)
        QVERIFY(make_office(root.path(), folder));
    for (const QString& folder : bare)
        QVERIFY(QDir(root.path()).mkpath(folder));
    FakeMachine machine;
    describe(machine, root.path(), entries);

    const QString program = find_windows_libreoffice(machine.probe());
    QCOMPARE(
        program, found.isEmpty() ? QString() : root.path() + QLatin1Char('/') + found + QStringLiteral("/soffice.exe"));
    // With no automation registered, the chooser takes it as it is found.
    const OfficeFound chosen = choose_office(machine.probe());
    QCOMPARE(chosen.office, found.isEmpty() ? Office::None : Office::LibreOffice);
    QCOMPARE(chosen.program, program);
}

void TestOfficeChoice::localServerProgram_data()
{
    QTest::addColumn<QString>("command"); // a LocalServer32 key's default value
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QStringList>("files"); // the files that exist, in Qt's form
    QTest::addColumn<QString>("program");

    const QString word = QStringLiteral("C:/Program Files/Microsoft Office/root/Office16/WINWORD.EXE");
    const QString wps = QStringLiteral("C:/Program Files (x86)/Kingsoft/WPS Office/office6/wps.exe");
    const QString shortName = QStringLiteral("C:/PROGRA~1/MICROS~1/Office16/WINWORD.EXE");
    // What a path with spaces, unquoted, would start were it there.
    const QString trap = QStringLiteral("C:/Program.exe");
    QTest::newRow("quoted, with an argument")
        << QStringLiteral("\"C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE\" /Automation")
        << QStringList() << QStringList {trap, word} << word;
    QTest::newRow("quoted alone") << QStringLiteral(
        "\"C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE\"")
                                  << QStringList() << QStringList {word} << word;
    QTest::newRow("unquoted, with an argument")
        << QStringLiteral("C:\\PROGRA~1\\MICROS~1\\Office16\\WINWORD.EXE /Automation") << QStringList()
        << QStringList {shortName} << shortName;
    QTest::newRow("unquoted, spaces in the path")
        << QStringLiteral("C:\\Program Files (x86)\\Kingsoft\\WPS Office\\office6\\wps.exe /Automation")
        << QStringList() << QStringList {wps} << wps;
    QTest::newRow("unquoted, the first name that is there taken")
        << QStringLiteral("C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE /Automation")
        << QStringList() << QStringList {word, trap} << trap;
    QTest::newRow("unquoted, spaces around")
        << QStringLiteral("  C:\\Office\\WINWORD.EXE   /Automation  ") << QStringList()
        << QStringList {QStringLiteral("C:/Office/WINWORD.EXE")} << QStringLiteral("C:/Office/WINWORD.EXE");
    QTest::newRow("no extension: .exe") << QStringLiteral("C:\\Office\\WINWORD /Automation") << QStringList()
                                        << QStringList {QStringLiteral("C:/Office/WINWORD"),
                                               QStringLiteral("C:/Office/WINWORD.exe")}
                                        << QStringLiteral("C:/Office/WINWORD.exe");
    QTest::newRow("an environment variable")
        << QStringLiteral("%ProgramFiles%\\Microsoft Office\\root\\Office16\\WINWORD.EXE /Automation")
        << QStringList {QStringLiteral("ProgramFiles=C:\\Program Files")} << QStringList {word} << word;
    QTest::newRow("a variable in quotes")
        << QStringLiteral("\"%ProgramFiles(x86)%\\Kingsoft\\WPS Office\\office6\\wps.exe\" /Automation")
        << QStringList {QStringLiteral("ProgramFiles(x86)=C:\\Program Files (x86)")} << QStringList {trap, wps} << wps;
    QTest::newRow("two variables") << QStringLiteral("%SystemDrive%\\%Office%\\WINWORD.EXE")
                                   << QStringList {QStringLiteral("SystemDrive=D:"), QStringLiteral("Office=Office16")}
                                   << QStringList {QStringLiteral("D:/Office16/WINWORD.EXE")}
                                   << QStringLiteral("D:/Office16/WINWORD.EXE");
    QTest::newRow("an unset variable left as it is")
        << QStringLiteral("%NoSuchFolder%\\wps.exe /Automation") << QStringList()
        << QStringList {QStringLiteral("%NoSuchFolder%/wps.exe")} << QStringLiteral("%NoSuchFolder%/wps.exe");
    QTest::newRow("a percent sign without its pair")
        << QStringLiteral("\"%SystemDrive%\\100%\\wps.exe\"") << QStringList {QStringLiteral("SystemDrive=C:")}
        << QStringList {QStringLiteral("C:/100%/wps.exe")} << QStringLiteral("C:/100%/wps.exe");
    QTest::newRow("an unclosed quote") << QStringLiteral("\"C:\\Office\\WINWORD.EXE") << QStringList()
                                       << QStringList {QStringLiteral("C:/Office/WINWORD.EXE")}
                                       << QStringLiteral("C:/Office/WINWORD.EXE");
    QTest::newRow("the program gone") << QStringLiteral(
        "\"C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE\" /Automation")
                                      << QStringList() << QStringList {trap} << QString();
    QTest::newRow("nothing") << QString() << QStringList() << QStringList {trap} << QString();
}

void TestOfficeChoice::localServerProgram()
{
    QFETCH(QString, command);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    const auto exists = [&files](const QString& path) { return files.contains(path); };
    QCOMPARE(local_server_program(command, lookup(environment), exists), program);
}

void TestOfficeChoice::localServerInstalled_data()
{
    // Command lines as the registry holds them, "<root>" standing for a
    // temporary folder, written as Windows writes it.
    QTest::addColumn<QString>("server64"); // HKEY_CLASSES_ROOT\CLSID\{...}\LocalServer32
    QTest::addColumn<QString>("server32"); // HKEY_CLASSES_ROOT\WOW6432Node\CLSID\{...}\LocalServer32
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QStringList>("files"); // under <root>
    QTest::addColumn<QStringList>("folders"); // under <root>
    QTest::addColumn<bool>("installed");

    const QString word = QStringLiteral("\"<root>\\Office16\\WINWORD.EXE\" /Automation");
    const QString wps = QStringLiteral("<root>\\WPS Office\\office6\\wps.exe /Automation");
    const QStringList wordFile {QStringLiteral("Office16/WINWORD.EXE")};
    const QStringList wpsFile {QStringLiteral("WPS Office/office6/wps.exe")};
    QTest::newRow("64-bit server there") << word << QString() << QStringList() << wordFile << QStringList() << true;
    QTest::newRow("32-bit server there") << QString() << wps << QStringList() << wpsFile << QStringList() << true;
    QTest::newRow("uninstalled: the program gone")
        << word << QString() << QStringList() << QStringList() << QStringList() << false;
    QTest::newRow("64-bit one gone, 32-bit one there")
        << word << wps << QStringList() << wpsFile << QStringList() << true;
    QTest::newRow("both gone") << word << wps << QStringList() << QStringList() << QStringList() << false;
    // Office installed on demand names no program: what cannot be checked is trusted.
    QTest::newRow("no server named") << QString() << QString() << QStringList() << wordFile << QStringList() << true;
    QTest::newRow("a folder by the program's name")
        << word << QString() << QStringList() << QStringList() << wordFile << false;
    QTest::newRow("an environment variable")
        << QString() << QStringLiteral("%ProgramFiles(x86)%\\Kingsoft\\office6\\wps.exe /Automation")
        << QStringList {QStringLiteral("ProgramFiles(x86)=<root>\\PF86")}
        << QStringList {QStringLiteral("PF86/Kingsoft/office6/wps.exe")} << QStringList() << true;
    // Searched for on the PATH when started: whether it is there is not known,
    // so it is trusted.
    QTest::newRow("a name without its folder") << QStringLiteral("WINWORD.EXE /Automation") << QString()
                                               << QStringList() << QStringList() << QStringList() << true;
}

void TestOfficeChoice::localServerInstalled()
{
    QFETCH(QString, server64);
    QFETCH(QString, server32);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(bool, installed);
    QTemporaryDir root;
    for (const QString& file : files) {
        QVERIFY(QDir(root.path()).mkpath(QFileInfo(file).path()));
        QFile program(root.filePath(file));
        QVERIFY(program.open(QIODevice::WriteOnly) && program.write("MZ") == 2);
    }
    for (const QString& folder : folders)
        QVERIFY(QDir(root.path()).mkpath(folder));
    const QString windowsRoot = QString(root.path()).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString classId = QStringLiteral("{000209FF-0000-0000-C000-000000000046}");
    FakeMachine machine;
    const auto put = [&](const QString& key, QString command) {
        if (!command.isEmpty())
            machine.registry.insert(key, command.replace(QStringLiteral("<root>"), windowsRoot));
    };
    put(QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\%1\\LocalServer32").arg(classId), server64);
    put(QStringLiteral("HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID\\%1\\LocalServer32").arg(classId), server32);
    for (const QString& entry : environment) {
        machine.environment.insert(entry.section(QLatin1Char('='), 0, 0),
            entry.section(QLatin1Char('='), 1).replace(QStringLiteral("<root>"), windowsRoot));
    }
    // A bare name would be found in the current folder, were it looked for there.
    const CurrentFolder current(root.path());
    QCOMPARE(local_server_installed(classId, machine.probe()), installed);
}

void TestOfficeChoice::officeTexts_data()
{
    QTest::addColumn<Office>("office");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("conversion");
    QTest::newRow("Microsoft Word") << Office::MicrosoftWord << QStringLiteral("Microsoft Word")
                                    << QStringLiteral("通过 Microsoft Word 转换");
    QTest::newRow("WPS Office") << Office::WpsOffice << QStringLiteral("WPS Office")
                                << QStringLiteral("通过 WPS Office 转换");
    QTest::newRow("LibreOffice") << Office::LibreOffice << QStringLiteral("LibreOffice")
                                 << QStringLiteral("通过 LibreOffice 转换");
    QTest::newRow("none") << Office::None << QString() << QString();
}

void TestOfficeChoice::officeTexts()
{
    QFETCH(Office, office);
    QFETCH(QString, name);
    QFETCH(QString, conversion);
    QCOMPARE(office_name(office), name);
    QCOMPARE(office_conversion_text(office), conversion);
    if (office == Office::None)
        return;
    // A .doc that fails to convert names the office that tried, and only it.
    QCOMPARE(office_application_name(office), name);
    const QString hint = office_install_hint(office);
    for (const Office other : {Office::MicrosoftWord, Office::WpsOffice, Office::LibreOffice})
        QCOMPARE(hint.contains(office_name(other)), other == office);
}

void TestOfficeChoice::missingTextsNameEveryOffice_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("PDF output") << office_missing_pdf_text();
    QTest::newRow(".doc conversion's need") << office_install_hint(Office::None);
    QTest::newRow(".doc conversion's program") << office_application_name(Office::None);
    QTest::newRow("any office") << any_office_text();
}

void TestOfficeChoice::missingTextsNameEveryOffice()
{
    QFETCH(QString, text);
    for (const char* office : {"Microsoft Word", "WPS Office", "LibreOffice"})
        QVERIFY2(text.contains(QLatin1String(office)), qPrintable(text));
}

void TestOfficeChoice::report_data()
{
    QTest::addColumn<bool>("choosesOffice");
    QTest::addColumn<bool>("converter"); // an office was found
    QTest::addColumn<Office>("office");
    QTest::addColumn<bool>("xls");
    QTest::addColumn<QString>("text");

    const QString rule = QString(50, QLatin1Char('='));
    const QString found = QStringLiteral("文档转换（.doc 模板和 PDF 输出）: 通过 %1 转换");
    QTest::newRow("Microsoft Word found")
        << true << true << Office::MicrosoftWord << true << lines({found.arg(QStringLiteral("Microsoft Word"))});
    QTest::newRow("WPS Office found") << true << true << Office::WpsOffice << true
                                      << lines({found.arg(QStringLiteral("WPS Office"))});
    QTest::newRow("LibreOffice found") << true << true << Office::LibreOffice << true
                                       << lines({found.arg(QStringLiteral("LibreOffice"))});
    QTest::newRow("none found")
        << true << false << Office::None << true
        << lines({rule, QStringLiteral("可选依赖未安装（不影响基本功能）:"),
               QStringLiteral(
                   "  - office-converter (支持.doc格式和PDF输出，需安装Microsoft Word、WPS Office或LibreOffice)"),
               QString(), QStringLiteral("安装后可支持旧版格式:"),
               QStringLiteral("  安装 Microsoft Word（随 Microsoft Office 安装）、WPS Office 或 LibreOffice "
                              "中的任意一个（组件: office-converter）"),
               rule});
    QTest::newRow("found, with another component missing")
        << true << true << Office::WpsOffice << false
        << lines({found.arg(QStringLiteral("WPS Office")), rule, QStringLiteral("可选依赖未安装（不影响基本功能）:"),
               QStringLiteral("  - rowquill-xls (支持.xls格式)"), QString(), QStringLiteral("安装后可支持旧版格式:"),
               QStringLiteral("  重新安装 Rowquill（内置组件: rowquill-xls）"), rule});
    // Where the build has its one office, the report stays as it always was.
    QTest::newRow("fixed office present") << false << true << Office::LibreOffice << true << QString();
    QTest::newRow("fixed office missing")
        << false << false << Office::None << true
        << lines({rule, QStringLiteral("可选依赖未安装（不影响基本功能）:"),
               QStringLiteral("  - libreoffice-writer (支持.doc格式，需安装LibreOffice)"), QString(),
               QStringLiteral("安装后可支持旧版格式:"), QStringLiteral("  sudo apt-get install libreoffice-writer"),
               rule});
}

void TestOfficeChoice::report()
{
    QFETCH(bool, choosesOffice);
    QFETCH(bool, converter);
    QFETCH(Office, office);
    QFETCH(bool, xls);
    QFETCH(QString, text);
    Capabilities caps;
    caps.has_xlsx_reader = true;
    caps.has_docx_engine = true;
    caps.has_xls_reader = xls;
    caps.has_word_automation = converter;
    caps.chooses_office = choosesOffice;
    caps.office = office;
    const CapabilityReport report = capability_report(caps);
    QVERIFY(report.may_continue);
    QCOMPARE(report.text, text);
}

void TestOfficeChoice::pdfChoicesTooltip()
{
    // This machine's own office: the PDF choices name the one chosen (or
    // none, where the build has only one), and what is missing without any.
    OutputPanel panel;
    const QComboBox* format = panel.format_combo();
    const bool available = pdf_output_available();
    const QString expected = available ? pdf_output_via_text() : pdf_output_missing_text();
    QCOMPARE(expected.isEmpty(), available && !kOfficeChosenAtStartup);
    if (available && kOfficeChosenAtStartup)
        QCOMPARE(expected, office_conversion_text(chosen_office()));
    for (const OutputFormat choice : {OutputFormat::Docx, OutputFormat::Pdf, OutputFormat::Both}) {
        const int row = format->findData(static_cast<int>(choice));
        QVERIFY(row >= 0);
        QCOMPARE(
            format->itemData(row, Qt::ToolTipRole).toString(), choice == OutputFormat::Docx ? QString() : expected);
    }
}

void TestOfficeChoice::officeFileUrl_data()
{
    QTest::addColumn<QString>("name"); // under the temporary folder (a drive's on Windows)
    QTest::newRow("plain") << QStringLiteral("profile");
    QTest::newRow("spaces, Chinese and URL characters") << QStringLiteral("新 文件夹/a#b%c;d?e");
}

void TestOfficeChoice::officeFileUrl()
{
    // LibreOffice takes its profile and the PDF queue as file URLs: what it
    // is given must name the very folder, drive and all.
    QFETCH(QString, name);
    const QString path = QDir::cleanPath(QDir::tempPath() + QLatin1Char('/') + name);
    const QString url = office_file_url(path);
    QVERIFY2(url.startsWith(QLatin1String("file:///")), qPrintable(url));
    const QUrl parsed = QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode);
    QVERIFY2(parsed.isValid() && parsed.host().isEmpty(), qPrintable(url));
    QCOMPARE(parsed.toLocalFile(), path);
}

void TestOfficeChoice::convertsThroughChosenOffice()
{
    if (!kOfficeChosenAtStartup || chosen_office() == Office::None)
        QSKIP("needs Windows with Microsoft Word, WPS Office or LibreOffice for Windows installed, which this "
              "machine lacks");
    QTemporaryDir folder;
    const QString docx = folder.filePath(QStringLiteral("contract.docx"));
    doc_converter::convert(fixture::data_path(QStringLiteral("contract.doc")), docx);
    QVERIFY(docx::Document::open(docx) != nullptr);

    const std::unique_ptr<PdfConverter> converter = start_pdf_converter({1, kConversionTimeLimitMs});
    converter->submit(7, fixture::read_file(fixture::data_path(QStringLiteral("contract.docx"))));
    std::vector<PdfResult> results;
    const QDeadlineTimer deadline(kConversionTimeLimitMs + kConversionTimeLimitMs / 2);
    while (results.empty() && !deadline.hasExpired())
        results = converter->collect(1000);
    QVERIFY(!results.empty());
    QCOMPARE(results.front().job, 7);
    QVERIFY2(results.front().error.isEmpty(), qPrintable(results.front().error));
    QVERIFY(results.front().pdf.startsWith("%PDF-"));
}

QTEST_MAIN(TestOfficeChoice)
#include "TestOfficeChoice.moc"
