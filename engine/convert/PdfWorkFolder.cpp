#include "convert/PdfWorkFolder.h"

#include "FileIo.h"
#include "convert/ProcessLifetime.h"

#include <QDir>
#include <QRegularExpression>

namespace {

const QString kPrefix = QStringLiteral("rowquill-pdf-");

} // namespace

QString pdf_work_folder_template(const QString& temp_folder)
{
    return QStringLiteral("%1/%2%3-XXXXXX").arg(temp_folder, kPrefix).arg(this_process_id());
}

int remove_leftover_pdf_work_folders(const QString& temp_folder)
{
    // Folders of versions that did not name their process stay: whose they are cannot be told.
    static const QRegularExpression named(QStringLiteral("^rowquill-pdf-([0-9]{1,18})-[^-]+$"));
    int removed = 0;
    const QDir temp(temp_folder);
    const QStringList candidates =
        temp.entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : candidates) {
        const QRegularExpressionMatch match = named.match(name);
        if (!match.hasMatch())
            continue;
        const QString folder = temp.filePath(name);
        if (!is_own_real_folder(to_native_path(folder)) || !process_has_ended(match.captured(1).toLongLong()))
            continue;
        // removeRecursively removes the links inside a folder, never what they point to.
        if (QDir(folder).removeRecursively())
            ++removed;
    }
    return removed;
}
