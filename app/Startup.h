#pragma once

#include "Capabilities.h"

#include <QIcon>
#include <QString>

// What the start-up check prints and whether start-up may go on.
struct CapabilityReport {
    bool may_continue = true;
    QString text; // empty when every component is present
};

CapabilityReport capability_report(const Capabilities& caps);

// Prints the capability report of this build on standard output and says
// whether the program may start.
bool check_dependencies();

// "icon.ico" from the given folder (by default the program's own folder, then
// the installed share/rowquill), else the style's standard computer icon.
// Needs the application object.
QIcon _get_app_icon(const QString& directory = QString());
