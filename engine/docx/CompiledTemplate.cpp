#include "docx/CompiledTemplate.h"

#include "EngineError.h"
#include "ThreadScratch.h"
#include "docx/DetailRows.h"
#include "docx/DocxDocument.h"
#include "docx/PictureFill.h"
#include "docx/PictureImage.h"
#include "docx/RunText.h"
#include "docx/TextHoles.h"
#include "package/DeflateTemplate.h"
#include "package/OpcPackage.h"
#include "package/XmlParts.h"
#include "package/ZipArchive.h"
#include "package/ZipAssembler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

namespace docx {

using namespace holes;

namespace {

// The length a value usually has, for keeping matches within deflate's window.
constexpr std::size_t kTypicalValue = 12;

// A changed part: fixed texts around holes, compressed ahead of time.
struct Part {
    std::vector<Hole> holes;
    std::unique_ptr<DeflateTemplate> deflate;
};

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
    HoledText split = split_holes(xml, keyCount, slotCount, 0);
    if (split.elements != framed) // what the part's detail blocks hold is counted there
        throw CompileFailure(QStringLiteral("无法定位填写的文字"));
    Part part;
    part.holes = std::move(split.holes);
    std::vector<std::string>& fixed = split.fixed;
    code_holes(part.holes);
    std::vector<std::size_t> typical;
    for (const Hole& hole : part.holes) {
        if (std::holds_alternative<Slot>(hole)) {
            typical.push_back(kTypicalValue);
            continue;
        }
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

namespace {

// A table row a detail sheet repeats: the first copy as the template has it,
// and every later one (without bookmarks or paragraph ids), as holes, its
// fixed texts coded once. A part shows it where its slot stands.
struct Block {
    QString sheet;
    std::vector<QString> names; // the sheet's placeholders, their keys from `first_key` on
    int first_key = 0;
    // With the blocks in `mates` (itself among them), all the rows of their
    // table, which goes when none of them repeats.
    bool alone = false;
    std::vector<int> mates;
    HoledText copies[2];
    std::vector<Snippet> coded[2]; // each copy's fixed texts

    void code()
    {
        for (int k = 0; k < 2; ++k) {
            for (const std::string& text : copies[k].fixed)
                coded[k].push_back(text.empty() ? Snippet() : Snippet(std::in_place, text));
            code_holes(copies[k].holes);
        }
    }
};

// The comments marking where each copy of a block lies in a part.
std::string block_mark(int block, int copy, bool end)
{
    return (QString(QChar(0xFDD7 + 2 * copy + (end ? 1 : 0))) + QChar(static_cast<ushort>(0xE000 + block))).toStdString();
}

} // namespace

struct CompiledTemplate::Data {
    int keyCount = 0; // the mapping's keys, then each detail sheet's placeholders
    int mainKeyCount = 0;
    std::vector<Block> blocks;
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

namespace {

// Whether an element below `node` is a drawing (its id would have to be new in every copy).
bool holds_drawing(pugi::xml_node node)
{
    return node.find_node([](pugi::xml_node n) { return std::strcmp(local_name(n.name()), "docPr") == 0; });
}

// The detail sheets' row groups made blocks: each repeated twice, the
// copies filled with their sheet's markers and marked, so the serialized
// part shows the first copy and a later one.
void add_detail_blocks(Document& document, const std::map<QString, QStringList>& details, int firstKey,
    FillPlaces places, std::vector<Block>& blocks)
{
    std::map<QString, std::set<QString>> names;
    for (const auto& [sheet, sheetNames] : details)
        names[sheet] = std::set<QString>(sheetNames.begin(), sheetNames.end());
    std::map<QString, int> firstKeys;
    for (const auto& [sheet, sheetNames] : details) {
        firstKeys[sheet] = firstKey;
        firstKey += sheetNames.size();
    }
    const std::vector<DetailSite> sites = detail_layout(document, names, places).sites;
    // The blocks in each table, and whether they are all its rows.
    std::map<pugi::xml_node, std::pair<std::vector<int>, std::size_t>, bool (*)(const pugi::xml_node&, const pugi::xml_node&)> tables(
        [](const pugi::xml_node& a, const pugi::xml_node& b) { return a.internal_object() < b.internal_object(); });
    for (std::size_t k = 0; k < sites.size(); ++k) {
        auto& [blocksThere, rows] = tables[sites[k].group.rows().front().parent()];
        blocksThere.push_back(static_cast<int>(blocks.size() + k));
        rows += sites[k].group.rows().size();
    }
    for (const DetailSite& site : sites) {
        Block block;
        block.sheet = site.sheet;
        const QStringList& sheetNames = details.at(site.sheet);
        block.names.assign(sheetNames.begin(), sheetNames.end());
        block.first_key = firstKeys.at(site.sheet);
        std::size_t tableRows = 0;
        const pugi::xml_node table = site.group.rows().front().parent();
        for (pugi::xml_node child = table.first_child(); child; child = child.next_sibling())
            tableRows += child.type() == pugi::node_element && has_local_name(child, "tr") ? 1 : 0;
        const auto& [mates, blockRows] = tables.at(table);
        block.mates = mates;
        block.alone = tableRows == blockRows;
        for (const pugi::xml_node row : site.group.rows()) {
            if (holds_drawing(row))
                throw CompileFailure(QStringLiteral("明细行含有图形"));
        }
        FieldMapping markers;
        for (int k = 0; k < sheetNames.size(); ++k)
            markers.insert(sheetNames[k], value_marker(block.first_key + k));
        const std::vector<RowGroup> copies = document.repeat_rows(site.group, 2);
        const int index = static_cast<int>(blocks.size());
        for (int k = 0; k < 2; ++k) {
            for (Paragraph paragraph : copies[static_cast<std::size_t>(k)].paragraphs())
                fill_paragraph(paragraph, markers);
            document.mark_rows(copies[static_cast<std::size_t>(k)], block_mark(index, k, false), block_mark(index, k, true));
        }
        blocks.push_back(std::move(block));
    }
}

// Cuts the part's blocks out of its serialized XML, each replaced by its
// slot (after the pictures'), its two copies split into holes. Returns the
// framed text elements the blocks hold.
int cut_blocks(std::string& xml, std::vector<Block>& blocks, int keyCount, int firstSlot)
{
    int elements = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto comment = [&](int copy, bool end) {
            return "<!--" + block_mark(static_cast<int>(b), copy, end) + "-->";
        };
        const std::size_t start = xml.find(comment(0, false));
        if (start == std::string::npos)
            continue;
        std::size_t at = start;
        std::string texts[2];
        for (int k = 0; k < 2; ++k) {
            const std::string open = comment(k, false);
            const std::string close = comment(k, true);
            const std::size_t begin = xml.find(open, at);
            const std::size_t end = begin == std::string::npos ? begin : xml.find(close, begin);
            if (begin != at || end == std::string::npos)
                throw CompileFailure(QStringLiteral("无法定位明细行"));
            texts[k] = xml.substr(begin + open.size(), end - begin - open.size());
            at = end + close.size();
        }
        xml.replace(start, at - start, slot_marker(firstSlot + static_cast<int>(b)));
        for (int k = 0; k < 2; ++k) {
            blocks[b].copies[k] = split_holes(texts[k], keyCount, 0, 0);
            elements += blocks[b].copies[k].elements;
        }
    }
    return elements;
}

} // namespace

std::unique_ptr<CompiledTemplate> CompiledTemplate::compile(const QByteArray& templateBytes, const QStringList& keys,
    FillPlaces places, QString* why, const std::map<QString, QStringList>& details)
{
    try {
        QStringList allKeys = keys;
        for (const auto& [sheet, names] : details)
            allKeys += names;
        markers_for(allKeys); // every key, detail ones too, could fill as its marker
        const FieldMapping markers = markers_for(keys);

        std::unique_ptr<CompiledTemplate> compiled(new CompiledTemplate);
        Data& data = *compiled->d;
        data.keyCount = allKeys.size();
        data.mainKeyCount = keys.size();
        data.filled.assign(static_cast<std::size_t>(allKeys.size()), false);

        const std::unique_ptr<Document> document = Document::open_bytes(templateBytes);
        add_detail_blocks(*document, details, keys.size(), places, data.blocks);
        fill_placeholders(*document, markers, places);
        add_picture_slots(*document, keys, data.pictures);
        const std::map<int, std::string> changed = document->changed_parts();
        const std::vector<std::string> added = document->added_parts();
        if (changed.empty() && added.empty() && data.blocks.empty()) {
            data.unchanged = templateBytes;
            return compiled;
        }
        const std::unique_ptr<Document> original = Document::open_bytes(templateBytes);
        for (const auto& [index, name] : changed) {
            (void)index;
            if (holds_reserved(original->serialized_part(name).toStdString()))
                throw CompileFailure(QStringLiteral("模板含有保留字符"));
        }
        check_marker_places(*document, places);

        std::vector<std::string> variable;
        for (const auto& [index, name] : changed) {
            (void)index;
            variable.push_back(name);
        }
        variable.insert(variable.end(), added.begin(), added.end());
        const int slots = data.pictures.slotCount + static_cast<int>(data.blocks.size());
        for (const std::string& name : variable) {
            const pugi::xml_node root = document->part_xml(name).root;
            const int framed = root ? frame_text_elements(root.root()) : 0; // added parts hold no text
            std::string xml = document->serialized_part(name).toStdString();
            const int inBlocks = cut_blocks(xml, data.blocks, data.keyCount, data.pictures.slotCount);
            data.parts.push_back(split_part(xml, data.keyCount, framed - inBlocks, slots));
            note_filled(data.parts.back().holes, data.filled);
        }
        for (Block& block : data.blocks) {
            if (block.copies[0].fixed.empty())
                throw CompileFailure(QStringLiteral("无法定位明细行"));
            note_filled(block.copies[0].holes, data.filled);
            note_filled(block.copies[1].holes, data.filled);
            block.code();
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

// What a thread's rows fill into, kept from one row to the next.
struct Scratch {
    std::vector<std::vector<Value>> block_values; // each detail block's rows', a row after another
    std::vector<Value> values;
    std::vector<DeflateTemplate::Span> spans;
    std::vector<std::size_t> hole_ends;
    std::vector<std::string> slot_values;
};

} // namespace

std::optional<QByteArray> CompiledTemplate::fill(
    const FieldMapping& mapping, const ImageSource& images, const std::map<QString, DetailRows>* details) const
{
    if (!d->unchanged.isNull())
        return d->unchanged;
    const std::vector<FieldMapping::Entry>& entries = mapping.entries();
    if (static_cast<int>(entries.size()) != d->mainKeyCount || (!d->blocks.empty() && !details))
        return std::nullopt;
    // Each block's rows and how many; their values, a row after another, by
    // the first block of their sheet (every block of a sheet writes the same).
    static ThreadScratch<Scratch> s_scratch;
    Scratch& scratch = s_scratch.localData();
    std::vector<std::vector<Value>>& blockValues = scratch.block_values;
    blockValues.resize(d->blocks.size());
    std::vector<int> blockRows(d->blocks.size(), 0);
    std::vector<std::size_t> valuesOf(d->blocks.size(), 0);
    for (std::size_t b = 0; b < d->blocks.size(); ++b) {
        const Block& block = d->blocks[b];
        const auto found = details->find(block.sheet);
        if (found == details->end())
            return std::nullopt;
        const std::vector<FieldMapping>& rows = found->second.rows;
        blockRows[b] = static_cast<int>(rows.size());
        valuesOf[b] = b;
        for (std::size_t earlier = 0; earlier < b && valuesOf[b] == b; ++earlier) {
            if (d->blocks[earlier].sheet == block.sheet)
                valuesOf[b] = earlier;
        }
        if (valuesOf[b] != b)
            continue;
        std::vector<Value>& values = blockValues[b];
        values.resize(rows.size() * block.names.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t k = 0; k < block.names.size(); ++k) {
                const int key = block.first_key + static_cast<int>(k);
                if (d->filled[static_cast<std::size_t>(key)]
                    && !prepare_value(rows[r].value(block.names[k]), values[r * block.names.size() + k], true))
                    return std::nullopt;
            }
        }
    }
    for (const Block& block : d->blocks) {
        // A table none of whose rows repeats goes too: the document model's.
        const bool none = std::all_of(block.mates.begin(), block.mates.end(),
            [&](int mate) { return blockRows[static_cast<std::size_t>(mate)] == 0; });
        if (block.alone && none)
            return std::nullopt;
    }
    // Each thread keeps its buffers from row to row.
    std::vector<Value>& values = scratch.values;
    std::vector<DeflateTemplate::Span>& spans = scratch.spans;
    std::vector<std::size_t>& holeEnds = scratch.hole_ends;
    values.resize(static_cast<std::size_t>(d->keyCount));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (d->filled[k] && !prepare_value(entries[k].second, values[k], true))
            return std::nullopt;
    }
    // The row's images, and what they write into the slots.
    std::vector<std::string>& slotValues = scratch.slot_values;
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
    const auto fixed = [&](const std::string&, const Snippet& coded) { spans.push_back({&*coded, {}}); };
    const auto variable = [&](const Value& value) { spans.push_back({nullptr, {}, &value.coded}); };
    for (const Part& part : d->parts) {
        spans.clear();
        holeEnds.clear();
        for (const Hole& hole : part.holes) {
            if (const auto* element = std::get_if<TextElement>(&hole)) {
                if (!render_element(*element, values, fixed, variable))
                    return std::nullopt;
            } else if (const auto* slot = std::get_if<Slot>(&hole); slot && slot->index >= d->pictures.slotCount) {
                const std::size_t b = static_cast<std::size_t>(slot->index - d->pictures.slotCount);
                const Block& block = d->blocks[b];
                for (int r = 0; r < blockRows[b]; ++r) {
                    const int copy = r == 0 ? 0 : 1;
                    const HoledText& text = block.copies[copy];
                    const std::vector<Snippet>& coded = block.coded[copy];
                    const auto lookup = [&](int key) -> const Value& {
                        if (key < block.first_key || key >= block.first_key + static_cast<int>(block.names.size()))
                            return values[static_cast<std::size_t>(key)];
                        return blockValues[valuesOf[b]][static_cast<std::size_t>(r) * block.names.size()
                            + static_cast<std::size_t>(key - block.first_key)];
                    };
                    for (std::size_t i = 0; i < text.holes.size(); ++i) {
                        if (coded[i])
                            spans.push_back({&*coded[i], {}});
                        const Hole& inner = text.holes[i];
                        const bool written = std::holds_alternative<TextElement>(inner)
                            ? render_element_with(std::get<TextElement>(inner), lookup, fixed, variable)
                            : render_run_with(std::get<TextRun>(inner), lookup, fixed, variable);
                        if (!written)
                            return std::nullopt;
                    }
                    if (coded.back())
                        spans.push_back({&*coded.back(), {}});
                }
            } else if (const auto* slot = std::get_if<Slot>(&hole)) {
                const std::string& text = slotValues[static_cast<std::size_t>(slot->index)];
                if (!text.empty())
                    spans.push_back({nullptr, std::string_view(text)});
            } else if (const auto* run = std::get_if<TextRun>(&hole)) {
                if (!render_run(*run, values, fixed, variable))
                    return std::nullopt;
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
