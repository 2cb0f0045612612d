/*
 * Splits placeholder names into a column and a format, and reports those whose column exists but
 * whose format does not parse.
 */
#include "batch/FormattedPlaceholders.h"

#include "docx/Placeholders.h"

#include <set>
#include <utility>

std::optional<FormattedPlaceholder> formatted_placeholder(const QString& name, const QStringList& headers)
{
    if (headers.contains(name))
        return std::nullopt;
    const int colon = placeholder_colon(name);
    // Refuses a name with nothing before the colon or nothing after it, such as "金额:".
    if (colon <= 0 || colon == name.size() - 1)
        return std::nullopt;
    FormattedPlaceholder formatted;
    formatted.header = name.left(colon);
    if (!headers.contains(formatted.header))
        return std::nullopt;
    formatted.format_text = name.mid(colon + 1);
    // An unknown format still gives a result, with format left empty; unknown_formats relies on
    // that to tell it from a name that is no column at all.
    formatted.format = ValueFormat::parse(formatted.format_text);
    return formatted;
}

std::vector<NearMiss> unknown_formats(const TemplateCheck& check, const QStringList& headers)
{
    std::vector<NearMiss> misses;
    std::set<std::pair<docx::Place, QString>> seen;
    for (const PlaceholderSite& site : check.sites) {
        const std::optional<FormattedPlaceholder> formatted = formatted_placeholder(site.text, headers);
        // The insertion comes last, so only real misses are remembered. The key includes the
        // place: the same text in two places is reported twice.
        if (!formatted || formatted->format || !seen.emplace(site.where, site.text).second)
            continue;
        misses.push_back({placeholder_token(site.text), site.where, formatted->header,
            QStringLiteral("未知的格式「%1」，可用: %2").arg(formatted->format_text, ValueFormat::choices())});
    }
    return misses;
}

std::vector<NearMiss> template_near_misses(const TemplateCheck& check, const QStringList& headers)
{
    std::vector<NearMiss> misses = near_misses(check, headers);
    for (NearMiss& miss : unknown_formats(check, headers))
        misses.push_back(std::move(miss));
    return misses;
}
