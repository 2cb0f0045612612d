#pragma once

#include "docx/DocxDocument.h"
#include "docx/FieldMapping.h"
#include "docx/Placeholders.h"

#include <QString>

#include <map>
#include <set>
#include <vector>

namespace docx {

class Document;

// One document's rows of a detail sheet: for each of the sheet's rows that
// belong to the document, in the sheet's order, what its placeholders show
// ("订单明细.金额" → "12.50").
struct DetailRows {
    std::set<QString> names; // the placeholders that name this sheet's columns
    std::vector<FieldMapping> rows;
};

// A row group that repeats for a detail sheet.
struct DetailSite {
    RowGroup group;
    QString sheet;
};

// Where a template's detail placeholders stand (`names`: each sheet's
// placeholder names).
struct DetailLayout {
    // The table rows (with the rows vertical merges join to them) that
    // repeat: those holding placeholders of one detail sheet and inside no
    // other such row, in document order.
    std::vector<DetailSite> sites;
    // Every row group holding detail placeholders, repeated or not, with the
    // first sheet found in it.
    std::vector<DetailSite> groups;
    // The placeholders that stay as they are, each once per place: in no
    // table row, or in a row holding another sheet's too.
    struct Stray {
        QString name;
        Place where;
        bool two_sheets = false;
    };
    std::vector<Stray> stray;
};
DetailLayout detail_layout(Document& document, const std::map<QString, std::set<QString>>& names, FillPlaces places);

// Repeats every table row that holds placeholders of a detail sheet (with
// the rows vertical merges join to it) once for each of the document's rows
// of that sheet, each copy filled from its row, and removes it when there are
// none; the rest of the table stays. Rows holding placeholders of two sheets,
// and rows inside another repeated row, are left as they are. `sheets`: by
// sheet name. Ordinary placeholders in the copies are left for the filling
// that follows.
void fill_detail_rows(Document& document, const std::map<QString, DetailRows>& sheets, FillPlaces places);

} // namespace docx
