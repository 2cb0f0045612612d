#include "Cli.h"

#include "EngineError.h"
#include "ExcelHandler.h"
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
                      "  sheet 工作簿 [--sheet 工作表]\n"
                      "                            读取Excel工作簿(.xlsx/.xls)的一个工作表（默认第一个），以JSON输出\n"
                      "                            表头（含空表头）和数据行\n"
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

QString json_list(const QStringList& texts)
{
    QStringList quoted;
    quoted.reserve(texts.size());
    for (const QString& text : texts)
        quoted << json_quote(text);
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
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
    out << QStringLiteral("{\"template\": ") << json_quote(path) << QStringLiteral(", \"placeholders\": ")
        << json_list(handler.placeholders) << QStringLiteral("}") << '\n';
    out.flush();
    handler.close();
    return kExitOk;
}

int command_sheet(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const QString usage = QStringLiteral("用法: rowquill-cli sheet 工作簿 [--sheet 工作表]");
    QString path;
    QString sheet;
    bool sheetGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--sheet")) {
            if (++i >= arguments.size() || sheetGiven)
                return usage_error(err, usage);
            sheet = arguments[i];
            sheetGiven = true;
        } else if (argument.startsWith(QLatin1String("--sheet="))) {
            sheet = argument.mid(8);
            sheetGiven = true;
        } else if (path.isEmpty() && !argument.startsWith(QLatin1Char('-'))) {
            path = argument;
        } else {
            return usage_error(err, usage);
        }
    }
    if (path.isEmpty())
        return usage_error(err, usage);

    ExcelHandler handler;
    try {
        handler.load(path);
    } catch (const EngineError& error) {
        err << QStringLiteral("加载Excel失败:\n") << error.message() << '\n';
        err.flush();
        return kExitFailure;
    }
    if (sheetGiven) {
        try {
            handler.load_sheet(sheet);
        } catch (const EngineError& error) {
            err << QStringLiteral("加载工作表失败:\n") << error.message() << '\n';
            err.flush();
            return kExitFailure;
        }
    }
    out << QStringLiteral("{\"file\": ") << json_quote(path) << QStringLiteral(", \"sheets\": ")
        << json_list(handler.sheet_names) << QStringLiteral(", \"sheet\": ") << json_quote(handler.current_sheet)
        << QStringLiteral(", \"headers\": ") << json_list(handler.headers) << QStringLiteral(", \"data\": [");
    const SheetTable& data = handler.get_data();
    for (int row = 0; row < data.row_count(); ++row) {
        if (row > 0)
            out << QStringLiteral(", ");
        out << json_list(data.row(row));
    }
    out << QStringLiteral("]}") << '\n';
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
    if (command == QLatin1String("sheet"))
        return command_sheet(arguments.mid(1), out, err);
    return usage_error(err, QStringLiteral("未知命令: %1").arg(command));
}
