#include "docx/DocxDocument.h"

#include "EngineError.h"
#include "FileIo.h"
#include "NewFileWriter.h"
#include "docx/PictureImage.h"
#include "docx/RunText.h"
#include "package/OpcPackage.h"
#include "package/ParallelDeflate.h"
#include "package/ZipAssembler.h"
#include "package/XmlParts.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

namespace docx {

namespace {


// Containers whose runs belong to the paragraph's text.
const char* const kRunContainers[] = {
    "hyperlink",
    "smartTag",
    "customXml",
    "sdt",
    "sdtContent",
    "ins",
    "fldSimple",
    "moveTo",
    "dir",
    "bdo",
};
// Bounds the recursion of collect_runs(). The paragraph's own children are at depth 0 and a
// container is entered while the depth is below 32, so 32 nested containers are opened and the
// runs of a 33rd are not reported.
constexpr int kMaxContainerDepth = 32;

} // namespace

// One XML part of the package, parsed on first use.
struct XmlPart {
    // The entry's name as the archive spells it, which is also the part's key in
    // Document::m_parts.
    std::string name;
    // Position of the part's entry in the template's zip, or -1 for a part made in memory. Saving
    // tells a replaced entry from an added one by it.
    int index = -1;
    // Text that serialized() writes ahead of the tree.
    std::string prolog;
    // Owns the nodes that the handles point to, so a handle is valid only as long as its part.
    pugi::xml_document xml;
    // Each edit must set this: a part where it stays false is copied from the template as stored,
    // and its changed tree is lost on saving.
    bool modified = false;
    // The relationships of images its pictures showed before show() gave them others.
    std::set<std::string> replacedImages;
    // The prefixes bound to the WordprocessingML namespace, with their colons
    // (a part may declare it twice, prefixed and as the default namespace).
    std::vector<std::string> prefixes;
    std::string w; // the one new elements get: the root element's own
    std::string wAttribute; // the one its attributes need: a default namespace does not apply to them
    std::string id; // the qualified name of the relationship id attribute, e.g. "r:id"

    // Tries each bound prefix in turn: with "w:", the name "w:p" matches "p" because what follows
    // the two prefix characters equals it, while "w:pPr" does not. An empty prefix stands for the
    // default namespace and matches a name without a colon.
    bool is(pugi::xml_node node, const char* local) const
    {
        const char* name = node.name();
        for (const std::string& prefix : prefixes) {
            if (std::strncmp(name, prefix.data(), prefix.size()) == 0 && std::strcmp(name + prefix.size(), local) == 0)
                return true;
        }
        return false;
    }
    // First child element of that name, or a null node. pugixml answers calls on a null node with
    // null results, so lookups can be chained without checks between them, as sections() does for
    // pPr and sectPr.
    pugi::xml_node child(pugi::xml_node parent, const char* local) const
    {
        for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
            if (node.type() == pugi::node_element && is(node, local))
                return node;
        }
        return {};
    }
    // The prefix holds its own colon: "w:" and "tab" give "w:tab", and an empty prefix gives plain
    // "tab".
    std::string qualified(const char* local) const { return w + local; }
};

namespace {

// Decides which children of a run count as its text. Others, such as drawings and field
// instructions, are no pieces, so text edits leave them where they are.
bool is_text_element(const XmlPart& part, pugi::xml_node node)
{
    return part.is(node, "t") || part.is(node, "tab") || part.is(node, "br") || part.is(node, "cr");
}

// Runs in w:del and w:moveFrom stay out of the text because neither name is in the list: tracked
// deletions are neither read nor filled.
bool is_run_container(const XmlPart& part, pugi::xml_node node)
{
    for (const char* container : kRunContainers) {
        if (part.is(node, container))
            return true;
    }
    return false;
}

// Appends runs in document order, entering a container at the point where it stands. It does not
// look inside a run, so a text box held by one adds nothing to the outer paragraph's text.
void collect_runs(XmlPart* part, pugi::xml_node parent, int depth, std::vector<Run>& runs)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (part->is(child, "r"))
            runs.emplace_back(part, child);
        else if (depth < kMaxContainerDepth && is_run_container(*part, child))
            collect_runs(part, child, depth + 1, runs);
    }
}

// Wraps direct children only, in document order. Handle is any type that can be built from a part
// and a node; Table::rows() uses the plain Element to get at the rows.
template <typename Handle> std::vector<Handle> children_named(XmlPart* part, pugi::xml_node parent, const char* local)
{
    std::vector<Handle> result;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && part->is(child, local))
            result.emplace_back(part, child);
    }
    return result;
}

} // namespace

namespace {

// A missing attribute reads as an empty string in pugixml and so counts as not preserved.
bool preserves_space(pugi::xml_node t)
{
    return std::strcmp(t.attribute(kSpaceAttribute).value(), kPreserve) == 0;
}

// A w:t's text as Word shows it: a line end inside it is white space that
// shows as a space, and without xml:space="preserve" its leading and trailing
// white space does not show. Read as it would be written back, so that what
// detection sees, what filling edits and what the saved run holds agree even
// for text that a damaged document holds in a form Word cannot.
std::string shown_text(pugi::xml_node t)
{
    // A w:t can hold several text and CDATA nodes, for example around an XML comment. They are
    // joined first, so trimming touches just the outer ends.
    std::string text;
    for (pugi::xml_node data = t.first_child(); data; data = data.next_sibling()) {
        if (data.type() == pugi::node_pcdata || data.type() == pugi::node_cdata)
            text += data.value();
    }
    // Compacts the string in place, with out at or behind i throughout. For "a\r\nb" the \r is
    // skipped and the \n becomes a space, giving "a b"; "\n\n" gives two spaces.
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // one line end
        text[out++] = text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    text.resize(out);
    // Comes after the line ends have become spaces, so those at the edges are trimmed too. For "
    // ab " first is 2 and the last kept index is 3, so substr(2, 2) gives "ab"; text of white
    // space alone gives an empty string.
    if (!preserves_space(t)) {
        const std::size_t first = text.find_first_not_of(" \t");
        text =
            first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    }
    sanitize_run_text(text);
    return text;
}

// Sets a w:t's text, keeping its other attributes; spaces at either end stay visible.
void write_text_element(pugi::xml_node t, std::string_view text)
{
    // All children go, CDATA and XML comments included, so that shown_text() reads back the new
    // text and nothing of the old.
    while (t.first_child())
        t.remove_child(t.first_child());
    // The copy into a std::string supplies the terminating null that set_value() needs and a
    // string_view does not promise.
    t.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
    // The attribute is touched only when the text needs it; one that already says preserve stays,
    // even if the new text could do without it.
    if (needs_preserved_space(text) && !preserves_space(t)) {
        pugi::xml_attribute space = t.attribute(kSpaceAttribute);
        (space ? space : t.append_attribute(kSpaceAttribute)).set_value(kPreserve);
    }
}

// Writes pieces of text into a run before `anchor` (at the end when it is null).
void insert_pieces(const XmlPart& part, pugi::xml_node run, pugi::xml_node anchor,
    std::vector<RunPiece>::const_iterator begin, std::vector<RunPiece>::const_iterator end)
{
    // Every piece goes directly before the same anchor, so the pieces end up in their own order.
    for (auto piece = begin; piece != end; ++piece) {
        // A piece that is neither text nor a tab becomes a w:br: a line end in a value breaks the
        // line inside the paragraph and does not start a new one.
        const char* local = piece->kind == RunPiece::Text ? "t" : piece->kind == RunPiece::Tab ? "tab" : "br";
        const std::string name = part.qualified(local);
        pugi::xml_node node = anchor ? run.insert_child_before(name.c_str(), anchor) : run.append_child(name.c_str());
        if (piece->kind == RunPiece::Text) {
            // The w:t is new, so the attribute can simply be appended; it is set whatever the text
            // looks like.
            node.append_attribute(kSpaceAttribute).set_value(kPreserve);
            node.append_child(pugi::node_pcdata).set_value(std::string(piece->text).c_str());
        }
    }
}

// Text filled into a content control bound to data would be replaced by the
// bound value when the document opens: the controls around a change let go
// of their binding.
void unbind_content_controls(const XmlPart& part, pugi::xml_node changed)
{
    // Climbs to the top of the tree and does not stop at the nearest control: controls nest, and
    // any of the outer ones may be bound as well. A control without properties passes through as a
    // null node.
    for (pugi::xml_node node = changed.parent(); node; node = node.parent()) {
        if (node.type() != pugi::node_element || !part.is(node, "sdt"))
            continue;
        pugi::xml_node properties = part.child(node, "sdtPr");
        if (const pugi::xml_node binding = part.child(properties, "dataBinding"))
            properties.remove_child(binding);
    }
}

} // namespace

bool TextPiece::is_text() const
{
    return m_part->is(m_node, "t");
}

// Each piece other than a w:t counts as one character: a tab for w:tab, a line feed for w:cr and
// for a w:br of any type, page breaks included.
std::string TextPiece::text() const
{
    if (m_part->is(m_node, "t"))
        return shown_text(m_node);
    return m_part->is(m_node, "tab") ? "\t" : "\n";
}

// Replaces one w:t, which may turn into several elements: "a\tb" keeps "a" here and puts a w:tab
// and a new w:t with "b" behind it. When the new text has no leading text piece, as with "\tb",
// the node itself is removed and this handle must not be used again.
void TextPiece::set_text(std::string_view rawText)
{
    std::string text(rawText);
    sanitize_run_text(text);
    // Must run while the node is still in the tree; once removed it has no parent, and the
    // controls around it could not be found.
    unbind_content_controls(*m_part, m_node);
    pugi::xml_node run = m_node.parent();
    // Taken before the node may be removed, because it marks where the further pieces belong. It
    // is null when the node was the run's last child, and the pieces are then appended.
    const pugi::xml_node next = m_node.next_sibling();
    // Text before the first tab or break stays in this w:t.
    const std::vector<RunPiece> pieces = run_pieces(text);
    const bool keeps = !pieces.empty() && pieces.front().kind == RunPiece::Text;
    if (keeps)
        write_text_element(m_node, pieces.front().text);
    else
        run.remove_child(m_node);
    // Skips the first piece when it was already written into the existing w:t.
    insert_pieces(*m_part, run, next, pieces.begin() + (keeps ? 1 : 0), pieces.end());
    m_part->modified = true;
}

// Takes out this one element and leaves its run in place with its formatting, even if the run is
// then without text. The handle is of no use afterwards.
void TextPiece::remove()
{
    unbind_content_controls(*m_part, m_node);
    m_node.parent().remove_child(m_node);
    m_part->modified = true;
}

namespace {

// Appends to the caller's list, so that Paragraph::pieces() can gather all its runs into one
// sequence.
void append_pieces(XmlPart* part, pugi::xml_node run, std::vector<TextPiece>& pieces)
{
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && is_text_element(*part, child))
            pieces.emplace_back(part, child);
    }
}

// The text is exactly the pieces' texts in order, so a byte offset in it leads to a piece by
// adding up the lengths before it.
std::string joined_text(const std::vector<TextPiece>& pieces)
{
    std::string text;
    for (const TextPiece& piece : pieces)
        text += piece.text();
    return text;
}

} // namespace

std::vector<TextPiece> Run::pieces() const
{
    std::vector<TextPiece> pieces;
    append_pieces(m_part, m_node, pieces);
    return pieces;
}

std::string Run::text() const
{
    return joined_text(pieces());
}

// Replaces the run's text pieces and keeps its other children, such as formatting and drawings.
// Text that stood on both sides of a drawing is gathered where the first old piece was.
void Run::set_text(std::string_view rawText)
{
    std::string text(rawText);
    sanitize_run_text(text);
    const std::vector<TextPiece> previous = pieces();
    const std::vector<RunPiece> written = run_pieces(text);
    // The new pieces go in first because the first old piece is their anchor; removing the old
    // ones beforehand would lose the place. A run without text gets them at its end, which keeps
    // them behind the run properties.
    insert_pieces(
        *m_part, m_node, previous.empty() ? pugi::xml_node() : previous.front().node(), written.begin(), written.end());
    for (const TextPiece& piece : previous)
        m_node.remove_child(piece.node());
    m_part->modified = true;
}

// Walks the tree anew on each call, so the result reflects edits made since the last one.
std::vector<Run> Paragraph::runs() const
{
    std::vector<Run> runs;
    collect_runs(m_part, m_node, 0, runs);
    return runs;
}

// Puts the pieces of all runs in one sequence whatever run or container they are in, so text that
// formatting splits over several runs can be read and edited as a whole.
std::vector<TextPiece> Paragraph::pieces() const
{
    std::vector<TextPiece> pieces;
    for (const Run& run : runs())
        append_pieces(m_part, run.node(), pieces);
    return pieces;
}

std::string Paragraph::text() const
{
    return joined_text(pieces());
}

// Direct children only: paragraphs of a table nested in the cell, or inside a content control, are
// not among them.
std::vector<Paragraph> Cell::paragraphs() const
{
    return children_named<Paragraph>(m_part, m_node, "p");
}

// Rows and cells must be direct children too; a row wrapped in a content control is not listed. An
// entry stands for one w:tc, so rows with merged cells can differ in length.
std::vector<std::vector<Cell>> Table::rows() const
{
    std::vector<std::vector<Cell>> rows;
    for (const Element& row : children_named<Element>(m_part, m_node, "tr"))
        rows.push_back(children_named<Cell>(m_part, row.node(), "tc"));
    return rows;
}

bool RowGroup::is_header() const
{
    for (const pugi::xml_node row : m_rows) {
        const pugi::xml_node header = m_part->child(m_part->child(row, "trPr"), "tblHeader");
        if (!header)
            continue;
        const std::string value = header.attribute((m_part->wAttribute + "val").c_str()).value();
        if (value != "0" && value != "false" && value != "off")
            return true;
    }
    return false;
}

std::vector<Paragraph> RowGroup::paragraphs() const
{
    std::vector<Paragraph> paragraphs;
    for (const pugi::xml_node row : m_rows) {
        std::vector<pugi::xml_node> stack {row};
        while (!stack.empty()) {
            const pugi::xml_node node = stack.back();
            stack.pop_back();
            if (m_part->is(node, "p")) {
                paragraphs.emplace_back(m_part, node);
                continue;
            }
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
                if (child.type() == pugi::node_element)
                    stack.push_back(child);
            }
        }
    }
    return paragraphs;
}

// Gives the story's top level alone. Document::placed_paragraphs() is the walk that also reaches
// tables, content controls and text boxes.
std::vector<Paragraph> Story::paragraphs() const
{
    return children_named<Paragraph>(m_part, m_node, "p");
}

std::vector<Table> Story::tables() const
{
    return children_named<Table>(m_part, m_node, "tbl");
}

// The archive's own spelling, so two relationships that lead to one part give equal names;
// placed_paragraphs() relies on this to walk the part once.
const std::string& Story::part_name() const
{
    return m_part->name;
}

namespace {

// The section's header or footer reference of one type; a reference without a
// type counts as the default one.
pugi::xml_node typed_reference(const XmlPart& part, pugi::xml_node sectPr, const char* referenceName, const char* type)
{
    const std::string typeName = part.wAttribute + "type";
    const bool wantsDefault = std::strcmp(type, "default") == 0;
    for (pugi::xml_node child = sectPr.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || !part.is(child, referenceName))
            continue;
        const pugi::xml_attribute typeAttribute = child.attribute(typeName.c_str());
        // The first matching reference wins; the null node returned when there is none is what
        // header_is_linked() and story() test for.
        if (typeAttribute ? std::strcmp(typeAttribute.value(), type) == 0 : wantsDefault)
            return child;
    }
    return {};
}

} // namespace

// A section without a default reference of its own carries on the header of the section before it.
// First-page and even-page references are not looked at.
bool Section::header_is_linked() const
{
    return !typed_reference(*m_part, m_sectPr, "headerReference", "default");
}

bool Section::footer_is_linked() const
{
    return !typed_reference(*m_part, m_sectPr, "footerReference", "default");
}

std::optional<Story> Section::header() const
{
    return story("headerReference");
}

std::optional<Story> Section::footer() const
{
    return story("footerReference");
}

// Empty for a linked section: the earlier section it inherits from is not consulted. A reference
// that leads to no part, or to a part with another root element, makes related_story() raise an
// error.
std::optional<Story> Section::story(const char* referenceName) const
{
    const pugi::xml_node reference = typed_reference(*m_part, m_sectPr, referenceName, "default");
    if (!reference)
        return std::nullopt;
    const char* root = std::strcmp(referenceName, "headerReference") == 0 ? "hdr" : "ftr";
    return m_document->related_story(reference.attribute(m_part->id.c_str()).value(), root);
}

// States once where filling goes by default. collect_paragraphs() cuts branches by it, and
// placed_paragraphs() picks the header kinds by it and decides whether a part that cannot be
// loaded is an error.
bool visited_by_default(Place place)
{
    return place == Place::Body || place == Place::Table || place == Place::Header || place == Place::Footer;
}

namespace {

// Where the walk stands inside one story.
struct WalkContext {
    Place story; // the story's own place: Body, a kind of header or footer, a note or a comment
    // True for everything below a w:txbxContent.
    bool textBox = false;
    // True below a w:sdt or w:customXml that stands outside a paragraph.
    bool control = false;
    // How many tables enclose this point, counted from zero again inside a text box.
    int tables = 0;
    // True below a w:p, where another w:p is skipped unless a text box comes between them.
    bool inParagraph = false;
};

// The order of the tests is the ranking. A paragraph in a content control inside a body table is
// ContentControl and not Table; one in two tables is NestedTable in any story; one in a single
// table of a header stays Header.
Place place_of(const WalkContext& context)
{
    if (context.textBox)
        return Place::TextBox;
    if (context.control)
        return Place::ContentControl;
    if (context.tables >= 2)
        return Place::NestedTable;
    if (context.story == Place::Body && context.tables == 1)
        return Place::Table;
    return context.story;
}

// Elements that only hold properties or text, never a paragraph, whatever
// their namespace.
bool holds_no_paragraph(const char* local)
{
    static const char* const kLeaves[] = {"t", "rPr", "pPr", "tblPr", "trPr", "tcPr", "sectPr", "sdtPr", "instrText"};
    return std::any_of(std::begin(kLeaves), std::end(kLeaves), [&](const char* leaf) { return std::strcmp(local, leaf) == 0; });
}

// Every paragraph under `root`, in document order, with its place. A text box
// inside a paragraph gives paragraphs of its own; nothing else inside a
// paragraph does. With `visitedOnly`, only the paragraphs filling visits by
// default, without looking inside paragraphs, content controls and nested
// tables at all (the per-document path of a batch). Walks with its own stack:
// documents may nest deeply.
void collect_paragraphs(
    XmlPart* part, pugi::xml_node root, Place story, bool visitedOnly, std::vector<PlacedParagraph>& out)
{
    std::vector<std::pair<pugi::xml_node, WalkContext>> stack;
    // Children are pushed in document order and their stretch of the stack is then reversed: A, B,
    // C lie as C, B, A, so A is popped first. Without this the paragraphs would come out back to
    // front.
    auto pushChildren = [&](pugi::xml_node parent, const WalkContext& context) {
        const std::size_t mark = stack.size();
        for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element)
                stack.emplace_back(child, context);
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    };
    pushChildren(root, WalkContext {story});
    while (!stack.empty()) {
        // A copy, so the changes made to context below reach this node's children and not its
        // siblings.
        auto [node, context] = stack.back();
        stack.pop_back();
        // The local name first: most elements are none of those that matter.
        const char* local = local_name(node.name());
        if (holds_no_paragraph(local))
            continue;
        if (std::strcmp(local, "p") == 0 && part->is(node, "p")) {
            // Leaves out the whole subtree of a w:p that stands in another one without a text box
            // between them.
            if (context.inParagraph)
                continue;
            out.push_back({Paragraph(part, node), place_of(context)});
            if (visitedOnly)
                continue;
            context.inParagraph = true;
        } else if (std::strcmp(local, "txbxContent") == 0 && part->is(node, "txbxContent")) {
            // Starting afresh clears inParagraph, which is what lets the paragraphs of a text box
            // be listed although the box stands inside one.
            context = WalkContext {story};
            context.textBox = true;
        } else if (!context.inParagraph) {
            // Counted outside paragraphs only: a content control within a paragraph holds runs and
            // does not change the paragraph's place.
            if (std::strcmp(local, "tbl") == 0 && part->is(node, "tbl"))
                ++context.tables;
            else if ((std::strcmp(local, "sdt") == 0 || std::strcmp(local, "customXml") == 0) && part->is(node, local))
                context.control = true;
            // The whole branch can go, because descending does not lead back to a default place: a
            // second table gives NestedTable, and everything below it stays nested or turns into a
            // control or a text box.
            if (visitedOnly && !visited_by_default(place_of(context)))
                continue;
        }
        pushChildren(node, context);
    }
}

// An on/off property: present and not switched off by its w:val.
bool is_on(const XmlPart& part, pugi::xml_node property)
{
    if (!property)
        return false;
    // A bare element is on, and so is any value other than the three tested: w:val="1" is on,
    // w:val="0" is off. A missing element was ruled out above.
    const std::string valName = part.wAttribute + "val";
    const pugi::xml_attribute value = property.attribute(valName.c_str());
    return !value
        || (std::strcmp(value.value(), "false") != 0 && std::strcmp(value.value(), "0") != 0
            && std::strcmp(value.value(), "off") != 0);
}

// One way a section can name a header or footer: the place its paragraphs get, the reference
// element and w:type to look for, and the local name the part's root must have.
struct HeaderKind {
    Place place;
    const char* reference;
    const char* type;
    const char* root;
};

// Default ones first: a part that is any section's default header or footer
// is visited as one, whatever other sections use it for.
constexpr HeaderKind kHeaderKinds[] = {
    {Place::Header, "headerReference", "default", "hdr"},
    {Place::Footer, "footerReference", "default", "ftr"},
    {Place::FirstHeader, "headerReference", "first", "hdr"},
    {Place::FirstFooter, "footerReference", "first", "ftr"},
    {Place::EvenHeader, "headerReference", "even", "hdr"},
    {Place::EvenFooter, "footerReference", "even", "ftr"},
};

// A part found through the main part's relationships by kind, with the local name its root must
// have.
struct NoteKind {
    Place place;
    const char* relationship;
    const char* root;
};

constexpr NoteKind kNoteKinds[] = {
    {Place::Footnote, "footnotes", "footnotes"},
    {Place::Endnote, "endnotes", "endnotes"},
    {Place::Comment, "comments", "comments"},
};

} // namespace

// Null when the main part has no such relationship and when the archive lacks its target, so
// callers need one test for every kind of absence.
XmlPart* Document::related_part(const char* kind)
{
    const auto found = m_mainPartsByKind.find(kind);
    if (found == m_mainPartsByKind.end())
        return nullptr;
    try {
        return load_part(found->second);
    } catch (const EngineError&) {
        return nullptr; // unreadable: nothing in it can be found or filled
    }
}

// Lists the body first, then headers and footers kind by kind, then notes and comments. Visited
// ends after the default headers and footers; Fillable takes all parts but comments, in use or
// not; Shown takes comments as well but leaves out first-page and even-page parts that the
// document does not turn on, and follows inherited references.
std::vector<PlacedParagraph> Document::placed_paragraphs(Scope scope)
{
    std::vector<PlacedParagraph> result;
    const bool visitedOnly = scope == Scope::Visited;
    collect_paragraphs(m_main, body().node(), Place::Body, visitedOnly, result);

    std::vector<pugi::xml_node> properties;
    for (const Section& section : sections())
        properties.push_back(section.m_sectPr);
    // Even-page headers and footers show only when the settings say so; read
    // them only when some section has one.
    bool evenPagesDiffer = true;
    // For the other scopes the flag stays true, so even-page parts are listed whether or not the
    // document uses them.
    if (scope == Scope::Shown) {
        const bool anyEven = std::any_of(properties.begin(), properties.end(), [&](pugi::xml_node sectPr) {
            return typed_reference(*m_main, sectPr, "headerReference", "even")
                || typed_reference(*m_main, sectPr, "footerReference", "even");
        });
        const XmlPart* settings = anyEven ? related_part("settings") : nullptr;
        // A missing or unreadable settings part counts as the setting being off.
        evenPagesDiffer = settings
            && is_on(*settings, settings->child(settings->xml.document_element(), "evenAndOddHeaders"));
    }
    // Shared by all kinds: a part named by several sections or under several kinds is walked once,
    // under the first kind in kHeaderKinds that reaches it. Otherwise its paragraphs would be
    // listed, and edited, twice.
    std::set<std::string> seenParts;
    for (const HeaderKind& kind : kHeaderKinds) {
        const bool isDefault = visited_by_default(kind.place);
        // Leaving the loop is enough only because the default kinds stand first in kHeaderKinds.
        if (scope == Scope::Visited && !isDefault)
            break;
        const bool even = kind.place == Place::EvenHeader || kind.place == Place::EvenFooter;
        if (scope == Scope::Shown && even && !evenPagesDiffer)
            continue;
        // A section that names no part of this kind shows the one the
        // section before it shows, as Word and LibreOffice print it: a later
        // section may turn on a first page whose header an earlier one named.
        pugi::xml_node inForce;
        // The sections must come in document order, since inForce carries a reference from one to
        // the next. It starts empty again for each kind.
        for (const pugi::xml_node sectPr : properties) {
            pugi::xml_node reference = typed_reference(*m_main, sectPr, kind.reference, kind.type);
            if (reference)
                inForce = reference;
            else if (scope == Scope::Shown)
                reference = inForce;
            const bool first = kind.place == Place::FirstHeader || kind.place == Place::FirstFooter;
            // Tested after inForce is updated, so a first-page header named in section 1, which
            // has no titlePg, still serves a section 2 that has one.
            if (scope == Scope::Shown && first && !is_on(*m_main, m_main->child(sectPr, "titlePg")))
                continue;
            if (!reference)
                continue;
            const std::string id = reference.attribute(m_main->id.c_str()).value();
            std::optional<Story> story;
            // Filling always visits default headers and footers, so one that cannot be loaded lets
            // the error through to the caller.
            if (isDefault) {
                story = related_story(id, kind.root);
            } else {
                try {
                    story = related_story(id, kind.root);
                } catch (const EngineError&) {
                    continue; // a missing first-page or even-page part shows nothing to fill
                }
            }
            if (seenParts.insert(story->part_name()).second)
                collect_paragraphs(story->m_part, story->node(), kind.place, visitedOnly, result);
        }
    }
    if (scope == Scope::Visited)
        return result; // the walk never went where filling does not go by default
    for (const NoteKind& kind : kNoteKinds) {
        // Comments are listed for Shown but not for Fillable.
        if (scope == Scope::Fillable && kind.place == Place::Comment)
            continue;
        XmlPart* part = related_part(kind.relationship);
        // A notes or comments part with an unexpected root is passed over and raises nothing,
        // unlike a default header.
        if (part && part->is(part->xml.document_element(), kind.root))
            collect_paragraphs(part, part->xml.document_element(), kind.place, false, result);
    }
    return result;
}

namespace {

// An inch has 914400 EMU and 72 points, and 914400 / 72 = 12700.
constexpr long long kEmuPerPoint = 12700;
// The extensions an added image's part may have.
const char* const kImageExtensions[] = {"jpeg", "png", "gif"};
constexpr const char* kImageRelationship = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelationshipsProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

void remove_local_children(pugi::xml_node parent, const char* local)
{
    for (pugi::xml_node node = parent.first_child(); node;) {
        // Read before the node may be removed, since a removed node has no siblings to go on to.
        const pugi::xml_node next = node.next_sibling();
        if (has_local_name(node, local))
            parent.remove_child(node);
        node = next;
    }
}

// "a:blip" gives "a:", colon included. A name without a colon gives an empty prefix, so elements
// named with it fall into the default namespace as their model does.
std::string prefix_of(pugi::xml_node node)
{
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? std::string(name, static_cast<std::size_t>(colon - name + 1)) : std::string();
}

// The pic:pic a DrawingML picture shows, directly in its graphic (a picture
// in a group is not one).
pugi::xml_node picture_of(pugi::xml_node frame)
{
    return local_child(local_child(local_child(frame, "graphic"), "graphicData"), "pic");
}

// Asks for both docPr, which holds the alternative text, and a blip, which names the image.
// Charts, drawn shapes and groups lack a blip at this spot and are not pictures here.
bool is_drawing_picture(pugi::xml_node node)
{
    if (!has_local_name(node, "inline") && !has_local_name(node, "anchor"))
        return false;
    return local_child(node, "docPr") && local_child(local_child(picture_of(node), "blipFill"), "blip");
}

bool is_vml_picture(pugi::xml_node node)
{
    return has_local_name(node, "shape") && local_child(node, "imagedata");
}

// A VML style ("position:absolute;width:72pt;...") as its declarations, in order.
std::vector<std::pair<std::string, std::string>> style_declarations(const char* style)
{
    // Cuts at each semicolon and then at the first colon. "width:72pt; height:36pt;" gives (width,
    // 72pt) and (height, 36pt); the parts without a colon, such as an empty one, are dropped.
    // Order and repeats are kept, because PictureLayout::values() writes the style back from this
    // list.
    std::vector<std::pair<std::string, std::string>> declarations;
    const std::string text(style);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string declaration = text.substr(at, end - at);
        const std::size_t colon = declaration.find(':');
        const auto trimmed = [](std::string value) {
            const std::size_t first = value.find_first_not_of(" \t\r\n");
            if (first == std::string::npos)
                return std::string();
            return value.substr(first, value.find_last_not_of(" \t\r\n") + 1 - first);
        };
        if (colon != std::string::npos)
            declarations.emplace_back(trimmed(declaration.substr(0, colon)), trimmed(declaration.substr(colon + 1)));
        at = end + 1;
    }
    return declarations;
}

// A VML length in EMU: pt, in, cm, mm, pc, px (a bare number is pixels);
// nothing when it is none of those.
std::optional<long long> vml_length(const std::string& value)
{
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // No number was read, as with "auto", or it was infinite or not a number.
    if (end == value.c_str() || !std::isfinite(number))
        return std::nullopt;
    const std::string unit(end);
    // The unit must follow the number directly and in lower case: "36pt" is 36 * 12700 = 457200. A
    // pixel is 1/96 inch, so 914400 / 96 = 9525, and a pica is 12 points.
    double emu = 0;
    if (unit == "pt")
        emu = number * kEmuPerPoint;
    else if (unit == "in")
        emu = number * 914400;
    else if (unit == "cm")
        emu = number * 360000;
    else if (unit == "mm")
        emu = number * 36000;
    else if (unit == "pc")
        emu = number * 12 * kEmuPerPoint;
    else if (unit == "px" || unit.empty())
        emu = number * 9525;
    else
        return std::nullopt;
    // Keeps the value far inside the range of long long, outside which llround() has no defined
    // result.
    if (std::fabs(emu) > 1e15)
        return std::nullopt;
    return std::llround(emu);
}

// Two decimals make steps of 127 EMU: 457200 gives "36.00pt".
std::string points(long long emu)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fpt", static_cast<double>(emu) / kEmuPerPoint);
    return text;
}

// Takes the first declaration of that name. A missing one, a negative one and one that is no
// length, such as "50%", all give 0.
long long vml_dimension(pugi::xml_node shape, const char* property)
{
    for (const auto& [name, value] : style_declarations(shape.attribute("style").value())) {
        if (name == property)
            return std::max(0LL, vml_length(value).value_or(0));
    }
    return 0;
}

void set_number(pugi::xml_node node, const char* attribute, long long value)
{
    pugi::xml_attribute found = node.attribute(attribute);
    (found ? found : node.append_attribute(attribute)).set_value(value);
}

// Makes a DrawingML picture show the image under `id`, without the
// template's crop, effects, border, linked file or SVG version; the
// placement's own values are left to its placement attributes.
void prepare_drawing(pugi::xml_node frame, const std::string& relationshipAttribute, const std::string& id)
{
    const bool anchored = has_local_name(frame, "anchor");
    pugi::xml_node extent = local_child(frame, "extent");
    pugi::xml_node picture = picture_of(frame);
    pugi::xml_node fill = local_child(picture, "blipFill");
    pugi::xml_node blip = local_child(fill, "blip");
    // New elements take the prefix the template itself uses for the blip, so they land in the same
    // namespace whatever it is called there.
    const std::string a = prefix_of(blip);

    // The blip's children carry recolouring effects and the extension list that can name an SVG
    // version; left in place, a reader could go on showing the old picture.
    while (blip.first_child())
        blip.remove_child(blip.first_child());
    if (const pugi::xml_attribute link = local_attribute(blip, "link"))
        blip.remove_attribute(link);
    // The qualified name is needed only to create the attribute; an existing one is found by local
    // name, whatever its prefix.
    pugi::xml_attribute embed = local_attribute(blip, "embed");
    (embed ? embed : blip.append_attribute(relationshipAttribute.c_str())).set_value(id.c_str());

    // Stretched over its rectangle; an anchored frame keeps its size and the
    // rectangle reaches past the image to the frame's edges (a negative crop).
    remove_local_children(fill, "srcRect");
    remove_local_children(fill, "tile");
    pugi::xml_node stretch = local_child(fill, "stretch");
    if (!stretch)
        stretch = fill.append_child((a + "stretch").c_str());
    while (stretch.first_child())
        stretch.remove_child(stretch.first_child());
    // An empty fillRect sets no insets, so the image covers the whole rectangle.
    stretch.append_child((a + "fillRect").c_str());
    // An anchored picture gets its four crop attributes here, as zeros; placement_attributes()
    // finds them afterwards and show() fills them in. The schema wants srcRect ahead of stretch,
    // hence the insertion before it.
    if (anchored) {
        pugi::xml_node crop = fill.insert_child_before((a + "srcRect").c_str(), stretch);
        for (const char* side : {"l", "t", "r", "b"})
            crop.append_attribute(side).set_value("0");
    }

    // No border or effects; the shape as large as the frame shows it.
    pugi::xml_node shape = local_child(picture, "spPr");
    for (const char* local : {"ln", "effectLst", "effectDag", "scene3d", "sp3d"})
        remove_local_children(shape, local);
    // Takes the frame's size. For an inline picture show() then overwrites both this and the
    // extent with the fitted size; an anchored one keeps it.
    if (pugi::xml_node size = local_child(local_child(shape, "xfrm"), "ext")) {
        set_number(size, "cx", extent.attribute("cx").as_llong());
        set_number(size, "cy", extent.attribute("cy").as_llong());
    }
}

void prepare_vml(pugi::xml_node shape, const std::string& relationshipAttribute, const std::string& id)
{
    pugi::xml_node image = local_child(shape, "imagedata");
    // Drops the attributes that name another image source, crop or recolour, by local name so that
    // any prefix matches. The relationship id is not in the list and is rewritten below. The next
    // attribute is read first because removal ends the chain at this one.
    for (pugi::xml_attribute attribute = image.first_attribute(); attribute;) {
        const pugi::xml_attribute next = attribute.next_attribute();
        const char* local = local_name(attribute.name());
        static const char* const kDropped[] = {"href", "relid", "src", "cropleft", "croptop", "cropright",
            "cropbottom", "gain", "blacklevel", "gamma", "grayscale", "bilevel", "chromakey", "embosscolor",
            "recolortarget", "detectmouseclick", "movie"};
        if (std::any_of(std::begin(kDropped), std::end(kDropped), [&](const char* d) { return std::strcmp(local, d) == 0; }))
            image.remove_attribute(attribute);
        attribute = next;
    }
    pugi::xml_attribute reference = image.attribute(relationshipAttribute.c_str());
    (reference ? reference : image.append_attribute(relationshipAttribute.c_str())).set_value(id.c_str());
    pugi::xml_attribute stroked = shape.attribute("stroked");
    (stroked ? stroked : shape.append_attribute("stroked")).set_value("f"); // no border
    for (const char* local : {"stroke", "shadow"})
        remove_local_children(shape, local);
    // placement_attributes() hands out this attribute, so it must exist even when the template had
    // none.
    if (!shape.attribute("style"))
        shape.append_attribute("style");
}

// Keeps the slash: "word/document.xml" gives "word/", and a name without a folder gives an empty
// string, so a file name can be appended directly.
std::string folder_of(const std::string& partName)
{
    const std::size_t slash = partName.rfind('/');
    return slash == std::string::npos ? std::string() : partName.substr(0, slash + 1);
}

} // namespace

// Gives the texts that are not empty: description, then title, for DrawingML; alt, then the
// image's title, for VML. A VML shape with neither may borrow those of its DrawingML counterpart.
std::vector<std::string> Picture::alt_texts() const
{
    std::vector<std::string> texts;
    const auto add = [&](pugi::xml_attribute attribute) {
        if (attribute && *attribute.value())
            texts.emplace_back(attribute.value());
    };
    if (is_vml_picture(m_node)) {
        add(m_node.attribute("alt"));
        add(local_attribute(local_child(m_node, "imagedata"), "title"));
        if (!texts.empty())
            return texts;
        // The VML copy an older reader shows in place of a DrawingML picture
        // (mc:Fallback beside its mc:Choice) is that picture: the same alternative text.
        pugi::xml_node fallback = m_node.parent();
        // Outside any Fallback this climbs past the root to a null node; choice is then null too,
        // and the search below does not start.
        while (fallback && !has_local_name(fallback, "Fallback"))
            fallback = fallback.parent();
        // Only when that is the only picture there: which copy is which
        // cannot be told otherwise.
        const pugi::xml_node choice = local_child(fallback.parent(), "Choice");
        std::vector<pugi::xml_node> stack {choice};
        pugi::xml_node only;
        int pictures = 0;
        while (!stack.empty() && choice) {
            const pugi::xml_node node = stack.back();
            stack.pop_back();
            if (is_drawing_picture(node)) {
                only = node;
                ++pictures;
                // Does not look inside a picture already counted.
                continue;
            }
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
                if (child.type() == pugi::node_element)
                    stack.push_back(child);
            }
        }
        // Goes one level deep at most, since the node found is a DrawingML picture and takes the
        // other branch.
        if (pictures == 1)
            return Picture(m_part, only).alt_texts();
    } else {
        const pugi::xml_node properties = local_child(m_node, "docPr");
        add(properties.attribute("descr"));
        add(properties.attribute("title"));
    }
    return texts;
}

// Width in EMU, not below zero; a missing or unreadable value gives 0.
long long Picture::frame_cx() const
{
    if (is_vml_picture(m_node))
        return vml_dimension(m_node, "width");
    return std::max(0LL, local_child(m_node, "extent").attribute("cx").as_llong());
}

long long Picture::frame_cy() const
{
    if (is_vml_picture(m_node))
        return vml_dimension(m_node, "height");
    return std::max(0LL, local_child(m_node, "extent").attribute("cy").as_llong());
}

// VML is read by the exact qualified name and DrawingML by the local name "embed". Empty when the
// picture embeds no image, as when it only links to one.
std::string Picture::image_relationship() const
{
    if (is_vml_picture(m_node))
        return local_child(m_node, "imagedata").attribute(m_part->id.c_str()).value();
    return local_attribute(local_child(local_child(picture_of(m_node), "blipFill"), "blip"), "embed").value();
}

// Copies what values() needs, apart from the tree, so placements can be worked out later without
// the node. The style is filled for VML only.
PictureLayout Picture::layout() const
{
    PictureLayout layout;
    layout.frame_cx = frame_cx();
    layout.frame_cy = frame_cy();
    if (is_vml_picture(m_node)) {
        layout.kind = PictureLayout::Kind::Vml;
        layout.style = style_declarations(m_node.attribute("style").value());
    } else {
        layout.kind = has_local_name(m_node, "anchor") ? PictureLayout::Kind::Anchored : PictureLayout::Kind::Inline;
    }
    return layout;
}

// The strings come in the order in which placement_attributes() lists the attributes, and show()
// pairs them by position, so the two methods must change together.
std::vector<std::string> PictureLayout::values(const FittedPicture& placement) const
{
    switch (kind) {
    case Kind::Inline: {
        const std::string cx = std::to_string(placement.cx);
        const std::string cy = std::to_string(placement.cy);
        // The size appears twice: for the frame's extent and for the picture shape's own size.
        return {cx, cy, cx, cy};
    }
    case Kind::Anchored: {
        // What lies between the image and the frame's edges, as a share of
        // the image's side (a negative crop, in thousandths of a percent).
        const auto share = [](long long part, long long whole) {
            // With a frame 3000 wide, an image 2000 wide and an offset of 500, the left share is
            // 500 * 100000 / 2000, written as "-25000": the rectangle reaches a quarter of the
            // image's width past its edge. No gap gives "0", as does an image side of zero, which
            // cannot be divided by.
            return part <= 0 || whole <= 0
                ? std::string("0")
                : std::to_string(-std::llround(static_cast<double>(part) * 100000.0 / static_cast<double>(whole)));
        };
        return {share(placement.offset_x, placement.cx), share(placement.offset_y, placement.cy),
            share(frame_cx - placement.cx - placement.offset_x, placement.cx),
            share(frame_cy - placement.cy - placement.offset_y, placement.cy)};
    }
    case Kind::Vml:
        break;
    }
    // The shape shrinks to the image; one placed on the page moves by the
    // image's offset, so the image stays centred where the frame was.
    const bool absolute =
        std::any_of(style.begin(), style.end(), [](const auto& d) { return d.first == "position" && d.second == "absolute"; });
    std::string written;
    // Writes the declarations in their old order, so everything but size and position survives as
    // it was.
    for (auto [name, value] : style) {
        if (name == "width")
            value = points(placement.cx);
        else if (name == "height")
            value = points(placement.cy);
        else if (absolute && (name == "margin-left" || name == "margin-top")) {
            // A "margin-left:10pt" with an offset of 63500 EMU, which is 5 points, becomes
            // "15.00pt". A margin that is not a length stays as it is.
            if (const std::optional<long long> at = vml_length(value))
                value = points(*at + (name == "margin-left" ? placement.offset_x : placement.offset_y));
        }
        written += (written.empty() ? "" : ";") + name + ":" + value;
    }
    return {written};
}

// For an anchored picture the crop attributes are sure to exist only after prepare_drawing(), so
// call this after preparing. An element that is absent gives null attributes, not a shorter list.
std::vector<pugi::xml_attribute> Picture::placement_attributes() const
{
    if (is_vml_picture(m_node))
        return {m_node.attribute("style")};
    if (has_local_name(m_node, "anchor")) {
        const pugi::xml_node crop = local_child(local_child(picture_of(m_node), "blipFill"), "srcRect");
        return {crop.attribute("l"), crop.attribute("t"), crop.attribute("r"), crop.attribute("b")};
    }
    const pugi::xml_node extent = local_child(m_node, "extent");
    const pugi::xml_node size = local_child(local_child(local_child(picture_of(m_node), "spPr"), "xfrm"), "ext");
    return {extent.attribute("cx"), extent.attribute("cy"), size.attribute("cx"), size.attribute("cy")};
}

// Makes the picture show the image under an id that its part's relationships must hold, as
// add_image() provides. The steps are ordered: read layout and old id, prepare the elements, then
// write the placement into them.
void Picture::show(const std::string& relationship_id, const FittedPicture& placement)
{
    const PictureLayout before = layout();
    const std::string previous = image_relationship();
    // The old id is noted and not removed at once, because another picture in the part may still
    // show it; drop_unshown_images() settles that later.
    if (!previous.empty() && previous != relationship_id)
        m_part->replacedImages.insert(previous);
    // The embed attribute shares the prefix of the relationship id: "r:id" less its last two
    // characters is "r:", which gives "r:embed".
    if (is_vml_picture(m_node))
        prepare_vml(m_node, m_part->id, relationship_id);
    else
        prepare_drawing(m_node, m_part->id.substr(0, m_part->id.size() - 2) + "embed", relationship_id);
    const std::vector<std::string> values = before.values(placement);
    const std::vector<pugi::xml_attribute> attributes = placement_attributes();
    for (std::size_t i = 0; i < attributes.size() && i < values.size(); ++i) {
        pugi::xml_attribute attribute = attributes[i];
        // Null for a template picture without the element in question, such as an inline one whose
        // shape has no size of its own.
        if (attribute)
            attribute.set_value(values[i].c_str());
    }
    m_part->modified = true;
}

namespace {

// Whether a table row continues a vertical merge from the row above.
bool continues_merge(const XmlPart& part, pugi::xml_node row)
{
    const std::string val = part.wAttribute + "val";
    for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (cell.type() != pugi::node_element || !part.is(cell, "tc"))
            continue;
        const pugi::xml_node merge = part.child(part.child(cell, "tcPr"), "vMerge");
        if (merge && std::strcmp(merge.attribute(val.c_str()).as_string("continue"), "restart") != 0)
            return true;
    }
    return false;
}

// The table row right before or after a row, or null when something else stands there.
pugi::xml_node neighbour_row(const XmlPart& part, pugi::xml_node row, bool before)
{
    for (pugi::xml_node node = before ? row.previous_sibling() : row.next_sibling(); node;
         node = before ? node.previous_sibling() : node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        return part.is(node, "tr") ? node : pugi::xml_node();
    }
    return {};
}

// What must not repeat in a copy of table rows: bookmarks (their names would
// clash), a comment's range and reference (the comment belongs to the first
// copy), the ids Word keeps per paragraph; drawings take new ids.
void make_copy_unique(const XmlPart& part, pugi::xml_node root, long long& nextDrawing)
{
    std::vector<pugi::xml_node> stack {root};
    std::vector<pugi::xml_node> dropped;
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        if (part.is(node, "bookmarkStart") || part.is(node, "bookmarkEnd") || part.is(node, "commentRangeStart")
            || part.is(node, "commentRangeEnd") || part.is(node, "commentReference")) {
            dropped.push_back(node);
            continue;
        }
        if (std::strcmp(local_name(node.name()), "docPr") == 0)
            node.attribute("id").set_value(nextDrawing++);
        for (pugi::xml_attribute attribute = node.first_attribute(); attribute;) {
            const pugi::xml_attribute next = attribute.next_attribute();
            const char* local = local_name(attribute.name());
            if (local != attribute.name() && (std::strcmp(local, "paraId") == 0 || std::strcmp(local, "textId") == 0))
                node.remove_attribute(attribute);
            attribute = next;
        }
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element)
                stack.push_back(child);
        }
    }
    for (const pugi::xml_node& node : dropped)
        node.parent().remove_child(node);
}

} // namespace

std::optional<RowGroup> Document::row_group_of(const Paragraph& paragraph)
{
    XmlPart* part = paragraph.m_part;
    pugi::xml_node row = paragraph.node().parent();
    while (row && !part->is(row, "tr"))
        row = row.parent();
    if (!row)
        return std::nullopt;
    std::vector<pugi::xml_node> rows {row};
    while (continues_merge(*part, rows.front())) {
        const pugi::xml_node above = neighbour_row(*part, rows.front(), true);
        if (!above)
            break;
        rows.insert(rows.begin(), above);
    }
    for (pugi::xml_node below = neighbour_row(*part, rows.back(), false); below && continues_merge(*part, below);
         below = neighbour_row(*part, below, false))
        rows.push_back(below);
    return RowGroup(part, std::move(rows));
}

void Document::mark_rows(const RowGroup& group, const std::string& before, const std::string& after)
{
    pugi::xml_node table = group.rows().front().parent();
    table.insert_child_before(pugi::node_comment, group.rows().front()).set_value(before.c_str());
    table.insert_child_after(pugi::node_comment, group.rows().back()).set_value(after.c_str());
    group.m_part->modified = true;
}

std::vector<RowGroup> Document::repeat_rows(const RowGroup& group, int count)
{
    XmlPart* part = group.m_part;
    const pugi::xml_node first = group.rows().front();
    pugi::xml_node table = first.parent();
    long long nextDrawing = 1;
    const bool drawings = std::any_of(group.rows().begin(), group.rows().end(), [](pugi::xml_node row) {
        return bool(row.find_node([](pugi::xml_node n) { return std::strcmp(local_name(n.name()), "docPr") == 0; }));
    });
    if (count > 1 && drawings) {
        // New drawing ids above every id the package holds: as loaded (and
        // changed) where a part is loaded, as stored elsewhere.
        static const QRegularExpression drawing(QStringLiteral("<[^<>]*docPr\\b[^<>]*\\bid=\"(\\d+)\""));
        const ZipReader& zip = m_package->zip();
        for (int index = 0; index < zip.count(); ++index) {
            const std::string name = zip.name(index);
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0)
                continue;
            const auto loaded = m_parts.find(name);
            if (loaded != m_parts.end() && loaded->second) {
                for (const pugi::xpath_node& found : loaded->second->xml.select_nodes("//*[local-name()='docPr']"))
                    nextDrawing = std::max(nextDrawing, found.node().attribute("id").as_llong() + 1);
                continue;
            }
            QByteArray bytes;
            try {
                bytes = m_package->read_part(name);
            } catch (const EngineError&) {
                continue;
            }
            if (!bytes.contains("docPr"))
                continue;
            for (auto match = drawing.globalMatch(QString::fromUtf8(bytes)); match.hasNext();)
                nextDrawing = std::max(nextDrawing, match.next().captured(1).toLongLong() + 1);
        }
    }
    std::vector<RowGroup> copies;
    for (int k = 0; k < count; ++k) {
        std::vector<pugi::xml_node> rows;
        for (const pugi::xml_node row : group.rows()) {
            rows.push_back(table.insert_copy_before(row, first));
            if (k > 0)
                make_copy_unique(*part, rows.back(), nextDrawing);
        }
        copies.emplace_back(part, std::move(rows));
    }
    for (const pugi::xml_node row : group.rows())
        table.remove_child(row);
    // A table without rows is no table to Word: it goes, and a cell it
    // leaves without a paragraph gets an empty one, as every cell must end with one.
    bool rows = false;
    for (pugi::xml_node child = table.first_child(); child && !rows; child = child.next_sibling())
        rows = child.type() == pugi::node_element && part->is(child, "tr");
    if (!rows && part->is(table, "tbl")) {
        // So does a header, note, text box or content control it leaves empty.
        pugi::xml_node holder = table.parent();
        holder.remove_child(table);
        const bool mustEndWithParagraph = part->is(holder, "tc");
        const bool needsBlock = !part->is(holder, "body") && !part->child(holder, "tbl");
        if (!part->child(holder, "p") && (mustEndWithParagraph || needsBlock))
            holder.append_child((part->w + "p").c_str());
    }
    part->modified = true;
    return copies;
}

// Searches inside each paragraph that placed_paragraphs() gives for the scope, so a picture takes
// its paragraph's place. A DrawingML picture in an mc:Choice and its VML copy in the mc:Fallback
// are both listed, and a caller can change both.
std::vector<PlacedPicture> Document::placed_pictures(Scope scope)
{
    std::vector<PlacedPicture> pictures;
    for (const PlacedParagraph& placed : placed_paragraphs(scope)) {
        XmlPart* part = placed.paragraph.m_part;
        std::vector<pugi::xml_node> stack;
        // Pushed last to first, so that the first child is popped first and the pictures come in
        // document order.
        for (pugi::xml_node child = placed.paragraph.node().last_child(); child; child = child.previous_sibling())
            stack.push_back(child);
        while (!stack.empty()) {
            const pugi::xml_node node = stack.back();
            stack.pop_back();
            if (node.type() != pugi::node_element || has_local_name(node, "txbxContent"))
                continue; // a text box's paragraphs come on their own
            if (is_drawing_picture(node) || is_vml_picture(node)) {
                pictures.push_back({Picture(part, node), placed.place});
                continue;
            }
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
                stack.push_back(child);
        }
    }
    return pictures;
}

// Gives the tree of a part's .rels entry, making an empty one when the template has none. The new
// part keeps index -1 and is not yet modified, so it is saved only if the caller adds something
// and sets the flag.
XmlPart* Document::relationships_of(const std::string& partName)
{
    const std::string name = OpcPackage::relationships_part_name(partName);
    if (XmlPart* loaded = load_part(name))
        return loaded;
    // load_part() looks in the archive alone, so a part made here earlier has to be sought in
    // m_parts; otherwise a second, separate tree would be built.
    const auto found = m_parts.find(name);
    if (found != m_parts.end())
        return found->second.get();
    auto part = std::make_unique<XmlPart>();
    part->name = name;
    part->prolog = kRelationshipsProlog;
    part->xml.append_child("Relationships").append_attribute("xmlns") = kRelationshipsNamespace;
    XmlPart* raw = part.get();
    m_parts.emplace(name, std::move(part));
    return raw;
}

void Document::add_default_content_type(const std::string& extension, const std::string& type)
{
    XmlPart* types = load_part("[Content_Types].xml");
    if (!types)
        throw EngineError(ErrorKind::Damaged, QStringLiteral("文档已损坏：缺少内容类型部件"));
    // The leading :: calls the free function and not this method of the same name. The part is
    // marked only when the function reports a change.
    if (::add_default_content_type(types->xml.document_element(), extension, type))
        types->modified = true;
}

// Changes where a relationship leads and keeps its id, so pictures that use the id need no edit.
// An unknown id changes nothing.
void Document::retarget_image(const std::string& part, const std::string& relationship_id, const std::string& target)
{
    XmlPart* rels = relationships_of(part);
    pugi::xml_node relationship =
        rels->xml.document_element().find_child_by_attribute("Id", relationship_id.c_str());
    if (relationship) {
        relationship.attribute("Target").set_value(target.c_str());
        rels->modified = true;
    }
}

namespace {

// The part whose relationships a .rels entry holds: "word/_rels/document.xml.rels"
// is word/document.xml's, "_rels/.rels" the package's ("").
std::string source_of_relationships(const std::string& name)
{
    const std::size_t folder = name.rfind("_rels/");
    if (folder == std::string::npos || name.size() < 5 || name.compare(name.size() - 5, 5, ".rels") != 0)
        return {};
    // For "word/_rels/document.xml.rels", folder is 5 and the length 28: "word/" is joined with
    // the 28 - 5 - 5 - 6 = 12 characters from position 11, "document.xml".
    return name.substr(0, folder) + name.substr(folder + 6, name.size() - 5 - folder - 6);
}

} // namespace

// Works in two passes. The first removes, part by part, the relationships of replaced images that
// nothing in the part names any more and collects their media as candidates. The second strikes
// out each candidate that some remaining relationship in the package still leads to; what is left
// is dropped on saving.
void Document::drop_unshown_images()
{
    std::map<std::string, std::set<std::string>> removed; // part -> relationship ids
    std::set<std::string> candidates; // media parts they led to
    for (const auto& [partName, found] : m_parts) {
        const std::set<std::string>& ids = found->replacedImages;
        if (ids.empty())
            continue;
        std::set<std::string> named;
        struct Names : pugi::xml_tree_walker {
            const std::set<std::string>* ids;
            std::set<std::string>* named;
            bool for_each(pugi::xml_node& node) override
            {
                for (pugi::xml_attribute attribute : node.attributes()) {
                    // Any attribute holding the id counts as a use, whatever its name. That errs
                    // towards keeping an image.
                    if (ids->count(attribute.value()))
                        named->insert(attribute.value());
                }
                return true;
            }
        } walker;
        walker.ids = &ids;
        walker.named = &named;
        found->xml.traverse(walker);
        const std::map<std::string, OpcPackage::Relationship> targets = m_package->relationships(partName);
        XmlPart* rels = nullptr;
        for (const std::string& id : ids) {
            const auto target = targets.find(id);
            // Skips ids still in use, ids the package does not know and relationships that are not
            // images.
            if (named.count(id) || target == targets.end() || target->second.kind != "image")
                continue;
            // This can add a part to m_parts while the outer loop goes through it, so that
            // container must keep its iterators valid on insertion, as std::map does.
            rels = rels ? rels : relationships_of(partName);
            pugi::xml_node root = rels->xml.document_element();
            if (pugi::xml_node relationship = root.find_child_by_attribute("Id", id.c_str())) {
                root.remove_child(relationship);
                rels->modified = true;
                removed[partName].insert(id);
                candidates.insert(target->second.target);
            }
        }
    }
    if (candidates.empty())
        return;
    const ZipReader& zip = m_package->zip();
    for (int index = 0; index < zip.count() && !candidates.empty(); ++index) {
        const std::string name = zip.name(index);
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".rels") != 0)
            continue;
        const std::string source = source_of_relationships(name);
        std::map<std::string, OpcPackage::Relationship> relationships;
        try {
            relationships = m_package->relationships(source);
        } catch (const EngineError&) {
            return; // what an unreadable part leads to is unknown: keep every image
        }
        // The package still lists the relationships removed above, so they are left out by id. Any
        // other relationship to the same media, from this part or another, keeps it.
        const std::set<std::string>& gone = removed[source];
        for (const auto& [id, relationship] : relationships) {
            if (!gone.count(id))
                candidates.erase(relationship.target);
        }
    }
    XmlPart* types = load_part("[Content_Types].xml");
    for (const std::string& media : candidates) {
        const int index = zip.locate(media);
        if (index < 0)
            continue;
        // save_to_bytes() leaves out the entries whose index is in this set.
        m_dropped.insert(index);
        // Its content type named for it goes too.
        pugi::xml_node root = types ? types->xml.document_element() : pugi::xml_node();
        for (pugi::xml_node node = root.first_child(); node;) {
            const pugi::xml_node next = node.next_sibling();
            // Content types write part names with a leading slash, and their case does not count.
            // The Default for the extension stays, since other parts may need it.
            const QString named = QString::fromUtf8(node.attribute("PartName").value());
            if (has_local_name(node, "Override")
                && named.compare(QString::fromStdString("/" + media), Qt::CaseInsensitive) == 0) {
                root.remove_child(node);
                types->modified = true;
            }
            node = next;
        }
    }
}

// Lists parts made in memory that have something to save, such as a new .rels. Added images are
// kept in m_addedImages and are not among them.
std::vector<std::string> Document::added_parts() const
{
    std::vector<std::string> names;
    for (const auto& [name, part] : m_parts) {
        if (part->index < 0 && part->modified)
            names.push_back(name);
    }
    return names;
}

// Returns the relationship id under which the picture's part can show the image. The image is
// stored once per folder and related once per part, so a second picture there gets the same id.
// Images are told apart by address: two objects with equal bytes are stored twice.
std::string Document::add_image(const Picture& picture, const std::shared_ptr<const PictureImage>& image)
{
    XmlPart* part = picture.m_part;
    const std::string folder = folder_of(part->name) + "media/";
    const std::string extension = image->extension().toStdString();
    std::string media;
    // Looks for a copy already stored beside this part; one in another folder is not reused.
    for (const std::string& name : m_imageParts[image.get()]) {
        if (folder_of(name) == folder)
            media = name;
    }
    if (media.empty()) {
        // A name whose stem no part has with any image extension: the
        // compiled template writes the stem with each row's own.
        for (int n = static_cast<int>(m_addedImages.size()) + 1;; ++n) {
            const std::string stem = folder + "rowquill_image" + std::to_string(n) + ".";
            media = stem + extension;
            const bool taken = std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                [&](const char* other) { return m_package->has_part(stem + other) || m_addedImages.count(stem + other); });
            if (!taken)
                break;
        }
        // Holding the shared pointer keeps the image alive, so its address, the key in
        // m_imageParts, cannot pass to a different image.
        m_addedImages[media] = image;
        m_imageParts[image.get()].push_back(media);
        add_default_content_type(extension, image->content_type().toStdString());
    }
    std::map<std::string, std::string>& relationships = m_imageRelationships[part->name];
    for (const auto& [id, target] : relationships) {
        if (target == media)
            return id;
    }
    XmlPart* rels = relationships_of(part->name);
    pugi::xml_node root = rels->xml.document_element();
    // Collects the ids the tree holds now, the template's own and those added before, because an
    // id must be unique within its .rels part.
    std::set<std::string> taken;
    for (pugi::xml_node node : root.children())
        taken.insert(node.attribute("Id").value());
    std::string id;
    for (int n = static_cast<int>(relationships.size()) + 1;; ++n) {
        id = "rIdRqImg" + std::to_string(n);
        if (!taken.count(id))
            break;
    }
    // Takes the root's prefix, since a template may write its relationships with a prefixed
    // namespace.
    pugi::xml_node relationship = root.append_child((prefix_of(root) + "Relationship").c_str());
    relationship.append_attribute("Id") = id.c_str();
    relationship.append_attribute("Type") = kImageRelationship;
    relationship.append_attribute("Target") = OpcPackage::relationship_target(part->name, media).c_str();
    rels->modified = true;
    // Remembered so that the next picture in this part with the same image finds the id in the
    // loop above.
    relationships[id] = media;
    return id;
}

// Defined here, where XmlPart is a complete type, as deleting one through a unique_ptr requires.
Document::~Document() = default;

std::unique_ptr<Document> Document::open(const QString& path)
{
    QByteArray bytes = read_whole_file(path);
    return open_bytes(std::move(bytes));
}

// Raises what load() raises; the unique_ptr then frees the half-loaded document.
std::unique_ptr<Document> Document::open_bytes(QByteArray bytes, std::shared_ptr<const InflatedEntries> inflated)
{
    std::unique_ptr<Document> document(new Document);
    document->load(std::move(bytes), std::move(inflated));
    return document;
}

// Takes over the package, finds and checks the main part, and records its relationships. Later
// methods rely on these checks and do not repeat them.
void Document::load(QByteArray bytes, std::shared_ptr<const InflatedEntries> inflated)
{
    m_package = std::make_unique<OpcPackage>(std::move(bytes), std::move(inflated));

    m_mainPartName = m_package->related_part(std::string(), "officeDocument");
    // Falls back on the customary name when the package's own relationships name no main part.
    if (m_mainPartName.empty() && m_package->has_part("word/document.xml"))
        m_mainPartName = "word/document.xml";
    if (m_mainPartName.empty() || !m_package->has_part(m_mainPartName))
        throw EngineError(ErrorKind::WrongFormat, QStringLiteral("不是有效的Word文档(.docx)：找不到文档正文部分"));

    m_main = load_part(m_mainPartName);
    const pugi::xml_node root = m_main->xml.document_element();
    // Tested before the general format check, so that a renamed workbook or presentation gets a
    // message saying what it is.
    if (std::strcmp(local_name(root.name()), "workbook") == 0)
        throw EngineError(
            ErrorKind::WrongFormat, QStringLiteral("该文件不是Word文档，而是Excel工作簿（可能只是改了扩展名）"));
    if (std::strcmp(local_name(root.name()), "presentation") == 0)
        throw EngineError(
            ErrorKind::WrongFormat, QStringLiteral("该文件不是Word文档，而是PowerPoint演示文稿（可能只是改了扩展名）"));
    // The name test alone is not enough: load_part() assumes "w:" when no Word namespace is bound,
    // so a w:document of some other namespace would pass it. prefixes_for() asks for a real
    // binding.
    if (!m_main->is(root, "document") || prefixes_for(root, kWordNamespaces, 2).empty())
        throw EngineError(ErrorKind::WrongFormat, QStringLiteral("不是有效的Word文档(.docx)：正文部分的格式无法识别"));
    if (!m_main->child(root, "body"))
        throw EngineError(ErrorKind::Damaged, QStringLiteral("文档已损坏：缺少正文内容(w:body)"));

    // Recorded by id for related_story() and by kind for related_part(), so neither has to read
    // the relationships again.
    for (const auto& [id, relationship] : m_package->relationships(m_main->name))
    {
        m_mainRelationships[id] = relationship.target;
        m_mainPartsByKind.emplace(relationship.kind, relationship.target);
    }
}

// Gives null when the archive lacks the part and raises when its XML is invalid. Repeated calls
// return the same tree with its edits.
XmlPart* Document::load_part(const std::string& name)
{
    const ZipReader& zip = m_package->zip();
    const int index = zip.locate(name);
    if (index < 0)
        return nullptr;
    const std::string entryName = zip.name(index);
    // Sought under the archive's name for the entry and not the requested one, so that one entry
    // cannot end up as two trees with separate edits.
    auto found = m_parts.find(entryName);
    if (found != m_parts.end())
        return found->second.get();

    auto part = std::make_unique<XmlPart>();
    part->name = entryName;
    part->index = index;
    const QByteArray bytes = zip.read(index);
    const pugi::xml_parse_result result = part->xml.load_buffer(
        bytes.constData(), static_cast<std::size_t>(bytes.size()), kFaithfulParse, pugi::encoding_auto);
    if (!result)
        raise_invalid_xml(QString::fromStdString(entryName), result);
    part->prolog = prolog_of(bytes, result.encoding);
    const pugi::xml_node root = part->xml.document_element();
    part->prefixes = prefixes_for(root, kWordNamespaces, 2);
    // Parts such as .rels and the content types bind no Word namespace; the assumed prefix keeps
    // is() and qualified() usable on them.
    if (part->prefixes.empty())
        part->prefixes.push_back("w:");
    part->w = part->prefixes.front();
    // Takes the first prefix that is not empty. If the default namespace is the sole binding,
    // wAttribute stays empty.
    for (const std::string& prefix : part->prefixes) {
        if (!prefix.empty()) {
            part->wAttribute = prefix;
            break;
        }
    }
    part->id = "r:id";
    for (const std::string& prefix : prefixes_for(root, kRelationshipNamespaces, 2)) {
        if (!prefix.empty()) {
            part->id = prefix + "id";
            break;
        }
    }
    // The address stays good after the move below, which hands over the pointer and leaves the
    // part where it is.
    XmlPart* raw = part.get();
    m_parts.emplace(entryName, std::move(part));
    return raw;
}

// load() refuses a document without a body, so the story's node is there.
Story Document::body()
{
    const pugi::xml_node root = m_main->xml.document_element();
    return Story(m_main, m_main->child(root, "body"));
}

// A sectPr in a paragraph's properties ends its section at that paragraph; the one directly in the
// body is for the last section. Only the body's direct children are searched, in document order,
// on which the inheritance in placed_paragraphs() depends.
std::vector<Section> Document::sections()
{
    std::vector<Section> sections;
    const pugi::xml_node bodyNode = m_main->child(m_main->xml.document_element(), "body");
    for (pugi::xml_node child = bodyNode.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (m_main->is(child, "p")) {
            const pugi::xml_node sectPr = m_main->child(m_main->child(child, "pPr"), "sectPr");
            if (sectPr)
                sections.emplace_back(this, m_main, sectPr);
        } else if (m_main->is(child, "sectPr")) {
            sections.emplace_back(this, m_main, child);
        }
    }
    return sections;
}

// A part the archive lacks gives a null element and an empty prolog; invalid XML raises.
Document::PartXml Document::part_xml(const std::string& name)
{
    XmlPart* part = load_part(name);
    if (!part)
        return {};
    return {part->xml.document_element(), part->prolog};
}

std::string Document::related_part_name(const std::string& kind) const
{
    const auto found = m_mainPartsByKind.find(kind);
    return found == m_mainPartsByKind.end() ? std::string() : found->second;
}

// The id is looked up among the main part's relationships as they were on loading, so it must come
// from a reference in the main part. An unknown id, a missing part and a wrong root all raise.
Story Document::related_story(const std::string& relationshipId, const char* expectedRoot)
{
    const auto found = m_mainRelationships.find(relationshipId);
    XmlPart* part = found == m_mainRelationships.end() ? nullptr : load_part(found->second);
    if (!part) {
        throw EngineError(ErrorKind::Damaged,
            QStringLiteral("文档已损坏：找不到页眉或页脚部件（关系 %1）").arg(QString::fromStdString(relationshipId)));
    }
    const pugi::xml_node root = part->xml.document_element();
    if (!part->is(root, expectedRoot)) {
        throw EngineError(ErrorKind::Damaged,
            QStringLiteral("文档已损坏：部件 %1 不是页眉或页脚").arg(QString::fromStdString(part->name)));
    }
    return Story(part, root);
}

namespace {

QByteArray serialized(const XmlPart& part)
{
    // The prolog goes in first and the writer adds the tree behind it, as UTF-8 whatever encoding
    // the part was read in.
    QByteArray xml = QByteArray::fromStdString(part.prolog);
    QByteArrayWriter out(&xml);
    part.xml.save(out, "", kFaithfulSave, pugi::encoding_utf8);
    return xml;
}

} // namespace

// Maps zip index to name for the template entries that saving would replace; parts without an
// entry are in added_parts().
std::map<int, std::string> Document::changed_parts() const
{
    std::map<int, std::string> changed;
    for (const auto& [name, part] : m_parts) {
        if (part->modified && part->index >= 0)
            changed[part->index] = name;
    }
    return changed;
}

QByteArray Document::serialized_part(const std::string& name)
{
    const auto added = m_parts.find(name);
    // m_parts comes first because a part made in memory is not in the archive, where load_part()
    // looks.
    const XmlPart* part = added != m_parts.end() ? added->second.get() : load_part(name);
    if (!part)
        throw EngineError(ErrorKind::Damaged,
            QStringLiteral("文档已损坏：找不到部件 %1").arg(QString::fromStdString(name)));
    return serialized(*part);
}

// Puts the package together in the template's order, leaving out dropped entries, with new parts
// and images at the end. The document is not altered, so it can be edited further and saved again.
QByteArray Document::save_to_bytes()
{
    std::map<int, XmlPart*> changed;
    std::vector<XmlPart*> added;
    for (const auto& [name, part] : m_parts) {
        (void)name;
        if (part->modified && part->index >= 0)
            changed[part->index] = part.get();
        else if (part->modified)
            added.push_back(part.get());
    }
    const ZipReader& zip = m_package->zip();
    // With nothing changed the template's own bytes are returned, identical to the input.
    if (changed.empty() && added.empty() && m_addedImages.empty() && m_dropped.empty())
        return zip.bytes();

    // Written as every generated document is: untouched entries as they are
    // stored, changed parts deflated anew.
    ZipAssembler assembler;
    // Grows in step with the add_variable() calls below, one content for each and in the same
    // order; the two must be kept together when this is changed.
    std::vector<ZipAssembler::Content> contents;
    const int count = zip.count();
    for (int index = 0; index < count; ++index) {
        if (m_dropped.count(index))
            continue;
        const auto found = changed.find(index);
        if (found == changed.end()) {
            assembler.add_stored(zip.stored(index));
            continue;
        }
        assembler.add_variable(found->second->name, zip.mtime(index));
        contents.push_back(deflate_content(serialized(*found->second)));
    }
    // New parts follow the template's, dated as its newest, images as they
    // are: they are compressed already.
    std::time_t newest = 0;
    for (int index = 0; index < count; ++index)
        newest = std::max(newest, zip.mtime(index));
    for (XmlPart* part : added) {
        assembler.add_variable(part->name, newest);
        contents.push_back(deflate_content(serialized(*part)));
    }
    for (const auto& [name, image] : m_addedImages) {
        assembler.add_variable(name, newest);
        contents.push_back(ZipAssembler::stored_content(image->bytes));
    }
    return assembler.assemble(contents);
}

void Document::save(const QString& path)
{
    // The bytes are complete before the file is written, so an error while serializing leaves the
    // path untouched.
    write_new_file(path, save_to_bytes());
}

} // namespace docx
