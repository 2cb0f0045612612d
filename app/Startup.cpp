#include "Startup.h"

#include "convert/DocConverter.h"
#include "convert/OfficeChoice.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>
#include <QStyle>
#include <QTranslator>

#include <cstdio>

namespace {

// How a missing component is got back.
enum class Source {
    Rowquill, // built into Rowquill: reinstalling it brings the component back
    Package, // a package of the system's own (Debian)
    Office, // any one of the offices the build can choose (Windows)
};

// `present` is filled in from the capabilities when a report is built, and `source` decides which
// step of install_line names the component.
struct Component {
    bool present;
    QString name;
    QString description; // empty for required components
    Source source;
};

QString rule()
{
    return QString(50, QLatin1Char('='));
}

// The converter of .doc templates (and of documents into PDF): any of the
// offices where the build chooses one at start-up, LibreOffice's package
// where it is fixed.
Component doc_converter_component(const Capabilities& caps)
{
    if (caps.chooses_office) {
        return {caps.has_word_automation, QStringLiteral("office-converter"),
            QStringLiteral("(支持.doc格式和PDF输出，需安装Microsoft Word、WPS Office或LibreOffice)"), Source::Office};
    }
    return {caps.has_word_automation, QStringLiteral("libreoffice-writer"),
        QStringLiteral("(支持.doc格式，需安装LibreOffice)"), Source::Package};
}

// One line that gets every missing component back, naming each by its name,
// grouped by where it comes from in the order they are listed.
QString install_line(const QList<Component>& missing)
{
    QList<Source> order;
    for (const Component& component : missing) {
        if (!order.contains(component.source))
            order << component.source;
    }
    QStringList steps;
    for (const Source source : order) {
        QStringList names;
        for (const Component& component : missing) {
            if (component.source == source)
                names << component.name;
        }
        const QString joined = names.join(QLatin1Char(' '));
        switch (source) {
        case Source::Rowquill:
            steps << QStringLiteral("重新安装 Rowquill（内置组件: %1）").arg(joined);
            break;
        case Source::Package:
            steps << QStringLiteral("sudo apt-get install ") + joined;
            break;
        case Source::Office:
            steps << QStringLiteral("安装 %1 中的任意一个（组件: %2）").arg(any_office_text(), joined);
            break;
        }
    }
    return QStringLiteral("  ") + steps.join(QStringLiteral("；"));
}

} // namespace

CapabilityReport capability_report(const Capabilities& caps)
{
    const Component converter = doc_converter_component(caps);
    const QList<Component> required = {
        {caps.has_xlsx_reader, QStringLiteral("rowquill-xlsx"), QString(), Source::Rowquill},
        {caps.has_docx_engine, QStringLiteral("rowquill-docx"), QString(), Source::Rowquill},
    };
    const QList<Component> optional = {
        {caps.has_xls_reader, QStringLiteral("rowquill-xls"), QStringLiteral("(支持.xls格式)"), Source::Rowquill},
        converter,
    };
    auto missing = [](const QList<Component>& components) {
        QList<Component> absent;
        for (const Component& component : components) {
            if (!component.present)
                absent << component;
        }
        return absent;
    };

    QStringList lines;
    CapabilityReport report;
    // Which office start-up chose, where it had a choice.
    if (caps.chooses_office && caps.has_word_automation && caps.office != Office::None)
        lines << QStringLiteral("文档转换（.doc 模板和 PDF 输出）: %1").arg(office_conversion_text(caps.office));
    if (const QList<Component> absent = missing(required); !absent.isEmpty()) {
        report.may_continue = false;
        lines << rule() << QStringLiteral("缺少必要的依赖包:");
        for (const Component& component : absent)
            lines << QStringLiteral("  - ") + component.name;
        lines << QString() << QStringLiteral("请运行以下命令安装:") << install_line(absent) << rule();
    } else if (const QList<Component> absentOptional = missing(optional); !absentOptional.isEmpty()) {
        lines << rule() << QStringLiteral("可选依赖未安装（不影响基本功能）:");
        for (const Component& component : absentOptional)
            lines << QStringLiteral("  - ") + component.name + QLatin1Char(' ') + component.description;
        lines << QString() << QStringLiteral("安装后可支持旧版格式:") << install_line(absentOptional) << rule();
    }
    if (!lines.isEmpty())
        report.text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return report;
}

bool check_dependencies()
{
    Capabilities caps = capabilities();
    // The bridge is built in; the program it drives must be on this machine.
    // Asking makes the choice where the build has one, here at start-up.
    caps.has_word_automation = caps.has_word_automation && doc_converter::available();
    caps.office = chosen_office();
    const CapabilityReport report = capability_report(caps);
    if (!report.text.isEmpty()) {
        const QByteArray text = report.text.toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
    }
    return report.may_continue;
}

QTranslator* install_qt_translations(QCoreApplication& app, const QStringList& folders)
{
    const QStringList searched = !folders.isEmpty()
        ? folders
        : QStringList {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
              QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
    // Qt installs one catalogue per module; windeployqt merges the modules a
    // program uses into qt_zh_CN.
    const QStringList catalogues = {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")};
    // The application is the parent, so the translator lives as long as it is installed. One
    // object serves all the attempts, and it is deleted below when none of them loads.
    auto* translator = new QTranslator(&app);
    for (const QString& folder : searched) {
        for (const QString& catalogue : catalogues) {
            if (translator->load(catalogue, folder)) {
                QCoreApplication::installTranslator(translator);
                return translator;
            }
        }
    }
    delete translator;
    return nullptr;
}

QIcon _get_app_icon(const QString& directory)
{
    // Beside the program when it runs from its build or a Windows folder;
    // under share/rowquill when installed on Linux.
    QStringList folders = {directory};
    // A folder given by the caller replaces the default ones; they are not tried after it.
    if (directory.isEmpty()) {
        const QString programDir = QCoreApplication::applicationDirPath();
        folders = QStringList {programDir, programDir + QStringLiteral("/../share/rowquill")};
    }
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/icon.ico");
        if (QFileInfo::exists(path)) {
            QIcon icon(path);
            // A file can exist and still not decode, for instance when no image plugin reads ICO.
            // Such an icon has no sizes, and the search moves on to the next folder.
            if (!icon.availableSizes().isEmpty())
                return icon;
        }
    }
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}
