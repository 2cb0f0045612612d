#include "UserSettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace fixture {

void use_private_user_settings()
{
    static QTemporaryDir folder;
    // The native format is the registry on Windows, which no path moves: the
    // settings are a file there too, so a test never sees another's folders
    // (nor the user's).
    QSettings::setDefaultFormat(QSettings::IniFormat);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, folder.path());
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
}

} // namespace fixture
