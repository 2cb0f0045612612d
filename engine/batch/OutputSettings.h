#pragma once

#include "batch/FileNaming.h"
#include "convert/PdfConverter.h"
#include "docx/Placeholders.h"

#include <QString>

// What the user chose for a batch's output, in the engine's terms.
struct OutputSettings {
    QString output_dir; // empty: "output" beside the template
    NamingRule naming_rule = NamingRule::Column;
    QString naming_column; // empty when the workbook has no non-empty header
    OutputFormat output_format = OutputFormat::Docx;
    bool merge = false; // every row into one document
    FillPlaces fill_places = FillPlaces::Default;
    PdfSettings pdf_settings; // how PDFs are made: processes, time limit
};
