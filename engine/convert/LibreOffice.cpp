#include "convert/LibreOffice.h"

#include "convert/ProcessLifetime.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// How long an office that was told to end may take to go.
constexpr int kOfficeEndWaitMs = 5000;

// The "soffice" (or "libreoffice") launcher; empty when there is none.
QString libreoffice_launcher()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    return found;
}

} // namespace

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

QString office_file_url(const QString& path)
{
    return QStringLiteral("file://")
        + QString::fromLatin1(QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toUtf8().toPercentEncoding("/"));
}

void OfficeProcess::setupChildProcess()
{
    end_with_parent(m_parent_id);
}

bool start_office(
    OfficeProcess& process, const QString& program, const QString& profile_folder, const QStringList& arguments)
{
    process.m_parent_id = this_process_id();
    process.setProgram(program);
    process.setArguments(QStringList {QStringLiteral("--headless"), QStringLiteral("--invisible"),
                             QStringLiteral("--nologo"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
                             QStringLiteral("-env:UserInstallation=") + office_file_url(profile_folder)}
        + arguments);
    process.start();
    return process.waitForStarted(kOfficeStartLimitMs);
}

void end_office(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kOfficeEndWaitMs);
    }
}
