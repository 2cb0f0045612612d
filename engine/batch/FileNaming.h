#pragma once

#include "docx/FieldMapping.h"

#include <QString>
#include <QStringList>

#include <optional>

// How a batch names its documents.
enum class NamingRule {
    Column, // the naming column's value: 张三.docx
    Sequence, // the template's name and the row's position: 通知_1.docx
    ColumnSequence, // both: 张三_1.docx
    Pattern, // a pattern of columns and text: {部门}-{姓名} as 财务部-张三.docx
};

// What a batch writes for each row.
enum class OutputFormat {
    Docx, // the filled document
    Pdf, // only its PDF; the document itself never reaches the output folder
    Both, // both, under the same name: 张三.docx and 张三.pdf
};

// The command line's "docx", "pdf" or "both"; empty for any other text.
std::optional<OutputFormat> output_format_from_name(const QString& name);

// The command line's "column", "sequence", "column_sequence" or "pattern"; empty for any other text.
std::optional<NamingRule> naming_rule_from_name(const QString& name);

struct FileNaming {
    NamingRule rule = NamingRule::Column;
    QString column; // the header whose value names a document; may be empty
    QString display_name; // the template's name, for the sequence rule
    QString pattern; // for the pattern rule
};

// What stands in a naming pattern for the row's number, and for the
// template's name; a header of the same name wins over either.
extern const QString kPatternNumber; // 序号
extern const QString kPatternTemplate; // 模板

// Why a naming pattern cannot name files from a sheet with these headers
// (it is blank, or a {name} in it is neither a header nor 序号 or 模板), or
// nothing when it can.
std::optional<QString> naming_pattern_error(const QString& pattern, const QStringList& headers);

// The file name of the row at `index` (from 0 among the data rows: the row
// numbered index + 1). By column (alone or with the number) when the naming
// column is one of the mapping's keys, with "文档" standing in for an empty
// value; by pattern, each {header} replaced by the row's cell text, {序号} by
// its number and {模板} by the display name, other text kept, and
// "文档_{number}" for a blank result; otherwise by the display name and the
// number. A stem too long for a file name is shortened at a character boundary.
QString file_name_for_row(const FileNaming& naming, int index, const FieldMapping& mapping);

// A naming value as a file name: surrounding white space removed, the nine
// characters Windows forbids and control characters replaced by "_", and "_"
// put after a Windows device name that starts it before any dot (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³: "nul.tar" becomes "nul_.tar").
QString sanitize_file_stem(const QString& value);

// The name to try after `counter` others were taken: the name itself for 0,
// else stem + "_" + counter + extension (the extension is the part from the
// last dot), the stem shortened if the whole would be too long.
QString numbered_file_name(const QString& file_name, int counter);

// The same name with another extension (".pdf"): the part from the last dot is replaced.
QString with_extension(const QString& file_name, const QString& extension);
