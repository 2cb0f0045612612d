#include "Startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QStyle>

#include <cstdio>

namespace {

struct Component {
    bool present;
    QString name;
    QString description; // empty for required components
};

QString rule()
{
    return QString(50, QLatin1Char('='));
}

#ifdef Q_OS_WIN
const char kInstallCommand[] = "  请重新安装 Rowquill 并选择组件:";
const char kAutomationName[] = "word-automation";
const char kAutomationNeeds[] = "Microsoft Word";
#else
const char kInstallCommand[] = "  sudo apt-get install";
const char kAutomationName[] = "libreoffice-writer";
const char kAutomationNeeds[] = "LibreOffice";
#endif

} // namespace

CapabilityReport capability_report(const Capabilities& caps)
{
    const QList<Component> required = {
        {caps.has_xlsx_reader, QStringLiteral("rowquill-xlsx"), QString()},
        {caps.has_docx_engine, QStringLiteral("rowquill-docx"), QString()},
    };
    const QList<Component> optional = {
        {caps.has_xls_reader, QStringLiteral("rowquill-xls"), QStringLiteral("(支持.xls格式)")},
        {caps.has_word_automation, QString::fromUtf8(kAutomationName),
            QStringLiteral("(支持.doc格式，需安装%1)").arg(QString::fromUtf8(kAutomationNeeds))},
    };

    QStringList missingRequired;
    for (const Component& component : required) {
        if (!component.present)
            missingRequired << component.name;
    }
    QStringList missingOptional;
    QStringList missingOptionalItems;
    for (const Component& component : optional) {
        if (!component.present) {
            missingOptional << component.name;
            missingOptionalItems << component.name + QLatin1Char(' ') + component.description;
        }
    }

    QStringList lines;
    CapabilityReport report;
    if (!missingRequired.isEmpty()) {
        report.may_continue = false;
        lines << rule() << QStringLiteral("缺少必要的依赖包:");
        for (const QString& name : missingRequired)
            lines << QStringLiteral("  - ") + name;
        lines << QString() << QStringLiteral("请运行以下命令安装:");
        lines << QString::fromUtf8(kInstallCommand) + QLatin1Char(' ') + missingRequired.join(QLatin1Char(' '));
        lines << rule();
    } else if (!missingOptional.isEmpty()) {
        lines << rule() << QStringLiteral("可选依赖未安装（不影响基本功能）:");
        for (const QString& item : missingOptionalItems)
            lines << QStringLiteral("  - ") + item;
        lines << QString() << QStringLiteral("安装后可支持旧版格式:");
        lines << QString::fromUtf8(kInstallCommand) + QLatin1Char(' ') + missingOptional.join(QLatin1Char(' '));
        lines << rule();
    }
    if (!lines.isEmpty())
        report.text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return report;
}

bool check_dependencies()
{
    const CapabilityReport report = capability_report(capabilities());
    if (!report.text.isEmpty()) {
        const QByteArray text = report.text.toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
    }
    return report.may_continue;
}

QIcon _get_app_icon(const QString& directory)
{
    // Beside the program when it runs from its build or a Windows folder;
    // under share/rowquill when installed on Linux.
    QStringList folders = {directory};
    if (directory.isEmpty()) {
        const QString programDir = QCoreApplication::applicationDirPath();
        folders = QStringList {programDir, programDir + QStringLiteral("/../share/rowquill")};
    }
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/icon.ico");
        if (QFileInfo::exists(path)) {
            QIcon icon(path);
            if (!icon.availableSizes().isEmpty())
                return icon;
        }
    }
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}
