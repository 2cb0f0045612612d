#include "convert/LibreOffice.h"

#include "convert/ProcessLifetime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <map>

namespace {

// How long an office that was told to end may take to go.
constexpr int kOfficeEndWaitMs = 5000;

#ifndef Q_OS_WIN
// The "soffice" (or "libreoffice") launcher; empty when there is none.
QString libreoffice_launcher()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    return found;
}
#endif

// What a profile records of the office that last ran in it: the version
// ("7.4", as the office's configuration names it) and the build ("40(Build:2)",
// from its versionrc, version.ini on Windows); empty where it cannot be read.
// Read once per program.
struct OfficeBuild {
    QString version;
    QByteArray build;
};

OfficeBuild office_build(const QString& program)
{
    static QMutex mutex;
    static std::map<QString, OfficeBuild> builds;
    const QMutexLocker lock(&mutex);
    const auto known = builds.find(program);
    if (known != builds.end())
        return known->second;
    OfficeBuild found;
    const QDir folder = QFileInfo(program).dir();
    QFile configuration(folder.filePath(QStringLiteral("../share/registry/main.xcd")));
    if (configuration.open(QIODevice::ReadOnly)) {
        static const QRegularExpression setupVersion(
            QStringLiteral("oor:name=\"ooSetupVersion\">\\s*<value>([0-9.]+)</value>"));
        found.version = setupVersion.match(QString::fromUtf8(configuration.readAll())).captured(1);
    }
    for (const char* name : {"versionrc", "version.ini"}) {
        QFile versions(folder.filePath(QLatin1String(name)));
        if (!versions.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : versions.readAll().split('\n')) {
            if (line.startsWith("buildid="))
                found.build = line.mid(8).trimmed();
        }
        break;
    }
    builds[program] = found;
    return found;
}

bool write_new_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::NewOnly) && file.write(bytes) == bytes.size();
}

// Makes a new profile look like one this office has run in before, so that
// starting it costs what starting a used one does: without its settings the
// office fills the profile with its presets (over the caller's macros) and
// runs its graphics tests (half a second), and without the build it
// rebuilds its extension cache and asks to be started again. Whatever cannot
// be known is left out, and the office does that part as usual.
void seed_profile(const QString& program, const QString& profile_folder)
{
    const QString user = profile_folder + QStringLiteral("/user");
    const QString settings = user + QStringLiteral("/registrymodifications.xcu");
    if (QFileInfo::exists(settings) || !QDir().mkpath(user + QStringLiteral("/extensions")))
        return;
    const OfficeBuild build = office_build(program);
    const auto item = [](const char* path, const char* name, const QByteArray& value) {
        return QByteArrayLiteral("<item oor:path=\"") + path + QByteArrayLiteral("\"><prop oor:name=\"") + name
            + QByteArrayLiteral("\" oor:op=\"fuse\"><value>") + value + QByteArrayLiteral("</value></prop></item>\n");
    };
    QByteArray items = item("/org.openoffice.Setup/Office", "ooSetupInstCompleted", "true");
    if (!build.version.isEmpty())
        items += item("/org.openoffice.Setup/Product", "ooSetupLastVersion", build.version.toLatin1());
    if (!build.build.isEmpty())
        write_new_file(user + QStringLiteral("/extensions/buildid"), build.build);
    write_new_file(settings,
        QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                          "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n")
            + items + QByteArrayLiteral("</oor:items>\n"));
}

} // namespace

#ifndef Q_OS_WIN
QString libreoffice_office_program()
{
    const QString launcher = libreoffice_launcher();
    if (launcher.isEmpty())
        return launcher;
    // The launcher is usually a symbolic link to a shell script that starts
    // oosplash, which in turn starts soffice.bin as its child: ending the
    // launcher's process would leave the office running.
    const QFileInfo real(QFileInfo(launcher).canonicalFilePath());
    const QFileInfo office(real.dir().filePath(QStringLiteral("soffice.bin")));
    return office.isFile() && office.isExecutable() ? office.filePath() : launcher;
}

QString libreoffice_install_hint()
{
    return QStringLiteral("sudo apt-get install libreoffice-writer");
}
#endif

QString office_file_url(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const auto encoded = [](const QString& text) { return QString::fromLatin1(text.toUtf8().toPercentEncoding("/")); };
    // Windows' paths: a drive's "C:/x" is "file:///C:/x", its colon kept; a
    // share's "//server/x" is "file://server/x".
    if (absolute.size() >= 2 && absolute.at(1) == QLatin1Char(':') && absolute.at(0).isLetter())
        return QStringLiteral("file:///") + absolute.left(2) + encoded(absolute.mid(2));
    if (absolute.startsWith(QLatin1String("//")))
        return QStringLiteral("file:") + encoded(absolute);
    return QStringLiteral("file://") + encoded(absolute);
}

#ifndef Q_OS_WIN
void OfficeProcess::setupChildProcess()
{
    end_with_parent(m_parent_id);
}
#endif

QString office_pipe_name(const QString& profile_url)
{
    // Its single-instance pipe, through which a second start of the profile
    // hands its request to the first: the MD5 of the profile's URL as
    // LibreOffice holds it (UTF-16 in the machine's byte order), each byte in
    // hex without a leading zero.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(profile_url.utf16()), profile_url.size() * 2), QCryptographicHash::Md5);
    QString name = QStringLiteral("SingleOfficeIPC_");
    for (const char byte : digest)
        name += QString::number(static_cast<unsigned char>(byte), 16);
    return name;
}

bool start_office(
    OfficeProcess& process, const QString& program, const QString& profile_folder, const QStringList& arguments)
{
    process.m_parent_id = this_process_id();
    process.m_profile_url = office_file_url(profile_folder);
    seed_profile(program, profile_folder);
    process.setProgram(program);
    process.setArguments(QStringList {QStringLiteral("--headless"), QStringLiteral("--invisible"),
                             QStringLiteral("--nologo"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
                             QStringLiteral("-env:UserInstallation=") + process.m_profile_url}
        + arguments);
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([&process](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= ChildJob::creation_flags();
        process.m_started = arguments->processInformation;
    });
    process.start();
    // The process waits, suspended, for its job; what CreateProcess filled
    // is Qt's for as long as the process runs.
    return process.waitForStarted(kOfficeStartLimitMs) && process.m_job.adopt(process.m_started);
#else
    process.start();
    return process.waitForStarted(kOfficeStartLimitMs);
#endif
}

void end_office(OfficeProcess& process)
{
#ifdef Q_OS_WIN
    // The launcher's office with it.
    process.m_job.end_all(kOfficeEndWaitMs);
#endif
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kOfficeEndWaitMs);
    }
#ifndef _WIN32
    // An office that is killed (or crashed) leaves its pipe's socket behind,
    // one more in the system's temporary folder for every office a batch ran.
    if (process.state() == QProcess::NotRunning && !process.m_profile_url.isEmpty())
        remove_office_pipe(office_pipe_name(process.m_profile_url).toStdString());
#endif
}
