#include "docx/CompiledTemplate.h"

#include "EngineError.h"
#include "docx/DocxDocument.h"
#include "docx/PictureFill.h"
#include "docx/PictureImage.h"
#include "docx/RunText.h"
#include "package/DeflateTemplate.h"
#include "package/OpcPackage.h"
#include "package/ZipArchive.h"
#include "package/ZipAssembler.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

namespace docx {

namespace {

// The markers are noncharacters (U+FDD0..U+FDEF, reserved for a program's
// own use and never in a document we did not write) and private-use
// characters: a value is U+FDD0 followed by U+E000 + its key's position, and
// the text of each w:t that holds one is framed by U+FDD1 and U+FDD2, or by
// U+FDD3 and U+FDD4 for the first and last of the w:t that make up a whole
// run (when all of them are left empty the run is written "<w:r/>").
constexpr std::string_view kSite = "\xEF\xB7\x90";
constexpr std::string_view kBegin = "\xEF\xB7\x91";
constexpr std::string_view kEnd = "\xEF\xB7\x92";
constexpr std::string_view kBeginRun = "\xEF\xB7\x93";
constexpr std::string_view kEndRun = "\xEF\xB7\x94";
// An attribute value (or part of one) each row writes for its pictures:
// U+FDD5 followed by U+E000 + the slot's number.
constexpr std::string_view kSlot = "\xEF\xB7\x95";
constexpr std::size_t kMarkerSize = 3;
constexpr int kMaxKeys = 0xF8FF - 0xE000 + 1;
// The length a value usually has, for keeping matches within deflate's window.
constexpr std::size_t kTypicalValue = 12;

QString site_marker(int key)
{
    return QString(QChar(0xFDD0)) + QChar(static_cast<ushort>(0xE000 + key));
}

std::string slot_marker(int slot)
{
    return (QString(QChar(0xFDD5)) + QChar(static_cast<ushort>(0xE000 + slot))).toStdString();
}

// The key a site names, from the three UTF-8 bytes after its U+FDD0, or -1.
int site_key(std::string_view bytes)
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

// Whether UTF-8 text holds any of U+FDD0..U+FDEF.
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

// What a w:t holding values is made of: fixed text, already escaped, or a key's value.
struct Item {
    std::string text;
    int key = -1;
    std::optional<DeflateTemplate::Snippet> coded; // fixed text, coded once
};

using Snippet = std::optional<DeflateTemplate::Snippet>;

Snippet coded(const std::string& text)
{
    return text.empty() ? Snippet() : Snippet(std::in_place, text);
}

struct TextElement {
    std::string startTag;
    std::string startTagPreserving; // with xml:space="preserve" added; empty when it cannot be
    bool preserves = false;
    std::string endTag;
    std::vector<Item> items;
    Snippet start, startPreserving, end; // the tags, coded once

    void code()
    {
        start = coded(startTag);
        startPreserving = coded(startTagPreserving);
        end = coded(endTag);
        for (Item& item : items) {
            if (item.key < 0)
                item.coded = coded(item.text);
        }
    }
};

// A run made only of w:t holding values: written "<w:r/>" when all are empty.
struct TextRun {
    std::string startTag;
    std::string emptyTag;
    std::string endTag;
    std::vector<TextElement> elements;
    Snippet start, empty, end;

    void code()
    {
        start = coded(startTag);
        empty = coded(emptyTag);
        end = coded(endTag);
        for (TextElement& element : elements)
            element.code();
    }
};

// An attribute value, or part of one, a row's pictures decide.
struct Slot {
    int index = 0;
};

// What a row writes between two fixed texts of a part.
using Hole = std::variant<TextElement, TextRun, Slot>;

// A changed part: fixed texts around holes, compressed ahead of time.
struct Part {
    std::vector<Hole> holes;
    std::unique_ptr<DeflateTemplate> deflate;
};

// A row's value as the compiled parts take it.
struct Value {
    std::string escaped;
    bool frontSpace = false;
    bool backSpace = false;
    DeflateTemplate::CodedBytes coded; // the escaped text, coded once for all its places
};

// The value in the form filling would write it, or false when filling could
// do something with it that the compiled parts cannot: form a placeholder
// with a bracket, turn a tab or line break into an element, drop a character.
bool prepare_value(const QString& value, Value& out)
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
    out.coded.assign(out.escaped);
    return true;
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

// Frames the text of every w:t that holds a value, so the serialized part
// shows where each such element starts and ends. Returns how many.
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

class CompileFailure : public std::exception {
public:
    explicit CompileFailure(QString reason)
        : reason(std::move(reason))
    {
    }
    QString reason;
};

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
        const int key = site_key(content.substr(site + kMarkerSize));
        if (key < 0 || key >= keyCount)
            unplaceable();
        element.items.push_back(Item {std::string(), key, std::nullopt});
        from = site + 2 * kMarkerSize;
    }
    return element;
}

std::size_t typical_length(const TextElement& element)
{
    std::size_t length = element.startTag.size() + element.endTag.size();
    for (const Item& item : element.items)
        length += item.key < 0 ? item.text.size() : kTypicalValue;
    return length;
}

// Splits a serialized part into fixed text and the framed w:t elements.
Part split_part(const std::string& xml, int keyCount, int framed, int slotCount)
{
    Part part;
    std::vector<std::string> fixed(1);
    const auto add_fixed = [&](std::string_view text) {
        if (holds_reserved(text))
            throw CompileFailure(QStringLiteral("部件中有无法定位的标记"));
        fixed.back() += text;
    };
    const auto add_hole = [&](Hole hole) {
        part.holes.push_back(std::move(hole));
        fixed.emplace_back();
    };
    std::size_t at = 0;
    int elements = 0;
    for (;;) {
        bool opensRun = false;
        const std::size_t begin = find_begin(xml, at, opensRun);
        const std::size_t slot = slotCount > 0 ? xml.find(kSlot, at) : std::string::npos;
        if (slot != std::string::npos && slot < begin) {
            const int index = site_key(std::string_view(xml).substr(slot + kMarkerSize));
            if (index < 0 || index >= slotCount)
                unplaceable();
            add_fixed(std::string_view(xml).substr(at, slot - at));
            add_hole(Slot {index});
            at = slot + 2 * kMarkerSize;
            continue;
        }
        if (begin == std::string::npos) {
            add_fixed(std::string_view(xml).substr(at));
            break;
        }
        std::size_t open = 0;
        std::size_t next = 0;
        bool closesRun = false;
        TextElement element = read_text_element(xml, begin, keyCount, open, next, closesRun);
        ++elements;
        if (!opensRun) {
            if (open < at || closesRun)
                unplaceable();
            add_fixed(std::string_view(xml).substr(at, open - at));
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
        add_fixed(std::string_view(xml).substr(at, runOpen - at));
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
            ++elements;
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
    if (elements != framed)
        unplaceable();
    std::vector<std::size_t> typical;
    for (Hole& hole : part.holes) {
        if (std::holds_alternative<Slot>(hole)) {
            typical.push_back(kTypicalValue);
            continue;
        }
        std::visit([](auto& piece) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(piece)>, Slot>)
                piece.code();
        }, hole);
        if (const auto* element = std::get_if<TextElement>(&hole)) {
            typical.push_back(typical_length(*element));
        } else {
            const TextRun& run = std::get<TextRun>(hole);
            std::size_t length = run.startTag.size() + run.endTag.size();
            for (const TextElement& runElement : run.elements)
                length += typical_length(runElement);
            typical.push_back(length);
        }
    }
    part.deflate = std::make_unique<DeflateTemplate>(fixed, typical);
    return part;
}

} // namespace

namespace {

// Pictures that show one cell the same way: one media part per document,
// which each of their parts relates to.
struct PictureGroup {
    int key = 0; // the column the pictures show
    PicturePlaceholder placeholder;
    long long frame_cx = 0; // the first picture's frame (a QR code is drawn for it)
    long long frame_cy = 0;
    std::string media_stem; // e.g. "word/media/rowquill_image1", the row's extension follows
    int extension_slot = 0; // the extension in the relationships' targets
};

// A picture's placement attributes, each a slot (-1 where the template has none).
struct PictureSlots {
    int group = 0;
    PictureLayout layout;
    std::vector<int> slots;
};

// What a row's pictures write: their groups' media parts, which follow the
// compiled parts, and the slots the pictures and their relationships hold.
struct Pictures {
    std::vector<PictureGroup> groups;
    std::vector<PictureSlots> slotted;
    int slotCount = 0;
};

// Text for an attribute value, escaped as the document model (pugixml)
// writes it: "&", "<" and the quote as entities, control characters as two
// decimal digits ("&#09;"), ">" and "'" as they are.
void append_attribute_text(std::string& out, const std::string& text)
{
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (code < 32) {
                out += "&#";
                out += static_cast<char>('0' + code / 10);
                out += static_cast<char>('0' + code % 10);
                out += ';';
            } else {
                out += c;
            }
        }
    }
}

} // namespace

struct CompiledTemplate::Data {
    int keyCount = 0;
    std::vector<bool> filled; // keys whose values appear in the document
    QByteArray unchanged; // the template itself, when filling changes nothing
    std::vector<Part> parts; // the changed and added parts, in the archive's order
    Pictures pictures;
    ZipAssembler zip;
};

CompiledTemplate::CompiledTemplate()
    : d(std::make_unique<Data>())
{
}

CompiledTemplate::~CompiledTemplate() = default;

namespace {

// Shows a stand-in image in every picture whose placeholder names a key,
// pictures showing the same cell the same way sharing one, and puts a slot
// where a row's image decides the text: each placement attribute, and the
// extension in each relationship's target.
void add_picture_slots(Document& document, const QStringList& keys, Pictures& data)
{
    std::map<std::tuple<int, int, int>, int> groups;
    std::vector<std::shared_ptr<PictureImage>> standIns;
    for (PlacedPicture& placed : document.placed_pictures(Scope::Fillable)) {
        const std::optional<PicturePlaceholder> placeholder = picture_placeholder(placed.picture, keys);
        const int key = placeholder ? keys.indexOf(placeholder->column) : -1;
        if (key < 0)
            continue;
        const long long frameCx = placed.picture.frame_cx();
        const long long frameCy = placed.picture.frame_cy();
        const bool qr = placeholder->kind == PicturePlaceholder::Kind::QrCode;
        const auto [found, isNew] = groups.emplace(
            std::make_tuple(key, qr ? 1 : 0, qr ? qr_pixels(frameCx, frameCy) : 0), static_cast<int>(data.groups.size()));
        if (isNew) {
            data.groups.push_back({key, *placeholder, frameCx, frameCy, {}, data.slotCount++});
            standIns.push_back(std::make_shared<PictureImage>());
        }
        const int group = found->second;
        PictureSlots slots {group, placed.picture.layout(), {}};
        placed.picture.show(document.add_image(placed.picture, standIns[static_cast<std::size_t>(group)]), FittedPicture {1, 1, 0, 0});
        for (pugi::xml_attribute attribute : placed.picture.placement_attributes()) {
            if (!attribute) {
                slots.slots.push_back(-1);
                continue;
            }
            slots.slots.push_back(data.slotCount);
            attribute.set_value(slot_marker(data.slotCount++).c_str());
        }
        data.slotted.push_back(std::move(slots));
    }
    if (data.slotCount > kMaxKeys)
        throw CompileFailure(QStringLiteral("图片过多"));
    if (data.groups.empty())
        return;
    document.drop_unshown_images();
    for (const auto& [extension, type] : {std::pair {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"}})
        document.add_default_content_type(extension, type);
    std::map<std::string, int> groupOfMedia;
    for (const auto& [name, image] : document.added_images()) {
        for (std::size_t g = 0; g < standIns.size(); ++g) {
            if (image != standIns[g])
                continue;
            // One media entry a group: its pictures' parts share a folder.
            if (!data.groups[g].media_stem.empty())
                throw CompileFailure(QStringLiteral("图片位于不同文件夹的部件中"));
            data.groups[g].media_stem = name.substr(0, name.rfind('.'));
            groupOfMedia[name] = static_cast<int>(g);
        }
    }
    for (const auto& [part, relationships] : document.image_relationships()) {
        for (const auto& [id, media] : relationships) {
            const PictureGroup& group = data.groups[static_cast<std::size_t>(groupOfMedia.at(media))];
            document.retarget_image(part, id,
                OpcPackage::relationship_target(part, group.media_stem) + "." + slot_marker(group.extension_slot));
        }
    }
}

} // namespace

std::unique_ptr<CompiledTemplate> CompiledTemplate::compile(
    const QByteArray& templateBytes, const QStringList& keys, FillPlaces places, QString* why)
{
    try {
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
            markers.insert(key, site_marker(k));
        }

        std::unique_ptr<CompiledTemplate> compiled(new CompiledTemplate);
        Data& data = *compiled->d;
        data.keyCount = keys.size();
        data.filled.assign(static_cast<std::size_t>(keys.size()), false);

        const std::unique_ptr<Document> document = Document::open_bytes(templateBytes);
        fill_placeholders(*document, markers, places);
        add_picture_slots(*document, keys, data.pictures);
        const std::map<int, std::string> changed = document->changed_parts();
        const std::vector<std::string> added = document->added_parts();
        if (changed.empty() && added.empty()) {
            data.unchanged = templateBytes;
            return compiled;
        }
        const std::unique_ptr<Document> original = Document::open_bytes(templateBytes);
        for (const auto& [index, name] : changed) {
            (void)index;
            if (holds_reserved(original->serialized_part(name).toStdString()))
                throw CompileFailure(QStringLiteral("模板含有保留字符"));
        }
        const Scope scope = places == FillPlaces::Every ? Scope::Fillable : Scope::Visited;
        for (const PlacedParagraph& placed : document->placed_paragraphs(scope)) {
            const std::string text = placed.paragraph.text();
            for (std::size_t site = text.find(kSite); site != std::string::npos; site = text.find(kSite, site + 1)) {
                if (site_between_brackets(text, site))
                    throw CompileFailure(QStringLiteral("占位符位于方括号之间"));
            }
        }

        std::vector<std::string> variable;
        for (const auto& [index, name] : changed) {
            (void)index;
            variable.push_back(name);
        }
        variable.insert(variable.end(), added.begin(), added.end());
        for (const std::string& name : variable) {
            const pugi::xml_node root = document->part_xml(name).root;
            const int framed = root ? frame_text_elements(root.root()) : 0; // added parts hold no text
            data.parts.push_back(
                split_part(document->serialized_part(name).toStdString(), data.keyCount, framed, data.pictures.slotCount));
            const auto note_keys = [&](const TextElement& element) {
                for (const Item& item : element.items) {
                    if (item.key >= 0)
                        data.filled[static_cast<std::size_t>(item.key)] = true;
                }
            };
            for (const Hole& hole : data.parts.back().holes) {
                if (const auto* element = std::get_if<TextElement>(&hole))
                    note_keys(*element);
                if (const auto* run = std::get_if<TextRun>(&hole)) {
                    for (const TextElement& element : run->elements)
                        note_keys(element);
                }
            }
        }
        const ZipReader zip(templateBytes);
        const int count = zip.count();
        for (int index = 0; index < count; ++index) {
            if (document->dropped_entries().count(index))
                continue;
            const auto found = changed.find(index);
            if (found == changed.end()) {
                // Copied as stored into every document: it must be an entry
                // the document model could copy, else the batch is left to
                // the model, which reports the damage row by row.
                zip.check_readable(index);
                data.zip.add_stored(zip.stored(index));
            } else
                data.zip.add_variable(found->second, zip.mtime(index));
        }
        std::time_t newest = 0;
        for (int index = 0; index < count; ++index)
            newest = std::max(newest, zip.mtime(index));
        for (const std::string& name : added)
            data.zip.add_variable(name, newest);
        for (const PictureGroup& group : data.pictures.groups)
            data.zip.add_variable(group.media_stem, newest); // each row names it with its image's extension
        return compiled;
    } catch (const CompileFailure& failure) {
        if (why)
            *why = failure.reason;
    } catch (const std::exception& error) {
        if (why)
            *why = error_message(error);
    }
    return nullptr;
}

namespace {

// Appends a w:t as filling writes it for these values: nothing when its text
// is left empty, xml:space="preserve" added when spaces at either end must
// show. False when that cannot be written from the compiled form.
bool render(const TextElement& element, const std::vector<Value>& values, std::vector<DeflateTemplate::Span>& spans)
{
    const auto value = [&](const Item& item) -> const Value& { return values[static_cast<std::size_t>(item.key)]; };
    // Fixed items are never empty.
    const auto shows = [&](const Item& item) { return item.key < 0 || !value(item).escaped.empty(); };
    const auto first = std::find_if(element.items.begin(), element.items.end(), shows);
    if (first == element.items.end())
        return true;
    const auto last = std::find_if(element.items.rbegin(), element.items.rend(), shows);
    const bool outerSpace = (first->key < 0 ? is_outer_space(first->text.front()) : value(*first).frontSpace)
        || (last->key < 0 ? is_outer_space(last->text.back()) : value(*last).backSpace);
    if (outerSpace && !element.preserves) {
        if (!element.startPreserving)
            return false;
        spans.push_back({&*element.startPreserving, {}});
    } else {
        spans.push_back({&*element.start, {}});
    }
    for (const Item& item : element.items) {
        if (item.key < 0)
            spans.push_back({&*item.coded, {}});
        else if (!value(item).escaped.empty())
            spans.push_back({nullptr, {}, &value(item).coded});
    }
    spans.push_back({&*element.end, {}});
    return true;
}

} // namespace

std::optional<QByteArray> CompiledTemplate::fill(const FieldMapping& mapping, const ImageSource& images) const
{
    if (!d->unchanged.isNull())
        return d->unchanged;
    const std::vector<FieldMapping::Entry>& entries = mapping.entries();
    if (static_cast<int>(entries.size()) != d->keyCount)
        return std::nullopt;
    // Each thread keeps its buffers from row to row.
    thread_local std::vector<Value> values;
    thread_local std::vector<DeflateTemplate::Span> spans;
    thread_local std::vector<std::size_t> holeEnds;
    values.resize(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (d->filled[k] && !prepare_value(entries[k].second, values[k]))
            return std::nullopt;
    }
    // The row's images, and what they write into the slots.
    thread_local std::vector<std::string> slotValues;
    slotValues.assign(static_cast<std::size_t>(d->pictures.slotCount), std::string());
    std::vector<std::shared_ptr<const PictureImage>> groupImages;
    groupImages.reserve(d->pictures.groups.size());
    for (const PictureGroup& group : d->pictures.groups) {
        const QString& cell = entries[static_cast<std::size_t>(group.key)].second;
        const bool file = group.placeholder.kind == PicturePlaceholder::Kind::Image && !cell.trimmed().isEmpty();
        if (file && !images)
            return std::nullopt;
        groupImages.push_back(picture_image(group.placeholder, cell, group.frame_cx, group.frame_cy, images));
        slotValues[static_cast<std::size_t>(group.extension_slot)] = groupImages.back()->extension().toStdString();
    }
    for (const PictureSlots& picture : d->pictures.slotted) {
        const PictureImage& image = *groupImages[static_cast<std::size_t>(picture.group)];
        const std::vector<std::string> written =
            picture.layout.values(picture_placement(picture.layout.frame_cx, picture.layout.frame_cy, image));
        for (std::size_t k = 0; k < picture.slots.size() && k < written.size(); ++k) {
            if (picture.slots[k] >= 0)
                append_attribute_text(slotValues[static_cast<std::size_t>(picture.slots[k])], written[k]);
        }
    }

    std::vector<ZipAssembler::Content> contents;
    contents.reserve(d->parts.size());
    for (const Part& part : d->parts) {
        spans.clear();
        holeEnds.clear();
        for (const Hole& hole : part.holes) {
            if (const auto* element = std::get_if<TextElement>(&hole)) {
                if (!render(*element, values, spans))
                    return std::nullopt;
            } else if (const auto* slot = std::get_if<Slot>(&hole)) {
                const std::string& text = slotValues[static_cast<std::size_t>(slot->index)];
                if (!text.empty())
                    spans.push_back({nullptr, std::string_view(text)});
            } else {
                const TextRun& run = std::get<TextRun>(hole);
                const std::size_t start = spans.size();
                spans.push_back({&*run.start, {}});
                for (const TextElement& runElement : run.elements) {
                    if (!render(runElement, values, spans))
                        return std::nullopt;
                }
                if (spans.size() == start + 1)
                    spans.back() = {&*run.empty, {}};
                else
                    spans.push_back({&*run.end, {}});
            }
            holeEnds.push_back(spans.size());
        }
        contents.push_back(part.deflate->encode(spans, holeEnds));
    }
    for (std::size_t g = 0; g < d->pictures.groups.size(); ++g) {
        const PictureImage& image = *groupImages[g];
        ZipAssembler::Content content = ZipAssembler::stored_content(image.bytes);
        content.name = d->pictures.groups[g].media_stem + "." + image.extension().toStdString();
        contents.push_back(std::move(content));
    }
    return d->zip.assemble(contents);
}

} // namespace docx
