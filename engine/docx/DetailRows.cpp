#include "docx/DetailRows.h"

#include "docx/DocxDocument.h"

#include <algorithm>
#include <optional>

namespace docx {

namespace {

// A row group to repeat, and the sheet it repeats for.
struct Site {
    RowGroup group;
    const QString* sheet;
};

bool inside(pugi::xml_node node, const RowGroup& group)
{
    for (pugi::xml_node parent = node.parent(); parent; parent = parent.parent()) {
        if (std::find(group.rows().begin(), group.rows().end(), parent) != group.rows().end())
            return true;
    }
    return false;
}

} // namespace

void fill_detail_rows(Document& document, const std::map<QString, DetailRows>& sheets, FillPlaces places)
{
    if (sheets.empty())
        return;
    const auto sheet_of = [&](const QString& name) -> const QString* {
        for (const auto& [sheet, rows] : sheets) {
            if (rows.names.count(name))
                return &sheet;
        }
        return nullptr;
    };
    std::vector<Site> sites;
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
            [&](const Site& site) { return site.group.rows().front() == group->rows().front(); });
        if (same == sites.end()) {
            sites.push_back({*group, sheet});
        } else if (same->sheet != sheet) {
            two = true;
        }
        if (two)
            mixed.push_back(group->rows().front());
    }
    // What cannot be told apart is left as the template has it.
    std::vector<Site> repeated;
    for (const Site& site : sites) {
        const pugi::xml_node first = site.group.rows().front();
        const bool nested = std::any_of(
            sites.begin(), sites.end(), [&](const Site& other) { return &other != &site && inside(first, other.group); });
        if (!nested && std::find(mixed.begin(), mixed.end(), first) == mixed.end())
            repeated.push_back(site);
    }
    for (const Site& site : repeated) {
        const std::vector<FieldMapping>& rows = sheets.at(*site.sheet).rows;
        const std::vector<std::vector<Paragraph>> copies = document.repeat_rows(site.group, static_cast<int>(rows.size()));
        for (std::size_t k = 0; k < copies.size(); ++k) {
            for (Paragraph paragraph : copies[k])
                fill_paragraph(paragraph, rows[k]);
        }
    }
}

} // namespace docx
