/*
 * Sends user-scope settings to one temporary folder per process.
 */
#include "UserSettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace fixture {

void use_private_user_settings()
{
    static QTemporaryDir folder;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, folder.path());
    // Recreating the folder under the same path keeps setPath valid.
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
}

} // namespace fixture
