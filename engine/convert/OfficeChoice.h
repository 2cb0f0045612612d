#pragma once

// Which office converts .doc templates and documents into PDF where there is
// a choice (Windows): Microsoft Word's automation, else WPS Office's, else
// LibreOffice for Windows. Looked for once, at start-up, cheaply: registry
// values and the files they name, nothing started. Kept apart from the system
// so that the choice can be tried against any machine.
#include "Capabilities.h"

#include <QString>

#include <functional>

// What the choice needs to know of a machine: the system's own answers in
// the program, stand-ins in tests.
struct OfficeProbe {
    // Whether a COM ProgID is registered ("Word.Application") and can be
    // started: on Windows, its class's local server (local_server_installed)
    // is a program that is there, so that what an uninstall left registered
    // does not stand in the way of an office that is installed.
    std::function<bool(const QString& prog_id)> registered;
    // The default value of a registry key as text, the key named from its
    // hive ("HKEY_LOCAL_MACHINE\\SOFTWARE\\..."); empty when there is none.
    std::function<QString(const QString& key)> registry_text;
    // An environment variable ("ProgramFiles"); empty when unset.
    std::function<QString(const QString& name)> environment;
};

struct OfficeFound {
    Office office = Office::None;
    QString prog_id; // Word's or WPS Office's: the ProgID to start it by
    QString program; // LibreOffice's: its soffice.exe
};

// The first office the machine has, in the order above; WPS Office is
// started by "KWps.Application", or "wps.Application" where only that is
// registered.
OfficeFound choose_office(const OfficeProbe& probe);

// LibreOffice for Windows' soffice.exe: in the program folder the registry's
// UNO InstallPath names (the user's own installation, then the machine's in
// the 64-bit then the 32-bit view; the user's key is one for both), else under
// %ProgramFiles% or %ProgramFiles(x86)%. Only a folder that holds soffice.exe
// counts, so a value an uninstall left behind is passed over. Empty when
// there is none.
QString find_windows_libreoffice(const OfficeProbe& probe);

// Whether the COM class `class_id` ("{000209FF-0000-0000-C000-000000000046}")
// may have a local server to start: false only when every LocalServer32
// command line it has (in the 64-bit view and the 32-bit one) names a program
// by its full path and none of them is there, as an uninstall that left its
// registration behind shows. A registration that names no program, or one
// looked for on the PATH, cannot be checked this way (Office installed on
// demand leaves the command line empty) and is trusted, as the ProgID is.
bool local_server_installed(const QString& class_id, const OfficeProbe& probe);

// The program a LocalServer32 command line starts, as Windows reads it:
// `environment`'s variables expanded ("%ProgramFiles%"), a quoted path taken
// whole, else the command line's shortest start that ends before a space and
// names a file `exists` takes (so an unquoted path may hold spaces), ".exe"
// added to a name without an extension; the arguments after it left out. In
// Qt's form ("C:/Program Files/..."); empty when none is taken.
QString local_server_program(const QString& command, const std::function<QString(const QString& name)>& environment,
    const std::function<bool(const QString& path)>& exists);

// The office this machine's conversions go through where the build chooses
// one (kOfficeChosenAtStartup): chosen at the first call, which start-up
// makes, and kept. Office::None where the build has one fixed office, and
// where none is installed.
Office chosen_office();

// The texts that name offices, for messages, the capability report and the
// PDF choices' tooltip.

// "Microsoft Word", "WPS Office" or "LibreOffice"; empty for None.
QString office_name(Office office);
// How PDFs (and .docx from .doc) are made: "通过 Microsoft Word 转换"; empty for None.
QString office_conversion_text(Office office);
// The three offices that can serve, as a missing one's message names them.
QString any_office_text();
// The program named when a .doc cannot be converted: the office's name, or
// the three offices when there is none.
QString office_application_name(Office office);
// What a .doc conversion needs of the office, for the message shown when it is missing.
QString office_install_hint(Office office);
// Why PDF output cannot work without an office, naming the three.
QString office_missing_pdf_text();
