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

std::vector<DetailSite> detail_sites(
    Document& document, const std::map<QString, std::set<QString>>& names, FillPlaces places)
{
    std::vector<DetailSite> sites;
    if (names.empty())
        return sites;
    const auto sheet_of = [&](const QString& name) -> const QString* {
        for (const auto& [sheet, sheetNames] : names) {
            if (sheetNames.count(name))
                return &sheet;
        }
        return nullptr;
    };
    std::vector<pugi::xml_node> mixed; // first rows of groups with two sheets' placeholders
    const Scope scope = places == FillPlaces::Every ? Scope::Fillable : Scope::Visited;
    for (const PlacedParagraph& placed : document.placed_paragraphs(scope)) {
        const QString text = QString::fromStdString(placed.paragraph.text());
        const QString* sheet = nullptr;
        bool two = false;
        for (const QString& name : placeholder_names(text)) {
            const QString* named = sheet_of(name);
            if (named && sheet && named != sheet)
                two = true;
            sheet = sheet ? sheet : named;
        }
        if (!sheet)
            continue;
        std::optional<RowGroup> group = document.row_group_of(placed.paragraph);
        if (!group)
            continue;
        const auto same = std::find_if(sites.begin(), sites.end(),
            [&](const DetailSite& site) { return site.group.rows().front() == group->rows().front(); });
        if (same == sites.end()) {
            sites.push_back({*group, *sheet});
        } else if (same->sheet != *sheet) {
            two = true;
        }
        if (two)
            mixed.push_back(group->rows().front());
    }
    // What cannot be told apart is left as the template has it.
    std::vector<DetailSite> repeated;
    for (const DetailSite& site : sites) {
        const pugi::xml_node first = site.group.rows().front();
        const bool nested = std::any_of(sites.begin(), sites.end(),
            [&](const DetailSite& other) { return &other != &site && inside(first, other.group); });
        if (!nested && std::find(mixed.begin(), mixed.end(), first) == mixed.end())
            repeated.push_back(site);
    }
    return repeated;
}

void fill_detail_rows(Document& document, const std::map<QString, DetailRows>& sheets, FillPlaces places)
{
    std::map<QString, std::set<QString>> names;
    for (const auto& [sheet, rows] : sheets)
        names[sheet] = rows.names;
    for (const DetailSite& site : detail_sites(document, names, places)) {
        const std::vector<FieldMapping>& rows = sheets.at(site.sheet).rows;
        const std::vector<RowGroup> copies = document.repeat_rows(site.group, static_cast<int>(rows.size()));
        for (std::size_t k = 0; k < copies.size(); ++k) {
            for (Paragraph paragraph : copies[k].paragraphs())
                fill_paragraph(paragraph, rows[k]);
        }
    }
}

} // namespace docx
