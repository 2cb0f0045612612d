#pragma once

#include "batch/FileNaming.h"
#include "batch/RowChoice.h"
#include "convert/PdfConverter.h"
#include "docx/Placeholders.h"

#include <QString>

#include <map>

// What the user chose for a batch's output, in the engine's terms.
struct OutputSettings {
    QString output_dir; // empty: "output" beside the template
    NamingRule naming_rule = NamingRule::Column;
    QString naming_column; // empty when the workbook has no non-empty header
    QString name_pattern; // for the pattern rule: {部门}-{姓名}
    RowChoice rows; // which data rows; nothing chosen: all
    OutputFormat output_format = OutputFormat::Docx;
    bool merge = false; // every row into one document
    FillPlaces fill_places = FillPlaces::Default;
    PdfSettings pdf_settings; // how PDFs are made: processes, time limit
    // The column linking each detail sheet's rows to the data rows, by
    // sheet, where the user chose one; the first shared header otherwise.
    std::map<QString, QString> detail_links;
};
