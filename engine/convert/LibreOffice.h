#pragma once

#include <QString>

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
