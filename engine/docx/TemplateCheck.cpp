/*
 * Collects a template's placeholders and the text that merely resembles one, then matches the
 * misfits to given headers. check_template walks the shown paragraphs once, fills sites and
 * suspects as it goes, and gathers pictures in a separate search afterwards. near_misses works
 * from that result alone, without the document, and guesses the header a text means by trimming
 * and folding both sides. The remaining functions turn a place into its id or name, or derive
 * lists from the collected sites.
 */
#include "docx/TemplateCheck.h"

#include "docx/PictureFill.h"
#include "docx/Placeholders.h"

#include <QRegularExpression>

#include <set>
#include <string>
#include <utility>

namespace {

struct PlaceText {
    docx::Place place;
    const char* id;
    const char* name;
};

constexpr PlaceText kPlaces[] = {
    {docx::Place::Body, "body", "正文"},
    {docx::Place::Table, "table", "表格"},
    {docx::Place::Header, "header", "页眉"},
    {docx::Place::Footer, "footer", "页脚"},
    {docx::Place::TextBox, "text_box", "文本框"},
    {docx::Place::FirstHeader, "first_header", "首页页眉"},
    {docx::Place::FirstFooter, "first_footer", "首页页脚"},
    {docx::Place::EvenHeader, "even_header", "偶数页页眉"},
    {docx::Place::EvenFooter, "even_footer", "偶数页页脚"},
    {docx::Place::Footnote, "footnote", "脚注"},
    {docx::Place::Endnote, "endnote", "尾注"},
    {docx::Place::Comment, "comment", "批注"},
    {docx::Place::ContentControl, "content_control", "内容控件"},
    {docx::Place::NestedTable, "nested_table", "嵌套表格"},
};

// Linear search of kPlaces; a place without a row there gets the first row, body, so a new
// enumerator needs its own row to be told apart.
const PlaceText& place_text(docx::Place place)
{
    for (const PlaceText& text : kPlaces) {
        if (text.place == place)
            return text;
    }
    return kPlaces[0];
}

// The three pairs of brackets a name is often typed in by mistake, as UTF-8.
const char* const kOtherOpeners[] = {"\xE3\x80\x90", "\xEF\xBC\xBB", "\xE3\x80\x94"}; // 【 ［ 〔

bool has_other_opener(const std::string& text)
{
    for (const char* opener : kOtherOpeners) {
        if (text.find(opener) != std::string::npos)
            return true;
    }
    return false;
}

QString without_outer_spaces(const QString& text)
{
    auto isSpace = [](QChar c) { return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x3000); };
    int begin = 0;
    int end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Full-width letters and digits as their ASCII selves, then case folded.
QString folded(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        // This range also holds full-width punctuation. U+FF21 less 0xFEE0 is 0x41, "A", which
        // case folding then makes "a".
        if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E)
            c = QChar(static_cast<ushort>(c.unicode() - 0xFEE0));
    }
    return result.toCaseFolded();
}

// The header `name` most probably means: the same but for outer spaces, or
// for case and full-width letters and digits. Empty when none fits.
QString header_meant(const QString& name, const QStringList& headers)
{
    const QString trimmed = without_outer_spaces(name);
    if (trimmed.isEmpty())
        return {};
    // An exact header wins before folding, so with both "ID" and "id" present, " id " means "id".
    if (headers.contains(trimmed))
        return trimmed;
    const QString key = folded(trimmed);
    // Both sides are trimmed and folded, the first fit in list order wins, and the header comes
    // back as given, outer spaces included.
    for (const QString& header : headers) {
        if (folded(without_outer_spaces(header)) == key)
            return header;
    }
    return {};
}

} // namespace

QString place_id(docx::Place place)
{
    return QString::fromLatin1(place_text(place).id);
}

QString place_name(docx::Place place)
{
    return QString::fromUtf8(place_text(place).name);
}

QStringList TemplateCheck::picture_names() const
{
    std::set<std::string> names; // UTF-8 orders by code point
    for (const PlaceholderSite& site : pictures)
        names.insert(site.text.toStdString());
    QStringList list;
    for (const std::string& name : names)
        list.append(QString::fromStdString(name));
    return list;
}

std::vector<PlaceholderSite> TemplateCheck::skipped() const
{
    std::vector<PlaceholderSite> result;
    for (const PlaceholderSite& site : sites) {
        if (!docx::visited_by_default(site.where))
            result.push_back(site);
    }
    return result;
}

TemplateCheck check_template(docx::Document& document)
{
    // Each pair must close with its own kind on the same line and hold at least one character.
    static const QRegularExpression otherBrackets(
        QStringLiteral("【[^【】\\n]+】|［[^［］\\n]+］|〔[^〔〕\\n]+〕"));
    // The first class excludes the line feed, so one must follow before the closing bracket;
    // further ones may come after it. "[姓\n名]" matches, "[姓名]" does not.
    static const QRegularExpression brokenByLine(QStringLiteral("\\[[^\\[\\]\\n]*\\n[^\\[\\]]*\\]"));

    TemplateCheck check;
    std::set<std::string> visitedNames; // UTF-8 orders by code point, as the list is shown
    // The sets only answer whether a pair of place and text came before; the vectors keep document
    // order.
    std::set<std::pair<docx::Place, QString>> seenSites;
    std::set<std::pair<docx::Place, QString>> seenSuspects;
    auto addSuspect = [&](const QString& text, docx::Place where) {
        if (seenSuspects.emplace(where, text).second)
            check.suspects.push_back({text, where});
    };
    for (const docx::PlacedParagraph& placed : document.placed_paragraphs(docx::Scope::Shown)) {
        const std::string text = placed.paragraph.text();
        // These tests on the raw bytes spare paragraphs without an opener the conversion to
        // QString and the patterns.
        const bool bracket = text.find('[') != std::string::npos;
        const bool other = has_other_opener(text);
        if (!bracket && !other)
            continue;
        const QString shown = QString::fromStdString(text);
        if (bracket) {
            for (const QString& name : placeholder_names(shown)) {
                // Names from places outside the default visit go into the sites but not into the
                // placeholder list.
                if (docx::visited_by_default(placed.place))
                    visitedNames.insert(name.toStdString());
                if (seenSites.emplace(placed.place, name).second)
                    check.sites.push_back({name, placed.place});
            }
            if (text.find('\n') != std::string::npos) {
                QRegularExpressionMatchIterator matches = brokenByLine.globalMatch(shown);
                while (matches.hasNext()) {
                    const QString found = matches.next().captured();
                    // Brackets around nothing but line breaks and white space are no suspect:
                    // "[\n]" without its ends and line feed is empty.
                    if (!found.mid(1, found.size() - 2).remove(QLatin1Char('\n')).trimmed().isEmpty())
                        addSuspect(found, placed.place);
                }
            }
        }
        if (other) {
            QRegularExpressionMatchIterator matches = otherBrackets.globalMatch(shown);
            while (matches.hasNext())
                addSuspect(matches.next().captured(), placed.place);
        }
    }
    for (const std::string& name : visitedNames)
        check.placeholders.append(QString::fromStdString(name));
    std::set<std::pair<docx::Place, QString>> seenPictures;
    for (const docx::PictureSite& site : docx::find_picture_placeholders(document)) {
        if (seenPictures.emplace(site.where, site.placeholder.name).second)
            check.pictures.push_back({site.placeholder.name, site.where});
    }
    return check;
}

std::vector<NearMiss> near_misses(const TemplateCheck& check, const QStringList& headers)
{
    std::vector<NearMiss> misses;
    for (const PlaceholderSite& suspect : check.suspects) {
        // Each bracket is one UTF-16 unit, so cutting one QChar off either end leaves the name:
        // "[姓\n名]" gives "姓名".
        const QString inner = suspect.text.mid(1, suspect.text.size() - 2).remove(QLatin1Char('\n'));
        misses.push_back({suspect.text, suspect.where, header_meant(inner, headers), QString()});
    }
    // Suspects are reported even without headers; a site can only be judged a miss against some.
    if (headers.isEmpty())
        return misses;
    std::set<std::pair<docx::Place, QString>> seen;
    for (const PlaceholderSite& site : check.sites) {
        // An exact name is no miss. One with no likely header is left out below, unlike a suspect,
        // which stays with an empty suggestion.
        if (headers.contains(site.text))
            continue;
        const QString meant = header_meant(site.text, headers);
        if (!meant.isEmpty() && seen.emplace(site.where, site.text).second)
            misses.push_back({placeholder_token(site.text), site.where, meant, QString()});
    }
    return misses;
}
