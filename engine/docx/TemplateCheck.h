#pragma once

#include "docx/DocxDocument.h"

#include <QString>
#include <QStringList>

#include <vector>

// What a template holds beyond the placeholders that filling finds by
// default: placeholders in places it does not visit, and text that looks
// meant as a placeholder but is none.

// The place's id, as rowquill-cli reports it: "body", "table", "header",
// "footer", "text_box", "first_header", "first_footer", "even_header",
// "even_footer", "footnote", "endnote", "comment", "content_control",
// "nested_table".
QString place_id(docx::Place place);
// The place as the window names it: "正文", "文本框", "首页页眉", ...
QString place_name(docx::Place place);

struct PlaceholderSite {
    QString text; // a placeholder's name, or a suspect's text as written
    docx::Place where;
};

struct TemplateCheck {
    // The names filling finds by default, as find_placeholders() gives them.
    QStringList placeholders;
    // Every placeholder name with each place it is in, once per place, in
    // document order.
    std::vector<PlaceholderSite> sites;
    // Text that looks meant as a placeholder: a name in full-width or CJK
    // brackets (【】［］〔〕), or a placeholder broken by a line break.
    std::vector<PlaceholderSite> suspects;
    // Every picture placeholder's name with each place it is in, once per
    // place, in document order: pictures whose alternative text is "[名]",
    // in every place but comments (all of them are filled).
    std::vector<PlaceholderSite> pictures;

    // The sites filling leaves alone by default; comments included.
    std::vector<PlaceholderSite> skipped() const;
    // The picture placeholders' names, each once, in code-point order.
    QStringList picture_names() const;
};

// One pass over every place of the document that shows.
TemplateCheck check_template(docx::Document& document);

struct NearMiss {
    QString text; // as written, e.g. "【姓名】" or "[ 姓名 ]"
    docx::Place where;
    QString suggest; // the header it probably means; empty when none fits
    QString reason; // why it fills nothing, when that is not its spelling
};

// The suspects, each with the header it probably means; with headers, also
// the placeholders that miss a header only by leading or trailing spaces
// (ordinary, no-break, ideographic), letter case, or full-width letters and
// digits. Without headers there are no suggestions.
std::vector<NearMiss> near_misses(const TemplateCheck& check, const QStringList& headers);
