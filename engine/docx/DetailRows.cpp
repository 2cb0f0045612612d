#include "docx/DetailRows.h"

#include "docx/DocxDocument.h"

#include <algorithm>
#include <optional>

namespace docx {

namespace {

bool inside(pugi::xml_node node, const RowGroup& group)
{
    for (pugi::xml_node parent = node.parent(); parent; parent = parent.parent()) {
        if (std::find(group.rows().begin(), group.rows().end(), parent) != group.rows().end())
            return true;
    }
    return false;
}

} // namespace

DetailLayout detail_layout(Document& document, const std::map<QString, std::set<QString>>& names, FillPlaces places)
{
    DetailLayout layout;
    if (names.empty())
        return layout;
    const auto sheet_of = [&](const QString& name) -> const QString* {
        for (const auto& [sheet, sheetNames] : names) {
            if (sheetNames.count(name))
                return &sheet;
        }
        return nullptr;
    };
    const auto add_stray = [&](const QString& name, Place where, bool twoSheets) {
        const bool known = std::any_of(layout.stray.begin(), layout.stray.end(),
            [&](const DetailLayout::Stray& stray) { return stray.name == name && stray.where == where; });
        if (!known)
            layout.stray.push_back({name, where, twoSheets});
    };
    // Each group's sheets and the placeholders in it, in the groups' order.
    struct Seen {
        std::set<QString> sheets;
        std::vector<std::pair<QString, Place>> names;
    };
    std::vector<Seen> seen;
    const Scope scope = places == FillPlaces::Every ? Scope::Fillable : Scope::Visited;
    for (const PlacedParagraph& placed : document.placed_paragraphs(scope)) {
        std::vector<std::pair<QString, const QString*>> named; // detail placeholders and their sheets
        for (const QString& name : placeholder_names(QString::fromStdString(placed.paragraph.text()))) {
            if (const QString* sheet = sheet_of(name))
                named.emplace_back(name, sheet);
        }
        if (named.empty())
            continue;
        const std::optional<RowGroup> group = document.row_group_of(placed.paragraph);
        if (!group) {
            for (const auto& [name, sheet] : named)
                add_stray(name, placed.place, false);
            continue;
        }
        const std::size_t index = static_cast<std::size_t>(std::find_if(layout.groups.begin(), layout.groups.end(),
                                      [&](const DetailSite& site) { return site.group.rows().front() == group->rows().front(); })
            - layout.groups.begin());
        if (index == layout.groups.size()) {
            layout.groups.push_back({*group, *named.front().second});
            seen.emplace_back();
        }
        Seen& found = seen[index];
        for (const auto& [name, sheet] : named) {
            found.sheets.insert(*sheet);
            found.names.emplace_back(name, placed.place);
        }
    }
    // What cannot be told apart is left as the template has it.
    for (std::size_t k = 0; k < layout.groups.size(); ++k) {
        const DetailSite& site = layout.groups[k];
        if (seen[k].sheets.size() > 1) {
            for (const auto& [name, where] : seen[k].names)
                add_stray(name, where, true);
            continue;
        }
        const pugi::xml_node first = site.group.rows().front();
        const bool nested = std::any_of(layout.groups.begin(), layout.groups.end(),
            [&](const DetailSite& other) { return &other != &site && inside(first, other.group); });
        if (!nested)
            layout.sites.push_back(site);
    }
    return layout;
}

void fill_detail_rows(Document& document, const std::map<QString, DetailRows>& sheets, FillPlaces places)
{
    std::map<QString, std::set<QString>> names;
    for (const auto& [sheet, rows] : sheets)
        names[sheet] = rows.names;
    for (const DetailSite& site : detail_layout(document, names, places).sites) {
        const std::vector<FieldMapping>& rows = sheets.at(site.sheet).rows;
        const std::vector<RowGroup> copies = document.repeat_rows(site.group, static_cast<int>(rows.size()));
        for (std::size_t k = 0; k < copies.size(); ++k) {
            for (Paragraph paragraph : copies[k].paragraphs())
                fill_paragraph(paragraph, rows[k]);
        }
    }
}

} // namespace docx
