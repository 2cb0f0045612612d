#pragma once

#include "docx/TemplateCheck.h"
#include "sheet/ValueFormat.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A placeholder that names a column and a format: "[金额:大写]".
struct FormattedPlaceholder {
    QString header; // 金额
    QString format_text; // 大写, as written
    std::optional<ValueFormat> format; // empty for a format not known
};

// What a placeholder's name says when no header is the whole of it, the part
// before its first colon (":" or "：") is a header and some text follows it.
// Nothing otherwise: a header that is the whole name always wins.
std::optional<FormattedPlaceholder> formatted_placeholder(const QString& name, const QStringList& headers);

// The placeholders that name a column with a format that is not one, each
// once per place, as near misses telling which formats there are.
std::vector<NearMiss> unknown_formats(const TemplateCheck& check, const QStringList& headers);

// Every near miss of a template against a sheet's headers: misspelt
// placeholders and unknown formats.
std::vector<NearMiss> template_near_misses(const TemplateCheck& check, const QStringList& headers);
