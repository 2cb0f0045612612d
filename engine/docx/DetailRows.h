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
// The table rows (with the rows vertical merges join to them) that hold
// placeholders of one detail sheet (`names`: each sheet's placeholder
// names), in document order; rows holding placeholders of two sheets, and
// rows inside another such row, are none.
std::vector<DetailSite> detail_sites(
    Document& document, const std::map<QString, std::set<QString>>& names, FillPlaces places);

// Repeats every table row that holds placeholders of a detail sheet (with
// the rows vertical merges join to it) once for each of the document's rows
// of that sheet, each copy filled from its row, and removes it when there are
// none; the rest of the table stays. Rows holding placeholders of two sheets,
// and rows inside another repeated row, are left as they are. `sheets`: by
// sheet name. Ordinary placeholders in the copies are left for the filling
// that follows.
void fill_detail_rows(Document& document, const std::map<QString, DetailRows>& sheets, FillPlaces places);

} // namespace docx
