#pragma once

#include "docx/DocxDocument.h"
#include "docx/FieldMapping.h"
#include "docx/Placeholders.h"
#include "docx/TemplateCheck.h"

#include <QString>
#include <QStringList>

// The template side of the merge: which template is loaded, its placeholders,
// and filling a document from one row's field mapping. The placeholder rule
// itself lives in docx/Placeholders.h.
class WordHandler {
public:
    // The template the user chose (.docx or .doc); empty when none.
    QString template_path;
    // The .docx actually read: template_path itself or its converted copy.
    QString _docx_template_path;
    // The converted copy this instance made and must delete; empty when none.
    QString _temp_docx_path;
    // Placeholder names of the loaded template, unique, in code-point order.
    QStringList placeholders;
    // The names of its picture placeholders (pictures whose alternative text
    // is "[名]"), unique, in code-point order; filled in every place.
    QStringList picture_placeholders;
    // What the template holds beyond them: placeholders in places filling
    // skips by default, and near misses.
    TemplateCheck template_check;

    // Loads a template and detects its placeholders. Raises EngineError.
    void load_template(const QString& path);
    // Whether loading this template converts it first (a legacy .doc).
    static bool needs_conversion(const QString& path);
    // Converts a legacy .doc into a temporary .docx and returns its path.
    static QString _convert_doc_to_docx(const QString& docPath);
    void _cleanup_temp();
    void close();

    // The placeholder names of the document at _docx_template_path; an empty
    // path yields an empty list without opening anything.
    QStringList _detect_placeholders() const;

    static void _replace_in_paragraph(docx::Paragraph& paragraph, const FieldMapping& mapping);
    static void _replace_in_table(docx::Table& table, const FieldMapping& mapping);
    static void replace_in_doc(docx::Document& document, const FieldMapping& mapping);

    // Opens the template, fills it and saves it as a new file at output_path.
    void generate(
        const FieldMapping& mapping, const QString& output_path, FillPlaces places = FillPlaces::Default) const;
};
