#pragma once

// Which office converts .doc templates and documents into PDF where there is
// a choice (Windows): Microsoft Word's automation, else WPS Office's, else
// LibreOffice for Windows. Looked for once, at start-up, cheaply: a ProgID's
// registration, a registry value and a file, nothing started. Kept apart from
// the system so that the choice can be tried against any machine.
#include "Capabilities.h"

#include <QString>

#include <functional>

// What the choice needs to know of a machine: the system's own answers in
// the program, stand-ins in tests.
struct OfficeProbe {
    // Whether a COM ProgID is registered ("Word.Application").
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
// UNO InstallPath names (the user's own installation before the machine's,
// each in the 64-bit then the 32-bit view), else under %ProgramFiles% or
// %ProgramFiles(x86)%. Only a folder that holds soffice.exe counts, so a
// value an uninstall left behind is passed over. Empty when there is none.
QString find_windows_libreoffice(const OfficeProbe& probe);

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
