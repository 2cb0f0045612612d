/*
 * Turns naming settings and a row's cell values into file names. A cell value or an expanded
 * pattern is sanitized first, then joined to its tail (the extension, perhaps with a number) by
 * fitted, which shortens only the stem. numbered_file_name and with_extension derive further names
 * from a finished one. Nothing here looks at the disk or remembers names given before, so two rows
 * may get the same name and the caller has to try counters.
 */
#include "batch/FileNaming.h"

#include "sheet/CellText.h"

#include <algorithm>

namespace {

const QString kExtension = QStringLiteral(".docx");

// The most a file name may take: 255 bytes of UTF-8 on Linux file systems,
// which also keeps within Windows' 255 UTF-16 units.
constexpr int kMaxFileNameBytes = 255;

// Windows opens a device for these names, with or without an extension:
// CON, PRN, AUX, NUL, and COM or LPT followed by 1-9 or a superscript 1-3.
bool is_device_name(QStringView name)
{
    const QString upper = name.toString().toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX")
        || upper == QLatin1String("NUL")) {
        return true;
    }
    if (upper.size() != 4 || !(upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = upper[3];
    return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9) || digit == QChar(0x00B2)
        || digit == QChar(0x00B3);
}

// stem + tail, the stem shortened at a character boundary when the whole
// would be too long for a file name.
QString fitted(const QString& stem, const QString& tail)
{
    // The tail is paid for first and is never cut. With ".docx" 250 bytes remain, enough for 83
    // Chinese characters of three bytes each.
    int room = kMaxFileNameBytes - tail.toUtf8().size();
    int end = 0;
    while (end < stem.size()) {
        // A surrogate pair is measured and kept as one character; half of it would not be valid
        // text.
        const int length = stem[end].isHighSurrogate() && end + 1 < stem.size() ? 2 : 1;
        room -= QStringView(stem).mid(end, length).toUtf8().size();
        if (room < 0)
            break;
        end += length;
    }
    return stem.left(end) + tail;
}

} // namespace

// The comparison is case-sensitive: "PDF" gives nothing.
std::optional<OutputFormat> output_format_from_name(const QString& name)
{
    if (name == QLatin1String("docx"))
        return OutputFormat::Docx;
    if (name == QLatin1String("pdf"))
        return OutputFormat::Pdf;
    if (name == QLatin1String("both"))
        return OutputFormat::Both;
    return std::nullopt;
}

std::optional<NamingRule> naming_rule_from_name(const QString& name)
{
    if (name == QLatin1String("column"))
        return NamingRule::Column;
    if (name == QLatin1String("sequence"))
        return NamingRule::Sequence;
    if (name == QLatin1String("column_sequence"))
        return NamingRule::ColumnSequence;
    if (name == QLatin1String("pattern"))
        return NamingRule::Pattern;
    return std::nullopt;
}

const QString kPatternNumber = QStringLiteral("序号");
const QString kPatternTemplate = QStringLiteral("模板");

namespace {

// Each {name} of a pattern, with where it starts and its length.
template <typename Visit> void visit_pattern_names(const QString& pattern, Visit visit)
{
    int from = 0;
    for (;;) {
        const int open = pattern.indexOf(QLatin1Char('{'), from);
        if (open < 0)
            return;
        const int close = pattern.indexOf(QLatin1Char('}'), open + 1);
        // A brace that is never closed ends the scan, and the text from there on stays literal.
        if (close < 0)
            return;
        const int nested = pattern.lastIndexOf(QLatin1Char('{'), close);
        if (nested > open) { // "{{姓名}": the inner braces are the name's
            from = nested;
            continue;
        }
        visit(open, close + 1 - open, pattern.mid(open + 1, close - open - 1));
        from = close + 1;
    }
}

QString expand_pattern(const QString& pattern, const QString& number, const QString& display_name, const FieldMapping& mapping)
{
    QString out;
    int copied = 0;
    visit_pattern_names(pattern, [&](int start, int length, const QString& name) {
        out += QStringView(pattern).mid(copied, start - copied);
        // The mapping is asked first, so a header named 序号 beats the row's number. Inserted values
        // are not scanned again: a cell holding "{模板}" stays as it is. An empty "{}" is copied
        // unchanged.
        if (!name.isEmpty() && mapping.contains(name))
            out += mapping.value(name);
        else if (name == kPatternNumber)
            out += number;
        else if (name == kPatternTemplate)
            out += display_name;
        else
            out += QStringView(pattern).mid(start, length);
        copied = start + length;
    });
    return out + pattern.mid(copied);
}

} // namespace

std::optional<QString> naming_pattern_error(const QString& pattern, const QStringList& headers)
{
    if (pattern.trimmed().isEmpty())
        return QStringLiteral("请填写命名模式，例如 {部门}-{姓名}");
    std::optional<QString> error;
    visit_pattern_names(pattern, [&](int, int, const QString& name) {
        // The visit cannot be ended early, so the check on error keeps the first unknown name.
        // "{}" passes because expand_pattern leaves it as text.
        if (!error && !name.isEmpty() && !headers.contains(name) && name != kPatternNumber && name != kPatternTemplate)
            error = QStringLiteral("命名模式中的列「%1」在Excel中不存在").arg(name);
    });
    return error;
}

QString file_name_for_row(const FileNaming& naming, int index, const FieldMapping& mapping)
{
    const QString position = QString::number(index + 1);
    const QString numbered = QLatin1Char('_') + position + kExtension;
    if (naming.rule == NamingRule::Pattern) {
        // Sanitizing follows the expansion, so a "/" from the pattern or from a cell becomes "_",
        // and a device name is recognised even when several parts form it.
        const QString stem =
            sanitize_file_stem(expand_pattern(naming.pattern, position, naming.display_name, mapping));
        return stem.isEmpty() ? QStringLiteral("文档") + numbered : fitted(stem, kExtension);
    }
    // A naming column missing from the mapping falls through to the display name and number, even
    // under the Column rule.
    if (naming.rule != NamingRule::Sequence && mapping.contains(naming.column)) {
        const QString stem = sanitize_file_stem(mapping.value(naming.column));
        if (stem.isEmpty())
            return QStringLiteral("文档") + numbered;
        return fitted(stem, naming.rule == NamingRule::Column ? kExtension : numbered);
    }
    return fitted(naming.display_name, numbered);
}

QString sanitize_file_stem(const QString& value)
{
    QString stem = strip_white_space(value);
    for (QChar& c : stem) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    // "_" right after the device name: "nul.tar" becomes "nul_.tar".
    const int dot = stem.indexOf(QLatin1Char('.'));
    const int deviceEnd = dot < 0 ? stem.size() : dot;
    // Only a whole match counts: "con" becomes "con_", while "console" is left alone.
    if (is_device_name(QStringView(stem).left(deviceEnd)))
        stem.insert(deviceEnd, QLatin1Char('_'));
    return stem;
}

QString numbered_file_name(const QString& file_name, int counter)
{
    if (counter == 0)
        return file_name;
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? file_name : file_name.left(dot);
    const QString extension = dot < 0 ? QString() : file_name.mid(dot);
    // Fitted again because the number takes room: a stem of 250 ASCII letters with ".docx" fills
    // all 255 bytes, so counter 1 cuts it to 248 before "_1.docx".
    return fitted(stem, QLatin1Char('_') + QString::number(counter) + extension);
}

QString with_extension(const QString& file_name, const QString& extension)
{
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    // The length is not checked again, so a name already at the limit stays within it only if the
    // new extension is no longer than the old, as with ".pdf" for ".docx".
    return (dot < 0 ? file_name : file_name.left(dot)) + extension;
}
