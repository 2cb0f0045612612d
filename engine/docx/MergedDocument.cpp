#include "docx/MergedDocument.h"

#include "EngineError.h"
#include "docx/DocxDocument.h"
#include "docx/PictureImage.h"
#include "docx/RunText.h"
#include "docx/TextHoles.h"
#include "package/OpcPackage.h"
#include "package/ParallelDeflate.h"
#include "package/ZipAssembler.h"
#include "package/XmlParts.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace docx {

namespace {

const char kMarker[] = "rowquill-merge";
const char kHeaderType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
const char kFooterType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
const char kHeaderContent[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
const char kFooterContent[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";
const char kSettingsType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
const char kSettingsContent[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";
// The children of a section's properties after its header and footer
// references, in the order the schema requires.
const char* const kSectionChildren[] = {"footnotePr", "endnotePr", "type", "pgSz", "pgMar", "paperSrc", "pgBorders",
    "lnNumType", "pgNumType", "cols", "formProt", "vAlign", "noEndnote", "titlePg", "textDirection", "bidi",
    "rtlGutter", "docGrid", "printerSettings", "sectPrChange"};
// The children of the settings that follow w:endnotePr.
const char* const kAfterEndnoteSettings[] = {"compat", "docVars", "rsids", "mathPr", "attachedSchema",
    "themeFontLang", "clrSchemeMapping", "doNotIncludeSubdocsInStats", "doNotAutoCompressPictures", "forceUpgrade",
    "captions", "readModeInkLockDown", "smartTagType", "schemaLibrary", "shapeDefaults", "doNotEmbedSmartTags",
    "decimalSymbol", "listSeparator"};
constexpr int kNumberingLevels = 9;
constexpr std::size_t kMaxBookmarkName = 40; // Word's limit
// The most the main part may hold: Word and LibreOffice struggle long before.
constexpr std::uint64_t kMaxMainPartBytes = 1 << 30;
// How much of the merged main part is gathered before it is handed on to be
// compressed: copies are appended whole, so a little more is held at times.
constexpr int kMainPartFlush = 4 << 20;
// The most image bytes a merged document holds: with its text it must stay
// far below what a zip without 64-bit fields can hold.
constexpr std::uint64_t kMaxMediaBytes = 1ull << 30;

// Every element below `root`, parents before children.
template <typename Visit>
void for_each_element(pugi::xml_node root, Visit visit)
{
    std::vector<pugi::xml_node> stack {root};
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        visit(node);
        for (pugi::xml_node next = node.last_child(); next; next = next.previous_sibling()) {
            if (next.type() == pugi::node_element)
                stack.push_back(next);
        }
    }
}

QByteArray serialize(pugi::xml_node node)
{
    QByteArray bytes;
    QByteArrayWriter out(&bytes);
    node.print(out, "", kFaithfulSave, pugi::encoding_utf8);
    return bytes;
}

QByteArray serialize_part(const std::string& prolog, pugi::xml_node root)
{
    return QByteArray::fromStdString(prolog) + serialize(root);
}

std::string attribute_prefix(pugi::xml_node root, const char* const* namespaces, const char* fallback)
{
    for (const std::string& prefix : prefixes_for(root, namespaces, 2)) {
        if (!prefix.empty())
            return prefix;
    }
    return fallback;
}

// A part split around a marker comment put where the merged content goes.
struct Frame {
    QByteArray head;
    QByteArray tail;
};

Frame frame_around(const std::string& prolog, pugi::xml_node root, pugi::xml_node container)
{
    container.append_child(pugi::node_comment).set_value(kMarker);
    const QByteArray whole = serialize_part(prolog, root);
    const QByteArray marker = QByteArrayLiteral("<!--") + kMarker + QByteArrayLiteral("-->");
    const int at = whole.indexOf(marker);
    return {whole.left(at), whole.mid(at + marker.size())};
}

struct LoadedPart {
    pugi::xml_document xml;
    std::string prolog;
};

std::unique_ptr<LoadedPart> load(const OpcPackage& package, const std::string& name)
{
    if (name.empty() || !package.has_part(name))
        return nullptr;
    const QByteArray bytes = package.read_part(name);
    auto part = std::make_unique<LoadedPart>();
    const pugi::xml_parse_result result =
        part->xml.load_buffer(bytes.constData(), static_cast<std::size_t>(bytes.size()), kFaithfulParse);
    if (!result)
        raise_invalid_xml(QString::fromStdString(name), result);
    part->prolog = prolog_of(bytes, result.encoding);
    return part;
}

std::string directory_of(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The footnotes, endnotes or comments of the merged document: the template's
// part with its own notes taken out (separators stay), and every copy's notes
// under new ids.
struct NotesPart {
    const char* element = nullptr; // "footnote", "endnote" or "comment"
    std::string name;
    Frame frame;
    QByteArray notes;
    long long next_id = 1;
};

struct PartVersions {
    QByteArray last_raw; // the latest version as the copy had it, before its ids were renumbered
    std::string last_id; // the main part's relationship id for that version
    int count = 0;
};

struct NewPart {
    std::string name;
    QByteArray bytes;
};

// The ids a copy gives out, as numbers in a compiled copy's holes.
enum NumberKind {
    kDrawing,
    kBookmark,
    kControl,
    kFootnote,
    kEndnote,
    kComment,
    kNum,
    kCountedKinds, // the kinds above count up from the merged document's counters
    kBookmarkName = kCountedKinds, // a later copy's name for a template bookmark
    kStory, // the relationship id of a copy's version of a header or footer
    kEmptyPart, // the relationship id of an empty header or footer
    kNumberKinds
};

// What appending a copy gives out, recorded as numbers instead of being
// given out: how a compiled copy is made.
struct Recording {
    int issued[kNumberKinds] = {};
    std::vector<std::string> nums; // by offset: the template's list the new one restarts
    std::vector<std::string> bookmark_names; // by offset: the template's name
    std::vector<std::string> empty_elements; // by offset: "headerReference" or "footerReference"
    struct Story {
        std::string id; // the template's relationship id
        std::string part;
        QByteArray raw; // before its ids are renumbered
        QByteArray bytes;
        int first[kNumberKinds] = {}; // the numbers its renumbering gave out
        int last[kNumberKinds] = {};
    };
    std::vector<Story> stories;
    QString failure;
};

struct CompiledCopy;

} // namespace

struct MergedDocument::State {
    std::unique_ptr<OpcPackage> package;
    std::string main_name;
    std::string w; // element prefix of the main part, e.g. "w:"
    std::string wa; // attribute prefix, e.g. "w:"
    std::string r; // relationship attribute prefix, e.g. "r:"
    QByteArray document; // the merged main part as far as it is built and not yet compressed
    DeflateStream main_stream; // what was built before, being compressed
    QByteArray document_tail;
    // The previous copy's last body element, without and with its section
    // break, and its final section: which one is written depends on whether
    // another copy follows.
    QByteArray pending_plain;
    QByteArray pending_with_break;
    QByteArray pending_final_section;
    int copies = 0;

    std::unique_ptr<LoadedPart> relationships; // the main part's
    std::string relationships_name;
    std::map<std::string, std::string> relationship_types; // id -> Type
    std::set<std::string> part_names; // every part name in use, lower-cased
    // Every bookmark name in the merged document so far, lower-cased: Word
    // tells bookmarks apart without regard to case.
    std::set<std::string> bookmark_names;
    int next_relationship = 1;
    std::unique_ptr<LoadedPart> content_types;

    long long next_drawing = 1;
    long long next_bookmark = 0;
    long long next_control = 1;
    NotesPart footnotes;
    NotesPart endnotes;
    NotesPart comments;

    std::string numbering_name;
    std::unique_ptr<LoadedPart> numbering;
    long long next_num = 1;
    std::vector<std::pair<std::string, std::string>> added_nums; // new numId, template numId

    std::map<std::string, PartVersions> versions; // by template part name
    std::map<std::string, std::string> copy_stories; // template part -> relationship id, in the copy being appended
    std::map<std::string, QByteArray> replaced; // template parts as the merged document has them
    std::vector<NewPart> new_parts;
    std::set<std::pair<std::string, std::string>> template_references; // (headerReference|footerReference, type)
    bool single_section = false; // the template is one section: a copy is one section too
    bool body_has_fields = false; // field codes in the template's body (filling adds none)
    // Notes: each copy numbers its notes from the start and prints its
    // endnotes at its own end, as it would alone.
    bool has_footnotes = false; // note references in the template's body
    bool has_endnotes = false;
    std::string footnote_restart; // the document's numbering rule: "" (continuous), "eachSect" or "eachPage"
    std::string endnote_restart;
    bool endnotes_at_copy_end = false; // the template's endnotes print at the document's end
    std::map<std::string, std::string> empty_parts; // reference element -> relationship id of an empty part

    // Images the copies show, each once, and the relationship id every part
    // that shows one gives it (media_prefix and its number).
    std::vector<std::pair<std::string, std::shared_ptr<const PictureImage>>> media; // part name, image
    std::map<QByteArray, int> media_by_content; // SHA-1 of the bytes -> index in media
    std::map<const PictureImage*, int> media_by_image; // the images media holds (alive while it does) -> index
    std::set<int> main_media; // related from the main part already
    std::string media_prefix = "rIdRqM"; // no relationship id of the template starts with it
    std::string copy_marks; // the prefix of the bookmarks marking each copy's start and end; none when empty
    QByteArray template_bytes;
    std::shared_ptr<const InflatedEntries> inflated;
    std::shared_ptr<const CompiledCopy> compiled; // how later copies are written without the document model
    Recording* recording = nullptr; // while a compiled copy is being made, on a probe of its own
    std::vector<std::string> numbers[kNumberKinds]; // what a compiled copy's numbers are in the copy being appended
    std::uint64_t media_bytes = 0;
    std::map<std::string, std::set<int>> notes_media; // notes part name -> images its notes show

    long long& counter(int kind)
    {
        switch (kind) {
        case kDrawing: return next_drawing;
        case kBookmark: return next_bookmark;
        case kControl: return next_control;
        case kFootnote: return footnotes.next_id;
        case kEndnote: return endnotes.next_id;
        case kComment: return comments.next_id;
        default: return next_num;
        }
    }

    // The next id of a kind the merged document counts.
    std::string issue(int kind)
    {
        if (recording)
            return holes::number_marker(kind, recording->issued[kind]++);
        return std::to_string(counter(kind)++);
    }

    std::string fresh_relationship_id()
    {
        std::string id;
        do
            id = "rIdRq" + std::to_string(next_relationship++);
        while (relationship_types.count(id));
        relationship_types[id];
        return id;
    }

    bool name_taken(const std::string& name) const { return part_names.count(QString::fromStdString(name).toLower().toStdString()) > 0; }
    void take_name(const std::string& name) { part_names.insert(QString::fromStdString(name).toLower().toStdString()); }
    bool take_bookmark_name(const std::string& name)
    {
        return bookmark_names.insert(QString::fromStdString(name).toLower().toStdString()).second;
    }

    void add_relationship(const std::string& id, const std::string& type, const std::string& target_part)
    {
        pugi::xml_node root = relationships->xml.document_element();
        pugi::xml_node relationship = root.append_child("Relationship");
        relationship.append_attribute("Id") = id.c_str();
        relationship.append_attribute("Type") = type.c_str();
        relationship.append_attribute("Target") = OpcPackage::relationship_target(main_name, target_part).c_str();
        relationship_types[id] = type;
    }

    void add_override(const std::string& part, const std::string& type)
    {
        pugi::xml_node root = content_types->xml.document_element();
        pugi::xml_node entry = root.append_child("Override");
        entry.append_attribute("PartName") = ("/" + part).c_str();
        entry.append_attribute("ContentType") = type.c_str();
    }

    std::string override_for(const std::string& part) const
    {
        const std::string wanted = "/" + part;
        for (pugi::xml_node entry : content_types->xml.document_element().children()) {
            if (has_local_name(entry, "Override")
                && QString::fromUtf8(entry.attribute("PartName").value()).compare(
                       QString::fromStdString(wanted), Qt::CaseInsensitive)
                    == 0) {
                return entry.attribute("ContentType").value();
            }
        }
        return {};
    }
};

namespace {

void prepare_notes(MergedDocument::State& s, NotesPart& notes, const char* kind, const char* element)
{
    notes.element = element;
    notes.name = s.package->related_part(s.main_name, kind);
    std::unique_ptr<LoadedPart> part = load(*s.package, notes.name);
    if (!part) {
        notes.name.clear();
        return;
    }
    pugi::xml_node root = part->xml.document_element();
    const std::string id = s.wa + "id";
    const std::string type = s.wa + "type";
    for (pugi::xml_node note = root.first_child(); note;) {
        const pugi::xml_node next = note.next_sibling();
        if (has_local_name(note, element)) {
            notes.next_id = std::max(notes.next_id, note.attribute(id.c_str()).as_llong() + 1);
            const std::string kindOfNote = note.attribute(type.c_str()).value();
            // Separators and the like stay once; ordinary notes come from the copies.
            if (kindOfNote.empty() || kindOfNote == "normal")
                root.remove_child(note);
        }
        note = next;
    }
    notes.frame = frame_around(part->prolog, root, root);
}

// Reads the document's note numbering rules. Endnotes the template prints at
// the end of the document are set to print at the end of each section
// instead; every section of a copy but its last then passes them on, so each
// copy's endnotes print at the end of that copy.
void prepare_note_settings(MergedDocument::State& s)
{
    std::string name = s.package->related_part(s.main_name, "settings");
    std::unique_ptr<LoadedPart> settings = load(*s.package, name);
    if (!settings) {
        name.clear();
        settings = std::make_unique<LoadedPart>();
        settings->prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
        settings->xml.append_child("w:settings").append_attribute("xmlns:w") = kWordNamespaces[0];
    }
    pugi::xml_node root = settings->xml.document_element();
    const std::vector<std::string> prefixes = prefixes_for(root, kWordNamespaces, 2);
    const std::string w = prefixes.empty() ? "w:" : prefixes.front();
    const std::string val = attribute_prefix(root, kWordNamespaces, "w:") + "val";
    const auto restart = [&](const char* properties) {
        return std::string(local_child(local_child(root, properties), "numRestart").attribute(val.c_str()).value());
    };
    s.footnote_restart = restart("footnotePr");
    s.endnote_restart = restart("endnotePr");

    pugi::xml_node properties = local_child(root, "endnotePr");
    pugi::xml_node position = local_child(properties, "pos");
    if (!s.has_endnotes || std::strcmp(position.attribute(val.c_str()).value(), "sectEnd") == 0)
        return;
    s.endnotes_at_copy_end = true;
    if (!properties) {
        const std::set<std::string> later(std::begin(kAfterEndnoteSettings), std::end(kAfterEndnoteSettings));
        for (pugi::xml_node node = root.first_child(); node && !properties; node = node.next_sibling()) {
            // Elements of other namespaces (Word's extensions) come last.
            const bool otherNamespace = std::strncmp(node.name(), w.c_str(), w.size()) != 0;
            if (node.type() == pugi::node_element && (otherNamespace || later.count(local_name(node.name()))))
                properties = root.insert_child_before((w + "endnotePr").c_str(), node);
        }
        if (!properties)
            properties = root.append_child((w + "endnotePr").c_str());
    }
    if (!position)
        position = properties.prepend_child((w + "pos").c_str());
    if (!position.attribute(val.c_str()))
        position.append_attribute(val.c_str());
    position.attribute(val.c_str()).set_value("sectEnd");

    const QByteArray bytes = serialize_part(settings->prolog, root);
    if (!name.empty()) {
        s.replaced[name] = bytes;
        return;
    }
    for (int n = 1; name.empty() || s.name_taken(name); ++n)
        name = directory_of(s.main_name) + "settings" + (n > 1 ? std::to_string(n) : std::string()) + ".xml";
    s.take_name(name);
    s.new_parts.push_back({name, bytes});
    s.add_override(name, kSettingsContent);
    s.add_relationship(s.fresh_relationship_id(), kSettingsType, name);
}

} // namespace

namespace {

// Fields whose result depends on their own copy alone: its page numbers,
// its bookmarks, the clock, the form fields and the formulas in it. The page
// count too, which a document of marked copies points at the copy's end (a
// PAGEREF, since LibreOffice counts NUMPAGES over the whole document and shows
// SECTIONPAGES as last saved), but only in the plain number it shows there.
const char* const kCopyLocalFields[] = {"PAGE", "PAGEREF", "REF", "HYPERLINK", "GOTOBUTTON", "MACROBUTTON", "DATE",
    "TIME", "CREATEDATE", "SAVEDATE", "PRINTDATE", "SYMBOL", "=", "IF", "QUOTE", "EQ", "ADVANCE", "INCLUDEPICTURE",
    "FORMTEXT", "FORMCHECKBOX", "FORMDROPDOWN", "MERGEFIELD", "NUMPAGES", "SECTIONPAGES"};

// The field's type ("NUMPAGES", "=" for a formula), upper-cased.
QString field_type(const QString& instruction)
{
    const QString text = instruction.trimmed();
    if (text.startsWith(QLatin1Char('=')))
        return QStringLiteral("=");
    return text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toUpper();
}

// Whether a page count's instruction asks for the number as it is: no
// switch but \* Arabic, \* MERGEFORMAT or \* CHARFORMAT.
bool plain_page_count(const QString& instruction)
{
    static const QRegularExpression plain(QStringLiteral(
        "^\\s*\\w+(\\s+\\\\\\*\\s*(ARABIC|MERGEFORMAT|CHARFORMAT))*\\s*$"), QRegularExpression::CaseInsensitiveOption);
    return plain.match(instruction).hasMatch();
}

// A page count's field name in a field's code.
const QRegularExpression& page_count_name()
{
    static const QRegularExpression name(
        QStringLiteral("\\b(NUMPAGES|SECTIONPAGES)\\b"), QRegularExpression::CaseInsensitiveOption);
    return name;
}

// The first field in `root` whose result could count beyond its copy, or "".
// A page count whose name is split between pieces of its code counts too:
// it is rewritten piece by piece.
QString counting_field(pugi::xml_node root, const std::string& instr)
{
    static const std::set<QString> local = [] {
        std::set<QString> names;
        for (const char* name : kCopyLocalFields)
            names.insert(QString::fromLatin1(name));
        return names;
    }();
    QString found;
    const auto judge = [&](const QStringList& pieces) {
        const QString instruction = pieces.join(QString());
        const QString type = field_type(instruction);
        const bool pageCount = type == QLatin1String("NUMPAGES") || type == QLatin1String("SECTIONPAGES");
        const bool whole = !pageCount || !pieces.filter(page_count_name()).isEmpty();
        if (found.isEmpty() && !type.isEmpty()
            && (!local.count(type) || (pageCount && (!whole || !plain_page_count(instruction)))))
            found = type;
    };
    struct OpenField {
        QStringList code;
        bool in_code = true;
    };
    std::vector<OpenField> open; // complex fields begun and not yet ended, innermost last
    for_each_element(root, [&](pugi::xml_node node) {
        if (has_local_name(node, "fldChar")) {
            std::string kind;
            for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
                if (std::strcmp(local_name(attribute.name()), "fldCharType") == 0)
                    kind = attribute.value();
            }
            if (kind == "begin") {
                open.emplace_back();
            } else if ((kind == "separate" || kind == "end") && !open.empty()) {
                if (open.back().in_code)
                    judge(open.back().code);
                open.back().in_code = false;
                if (kind == "end")
                    open.pop_back();
            }
        } else if (has_local_name(node, "instrText") && !open.empty() && open.back().in_code) {
            open.back().code << QString::fromUtf8(node.text().get());
        } else if (has_local_name(node, "fldSimple")) {
            judge({QString::fromUtf8(node.attribute(instr.c_str()).value())});
        }
    });
    for (const OpenField& field : open) {
        if (field.in_code)
            judge(field.code);
    }
    return found;
}

// The body's last paragraph when no table or other block follows it (a
// bookmark's or comment's end may), or null.
pugi::xml_node closing_paragraph(pugi::xml_node body)
{
    for (pugi::xml_node node = body.last_child(); node; node = node.previous_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (has_local_name(node, "p"))
            return node;
        if (has_local_name(node, "tbl") || has_local_name(node, "sdt") || has_local_name(node, "customXml")
            || has_local_name(node, "altChunk"))
            return {};
    }
    return {};
}

} // namespace

bool copies_lay_out_alone(const QByteArray& template_bytes, QString* why)
{
    const auto no = [&](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    try {
        const OpcPackage package(template_bytes);
        std::string mainName = package.related_part(std::string(), "officeDocument");
        if (mainName.empty())
            mainName = "word/document.xml";
        const std::unique_ptr<LoadedPart> main = load(package, mainName);
        if (!main)
            return no(QStringLiteral("找不到文档正文部分"));
        const pugi::xml_node root = main->xml.document_element();
        const std::string wa = attribute_prefix(root, kWordNamespaces, "w:");
        const std::string val = wa + "val";
        int sections = 0;
        QString obstacle;
        for_each_element(local_child(root, "body"), [&](pugi::xml_node node) {
            if (!obstacle.isEmpty())
                return;
            if (has_local_name(node, "sectPr")) {
                ++sections;
                const std::string type = local_child(node, "type").attribute(val.c_str()).value();
                const pugi::xml_attribute start = local_child(node, "pgNumType").attribute((wa + "start").c_str());
                // A page count points at a page number, which shows in the page's own format.
                const std::string format = local_child(node, "pgNumType").attribute((wa + "fmt").c_str()).value();
                const pugi::xml_node lines = local_child(node, "lnNumType");
                if (type == "oddPage" || type == "evenPage")
                    obstacle = QStringLiteral("节从奇数页或偶数页开始");
                else if (start && start.as_llong() != 1)
                    obstacle = QStringLiteral("页码不从 1 开始");
                else if (!format.empty() && format != "decimal")
                    obstacle = QStringLiteral("页码不是阿拉伯数字");
                else if (lines && std::strcmp(lines.attribute((wa + "restart").c_str()).value(), "newPage") != 0)
                    obstacle = QStringLiteral("行号跨页连续编号");
            } else if (has_local_name(node, "footnoteReference") || has_local_name(node, "endnoteReference")) {
                // LibreOffice numbers notes on through the copies.
                obstacle = QStringLiteral("含有脚注或尾注");
            }
        });
        if (!obstacle.isEmpty())
            return no(obstacle);
        if (sections > 1)
            return no(QStringLiteral("模板有多个节"));
        // Each copy's end is marked in its last paragraph: a mark in a
        // paragraph of its own after a table may be dropped.
        if (!closing_paragraph(local_child(root, "body")))
            return no(QStringLiteral("正文不以段落结束"));
        std::vector<std::string> stories {mainName};
        for (const auto& [id, relationship] : package.relationships(mainName)) {
            if (relationship.kind == "header" || relationship.kind == "footer" || relationship.kind == "footnotes")
                stories.push_back(relationship.target);
        }
        for (const std::string& name : stories) {
            const std::unique_ptr<LoadedPart> story = name == mainName ? nullptr : load(package, name);
            const pugi::xml_node storyRoot = story ? story->xml.document_element() : root;
            const QString field = counting_field(storyRoot, wa + "instr");
            if (!field.isEmpty())
                return no(QStringLiteral("含有跨文档计数的域（%1）").arg(field));
        }
        return true;
    } catch (const std::exception&) {
        return no(QStringLiteral("模板无法读取"));
    }
}

MergedDocument::MergedDocument(
    const QByteArray& template_bytes, int expected_copies, std::shared_ptr<const InflatedEntries> inflated)
    : m(std::make_unique<State>())
{
    State& s = *m;
    s.template_bytes = template_bytes;
    s.inflated = inflated;
    s.package = std::make_unique<OpcPackage>(template_bytes, std::move(inflated));
    const ZipReader& zip = s.package->zip();
    for (int i = 0; i < zip.count(); ++i)
        s.take_name(zip.name(i));

    s.main_name = s.package->related_part(std::string(), "officeDocument");
    if (s.main_name.empty())
        s.main_name = "word/document.xml";
    std::unique_ptr<LoadedPart> main = load(*s.package, s.main_name);
    if (!main)
        throw EngineError(ErrorKind::WrongFormat, QStringLiteral("不是有效的Word文档(.docx)：找不到文档正文部分"));
    pugi::xml_node root = main->xml.document_element();
    const std::vector<std::string> wordPrefixes = prefixes_for(root, kWordNamespaces, 2);
    s.w = wordPrefixes.empty() ? "w:" : wordPrefixes.front();
    s.wa = attribute_prefix(root, kWordNamespaces, "w:");
    s.r = attribute_prefix(root, kRelationshipNamespaces, "r:");
    pugi::xml_node body = local_child(root, "body");
    if (!body)
        throw EngineError(ErrorKind::Damaged, QStringLiteral("文档已损坏：缺少正文内容(w:body)"));

    // Which header and footer kinds the template has anywhere: a copy whose
    // first section lacks one must not show the previous copy's.
    const std::string typeAttribute = s.wa + "type";
    int sections = 0;
    for_each_element(body, [&](pugi::xml_node node) {
        sections += has_local_name(node, "sectPr") ? 1 : 0;
        s.body_has_fields = s.body_has_fields || has_local_name(node, "instrText") || has_local_name(node, "fldSimple");
        s.has_footnotes = s.has_footnotes || has_local_name(node, "footnoteReference");
        s.has_endnotes = s.has_endnotes || has_local_name(node, "endnoteReference");
        if (has_local_name(node, "headerReference") || has_local_name(node, "footerReference")) {
            const std::string type = node.attribute(typeAttribute.c_str()).value();
            s.template_references.insert({local_name(node.name()), type.empty() ? "default" : type});
        }
    });
    s.single_section = sections <= 1;
    while (body.first_child())
        body.remove_child(body.first_child());
    Frame frame = frame_around(main->prolog, root, body);
    s.document = std::move(frame.head);
    s.document_tail = std::move(frame.tail);
    (void)expected_copies; // the main part is compressed as it grows: nothing to size
    s.document.reserve(kMainPartFlush + (1 << 20));

    s.relationships_name = OpcPackage::relationships_part_name(s.main_name);
    s.relationships = load(*s.package, s.relationships_name);
    if (!s.relationships) {
        s.relationships = std::make_unique<LoadedPart>();
        s.relationships->prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
        s.relationships->xml.append_child("Relationships").append_attribute("xmlns") =
            "http://schemas.openxmlformats.org/package/2006/relationships";
    }
    for (pugi::xml_node relationship : s.relationships->xml.document_element().children()) {
        if (has_local_name(relationship, "Relationship"))
            s.relationship_types[relationship.attribute("Id").value()] = relationship.attribute("Type").value();
    }
    // The images' relationship ids must not meet any of the template's, in
    // whichever part: a prefix none of them starts with.
    for (int index = 0; index < zip.count(); ++index) {
        const std::string name = zip.name(index);
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".rels") != 0)
            continue;
        std::unique_ptr<LoadedPart> relationships;
        try {
            relationships = load(*s.package, name);
        } catch (const EngineError&) {
            continue; // nothing reads its ids either
        }
        for (pugi::xml_node relationship : relationships->xml.document_element().children()) {
            while (std::string(relationship.attribute("Id").value()).rfind(s.media_prefix, 0) == 0)
                s.media_prefix += "x";
        }
    }
    s.content_types = load(*s.package, "[Content_Types].xml");
    if (!s.content_types)
        throw EngineError(ErrorKind::Damaged, QStringLiteral("文件已损坏：缺少部件 [Content_Types].xml"));

    prepare_notes(s, s.footnotes, "footnotes", "footnote");
    prepare_notes(s, s.endnotes, "endnotes", "endnote");
    prepare_notes(s, s.comments, "comments", "comment");
    prepare_note_settings(s);

    s.numbering_name = s.package->related_part(s.main_name, "numbering");
    s.numbering = load(*s.package, s.numbering_name);
    if (s.numbering) {
        const std::string numId = s.wa + "numId";
        for (pugi::xml_node num : s.numbering->xml.document_element().children()) {
            if (has_local_name(num, "num"))
                s.next_num = std::max(s.next_num, num.attribute(numId.c_str()).as_llong() + 1);
        }
    }
}

MergedDocument::~MergedDocument() = default;

int MergedDocument::copies() const
{
    return m->copies;
}

QString MergedDocument::mark_copies()
{
    State& s = *m;
    std::string prefix = "_RqCopy";
    const ZipReader& zip = s.package->zip();
    for (int index = 0; index < zip.count(); ++index) {
        const std::string name = zip.name(index);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0)
            continue;
        QByteArray bytes;
        try {
            bytes = s.package->read_part(name);
        } catch (const EngineError&) {
            continue; // nothing reads its names either
        }
        // Bookmarks are told apart without regard to case.
        bytes = bytes.toLower();
        while (bytes.contains(QByteArray::fromStdString(prefix).toLower()))
            prefix += "x";
    }
    s.copy_marks = prefix;
    s.compiled.reset(); // a compiled copy holds no marks
    return QString::fromStdString(prefix);
}

namespace {

// The ids one copy gets in place of the template's.
struct CopyIds {
    std::map<std::string, std::string> bookmark_ids;
    std::map<std::string, std::string> bookmark_names;
    std::map<std::string, std::string> footnotes;
    std::map<std::string, std::string> endnotes;
    std::map<std::string, std::string> comments;
    std::map<std::string, std::string> nums;
};

std::string mapped(MergedDocument::State& s, std::map<std::string, std::string>& ids, const std::string& old, int kind)
{
    auto found = ids.find(old);
    if (found == ids.end())
        found = ids.emplace(old, s.issue(kind)).first;
    return found->second;
}

// `name` shortened so that `suffix` fits after it within Word's limit, never
// cutting a UTF-8 sequence in two.
std::string with_suffix(const std::string& name, const std::string& suffix)
{
    std::string base = name;
    if (base.size() + suffix.size() > kMaxBookmarkName) {
        base.resize(kMaxBookmarkName - suffix.size());
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0xC0)
            base.pop_back();
    }
    return base + suffix;
}

// A later copy's name for a bookmark: "Sec_2" in copy 2, or "Sec_2_2", "Sec_2_3"...
// when the merged document already has that name (copy 1 may hold "Sec_2").
std::string renamed_bookmark(MergedDocument::State& s, const std::string& name, int copy)
{
    if (s.recording) {
        // Written as it stands into attributes and field codes alike.
        if (name.find_first_of("&<>\"' \t\r\n") != std::string::npos || holes::holds_reserved(name))
            s.recording->failure = QStringLiteral("书签名含有特殊字符");
        s.recording->bookmark_names.push_back(name);
        return s.issue(kBookmarkName);
    }
    const std::string suffix = "_" + std::to_string(copy + 1);
    for (int extra = 1;; ++extra) {
        const std::string candidate = with_suffix(name, extra == 1 ? suffix : suffix + "_" + std::to_string(extra));
        if (s.take_bookmark_name(candidate))
            return candidate;
    }
}

// Gives the ids inside a copy's story new values: drawings and content
// controls always, bookmarks, notes, comments and lists by the copy's maps;
// later copies drop the ids Word 2010+ keeps per paragraph and drawing, which
// are optional and must not repeat.
void renumber(MergedDocument::State& s, pugi::xml_node story, int copy, CopyIds& ids)
{
    const std::string id = s.wa + "id";
    const std::string val = s.wa + "val";
    const std::string name = s.wa + "name";
    for_each_element(story, [&](pugi::xml_node node) {
        const char* local = local_name(node.name());
        if (std::strcmp(local, "docPr") == 0) {
            node.attribute("id").set_value(s.issue(kDrawing).c_str());
        } else if (std::strcmp(local, "bookmarkStart") == 0 || std::strcmp(local, "bookmarkEnd") == 0) {
            pugi::xml_attribute attribute = node.attribute(id.c_str());
            attribute.set_value(mapped(s, ids.bookmark_ids, attribute.value(), kBookmark).c_str());
            pugi::xml_attribute bookmarkName = node.attribute(name.c_str());
            if (bookmarkName && *bookmarkName.value()) {
                if (copy == 0) {
                    s.take_bookmark_name(bookmarkName.value());
                } else {
                    std::string& newName = ids.bookmark_names[bookmarkName.value()];
                    if (newName.empty())
                        newName = renamed_bookmark(s, bookmarkName.value(), copy);
                    bookmarkName.set_value(newName.c_str());
                }
            }
        } else if (std::strcmp(local, "commentRangeStart") == 0 || std::strcmp(local, "commentRangeEnd") == 0
            || std::strcmp(local, "commentReference") == 0) {
            pugi::xml_attribute attribute = node.attribute(id.c_str());
            attribute.set_value(mapped(s, ids.comments, attribute.value(), kComment).c_str());
        } else if (std::strcmp(local, "footnoteReference") == 0) {
            pugi::xml_attribute attribute = node.attribute(id.c_str());
            attribute.set_value(mapped(s, ids.footnotes, attribute.value(), kFootnote).c_str());
        } else if (std::strcmp(local, "endnoteReference") == 0) {
            pugi::xml_attribute attribute = node.attribute(id.c_str());
            attribute.set_value(mapped(s, ids.endnotes, attribute.value(), kEndnote).c_str());
        } else if (std::strcmp(local, "id") == 0 && has_local_name(node.parent(), "sdtPr")) {
            node.attribute(val.c_str()).set_value(s.issue(kControl).c_str());
        } else if (std::strcmp(local, "numId") == 0 && has_local_name(node.parent(), "numPr") && copy > 0 && s.numbering) {
            pugi::xml_attribute attribute = node.attribute(val.c_str());
            const std::string old = attribute.value();
            if (!old.empty() && old != "0") {
                const bool isNew = !ids.nums.count(old);
                const std::string renumbered = mapped(s, ids.nums, old, kNum);
                if (isNew && s.recording)
                    s.recording->nums.push_back(old);
                else if (isNew)
                    s.added_nums.emplace_back(renumbered, old);
                attribute.set_value(renumbered.c_str());
            }
        }
        if (copy > 0) {
            for (pugi::xml_attribute attribute = node.first_attribute(); attribute;) {
                const pugi::xml_attribute next = attribute.next_attribute();
                const char* attributeLocal = local_name(attribute.name());
                if (attribute.name() != attributeLocal
                    && (std::strcmp(attributeLocal, "paraId") == 0 || std::strcmp(attributeLocal, "textId") == 0
                        || std::strcmp(attributeLocal, "anchorId") == 0 || std::strcmp(attributeLocal, "editId") == 0))
                    node.remove_attribute(attribute);
                attribute = next;
            }
        }
    });
}

// "第 X 页 共 Y 页" in a copy of a one-section template counts the copy's
// pages: NUMPAGES would count the whole merged document, SECTIONPAGES counts
// the copy's section, which is the copy. With the copies marked, the count is
// the page number of the copy's end mark (numbers start again in each copy),
// which LibreOffice shows too.
void count_pages_per_copy(const MergedDocument::State& s, pugi::xml_node story, int copy)
{
    if (!s.single_section)
        return;
    static const QRegularExpression numPages(
        QStringLiteral("\\bNUMPAGES\\b"), QRegularExpression::CaseInsensitiveOption);
    const QString endMark = QStringLiteral("PAGEREF ") + QString::fromStdString(s.copy_marks) + QLatin1Char('E')
        + QString::number(copy + 1);
    const std::string instr = s.wa + "instr";
    const auto replaced = [&](const char* code) {
        QString text = QString::fromUtf8(code);
        if (s.copy_marks.empty())
            return text.replace(numPages, QStringLiteral("SECTIONPAGES")).toStdString();
        return text.replace(page_count_name(), endMark).toStdString();
    };
    for_each_element(story, [&](pugi::xml_node node) {
        if (has_local_name(node, "instrText"))
            node.text().set(replaced(node.text().get()).c_str());
        else if (has_local_name(node, "fldSimple"))
            node.attribute(instr.c_str()).set_value(replaced(node.attribute(instr.c_str()).value()).c_str());
    });
}

// A field instruction with the bookmarks it names renamed by `rename`: the
// target of HYPERLINK \l, of REF, PAGEREF, NOTEREF and GOTOBUTTON, TOC's \b,
// and a bookmark name standing alone (a reference without REF). Quoted
// arguments stay quoted; everything else is kept as written.
std::string renamed_field_bookmarks(
    const std::string& instruction, const std::function<const std::string*(const std::string&)>& rename)
{
    struct Token {
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Token> tokens;
    const auto space = [&](std::size_t at) { return std::isspace(static_cast<unsigned char>(instruction[at])) != 0; };
    for (std::size_t at = 0; at < instruction.size();) {
        if (space(at)) {
            ++at;
        } else if (instruction[at] == '"') {
            const std::size_t close = std::min(instruction.find('"', at + 1), instruction.size());
            tokens.push_back({at + 1, close});
            at = close + 1;
        } else {
            std::size_t end = at;
            while (end < instruction.size() && !space(end))
                ++end;
            tokens.push_back({at, end});
            at = end;
        }
    }
    if (tokens.empty())
        return instruction;
    const auto text = [&](const Token& token) { return instruction.substr(token.begin, token.end - token.begin); };
    const QString type = QString::fromStdString(text(tokens.front())).toUpper();
    std::vector<std::size_t> named; // indices of the tokens that name a bookmark
    if (type == QLatin1String("REF") || type == QLatin1String("PAGEREF") || type == QLatin1String("NOTEREF")
        || type == QLatin1String("GOTOBUTTON")) {
        for (std::size_t k = 1; k < tokens.size(); ++k) {
            if (text(tokens[k]).rfind('\\', 0) != 0) {
                named.push_back(k);
                break;
            }
        }
    } else if (type == QLatin1String("HYPERLINK") || type == QLatin1String("TOC")) {
        const QString target = type == QLatin1String("HYPERLINK") ? QStringLiteral("\\L") : QStringLiteral("\\B");
        for (std::size_t k = 1; k + 1 < tokens.size(); ++k) {
            if (QString::fromStdString(text(tokens[k])).toUpper() == target)
                named.push_back(k + 1);
        }
    } else {
        named.push_back(0);
    }
    std::string result = instruction;
    for (auto k = named.rbegin(); k != named.rend(); ++k) {
        if (const std::string* renamed = rename(text(tokens[*k])))
            result.replace(tokens[*k].begin, tokens[*k].end - tokens[*k].begin, *renamed);
    }
    return result;
}

// Hyperlinks and fields of a copy point at its own renamed bookmarks. A
// field's code may be spread over several runs: it is read whole, and a
// renamed code is written into its first run.
void follow_bookmark_names(MergedDocument::State& s, pugi::xml_node story, const CopyIds& ids)
{
    if (ids.bookmark_names.empty())
        return;
    std::map<std::string, std::string> byLowerName; // field arguments name bookmarks in any case
    for (const auto& [old, renamed] : ids.bookmark_names)
        byLowerName.emplace(QString::fromStdString(old).toLower().toStdString(), renamed);
    const auto rename = [&](const std::string& old) -> const std::string* {
        const auto exact = ids.bookmark_names.find(old);
        if (exact != ids.bookmark_names.end())
            return &exact->second;
        const auto found = byLowerName.find(QString::fromStdString(old).toLower().toStdString());
        return found == byLowerName.end() ? nullptr : &found->second;
    };
    const auto rewrite = [&](const std::vector<pugi::xml_node>& code) {
        std::string joined;
        for (const pugi::xml_node& piece : code)
            joined += piece.text().get();
        const std::string renamed = renamed_field_bookmarks(joined, rename);
        if (renamed == joined)
            return;
        pugi::xml_node first = code.front();
        first.text().set(renamed.c_str());
        if (needs_preserved_space(renamed) && !first.attribute(kSpaceAttribute))
            first.append_attribute(kSpaceAttribute) = kPreserve;
        for (std::size_t k = 1; k < code.size(); ++k)
            code[k].text().set("");
    };
    const std::string anchor = s.wa + "anchor";
    const std::string instr = s.wa + "instr";
    const std::string charType = s.wa + "fldCharType";
    struct OpenField {
        std::vector<pugi::xml_node> code;
        bool in_code = true;
    };
    std::vector<OpenField> open; // complex fields begun and not yet ended, innermost last
    for_each_element(story, [&](pugi::xml_node node) {
        if (has_local_name(node, "hyperlink")) {
            pugi::xml_attribute attribute = node.attribute(anchor.c_str());
            if (const std::string* renamed = attribute ? rename(attribute.value()) : nullptr)
                attribute.set_value(renamed->c_str());
        } else if (has_local_name(node, "fldSimple")) {
            pugi::xml_attribute attribute = node.attribute(instr.c_str());
            attribute.set_value(renamed_field_bookmarks(attribute.value(), rename).c_str());
        } else if (has_local_name(node, "fldChar")) {
            const std::string type = node.attribute(charType.c_str()).value();
            if (type == "begin") {
                open.emplace_back();
            } else if (!open.empty() && (type == "separate" || type == "end")) {
                if (open.back().in_code)
                    rewrite(open.back().code);
                open.back().in_code = false;
                if (type == "end")
                    open.pop_back();
            }
        } else if (has_local_name(node, "instrText")) {
            if (!open.empty() && open.back().in_code)
                open.back().code.push_back(node);
            else
                rewrite({node});
        }
    });
    for (OpenField& field : open) {
        if (field.in_code)
            rewrite(field.code);
    }
}

const char kImageType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

std::string media_id(const MergedDocument::State& s, int index)
{
    return s.media_prefix + std::to_string(index + 1);
}

// The image's index among the merged document's media, stored on first use.
int merged_media(MergedDocument::State& s, const std::shared_ptr<const PictureImage>& image)
{
    // An image stored already is known by its address (the batch hands the
    // same one to every row naming its file); another is hashed.
    const auto stored = s.media_by_image.find(image.get());
    if (stored != s.media_by_image.end())
        return stored->second;
    const QByteArray digest = QCryptographicHash::hash(image->bytes, QCryptographicHash::Sha1);
    const auto found = s.media_by_content.find(digest);
    if (found != s.media_by_content.end())
        return found->second;
    const std::string folder = directory_of(s.main_name) + "media/";
    const std::string extension = image->extension().toStdString();
    std::string name;
    for (int n = static_cast<int>(s.media.size()) + 1;; ++n) {
        name = folder + "rowquill_image" + std::to_string(n) + "." + extension;
        if (!s.name_taken(name))
            break;
    }
    s.take_name(name);
    add_default_content_type(s.content_types->xml.document_element(), extension, image->content_type().toStdString());
    s.media_bytes += static_cast<std::uint64_t>(image->bytes.size());
    if (s.media_bytes > kMaxMediaBytes) {
        throw EngineError(ErrorKind::TooLarge,
            QStringLiteral("合并后的文档中的图片超过 1 GB，无法继续合并（请分批合并，例如按工作表或行数拆分）"));
    }
    const int index = static_cast<int>(s.media.size());
    s.media.emplace_back(name, image);
    s.media_by_content.emplace(digest, index);
    s.media_by_image.emplace(image.get(), index);
    return index;
}

// Points the pictures of a copy's part (`root`, from the filled document's
// part `part`) at the merged document's images, under ids that name the
// image, so a header that shows the same images as the previous copy's reads
// the same. Returns the images they show.
std::set<int> relate_images(MergedDocument::State& s, Document& filled, const std::string& part, pugi::xml_node root)
{
    std::set<int> shown;
    const auto relationships = filled.image_relationships().find(part);
    if (relationships == filled.image_relationships().end())
        return shown;
    std::map<std::string, std::string> ids;
    for (const auto& [id, media] : relationships->second) {
        const int index = merged_media(s, filled.added_images().at(media));
        ids[id] = media_id(s, index);
        shown.insert(index);
    }
    for_each_element(root, [&](pugi::xml_node node) {
        const char* local = local_name(node.name());
        if (std::strcmp(local, "blip") != 0 && std::strcmp(local, "imagedata") != 0)
            return;
        for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
            const auto found = ids.find(attribute.value());
            if (found != ids.end())
                attribute.set_value(found->second.c_str());
        }
    });
    return shown;
}

// A part's relationships with those of the images it shows added: the
// template part `original`'s own relationships, or none.
QByteArray relationships_with_images(MergedDocument::State& s, const std::string& original, const std::string& part,
    const std::set<int>& images)
{
    std::unique_ptr<LoadedPart> relationships = load(*s.package, OpcPackage::relationships_part_name(original));
    if (!relationships) {
        relationships = std::make_unique<LoadedPart>();
        relationships->prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
        relationships->xml.append_child("Relationships").append_attribute("xmlns") =
            "http://schemas.openxmlformats.org/package/2006/relationships";
    }
    pugi::xml_node root = relationships->xml.document_element();
    for (const int index : images) {
        const std::string& media = s.media[static_cast<std::size_t>(index)].first;
        pugi::xml_node relationship = root.append_child("Relationship");
        relationship.append_attribute("Id") = media_id(s, index).c_str();
        relationship.append_attribute("Type") = kImageType;
        relationship.append_attribute("Target") = OpcPackage::relationship_target(part, media).c_str();
    }
    return serialize_part(relationships->prolog, root);
}

void copy_notes(MergedDocument::State& s, Document& filled, NotesPart& notes, std::map<std::string, std::string>& ids,
    int copy)
{
    if (notes.name.empty() || ids.empty())
        return;
    const Document::PartXml part = filled.part_xml(notes.name);
    if (!part.root)
        return;
    const std::string id = s.wa + "id";
    CopyIds inner;
    const std::set<int> images = relate_images(s, filled, notes.name, part.root);
    s.notes_media[notes.name].insert(images.begin(), images.end());
    for (pugi::xml_node note = part.root.first_child(); note; note = note.next_sibling()) {
        if (!has_local_name(note, notes.element))
            continue;
        const auto found = ids.find(note.attribute(id.c_str()).value());
        if (found == ids.end())
            continue;
        note.attribute(id.c_str()).set_value(found->second.c_str());
        renumber(s, note, copy, inner);
        notes.notes += serialize(note);
    }
}

// The section's `local` child, added where the schema puts it if missing.
pugi::xml_node section_child(MergedDocument::State& s, pugi::xml_node sectPr, const char* local)
{
    if (pugi::xml_node found = local_child(sectPr, local))
        return found;
    const auto* const end = std::end(kSectionChildren);
    const auto* position =
        std::find_if(std::begin(kSectionChildren), end, [&](const char* name) { return std::strcmp(name, local) == 0; });
    const std::set<std::string> later(position == end ? end : position + 1, end);
    for (pugi::xml_node node = sectPr.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && later.count(local_name(node.name())))
            return sectPr.insert_child_before((s.w + local).c_str(), node);
    }
    return sectPr.append_child((s.w + local).c_str());
}

void set_value(pugi::xml_node node, const std::string& name, const char* value)
{
    if (!node.attribute(name.c_str()))
        node.append_attribute(name.c_str());
    node.attribute(name.c_str()).set_value(value);
}

// Footnotes or endnotes (`properties` footnotePr or endnotePr) are numbered
// from the start again in this section, unless they already restart at each
// section or page.
void restart_notes(MergedDocument::State& s, pugi::xml_node sectPr, const char* properties,
    const std::string& document_rule)
{
    const std::string val = s.wa + "val";
    const pugi::xml_node own = local_child(local_child(sectPr, properties), "numRestart");
    const std::string rule = own ? own.attribute(val.c_str()).value() : document_rule;
    if (rule == "eachSect" || rule == "eachPage")
        return;
    pugi::xml_node notes = section_child(s, sectPr, properties);
    pugi::xml_node restart = own ? own : notes.append_child((s.w + "numRestart").c_str()); // its last child
    set_value(restart, val, "eachSect");
}

// Where a copy's endnotes print: a section passes them on to the next one
// (w:noEndnote), or prints them with its own at its end.
void pass_endnotes_on(MergedDocument::State& s, pugi::xml_node sectPr, bool on)
{
    pugi::xml_node flag = local_child(sectPr, "noEndnote");
    if (on)
        section_child(s, sectPr, "noEndnote").remove_attribute((s.wa + "val").c_str());
    else if (flag)
        sectPr.remove_child(flag);
}

// The relationship id of an empty header or footer (`element` its
// reference's name), added on first use.
std::string empty_part_id(MergedDocument::State& s, const std::string& element)
{
    if (s.recording) {
        s.recording->empty_elements.push_back(element);
        return holes::number_marker(kEmptyPart, s.recording->issued[kEmptyPart]++);
    }
    auto found = s.empty_parts.find(element);
    if (found == s.empty_parts.end()) {
        const bool header = element == "headerReference";
        std::string name;
        for (int n = 1; name.empty() || s.name_taken(name); ++n)
            name = directory_of(s.main_name) + (header ? "header" : "footer") + "_empty" + std::to_string(n) + ".xml";
        s.take_name(name);
        const std::string root = s.w + (header ? "hdr" : "ftr");
        const std::string xmlns = s.w.empty() ? "xmlns" : "xmlns:" + s.w.substr(0, s.w.size() - 1);
        const QByteArray bytes = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n")
            + QByteArray::fromStdString("<" + root + " " + xmlns + "=\"" + kWordNamespaces[0] + "\"><" + s.w
                + "p/></" + root + ">");
        s.new_parts.push_back({name, bytes});
        s.add_override(name, header ? kHeaderContent : kFooterContent);
        const std::string id = s.fresh_relationship_id();
        s.add_relationship(id, header ? kHeaderType : kFooterType, name);
        found = s.empty_parts.emplace(element, id).first;
    }
    return found->second;
}

// A copy after the first starts on a new page, numbered from 1, with its
// notes numbered from 1, and shows no header or footer of the copy before it.
void start_copy(MergedDocument::State& s, pugi::xml_node sectPr)
{
    const std::string val = s.wa + "val";
    pugi::xml_node type = local_child(sectPr, "type");
    const std::string kind = type.attribute(val.c_str()).value();
    if (!type) {
        // Without w:type a section starts on the next page.
    } else if (kind == "continuous" || kind == "nextColumn") {
        type.attribute(val.c_str()).set_value("nextPage");
    }
    set_value(section_child(s, sectPr, "pgNumType"), s.wa + "start", "1");
    if (s.has_footnotes)
        restart_notes(s, sectPr, "footnotePr", s.footnote_restart);
    if (s.has_endnotes)
        restart_notes(s, sectPr, "endnotePr", s.endnote_restart);

    const std::string typeAttribute = s.wa + "type";
    const std::string relationshipId = s.r + "id";
    for (const auto& [element, referenceType] : s.template_references) {
        bool present = false;
        for (pugi::xml_node reference = sectPr.first_child(); reference; reference = reference.next_sibling()) {
            if (!has_local_name(reference, element.c_str()))
                continue;
            const std::string type = reference.attribute(typeAttribute.c_str()).value();
            present = present || (type.empty() ? "default" : type) == referenceType;
        }
        if (present)
            continue;
        const std::string id = empty_part_id(s, element);
        pugi::xml_node reference = sectPr.prepend_child((s.w + element).c_str());
        reference.append_attribute(typeAttribute.c_str()) = referenceType.c_str();
        reference.append_attribute(relationshipId.c_str()) = id.c_str();
    }
}

// An empty bookmark (start and end) named `name`, for marking a place.
QByteArray mark_xml(MergedDocument::State& s, const std::string& name)
{
    s.take_bookmark_name(name);
    const std::string id = std::to_string(s.next_bookmark++);
    return QByteArray::fromStdString("<" + s.w + "bookmarkStart " + s.wa + "id=\"" + id + "\" " + s.wa + "name=\"" + name
        + "\"/><" + s.w + "bookmarkEnd " + s.wa + "id=\"" + id + "\"/>");
}

// Puts a mark into a paragraph: at its start (after its properties) or its end.
void place_mark(MergedDocument::State& s, pugi::xml_node paragraph, const std::string& name, bool at_start)
{
    const QByteArray xml = mark_xml(s, name);
    pugi::xml_document fragment;
    fragment.load_buffer(xml.constData(), static_cast<std::size_t>(xml.size()), pugi::parse_fragment);
    pugi::xml_node after = at_start ? local_child(paragraph, "pPr") : paragraph.last_child();
    for (pugi::xml_node node : fragment.children())
        after = after ? paragraph.insert_copy_after(node, after) : paragraph.prepend_copy(node);
}

// Marks the copy's start in its first paragraph, which is on its first page
// wherever it is (a table's first cell, a content control).
void mark_copy_start(MergedDocument::State& s, pugi::xml_node body, int copy)
{
    const pugi::xml_node first = body.find_node([](pugi::xml_node node) { return has_local_name(node, "p"); });
    if (first)
        place_mark(s, first, s.copy_marks + "S" + std::to_string(copy + 1), true);
}

// Adds a copy's version of a template header or footer (`original`, which
// the main part relates as `id`) unless it reads as the previous version:
// the relationship id it then has.
std::string add_story_version(MergedDocument::State& s, const std::string& id, const std::string& original,
    QByteArray raw, QByteArray bytes, const std::set<int>& images, int copy)
{
    PartVersions& versions = s.versions[original];
    if (versions.count == 0) {
        s.replaced[original] = std::move(bytes);
        versions.last_id = id;
        if (!images.empty()) {
            const std::string relationships = OpcPackage::relationships_part_name(original);
            QByteArray related = relationships_with_images(s, original, original, images);
            if (s.package->has_part(relationships))
                s.replaced[relationships] = std::move(related);
            else
                s.new_parts.push_back({relationships, std::move(related)});
        }
    } else {
        const std::size_t dot = original.rfind('.');
        const std::string stem = dot == std::string::npos ? original : original.substr(0, dot);
        const std::string extension = dot == std::string::npos ? std::string() : original.substr(dot);
        std::string name = stem + "_" + std::to_string(copy + 1) + extension;
        for (int n = 2; s.name_taken(name); ++n)
            name = stem + "_" + std::to_string(copy + 1) + "_" + std::to_string(n) + extension;
        s.take_name(name);
        s.new_parts.push_back({name, std::move(bytes)});
        const std::string originalRelationships = OpcPackage::relationships_part_name(original);
        if (!images.empty()) {
            const std::string copiedRelationships = OpcPackage::relationships_part_name(name);
            s.take_name(copiedRelationships);
            s.new_parts.push_back({copiedRelationships, relationships_with_images(s, original, name, images)});
        } else if (s.package->has_part(originalRelationships)) {
            const std::string copiedRelationships = OpcPackage::relationships_part_name(name);
            s.take_name(copiedRelationships);
            s.new_parts.push_back({copiedRelationships, s.package->read_part(originalRelationships)});
        }
        const std::string contentType = s.override_for(original);
        if (!contentType.empty())
            s.add_override(name, contentType);
        const std::string newId = s.fresh_relationship_id();
        const auto type = s.relationship_types.find(id);
        s.add_relationship(newId, type == s.relationship_types.end() ? std::string() : type->second, name);
        versions.last_id = newId;
    }
    versions.last_raw = std::move(raw);
    ++versions.count;
    return versions.last_id;
}

// The relationship id under which this copy's version of a header or footer
// is in the merged document: the previous version's when it reads the same.
std::string emit_story(MergedDocument::State& s, Document& filled, const std::string& id, int copy)
{
    const auto target = filled.main_relationships().find(id);
    if (target == filled.main_relationships().end())
        return id;
    const Document::PartXml part = filled.part_xml(target->second);
    if (!part.root)
        return id;
    // A part two sections (or two kinds of page) show is one version in the copy.
    const auto emitted = s.copy_stories.find(target->second);
    if (emitted != s.copy_stories.end())
        return emitted->second;
    count_pages_per_copy(s, part.root, copy);
    const std::set<int> images = relate_images(s, filled, target->second, part.root);
    QByteArray raw = serialize_part(part.prolog, part.root);
    CopyIds own; // a header's bookmarks and drawings are numbered apart from the body's
    if (s.recording) {
        Recording::Story story;
        story.id = id;
        story.part = target->second;
        std::copy(std::begin(s.recording->issued), std::end(s.recording->issued), std::begin(story.first));
        renumber(s, part.root, copy, own);
        std::copy(std::begin(s.recording->issued), std::end(s.recording->issued), std::begin(story.last));
        story.raw = std::move(raw);
        story.bytes = serialize_part(part.prolog, part.root);
        s.recording->stories.push_back(std::move(story));
        return s.copy_stories[target->second] = holes::number_marker(kStory, s.recording->issued[kStory]++);
    }
    const PartVersions& versions = s.versions[target->second];
    if (versions.count > 0 && raw == versions.last_raw)
        return s.copy_stories[target->second] = versions.last_id;
    renumber(s, part.root, copy, own);
    QByteArray bytes = serialize_part(part.prolog, part.root);
    return s.copy_stories[target->second] =
               add_story_version(s, id, target->second, std::move(raw), std::move(bytes), images, copy);
}

// Raises when another copy would make the main part too large.
void check_room(const MergedDocument::State& s)
{
    if (s.main_stream.size() + static_cast<std::uint64_t>(s.document.size()) > kMaxMainPartBytes) {
        throw EngineError(
            ErrorKind::TooLarge, QStringLiteral("合并后的文档超过 1 GB，无法继续合并（请分批合并，例如按工作表或行数拆分）"));
    }
}

// Hands what is built of the main part on to be compressed, once there is enough of it.
void hand_on_main_part(MergedDocument::State& s)
{
    if (s.document.size() >= kMainPartFlush) {
        s.main_stream.append(s.document);
        s.document.truncate(0);
    }
}

} // namespace

void MergedDocument::append(Document& filled)
{
    State& s = *m;
    const int copy = s.copies;
    const Document::PartXml main = filled.part_xml(filled.main_part_name());
    pugi::xml_node body = local_child(main.root, "body");
    if (!body)
        throw EngineError(ErrorKind::Damaged, QStringLiteral("文档已损坏：缺少正文内容(w:body)"));

    for (const int index : relate_images(s, filled, filled.main_part_name(), main.root)) {
        if (s.main_media.insert(index).second)
            s.add_relationship(media_id(s, index), kImageType, s.media[static_cast<std::size_t>(index)].first);
    }
    s.copy_stories.clear();
    CopyIds ids;
    renumber(s, body, copy, ids);
    follow_bookmark_names(s, body, ids);
    if (s.body_has_fields)
        count_pages_per_copy(s, body, copy);
    copy_notes(s, filled, s.footnotes, ids.footnotes, copy);
    copy_notes(s, filled, s.endnotes, ids.endnotes, copy);
    copy_notes(s, filled, s.comments, ids.comments, copy);

    // The copy's sections: those ending inside the body, then the final one.
    std::vector<pugi::xml_node> sections;
    pugi::xml_node finalSection;
    pugi::xml_node last;
    for (pugi::xml_node node = body.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (has_local_name(node, "sectPr")) {
            finalSection = node;
            continue;
        }
        last = node;
        if (has_local_name(node, "p")) {
            if (const pugi::xml_node inner = local_child(local_child(node, "pPr"), "sectPr"))
                sections.push_back(inner);
        }
    }
    if (!finalSection)
        finalSection = body.append_child((s.w + "sectPr").c_str());
    sections.push_back(finalSection);
    const std::string relationshipId = s.r + "id";
    for (const pugi::xml_node section : sections) {
        for (pugi::xml_node reference = section.first_child(); reference; reference = reference.next_sibling()) {
            if (has_local_name(reference, "headerReference") || has_local_name(reference, "footerReference")) {
                pugi::xml_attribute attribute = reference.attribute(relationshipId.c_str());
                attribute.set_value(emit_story(s, filled, attribute.value(), copy).c_str());
            }
        }
    }
    if (s.has_endnotes) {
        // The copy's last section prints what its earlier ones pass on.
        for (std::size_t i = 0; s.endnotes_at_copy_end && i + 1 < sections.size(); ++i)
            pass_endnotes_on(s, sections[i], true);
        pass_endnotes_on(s, sections.back(), false);
    }
    if (copy > 0)
        start_copy(s, sections.front());
    if (!s.copy_marks.empty())
        mark_copy_start(s, body, copy);
    // Where the copy ends: in its last paragraph, or in one of its own after
    // its last element (the paragraph holding its section break when another
    // copy follows).
    const std::string endMark = s.copy_marks.empty() ? std::string() : s.copy_marks + "E" + std::to_string(copy + 1);
    const pugi::xml_node closing = endMark.empty() ? pugi::xml_node() : closing_paragraph(body);
    const bool markPlaced = bool(closing);
    if (markPlaced)
        place_mark(s, closing, endMark, false);

    check_room(s);
    s.document += s.pending_with_break;
    s.pending_with_break.clear();
    for (pugi::xml_node node = body.first_child(); node && node != last; node = node.next_sibling()) {
        if (node != finalSection)
            s.document += serialize(node);
    }
    // The copy's last element carries its final section when another copy
    // follows: in its own paragraph properties when it is a paragraph without
    // a section of its own, else in a paragraph added after it.
    s.pending_final_section = serialize(finalSection);
    const QByteArray ownMark = endMark.empty() || markPlaced ? QByteArray() : mark_xml(s, endMark);
    const auto break_paragraph = [&] {
        return QByteArray::fromStdString("<" + s.w + "p><" + s.w + "pPr>") + s.pending_final_section
            + QByteArray::fromStdString("</" + s.w + "pPr>") + ownMark + QByteArray::fromStdString("</" + s.w + "p>");
    };
    const QByteArray markParagraph = ownMark.isEmpty()
        ? QByteArray()
        : QByteArray::fromStdString("<" + s.w + "p>") + ownMark + QByteArray::fromStdString("</" + s.w + "p>");
    if (!last) {
        s.pending_plain = markParagraph;
        s.pending_with_break = break_paragraph();
    } else {
        s.pending_plain = serialize(last) + (markPlaced ? QByteArray() : markParagraph);
        if (has_local_name(last, "p") && !local_child(local_child(last, "pPr"), "sectPr")) {
            pugi::xml_node properties = local_child(last, "pPr");
            if (!properties)
                properties = last.prepend_child((s.w + "pPr").c_str());
            const pugi::xml_node change = local_child(properties, "pPrChange");
            if (change)
                properties.insert_copy_before(finalSection, change);
            else
                properties.append_copy(finalSection);
            s.pending_with_break = serialize(last);
        } else {
            s.pending_with_break = serialize(last) + break_paragraph();
        }
    }
    // Whatever follows the final section inside the body (rare) is dropped with it.
    for (pugi::xml_node node = finalSection.next_sibling(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element)
            s.pending_plain += serialize(node);
    }
    ++s.copies;
    if (!s.recording)
        hand_on_main_part(s);
}

namespace {

// A later copy of the template as holes: what appending a copy filled with
// markers for the values wrote, cut at its values and at the ids it gave out.
// A copy written from it is byte for byte what appending that copy filled
// through the document model writes.
struct CompiledCopy {
    int key_count = 0;
    std::vector<bool> filled; // keys whose values appear in a copy
    holes::HoledText lead; // the body but its last element
    holes::HoledText plain; // the last element (and what follows the final section) when no copy follows
    holes::HoledText with_break; // the last element when another copy follows: the final section goes with it
    holes::HoledText final_section;
    holes::HoledText notes[3]; // the copy's footnotes, endnotes and comments
    struct Story {
        std::string id;
        std::string part;
        holes::HoledText raw;
        holes::HoledText bytes;
        int first[kNumberKinds] = {};
        int last[kNumberKinds] = {};
    };
    std::vector<Story> stories; // the headers and footers in the order the sections refer to them
    int issued[kNumberKinds] = {};
    int body_issued[kNumberKinds] = {}; // given out by the body and the notes, before any story
    std::vector<std::string> nums;
    std::vector<std::string> bookmark_names;
    std::vector<std::string> empty_elements;
};

holes::HoledText copy_holes(const QByteArray& xml, CompiledCopy& copy, int kinds = kNumberKinds)
{
    holes::HoledText text = holes::split_holes(xml.toStdString(), copy.key_count, 0, kinds);
    holes::note_filled(text.holes, copy.filled);
    const auto check = [&](const holes::TextElement& element) {
        // A value with a space at either end could not be written.
        if (!element.preserves && element.startTagPreserving.empty())
            throw holes::CompileFailure(QStringLiteral("文字元素的空格属性无法保留"));
    };
    for (const holes::Hole& hole : text.holes) {
        if (const auto* element = std::get_if<holes::TextElement>(&hole))
            check(*element);
        else if (const auto* run = std::get_if<holes::TextRun>(&hole))
            std::for_each(run->elements.begin(), run->elements.end(), check);
    }
    return text;
}

void write_holes(QByteArray& out, const holes::HoledText& text, const std::vector<holes::Value>& values,
    const std::vector<std::string> (&numbers)[kNumberKinds])
{
    const auto fixed = [&](const std::string& piece, const holes::Snippet&) {
        out.append(piece.data(), static_cast<int>(piece.size()));
    };
    const auto variable = [&](const holes::Value& value) {
        out.append(value.escaped.data(), static_cast<int>(value.escaped.size()));
    };
    for (std::size_t k = 0; k < text.holes.size(); ++k) {
        fixed(text.fixed[k], {});
        const holes::Hole& hole = text.holes[k];
        // Compiling made sure every w:t can be written.
        if (const auto* element = std::get_if<holes::TextElement>(&hole)) {
            holes::render_element(*element, values, fixed, variable);
        } else if (const auto* run = std::get_if<holes::TextRun>(&hole)) {
            holes::render_run(*run, values, fixed, variable);
        } else if (const auto* number = std::get_if<holes::Number>(&hole)) {
            fixed(numbers[number->kind][static_cast<std::size_t>(number->offset)], {});
        }
    }
    fixed(text.fixed.back(), {});
}

} // namespace

struct PreparedCopy::Data {
    std::vector<holes::Value> values;
};

PreparedCopy::PreparedCopy()
    : d(std::make_unique<Data>())
{
}
PreparedCopy::~PreparedCopy() = default;
PreparedCopy::PreparedCopy(PreparedCopy&&) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&&) noexcept = default;

bool MergedDocument::compile_copies(const QStringList& keys, FillPlaces places, QString* why)
{
    State& s = *m;
    s.compiled.reset();
    try {
        if (!s.copy_marks.empty())
            throw holes::CompileFailure(QStringLiteral("副本带有标记"));
        const ZipReader& zip = s.package->zip();
        for (int index = 0; index < zip.count(); ++index) {
            const std::string name = zip.name(index);
            const bool xml = name.size() >= 4
                && (name.compare(name.size() - 4, 4, ".xml") == 0 || name.compare(name.size() - 4, 4, "rels") == 0);
            if (xml && holes::holds_reserved(s.package->read_part(name).toStdString()))
                throw holes::CompileFailure(QStringLiteral("模板含有保留字符"));
        }
        const FieldMapping markers = holes::markers_for(keys);
        const std::unique_ptr<Document> document = Document::open_bytes(s.template_bytes, s.inflated);
        fill_placeholders(*document, markers, places);
        holes::check_marker_places(*document, places);
        for (const auto& [index, name] : document->changed_parts()) {
            (void)index;
            if (const pugi::xml_node root = document->part_xml(name).root)
                holes::frame_text_elements(root.root());
        }

        // The copy is appended to a merged document of its own as a later
        // copy, which records every id it gives out instead.
        MergedDocument probe(s.template_bytes, 1, s.inflated);
        State& p = *probe.m;
        Recording recording;
        p.recording = &recording;
        p.copies = 1;
        const int leadStart = p.document.size();
        probe.append(*document);
        if (!recording.failure.isEmpty())
            throw holes::CompileFailure(recording.failure);
        if (!p.media.empty())
            throw holes::CompileFailure(QStringLiteral("副本含有图片"));

        auto compiled = std::make_shared<CompiledCopy>();
        CompiledCopy& c = *compiled;
        c.key_count = keys.size();
        c.filled.assign(static_cast<std::size_t>(keys.size()), false);
        c.lead = copy_holes(p.document.mid(leadStart), c);
        c.plain = copy_holes(p.pending_plain, c);
        c.with_break = copy_holes(p.pending_with_break, c);
        c.final_section = copy_holes(p.pending_final_section, c);
        c.notes[0] = copy_holes(p.footnotes.notes, c);
        c.notes[1] = copy_holes(p.endnotes.notes, c);
        c.notes[2] = copy_holes(p.comments.notes, c);
        std::copy(std::begin(recording.issued), std::end(recording.issued), std::begin(c.issued));
        std::copy(std::begin(recording.issued), std::end(recording.issued), std::begin(c.body_issued));
        for (const Recording::Story& recorded : recording.stories) {
            CompiledCopy::Story story;
            story.id = recorded.id;
            story.part = recorded.part;
            story.raw = copy_holes(recorded.raw, c, 0); // read before any id is given out
            story.bytes = copy_holes(recorded.bytes, c);
            std::copy(std::begin(recorded.first), std::end(recorded.first), std::begin(story.first));
            std::copy(std::begin(recorded.last), std::end(recorded.last), std::begin(story.last));
            c.stories.push_back(std::move(story));
        }
        // The stories give out their ids after the body and the notes, one after another.
        for (int kind = 0; kind <= kBookmarkName; ++kind) {
            if (!c.stories.empty())
                c.body_issued[kind] = c.stories.front().first[kind];
            for (std::size_t k = 0; k < c.stories.size(); ++k) {
                const int end = k + 1 < c.stories.size() ? c.stories[k + 1].first[kind] : c.issued[kind];
                if (c.stories[k].last[kind] != end)
                    throw holes::CompileFailure(QStringLiteral("页眉页脚的编号无法确定"));
            }
        }
        c.nums = std::move(recording.nums);
        c.bookmark_names = std::move(recording.bookmark_names);
        c.empty_elements = std::move(recording.empty_elements);
        s.compiled = std::move(compiled);
        return true;
    } catch (const holes::CompileFailure& failure) {
        if (why)
            *why = failure.reason;
    } catch (const std::exception& error) {
        if (why)
            *why = error_message(error);
    }
    return false;
}

std::optional<PreparedCopy> MergedDocument::prepare(const FieldMapping& mapping) const
{
    const CompiledCopy* compiled = m->compiled.get();
    const std::vector<FieldMapping::Entry>& entries = mapping.entries();
    if (!compiled || static_cast<int>(entries.size()) != compiled->key_count)
        return std::nullopt;
    PreparedCopy prepared;
    std::vector<holes::Value>& values = prepared.d->values;
    values.resize(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (compiled->filled[k] && !holes::prepare_value(entries[k].second, values[k], false))
            return std::nullopt;
    }
    return prepared;
}

void MergedDocument::append(const PreparedCopy& prepared)
{
    State& s = *m;
    if (!s.compiled || s.copies == 0)
        throw std::logic_error("a prepared copy follows the first copy of a compiled merge");
    const CompiledCopy& c = *s.compiled;
    const std::vector<holes::Value>& values = prepared.d->values;
    const int copy = s.copies;
    check_room(s);
    for (int kind = 0; kind < kNumberKinds; ++kind)
        s.numbers[kind].resize(static_cast<std::size_t>(c.issued[kind]));
    const auto give_out = [&](const int (&from)[kNumberKinds], const int (&to)[kNumberKinds]) {
        for (int kind = 0; kind <= kBookmarkName; ++kind) {
            for (int offset = from[kind]; offset < to[kind]; ++offset) {
                std::string& number = s.numbers[kind][static_cast<std::size_t>(offset)];
                if (kind == kBookmarkName) {
                    number = renamed_bookmark(s, c.bookmark_names[static_cast<std::size_t>(offset)], copy);
                    continue;
                }
                number = std::to_string(s.counter(kind)++);
                if (kind == kNum)
                    s.added_nums.emplace_back(number, c.nums[static_cast<std::size_t>(offset)]);
            }
        }
    };
    const int none[kNumberKinds] = {};
    give_out(none, c.body_issued);
    for (std::size_t k = 0; k < c.stories.size(); ++k) {
        const CompiledCopy::Story& story = c.stories[k];
        QByteArray raw;
        write_holes(raw, story.raw, values, s.numbers);
        const PartVersions& versions = s.versions[story.part];
        std::string& id = s.numbers[kStory][k];
        if (versions.count > 0 && raw == versions.last_raw) {
            id = versions.last_id;
            continue;
        }
        give_out(story.first, story.last);
        QByteArray bytes;
        write_holes(bytes, story.bytes, values, s.numbers);
        id = add_story_version(s, story.id, story.part, std::move(raw), std::move(bytes), {}, copy);
    }
    for (std::size_t k = 0; k < c.empty_elements.size(); ++k)
        s.numbers[kEmptyPart][k] = empty_part_id(s, c.empty_elements[k]);

    s.document += s.pending_with_break;
    write_holes(s.document, c.lead, values, s.numbers);
    NotesPart* const notes[] = {&s.footnotes, &s.endnotes, &s.comments};
    for (int k = 0; k < 3; ++k)
        write_holes(notes[k]->notes, c.notes[k], values, s.numbers);
    for (QByteArray* pending : {&s.pending_plain, &s.pending_with_break, &s.pending_final_section})
        pending->truncate(0);
    write_holes(s.pending_plain, c.plain, values, s.numbers);
    write_holes(s.pending_with_break, c.with_break, values, s.numbers);
    write_holes(s.pending_final_section, c.final_section, values, s.numbers);
    ++s.copies;
    hand_on_main_part(s);
}

namespace {

// The template's numbering with a new list instance for every list a later
// copy uses: the same definition, each level starting again where it starts.
QByteArray numbering_with_restarts(MergedDocument::State& s)
{
    pugi::xml_node root = s.numbering->xml.document_element();
    const std::string numId = s.wa + "numId";
    const std::string val = s.wa + "val";
    const std::string ilvl = s.wa + "ilvl";
    const std::string abstractNumId = s.wa + "abstractNumId";
    std::map<std::string, pugi::xml_node> nums;
    std::map<std::string, pugi::xml_node> abstracts;
    pugi::xml_node lastNum;
    for (pugi::xml_node node : root.children()) {
        if (has_local_name(node, "num")) {
            nums[node.attribute(numId.c_str()).value()] = node;
            lastNum = node;
        } else if (has_local_name(node, "abstractNum")) {
            abstracts[node.attribute(abstractNumId.c_str()).value()] = node;
        }
    }
    for (const auto& [added, original] : s.added_nums) {
        const auto found = nums.find(original);
        if (found == nums.end())
            continue;
        pugi::xml_node num = root.insert_copy_after(found->second, lastNum);
        lastNum = num;
        num.attribute(numId.c_str()).set_value(added.c_str());
        std::set<int> overridden;
        for (pugi::xml_node override : num.children()) {
            if (has_local_name(override, "lvlOverride") && local_child(override, "startOverride"))
                overridden.insert(override.attribute(ilvl.c_str()).as_int());
        }
        const pugi::xml_node abstract =
            abstracts[local_child(num, "abstractNumId").attribute(val.c_str()).value()];
        for (int level = 0; level < kNumberingLevels; ++level) {
            if (overridden.count(level))
                continue;
            std::string start = "0";
            for (pugi::xml_node definition : abstract.children()) {
                if (has_local_name(definition, "lvl") && definition.attribute(ilvl.c_str()).as_int() == level) {
                    if (const pugi::xml_node first = local_child(definition, "start"))
                        start = first.attribute(val.c_str()).value();
                }
            }
            pugi::xml_node override = num.append_child((s.w + "lvlOverride").c_str());
            override.append_attribute(ilvl.c_str()) = level;
            override.append_child((s.w + "startOverride").c_str()).append_attribute(val.c_str()) = start.c_str();
        }
    }
    return serialize_part(s.numbering->prolog, root);
}

} // namespace

QByteArray MergedDocument::finish()
{
    State& s = *m;
    if (s.copies > 0) {
        s.document += s.pending_plain;
        s.document += s.pending_final_section;
    }
    s.document += s.document_tail;
    s.pending_plain.clear();
    s.pending_with_break.clear();
    s.main_stream.append(std::exchange(s.document, QByteArray()));

    std::map<std::string, QByteArray> rewritten = std::move(s.replaced);
    rewritten[s.relationships_name] = serialize_part(s.relationships->prolog, s.relationships->xml.document_element());
    rewritten["[Content_Types].xml"] =
        serialize_part(s.content_types->prolog, s.content_types->xml.document_element());
    if (s.numbering && !s.added_nums.empty())
        rewritten[s.numbering_name] = numbering_with_restarts(s);
    for (NotesPart* notes : {&s.footnotes, &s.endnotes, &s.comments}) {
        if (!notes->name.empty())
            rewritten[notes->name] = notes->frame.head + notes->notes + notes->frame.tail;
    }
    for (const auto& [notes, images] : s.notes_media) {
        if (images.empty())
            continue;
        const std::string relationships = OpcPackage::relationships_part_name(notes);
        QByteArray related = relationships_with_images(s, notes, notes, images);
        if (s.package->has_part(relationships))
            rewritten[relationships] = std::move(related);
        else
            s.new_parts.push_back({relationships, std::move(related)});
    }

    // The main part was compressed as it grew; the other parts written anew
    // are compressed here, and the rest of the template is copied as it is stored.
    const ZipReader& zip = s.package->zip();
    ZipAssembler assembler;
    std::vector<ZipAssembler::Content> contents;
    // The parts to compress, and where their contents go: all are compressed together.
    std::vector<QByteArray> toCompress;
    std::vector<std::size_t> compressedAt;
    const auto add = [&](const std::string& name, QByteArray bytes, std::time_t mtime) {
        assembler.add_variable(name, mtime);
        compressedAt.push_back(contents.size());
        contents.emplace_back();
        toCompress.push_back(std::move(bytes));
    };
    std::time_t newest = 0;
    bool relationshipsWritten = false;
    for (int index = 0; index < zip.count(); ++index) {
        const std::string name = zip.name(index);
        newest = std::max(newest, zip.mtime(index));
        if (name == s.main_name) {
            assembler.add_variable(name, zip.mtime(index));
            contents.push_back(s.main_stream.finish());
            continue;
        }
        const auto found = rewritten.find(name);
        if (found == rewritten.end()) {
            assembler.add_stored(zip.stored(index));
            continue;
        }
        relationshipsWritten = relationshipsWritten || name == s.relationships_name;
        add(name, std::move(found->second), zip.mtime(index));
    }
    if (!relationshipsWritten)
        add(s.relationships_name, std::move(rewritten[s.relationships_name]), newest);
    for (NewPart& part : s.new_parts)
        add(part.name, std::move(part.bytes), newest);
    s.new_parts.clear();
    std::vector<ZipAssembler::Content> compressed = deflate_contents(toCompress);
    toCompress.clear();
    for (std::size_t k = 0; k < compressed.size(); ++k)
        contents[compressedAt[k]] = std::move(compressed[k]);
    // Images are compressed already: stored as they are.
    for (const auto& [name, image] : s.media) {
        assembler.add_variable(name, newest);
        contents.push_back(ZipAssembler::stored_content(image->bytes));
    }
    s.media.clear();
    s.media_by_image.clear();
    return assembler.assemble(contents);
}

} // namespace docx
