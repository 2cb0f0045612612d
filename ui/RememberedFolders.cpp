#include "RememberedFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace remembered_folders {

namespace {

const QString kChooserKey = QStringLiteral("folders/choosers");
const QString kOutputKey = QStringLiteral("folders/output");

QSettings settings()
{
    // In the default format, the native one: ~/.config/Rowquill/Rowquill.conf,
    // on Windows HKEY_CURRENT_USER\Software\Rowquill\Rowquill. Tests make it
    // a file of their own (QSettings::setPath() cannot move the registry).
    return QSettings(
        QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("Rowquill"), QStringLiteral("Rowquill"));
}

QString existing_folder(const QString& key)
{
    const QString folder = settings().value(key).toString();
    // The stored value is left alone when the folder is missing, so a folder on a drive that is
    // plugged in again is returned again.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void remember(const QString& key, const QString& folder)
{
    QSettings stored = settings();
    stored.setValue(key, QDir::cleanPath(folder));
}

} // namespace

QString chooser_folder()
{
    return existing_folder(kChooserKey);
}

void set_chooser_folder(const QString& folder)
{
    remember(kChooserKey, folder);
}

QString output_folder()
{
    return existing_folder(kOutputKey);
}

void set_output_folder(const QString& folder)
{
    remember(kOutputKey, folder);
}

} // namespace remembered_folders
