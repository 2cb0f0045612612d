#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Where LibreOffice is on this machine. Looked up on the PATH at every call,
// so a batch sees an installation made while Rowquill runs.

// The "soffice" (or "libreoffice") launcher; empty when there is none.
QString libreoffice_launcher();
// The office process itself behind the launcher (soffice.bin beside it when
// the launcher is a script, the launcher otherwise): the process whose id is
// the one to end. Empty when there is no launcher.
QString libreoffice_office_program();
// How to install it, for messages.
QString libreoffice_install_hint();

// Everything that runs LibreOffice starts it one way: the office program
// itself, never its launcher, so that ending the process by its id ends the
// office (the launcher's children would outlive it); headless; with a
// throw-away profile of the caller's, so that a running office or a damaged
// user profile cannot interfere.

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
    QProcess& process, const QString& program, const QString& profile_folder, const QStringList& arguments);
// Ends a running office by its process id and waits for it, so its files can go.
void end_office(QProcess& process);
