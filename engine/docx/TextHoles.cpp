#include "docx/TextHoles.h"

#include "docx/DocxDocument.h"
#include "docx/RunText.h"

#include <pugixml.hpp>

#include <algorithm>

namespace docx::holes {

namespace {


// The number a marker gives, from the three UTF-8 bytes after it, or -1.
int marker_number(std::string_view bytes)
{
    if (bytes.size() < kMarkerSize)
        return -1;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    const auto b2 = static_cast<unsigned char>(bytes[2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80)
        return -1;
    const int code = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    return code >= 0xE000 && code <= 0xF8FF ? code - 0xE000 : -1;
}

// Whether a value at the site could join brackets around it into a later
// key's placeholder: the nearest bracket before it opens and the nearest
// after it closes.
bool site_between_brackets(const std::string& text, std::size_t site)
{
    bool opens = false;
    for (std::size_t i = site; i-- > 0;) {
        if (text[i] == '[' || text[i] == ']') {
            opens = text[i] == '[';
            break;
        }
    }
    if (!opens)
        return false;
    for (std::size_t i = site + 2 * kMarkerSize; i < text.size(); ++i) {
        if (text[i] == '[' || text[i] == ']')
            return text[i] == ']';
    }
    return false;
}

Snippet coded(const std::string& text)
{
    return text.empty() ? Snippet() : Snippet(std::in_place, text);
}

// Where the next framed w:t's text begins at or after `from`, and whether it
// opens a whole run.
std::size_t find_begin(const std::string& xml, std::size_t from, bool& opensRun)
{
    for (std::size_t at = xml.find("\xEF\xB7", from); at != std::string::npos; at = xml.find("\xEF\xB7", at + 1)) {
        if (xml.compare(at, kMarkerSize, kBegin) == 0 || xml.compare(at, kMarkerSize, kBeginRun) == 0) {
            opensRun = xml.compare(at, kMarkerSize, kBeginRun) == 0;
            return at;
        }
    }
    return std::string::npos;
}

[[noreturn]] void unplaceable()
{
    throw CompileFailure(QStringLiteral("无法定位填写的文字"));
}

// The framed w:t whose text begins at `begin`: its tags and items. Sets
// `open` to where its start tag begins, `next` past its end tag, and
// `closesRun` when it is the last of a whole run.
TextElement read_text_element(
    const std::string& xml, std::size_t begin, int keyCount, std::size_t& open, std::size_t& next, bool& closesRun)
{
    // Attribute values and text have "<" escaped: the last one before the
    // text opens the element's start tag.
    open = xml.rfind('<', begin);
    std::size_t end = std::string::npos;
    for (std::size_t at = xml.find("\xEF\xB7", begin + kMarkerSize); at != std::string::npos;
         at = xml.find("\xEF\xB7", at + 1)) {
        if (xml.compare(at, kMarkerSize, kEnd) == 0 || xml.compare(at, kMarkerSize, kEndRun) == 0) {
            end = at;
            break;
        }
    }
    const std::size_t close = end == std::string::npos ? end : xml.find('>', end);
    if (open == std::string::npos || close == std::string::npos || begin - open < 3 || xml[begin - 1] != '>'
        || xml[begin - 2] == '/' || xml.compare(end + kMarkerSize, 2, "</") != 0)
        unplaceable();
    closesRun = xml.compare(end, kMarkerSize, kEndRun) == 0;
    next = close + 1;

    TextElement element;
    element.startTag = xml.substr(open, begin - open);
    element.endTag = xml.substr(end + kMarkerSize, close + 1 - (end + kMarkerSize));
    const std::string space = std::string(" ") + kSpaceAttribute + "=\"";
    const std::string preserving = space + kPreserve + "\"";
    element.preserves = element.startTag.find(preserving) != std::string::npos;
    // Another xml:space value would be changed where it stands: such rows
    // are left to the document model.
    if (!element.preserves && element.startTag.find(space) == std::string::npos) {
        element.startTagPreserving = element.startTag;
        element.startTagPreserving.insert(element.startTagPreserving.size() - 1, preserving);
    }
    const std::string_view content = std::string_view(xml).substr(begin + kMarkerSize, end - begin - kMarkerSize);
    std::size_t from = 0;
    for (;;) {
        const std::size_t site = content.find(kSite, from);
        const std::string_view fixed = content.substr(from, site == std::string_view::npos ? content.npos : site - from);
        if (holds_reserved(fixed) || fixed.find('<') != std::string_view::npos)
            unplaceable();
        if (!fixed.empty())
            element.items.push_back(Item {std::string(fixed), -1, std::nullopt});
        if (site == std::string_view::npos)
            break;
        const int key = marker_number(content.substr(site + kMarkerSize));
        if (key < 0 || key >= keyCount)
            unplaceable();
        element.items.push_back(Item {std::string(), key, std::nullopt});
        from = site + 2 * kMarkerSize;
    }
    return element;
}

} // namespace

QString value_marker(int key)
{
    return QString(QChar(0xFDD0)) + QChar(static_cast<ushort>(0xE000 + key));
}

std::string slot_marker(int slot)
{
    return (QString(QChar(0xFDD5)) + QChar(static_cast<ushort>(0xE000 + slot))).toStdString();
}

std::string number_marker(int kind, int offset)
{
    return (QString(QChar(0xFDD6)) + QChar(static_cast<ushort>(0xE000 + kind))
        + QChar(static_cast<ushort>(0xE000 + offset / kNumberBase))
        + QChar(static_cast<ushort>(0xE000 + offset % kNumberBase)))
        .toStdString();
}

bool holds_reserved(std::string_view text)
{
    for (std::size_t at = text.find("\xEF\xB7"); at != std::string_view::npos; at = text.find("\xEF\xB7", at + 1)) {
        if (at + 2 < text.size()) {
            const auto next = static_cast<unsigned char>(text[at + 2]);
            if (next >= 0x90 && next <= 0xAF)
                return true;
        }
    }
    return false;
}

void TextElement::code()
{
    start = coded(startTag);
    startPreserving = coded(startTagPreserving);
    end = coded(endTag);
    for (Item& item : items) {
        if (item.key < 0)
            item.coded = coded(item.text);
    }
}

void TextRun::code()
{
    start = coded(startTag);
    empty = coded(emptyTag);
    end = coded(endTag);
    for (TextElement& element : elements)
        element.code();
}

void code_holes(std::vector<Hole>& holes)
{
    for (Hole& hole : holes) {
        if (auto* element = std::get_if<TextElement>(&hole))
            element->code();
        else if (auto* run = std::get_if<TextRun>(&hole))
            run->code();
    }
}

void note_filled(const std::vector<Hole>& holes, std::vector<bool>& filled)
{
    const auto note = [&](const TextElement& element) {
        for (const Item& item : element.items) {
            if (item.key >= 0)
                filled[static_cast<std::size_t>(item.key)] = true;
        }
    };
    for (const Hole& hole : holes) {
        if (const auto* element = std::get_if<TextElement>(&hole))
            note(*element);
        else if (const auto* run = std::get_if<TextRun>(&hole))
            std::for_each(run->elements.begin(), run->elements.end(), note);
    }
}

HoledText split_holes(const std::string& xml, int keyCount, int slots, int kinds)
{
    HoledText split;
    split.fixed.emplace_back();
    const auto add_fixed = [&](std::string_view text) {
        if (holds_reserved(text))
            throw CompileFailure(QStringLiteral("部件中有无法定位的标记"));
        split.fixed.back() += text;
    };
    const auto add_hole = [&](Hole hole) {
        split.holes.push_back(std::move(hole));
        split.fixed.emplace_back();
    };
    const std::string_view text(xml);
    std::size_t at = 0;
    for (;;) {
        bool opensRun = false;
        const std::size_t begin = find_begin(xml, at, opensRun);
        const std::size_t slot = slots > 0 ? xml.find(kSlot, at) : std::string::npos;
        const std::size_t number = kinds > 0 ? xml.find(kNumber, at) : std::string::npos;
        if (slot != std::string::npos && slot < begin && slot < number) {
            const int index = marker_number(text.substr(slot + kMarkerSize));
            if (index < 0 || index >= slots)
                unplaceable();
            add_fixed(text.substr(at, slot - at));
            add_hole(Slot {index});
            at = slot + 2 * kMarkerSize;
            continue;
        }
        if (number != std::string::npos && number < begin) {
            const int kind = marker_number(text.substr(number + kMarkerSize));
            const int high = marker_number(text.substr(number + 2 * kMarkerSize));
            const int low = marker_number(text.substr(number + 3 * kMarkerSize));
            if (kind < 0 || kind >= kinds || high < 0 || low < 0)
                unplaceable();
            add_fixed(text.substr(at, number - at));
            add_hole(Number {kind, high * kNumberBase + low});
            at = number + 4 * kMarkerSize;
            continue;
        }
        if (begin == std::string::npos) {
            add_fixed(text.substr(at));
            break;
        }
        std::size_t open = 0;
        std::size_t next = 0;
        bool closesRun = false;
        TextElement element = read_text_element(xml, begin, keyCount, open, next, closesRun);
        ++split.elements;
        if (!opensRun) {
            if (open < at || closesRun)
                unplaceable();
            add_fixed(text.substr(at, open - at));
            add_hole(std::move(element));
            at = next;
            continue;
        }
        // The run's start tag comes right before its first w:t, its end tag
        // right after its last.
        TextRun run;
        const std::size_t runOpen = open == 0 ? std::string::npos : xml.rfind('<', open - 1);
        if (runOpen == std::string::npos || runOpen < at || xml[open - 1] != '>' || xml[open - 2] == '/')
            unplaceable();
        add_fixed(text.substr(at, runOpen - at));
        run.startTag = xml.substr(runOpen, open - runOpen);
        run.emptyTag = run.startTag.substr(0, run.startTag.size() - 1) + "/>";
        run.elements.push_back(std::move(element));
        while (!closesRun) {
            bool opens = false;
            const std::size_t following = find_begin(xml, next, opens);
            if (following == std::string::npos || opens)
                unplaceable();
            const std::size_t previousEnd = next;
            std::size_t elementOpen = 0;
            run.elements.push_back(read_text_element(xml, following, keyCount, elementOpen, next, closesRun));
            ++split.elements;
            if (elementOpen != previousEnd)
                unplaceable();
        }
        const std::size_t runClose = xml.find('>', next);
        if (runClose == std::string::npos || xml.compare(next, 2, "</") != 0)
            unplaceable();
        run.endTag = xml.substr(next, runClose + 1 - next);
        add_hole(std::move(run));
        at = runClose + 1;
    }
    return split;
}

int frame_text_elements(pugi::xml_node root)
{
    struct Finder : pugi::xml_tree_walker {
        std::vector<pugi::xml_node> texts;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_pcdata && std::string_view(node.value()).find(kSite) != std::string_view::npos)
                texts.push_back(node);
            return true;
        }
    } finder;
    root.traverse(finder);
    const auto holds_value = [&](pugi::xml_node element) {
        const pugi::xml_node text = element.first_child();
        return text && !text.next_sibling() && text.type() == pugi::node_pcdata
            && std::string_view(text.value()).find(kSite) != std::string_view::npos;
    };
    for (pugi::xml_node text : finder.texts) {
        const pugi::xml_node element = text.parent();
        const pugi::xml_node run = element.parent();
        // A run made only of such w:t is written empty when they all are.
        bool whole = true;
        for (pugi::xml_node child = run.first_child(); whole && child; child = child.next_sibling())
            whole = child.type() == pugi::node_element && holds_value(child);
        const bool first = whole && element == run.first_child();
        const bool last = whole && element == run.last_child();
        text.set_value((std::string(first ? kBeginRun : kBegin) + text.value() + std::string(last ? kEndRun : kEnd))
                           .c_str());
    }
    return static_cast<int>(finder.texts.size());
}

FieldMapping markers_for(const QStringList& keys)
{
    if (keys.size() > kMaxKeys)
        throw CompileFailure(QStringLiteral("列数过多"));
    FieldMapping markers;
    for (int k = 0; k < keys.size(); ++k) {
        const QString& key = keys[k];
        if (markers.contains(key))
            throw CompileFailure(QStringLiteral("列名重复"));
        if (holds_reserved(key.toStdString()))
            throw CompileFailure(QStringLiteral("列名含有保留字符"));
        // A key that filling uses must not be able to take part of another placeholder.
        if (is_fillable_key(key) && (key.contains(QLatin1Char('[')) || key.contains(QLatin1Char(']'))))
            throw CompileFailure(QStringLiteral("列名含有方括号"));
        markers.insert(key, value_marker(k));
    }
    return markers;
}

void check_marker_places(Document& filled, FillPlaces places)
{
    const Scope scope = places == FillPlaces::Every ? Scope::Fillable : Scope::Visited;
    for (const PlacedParagraph& placed : filled.placed_paragraphs(scope)) {
        const std::string text = placed.paragraph.text();
        for (std::size_t site = text.find(kSite); site != std::string::npos; site = text.find(kSite, site + 1)) {
            if (site_between_brackets(text, site))
                throw CompileFailure(QStringLiteral("占位符位于方括号之间"));
        }
    }
}

bool prepare_value(const QString& value, Value& out, bool code)
{
    const QByteArray utf8 = value.toUtf8();
    const std::string_view text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (text.find_first_of("[]") != std::string_view::npos)
        return false;
    out.escaped.clear();
    out.escaped.reserve(text.size());
    if (!append_escaped_run_text(out.escaped, text))
        return false;
    out.frontSpace = !out.escaped.empty() && is_outer_space(out.escaped.front());
    out.backSpace = !out.escaped.empty() && is_outer_space(out.escaped.back());
    if (code)
        out.coded.assign(out.escaped);
    return true;
}

} // namespace docx::holes
