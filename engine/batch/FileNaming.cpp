#include "batch/FileNaming.h"

#include "sheet/CellText.h"

#include <algorithm>

namespace {

const QString kExtension = QStringLiteral(".docx");

bool is_device_name(const QString& stem)
{
    const QString upper = stem.toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX")
        || upper == QLatin1String("NUL")) {
        return true;
    }
    return upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))
        && upper[3] >= QLatin1Char('1') && upper[3] <= QLatin1Char('9');
}

} // namespace

NamingRule naming_rule_from_index(int index)
{
    static constexpr NamingRule kByPosition[] = {NamingRule::Column, NamingRule::Sequence, NamingRule::ColumnSequence};
    return kByPosition[std::clamp(index, 0, 2)];
}

std::optional<NamingRule> naming_rule_from_name(const QString& name)
{
    if (name == QLatin1String("column"))
        return NamingRule::Column;
    if (name == QLatin1String("sequence"))
        return NamingRule::Sequence;
    if (name == QLatin1String("column_sequence"))
        return NamingRule::ColumnSequence;
    return std::nullopt;
}

QString file_name_for_row(const FileNaming& naming, int index, const FieldMapping& mapping)
{
    const QString position = QString::number(index + 1);
    if (naming.rule != NamingRule::Sequence && mapping.contains(naming.column)) {
        const QString stem = sanitize_file_stem(mapping.value(naming.column));
        if (stem.isEmpty())
            return QStringLiteral("文档_") + position + kExtension;
        if (naming.rule == NamingRule::Column)
            return stem + kExtension;
        return stem + QLatin1Char('_') + position + kExtension;
    }
    return naming.display_name + QLatin1Char('_') + position + kExtension;
}

QString sanitize_file_stem(const QString& value)
{
    QString stem = strip_white_space(value);
    for (QChar& c : stem) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    if (is_device_name(stem))
        stem += QLatin1Char('_');
    return stem;
}

QString numbered_file_name(const QString& file_name, int counter)
{
    if (counter == 0)
        return file_name;
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? file_name : file_name.left(dot);
    const QString extension = dot < 0 ? QString() : file_name.mid(dot);
    return stem + QLatin1Char('_') + QString::number(counter) + extension;
}
