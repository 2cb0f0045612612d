#include "Usage.h"

#include "sheet/ExcelHandler.h"

#include <QChar>

namespace {

// The strings are UTF-8 literals that are decoded with QString::fromUtf8 when a text is built, so
// the compiler has to keep them in UTF-8.
struct GenerateOption {
    // Includes the leading dashes, because generate_valued_options() and generate_flags() return
    // it as it stands.
    const char* name;
    // How the synopsis writes its value (the choices, where there are few); null for a flag.
    const char* synopsis_value;
    // How the option list names its value.
    const char* help_value;
    // Required options come first and bare in the synopses; the others follow in square brackets.
    bool required;
    // One line per "\n"; the lines after the first are the option list's continuation lines.
    const char* help;
};

const GenerateOption kGenerateOptions[] = {
    {"--data", "工作簿", "工作簿", true, "Excel工作簿(.xlsx/.xls)，默认第一行为列名"},
    {"--template", "模板", "模板", true, "Word模板(.docx/.doc)，用 [列名] 标出要填写的位置"},
    {"--sheet", "工作表", "工作表", false, "使用的工作表（默认第一个）"},
    {"--header-row", "行号", "行号", false, "列名所在的行（默认 1）：其上的行（如合并的标题）不读取，其下各行为数据"},
    {"--output", "目录", "目录", false, "输出目录（默认在模板旁新建 output 文件夹）"},
    {"--rows", "行号", "行号", false,
        "只生成这些数据行（第一行数据为 1），如 2-5,9,12-（12- 表示第 12 行到最后）；\n"
        "文件名和日志沿用各行自己的行号，便于把一个大任务按行号分给几台电脑"},
    {"--where", "列=值", "列=值", false, "只生成该列等于该值的行（列!=值 为不等于）；可给多次，须全部满足"},
    {"--link", "明细表=列", "明细表=列", false,
        "明细占位符 [明细表.列名] 按这一列对应数据行（默认为两表第一个相同的列名）；可给多次"},
    {"--naming", "column|sequence|column_sequence|pattern", "规则", false,
        "文件命名: column 按列值（默认）、sequence 按序号、column_sequence 列值 + 序号、\n"
        "pattern 按命名模式（--name-pattern）"},
    {"--naming-column", "列名", "列名", false, "按列值命名时使用的列（默认第一列）"},
    {"--name-pattern", "模式", "模式", false,
        "命名模式，如 \"{部门}-{姓名}\"：{列名} 取该列的值，{序号} 为行号，{模板} 为模板名，\n"
        "其余文字照写（与列同名时取列值）；只给它时即按模式命名"},
    {"--format", "docx|pdf|both", "格式", false,
        "输出格式: docx Word 文档（默认）、pdf PDF 文档、both Word 和 PDF\n"
        "（PDF 由 LibreOffice 转换，Windows 上由 Microsoft Word 转换）"},
    {"--pdf-processes", "个数", "个数", false, "同时转换 PDF 的 LibreOffice 进程数（1-8，默认每个处理器核心一个）"},
    {"--merge", nullptr, nullptr, false, "所有行合并为一个文档「模板名_合并.docx」（每行从新的一页开始，便于打印）"},
    {"--displayed", nullptr, nullptr, false, "按 Excel 中显示的格式填写（如 15,000.00、2026年3月2日），匹配与命名也用它"},
    {"--all-parts", nullptr, nullptr, false,
        "同时填写文本框、首页/偶数页页眉页脚、脚注和尾注、内容控件和嵌套表格（批注除外）"},
    {"--yes", nullptr, nullptr, false, "模板中有Excel里找不到的占位符、有占位符不会被填写、或有行的图片文件找不到时不询问，直接生成"},
};

// Where an option list's explanations start, and how wide a synopsis line may grow.
constexpr int kHelpColumn = 28;
constexpr int kSynopsisWidth = 100;

// Columns on a terminal: the wide (CJK) characters take two.
int display_width(const QString& text)
{
    int width = 0;
    // Everything from U+1100 up counts as two columns, so "--data 工作簿" is 7 + 3 * 2 = 13 wide.
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

// A null value gives the name alone, which is how a flag such as "--merge" is written.
QString option_with_value(const GenerateOption& option, const char* value)
{
    QString text = QString::fromUtf8(option.name);
    if (value)
        text += QLatin1Char(' ') + QString::fromUtf8(value);
    return text;
}

// "--data 工作簿", "[--sheet 工作表]", "[--merge]": the synopsis word by word.
QStringList synopsis_words(bool required)
{
    QStringList words;
    for (const GenerateOption& option : kGenerateOptions) {
        // Callers ask once for the required and once for the optional options, which puts the
        // required ones first whatever the row order.
        if (option.required != required)
            continue;
        const QString word = option_with_value(option, option.synopsis_value);
        words << (required ? word : QLatin1Char('[') + word + QLatin1Char(']'));
    }
    return words;
}

// The generate synopsis after `lead`, broken before a word that would make a
// line longer than kSynopsisWidth; later lines start under the first word.
QString wrapped_synopsis(const QString& lead)
{
    // One space for each character of the lead, so the lines align only if the lead is made of
    // narrow characters.
    const QString indent(lead.size(), QLatin1Char(' '));
    QString lines;
    // The required words stay together on the first line; only the optional ones are tested
    // against the width.
    QString line = lead + synopsis_words(true).join(QLatin1Char(' '));
    for (const QString& word : synopsis_words(false)) {
        // The 1 is the space before the word. After "  generate ", the first line has 93
        // characters once [--rows 行号] is on it; [--where 列=值] would make it 93 + 1 + 13 = 107, so
        // it opens the next line.
        if (line.size() + 1 + word.size() > kSynopsisWidth) {
            lines += line + QLatin1Char('\n');
            line = indent + word;
        } else {
            line += QLatin1Char(' ') + word;
        }
    }
    // The last line is still in `line` when the loop ends, since the loop stores a line only when
    // it breaks it.
    return lines + line + QLatin1Char('\n');
}

// "  --data 工作簿             Excel工作簿…": the name in its column, the text from kHelpColumn on.
QString help_entry(const QString& name, const QString& help)
{
    const QString lead = QStringLiteral("  ") + name;
    // "  --data 工作簿" takes 15 columns, so 13 spaces follow. A name that reaches kHelpColumn would
    // get no space at all and run into its text.
    QString entry = lead + QString(kHelpColumn - display_width(lead), QLatin1Char(' '));
    // split() returns at least one element even for an empty text, so first() is valid.
    const QStringList lines = help.split(QLatin1Char('\n'));
    entry += lines.first() + QLatin1Char('\n');
    // Continuation lines have no name before them and get the full indent instead.
    for (const QString& line : lines.mid(1))
        entry += QString(kHelpColumn, QLatin1Char(' ')) + line + QLatin1Char('\n');
    return entry;
}

} // namespace

// Only the generate lines come from the option table. The explanations around them are indented by
// 28 typed spaces, so a change of kHelpColumn does not move them.
QString main_usage()
{
    return QStringLiteral("用法: rowquill-cli <命令> [参数]\n"
                          "\n"
                          "Rowquill 的命令行工具：与窗口程序使用同一套引擎。\n"
                          "\n"
                          "命令:\n"
                          "  placeholders 模板文件\n"
                          "                            列出Word模板(.docx/.doc)中的占位符，以JSON输出\n"
                          "  sheet 工作簿 [--sheet 工作表] [--header-row 行号] [--displayed]\n"
                          "                            读取Excel工作簿(.xlsx/.xls)的一个工作表（默认第一个），以JSON输出\n"
                          "                            表头（含空表头）和数据行\n"
                          "  check --template 模板 [--data 工作簿 [--sheet 工作表] [--header-row 行号]]\n"
                          "                            检查模板：不会被填写的占位符和可能写错的占位符，以JSON输出\n")
        + wrapped_synopsis(QStringLiteral("  generate "))
        + QStringLiteral(
            "                            为每一行数据生成一份Word文档或PDF（rowquill-cli generate --help 查看详细说明）\n"
            "\n"
            "选项:\n"
            "  -h, --help                显示本帮助（命令后加 --help 显示该命令的用法）\n"
            "  --version                 显示版本号\n"
            "\n"
            "退出码: 0 成功；1 加载失败、有文档生成失败、没有数据（或没有选中的行）或已停止；2 用法错误或无法输出 PDF；\n"
            "        3 有未匹配或不会被填写的占位符、或有行的图片文件找不到，且未确认继续；130 被 Ctrl-C 中断\n");
}

QString placeholders_usage()
{
    return QStringLiteral("用法: rowquill-cli placeholders 模板文件\n"
                          "  列出Word模板(.docx/.doc)中的占位符（含图片占位符），以JSON输出\n");
}

QString sheet_usage()
{
    // The upper bound of --header-row is filled in from kMaxHeaderRow, so the help follows the
    // constant.
    return QStringLiteral("用法: rowquill-cli sheet 工作簿 [--sheet 工作表] [--header-row 行号] [--displayed]\n"
                          "  读取Excel工作簿(.xlsx/.xls)的一个工作表（默认第一个），以JSON输出表头（含空表头）和数据行\n"
                          "  --header-row 列名所在的行（1-%1，默认 1）：其上的行（如合并的标题）不读取，其下各行为数据\n"
                          "  --displayed 按 Excel 中显示的格式输出单元格（如 15,000.00、2026年3月2日）\n"
                          "  工作表没有数据行时在标准错误上说明原因\n")
        .arg(kMaxHeaderRow);
}

QString check_usage()
{
    return QStringLiteral(
        "用法: rowquill-cli check --template 模板 [--data 工作簿 [--sheet 工作表] [--header-row 行号] [--link 明细表=列]]\n"
        "  检查Word模板：默认会填写的占位符、位于默认不填写位置（文本框、首页/偶数页页眉页脚、脚注、尾注、批注、\n"
        "  内容控件、嵌套表格）的占位符，以及可能写错的占位符（如【姓名】）；给出工作簿时另列出未匹配的占位符和\n"
        "  未使用的列，并为写错的占位符给出对应的列名；明细占位符 [明细表.列名] 列在 details 中（所在工作表、\n"
        "  对应的列、每份文档的明细行数）。以JSON输出\n"
        "  --header-row 列名所在的行（1-%1，默认 1）；工作表没有数据行时在标准错误上说明原因\n"
        "  --link 明细表按这一列与数据行对应（默认为两表第一个相同的列名）；可给多次\n")
        .arg(kMaxHeaderRow);
}

QString generate_synopsis()
{
    // Unlike wrapped_synopsis(), this neither breaks the line nor ends it with a newline.
    return QStringLiteral("用法: rowquill-cli generate ") + synopsis_words(true).join(QLatin1Char(' '))
        + QLatin1Char(' ') + synopsis_words(false).join(QLatin1Char(' '));
}

QString generate_usage()
{
    // Only the required options are named here; [选项] stands for the rest, which the list below
    // explains one by one.
    QString usage = QStringLiteral("用法: rowquill-cli generate ") + synopsis_words(true).join(QLatin1Char(' '))
        + QStringLiteral(" [选项]\n"
                         "  为工作表的每一行数据生成一份填好的Word文档(.docx)或其 PDF，与窗口中的「开始生成」相同\n"
                         "\n"
                         "选项:\n");
    for (const GenerateOption& option : kGenerateOptions)
        usage += help_entry(option_with_value(option, option.help_value), QString::fromUtf8(option.help));
    // The help option is not a row of the table, so it is added by hand and generate_flags() does
    // not return it.
    usage += help_entry(QStringLiteral("-h, --help"), QStringLiteral("显示本帮助"));
    return usage
        + QStringLiteral("\n"
                         "模板中的格式:\n"
                         "  [列名:格式] 按格式填写该列的值（与某列同名时仍取该列）。格式可以是:\n"
                         "    大写      金额大写，如 壹万贰仟叁佰肆拾伍元陆角柒分、壹佰元整\n"
                         "    中文数字  如 一万二千三百四十五点六七\n"
                         "    小写      带千分位的数字，如 12,345.67\n"
                         "    Excel 格式代码，如 [金额:#,##0.00]、[日期:yyyy年m月d日]、[比例:0.0%]\n"
                         "  按单元格的值（日期、数字）而不是显示的文字排版；不能按格式写出的值照原样填写，并在日志中说明\n"
                         "\n"
                         "模板中的图片:\n"
                         "  替换文字为 [列名] 的图片显示该列写明的图片文件（绝对路径，或相对于工作簿所在文件夹；JPEG、PNG、GIF、BMP），\n"
                         "  按原比例缩放到图片框内并居中；替换文字为 [二维码:列名] 时画出该列文字的二维码。单元格为空时留空，\n"
                         "  文件找不到时该行失败；开始前先列出图片找不到的行并询问\n");
}

QStringList generate_valued_options()
{
    QStringList names;
    for (const GenerateOption& option : kGenerateOptions) {
        // A non-null synopsis_value is what makes an option a valued one. generate_flags() tests
        // the opposite, so each row lands in exactly one of the two lists.
        if (option.synopsis_value)
            names << QString::fromUtf8(option.name);
    }
    return names;
}

QStringList generate_flags()
{
    QStringList names;
    for (const GenerateOption& option : kGenerateOptions) {
        if (!option.synopsis_value)
            names << QString::fromUtf8(option.name);
    }
    return names;
}
