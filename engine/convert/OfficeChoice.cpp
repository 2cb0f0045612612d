#include "convert/OfficeChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The automations tried, in order; WPS Office registers itself under one
// name or the other depending on its edition and version.
struct Automation {
    Office office;
    const char* prog_id;
};
constexpr Automation kAutomations[] = {
    {Office::MicrosoftWord, "Word.Application"},
    {Office::WpsOffice, "KWps.Application"},
    {Office::WpsOffice, "wps.Application"},
};

// A path as Windows writes it ("C:\Program Files\LibreOffice\program\"),
// perhaps quoted, as Qt takes it on every system.
QString qt_path(QString path)
{
    path = path.trimmed();
    if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
        path = path.mid(1, path.size() - 2);
    return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
}

} // namespace

OfficeFound choose_office(const OfficeProbe& probe)
{
    OfficeFound found;
    for (const Automation& automation : kAutomations) {
        const QString progId = QString::fromLatin1(automation.prog_id);
        if (probe.registered(progId)) {
            found.office = automation.office;
            found.prog_id = progId;
            return found;
        }
    }
    found.program = find_windows_libreoffice(probe);
    if (!found.program.isEmpty())
        found.office = Office::LibreOffice;
    return found;
}

QString find_windows_libreoffice(const OfficeProbe& probe)
{
    // The value is the program folder (where UNO's own bootstrap looks for
    // soffice); the installation's own folder is taken too.
    QStringList folders;
    for (const char* hive : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
        for (const char* view : {"SOFTWARE", "SOFTWARE\\WOW6432Node"}) {
            const QString value = probe.registry_text(
                QStringLiteral("%1\\%2\\LibreOffice\\UNO\\InstallPath").arg(QLatin1String(hive), QLatin1String(view)));
            if (!value.trimmed().isEmpty())
                folders << qt_path(value) << qt_path(value) + QStringLiteral("/program");
        }
    }
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
        const QString value = probe.environment(QLatin1String(variable));
        if (!value.trimmed().isEmpty())
            folders << qt_path(value) + QStringLiteral("/LibreOffice/program");
    }
    for (const QString& folder : folders) {
        const QFileInfo program(folder + QStringLiteral("/soffice.exe"));
        if (program.isFile())
            return program.filePath();
    }
    return {};
}

QString office_name(Office office)
{
    switch (office) {
    case Office::MicrosoftWord:
        return QStringLiteral("Microsoft Word");
    case Office::WpsOffice:
        return QStringLiteral("WPS Office");
    case Office::LibreOffice:
        return QStringLiteral("LibreOffice");
    case Office::None:
        break;
    }
    return {};
}

QString office_conversion_text(Office office)
{
    return office == Office::None ? QString() : QStringLiteral("通过 %1 转换").arg(office_name(office));
}

QString any_office_text()
{
    return QStringLiteral("Microsoft Word（随 Microsoft Office 安装）、WPS Office 或 LibreOffice");
}

QString office_application_name(Office office)
{
    return office == Office::None ? QStringLiteral("Microsoft Word、WPS Office 或 LibreOffice 中的任意一个")
                                  : office_name(office);
}

QString office_install_hint(Office office)
{
    switch (office) {
    case Office::MicrosoftWord:
        return QStringLiteral("Microsoft Word 的自动化组件（随 Microsoft Office 安装）");
    case Office::WpsOffice:
        return QStringLiteral("WPS Office 的自动化组件");
    case Office::LibreOffice:
        return QStringLiteral("LibreOffice 的文档转换功能");
    case Office::None:
        break;
    }
    return QStringLiteral("可转换文档的办公软件：%1").arg(any_office_text());
}

QString office_missing_pdf_text()
{
    return QStringLiteral("输出 PDF 需要 %1，请先安装其中任意一个").arg(any_office_text());
}
