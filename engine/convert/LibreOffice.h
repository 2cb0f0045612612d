#pragma once

#include "convert/ProcessLifetime.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#ifndef Q_OS_WIN
// Where LibreOffice is on this machine. Looked up on the PATH at every call,
// so a batch sees an installation made while Rowquill runs. (On Windows,
// start-up finds it: OfficeChoice.h.)

// The office program behind the "soffice" (or "libreoffice") launcher:
// soffice.bin beside it when the launcher is a script, the launcher
// otherwise; the process whose id is the one to end. Empty when there is no
// launcher.
QString libreoffice_office_program();
// How to install it, for messages.
QString libreoffice_install_hint();
#endif

// Everything that runs LibreOffice starts it one way: the office program
// itself, never its launcher, so that ending the process by its id ends the
// office (the launcher's children would outlive it); headless; with a
// throw-away profile of the caller's, so that a running office or a damaged
// user profile cannot interfere; and ending with Rowquill, so that neither a
// crash nor a kill -9 leaves an office running. On Windows the program is
// the soffice.exe launcher, which is how LibreOffice for Windows is meant to
// be started: it and the office it starts share a job that ends them both,
// whether Rowquill ends them or ends itself.

// The process an office runs in. It is killed when the thread that started it
// ends (on Linux), so end it on that thread: the owners here start and end
// their offices on one.
class OfficeProcess : public QProcess {
public:
    using QProcess::QProcess;

#ifndef Q_OS_WIN
protected:
    void setupChildProcess() override;
#endif

private:
    friend bool start_office(OfficeProcess&, const QString&, const QString&, const QStringList&);
    friend void end_office(OfficeProcess&);
    qint64 m_parent_id = 0;
    QString m_profile_url;
#ifdef Q_OS_WIN
    ChildJob m_job;
    void* m_started = nullptr; // the PROCESS_INFORMATION of its last start, while it runs
#endif
};

// How long the office program may take to start.
constexpr int kOfficeStartLimitMs = 60000;
// The office ends with this code after filling a new profile and expects to
// be started again: its launcher would do that, its callers here do it.
constexpr int kOfficeRestartRequested = 81;

// A file URL with every byte but unreserved ones and "/" percent-encoded, as
// LibreOffice's options and macro arguments take it.
QString office_file_url(const QString& path);
// Starts `program` (libreoffice_office_program()) in `process`, which the
// caller has set up otherwise (channels, environment), with the common
// options, the profile in `profile_folder`, then `arguments`. False when it
// did not start within kOfficeStartLimitMs; process.error() says why.
bool start_office(
    OfficeProcess& process, const QString& program, const QString& profile_folder, const QStringList& arguments);
// Ends a running office by its process id and waits for it, so its files can
// go, and removes what it would have removed itself on its way out.
void end_office(OfficeProcess& process);
// The name of the pipe an office with this profile (its URL, as
// office_file_url() gives it) listens on while it runs.
QString office_pipe_name(const QString& profile_url);
