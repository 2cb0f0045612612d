#pragma once

#include "Capabilities.h"

#include <QIcon>
#include <QString>
#include <QStringList>

// What the start-up check prints and whether start-up may go on.
struct CapabilityReport {
    bool may_continue = true;
    QString text; // empty when every component is present
};

CapabilityReport capability_report(const Capabilities& caps);

// Prints the capability report of this build on standard output and says
// whether the program may start.
bool check_dependencies();

class QCoreApplication;
class QTranslator;

// Qt's own texts (message-box buttons, the file and folder choosers) in
// Simplified Chinese, from the first of `folders` holding Qt's translations;
// by default the "translations" folder beside the program (where windeployqt
// puts them), then Qt's own. Returns the installed translator, owned by `app`,
// or null when no folder has them and Qt stays in English.
QTranslator* install_qt_translations(QCoreApplication& app, const QStringList& folders = QStringList());

// "icon.ico" from the given folder (by default the program's own folder, then
// the installed share/rowquill), else the style's standard computer icon.
// Needs the application object.
QIcon _get_app_icon(const QString& directory = QString());
