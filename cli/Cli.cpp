#include "Cli.h"

#include "EngineError.h"
#include "WordHandler.h"

#include <QTextStream>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = "用法: rowquill-cli <命令> [参数]\n"
                      "\n"
                      "Rowquill 的命令行工具：与窗口程序使用同一套引擎。\n"
                      "\n"
                      "命令:\n"
                      "  placeholders 模板文件     列出Word模板(.docx)中的占位符，以JSON输出\n"
                      "\n"
                      "选项:\n"
                      "  -h, --help                显示本帮助\n"
                      "  --version                 显示版本号\n"
                      "\n"
                      "退出码: 0 成功；1 加载或生成失败；2 用法错误\n";

int usage_error(QTextStream& err, const QString& message)
{
    err << message << '\n' << QStringLiteral("运行 rowquill-cli --help 查看用法。") << '\n';
    err.flush();
    return kExitUsage;
}

int command_placeholders(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (arguments.size() != 1 || arguments.first().startsWith(QLatin1Char('-')))
        return usage_error(err, QStringLiteral("用法: rowquill-cli placeholders 模板文件"));
    const QString path = arguments.first();
    WordHandler handler;
    try {
        handler.load_template(path);
    } catch (const EngineError& error) {
        err << QStringLiteral("加载Word模板失败:\n") << error.message() << '\n';
        err.flush();
        handler.close();
        return kExitFailure;
    }
    QStringList names;
    for (const QString& name : handler.placeholders)
        names << json_quote(name);
    out << QStringLiteral("{\"template\": ") << json_quote(path) << QStringLiteral(", \"placeholders\": [")
        << names.join(QStringLiteral(", ")) << QStringLiteral("]}") << '\n';
    out.flush();
    handler.close();
    return kExitOk;
}

} // namespace

QString json_quote(const QString& text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            quoted += QStringLiteral("\\\"");
            break;
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\r':
            quoted += QStringLiteral("\\r");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return quoted;
}

int run_cli(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (arguments.isEmpty())
        return usage_error(err, QStringLiteral("缺少命令。"));
    const QString command = arguments.first();
    if (command == QLatin1String("-h") || command == QLatin1String("--help")) {
        out << QString::fromUtf8(kUsage);
        out.flush();
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        out << QStringLiteral("Rowquill 1.0.0") << '\n';
        out.flush();
        return kExitOk;
    }
    if (command == QLatin1String("placeholders"))
        return command_placeholders(arguments.mid(1), out, err);
    return usage_error(err, QStringLiteral("未知命令: %1").arg(command));
}
