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

// Text with its %NAME% variables expanded; one that is not set, and a '%'
// without its pair, left as they are, as Windows leaves them.
QString expanded(const QString& text, const std::function<QString(const QString& name)>& environment)
{
    QString result;
    int from = 0;
    while (from < text.size()) {
        const int open = text.indexOf(QLatin1Char('%'), from);
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            result += text.mid(from);
            break;
        }
        result += text.mid(from, open - from);
        const QString value = close > open + 1 ? environment(text.mid(open + 1, close - open - 1)) : QString();
        result += value.isEmpty() ? text.mid(open, close - open + 1) : value;
        from = close + 1;
    }
    return result;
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
    // soffice); the installation's own folder is taken too. The user's
    // SOFTWARE key is one for 32-bit and 64-bit programs alike, the machine's
    // has a copy for each (Registry_win.h).
    QStringList folders;
    for (const char* software :
        {"HKEY_CURRENT_USER\\SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node"}) {
        const QString value =
            probe.registry_text(QStringLiteral("%1\\LibreOffice\\UNO\\InstallPath").arg(QLatin1String(software)));
        if (!value.trimmed().isEmpty())
            folders << qt_path(value) << qt_path(value) + QStringLiteral("/program");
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

bool local_server_installed(const QString& class_id, const OfficeProbe& probe)
{
    const auto there = [](const QString& path) {
        const QFileInfo program(path);
        return program.isAbsolute() && program.isFile();
    };
    bool checkable = false;
    for (const char* classes : {"CLSID", "WOW6432Node\\CLSID"}) {
        const QString command = probe.registry_text(
            QStringLiteral("HKEY_CLASSES_ROOT\\%1\\%2\\LocalServer32").arg(QLatin1String(classes), class_id));
        if (command.trimmed().isEmpty())
            continue;
        if (!local_server_program(command, probe.environment, there).isEmpty())
            return true;
        // Named by its full path, the program can be looked for.
        const QString line = expanded(command, probe.environment).trimmed();
        const QString first = line.startsWith(QLatin1Char('"')) ? line.mid(1).section(QLatin1Char('"'), 0, 0)
                                                                : line.section(QLatin1Char(' '), 0, 0);
        checkable = checkable || QFileInfo(qt_path(first)).isAbsolute();
    }
    return !checkable;
}

QString local_server_program(const QString& command, const std::function<QString(const QString& name)>& environment,
    const std::function<bool(const QString& path)>& exists)
{
    const QString line = expanded(command, environment).trimmed();
    QStringList names;
    if (line.startsWith(QLatin1Char('"'))) {
        const int close = line.indexOf(QLatin1Char('"'), 1);
        names << line.mid(1, close < 0 ? -1 : close - 1);
    } else {
        // Unquoted, each space may end the program's name: Windows tries
        // them from the first.
        for (int end = 1; end <= line.size(); ++end) {
            if ((end == line.size() || line.at(end).isSpace()) && !line.at(end - 1).isSpace())
                names << line.left(end);
        }
    }
    for (const QString& name : names) {
        QString path = qt_path(name);
        if (path.isEmpty() || path == QLatin1String("."))
            continue;
        if (!path.section(QLatin1Char('/'), -1).contains(QLatin1Char('.')))
            path += QStringLiteral(".exe");
        if (exists(path))
            return path;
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
