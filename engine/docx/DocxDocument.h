#pragma once

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include "docx/PictureFrame.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class OpcPackage;
struct InflatedEntries;
struct PictureImage;

// The WordprocessingML document model: just what the placeholder engine needs,
// on an in-memory copy of the file. Text crosses this interface as UTF-8.
// Handles (Paragraph, Run, ...) are cheap views that stay valid as long as the
// Document that produced them.
namespace docx {

struct XmlPart;

// A handle on one element of a part.
class Element {
public:
    Element(XmlPart* part, pugi::xml_node node)
        : m_part(part)
        , m_node(node)
    {
    }

    pugi::xml_node node() const { return m_node; }

protected:
    friend class Document;
    XmlPart* m_part;
    pugi::xml_node m_node;
};

// One piece of a paragraph's text: a w:t's text as it shows, the "\t" of a
// w:tab, or the "\n" of a w:br or w:cr (page and column breaks included).
// Filling edits pieces where they stand, so every other child of a run
// (symbols, hyphens, drawings, field characters) and the breaks' own
// attributes keep their places.
class TextPiece : public Element {
public:
    using Element::Element;

    bool is_text() const;
    std::string text() const;
    // A w:t only: it shows `text` instead; a "\t" or "\n" in it becomes a w:tab
    // or w:br right there, and the w:t goes when nothing is left. A content
    // control bound to data around it lets go of the binding, so that what was
    // written is what shows.
    void set_text(std::string_view text);
    void remove();
};

class Run : public Element {
public:
    using Element::Element;

    std::vector<TextPiece> pieces() const;

    // Its pieces' texts: w:t as it shows, w:tab as "\t", w:br and w:cr as
    // "\n"; given as set_text would write it (a damaged part's malformed UTF-8
    // and control characters left out).
    std::string text() const;
    // Replaces the text children in place; the run's formatting and other
    // children (pictures, field characters) stay. "\n" (also "\r\n" and "\r")
    // becomes a line break, "\t" a tab; characters XML cannot carry are dropped.
    void set_text(std::string_view text);
};

class Paragraph : public Element {
public:
    using Element::Element;

    // Its w:r children and the runs inside inline containers (hyperlinks,
    // smart tags, custom XML, content controls, insertions, simple fields,
    // move destinations). Deleted and moved-away runs are not text.
    std::vector<Run> runs() const;
    // Every run's pieces, in order.
    std::vector<TextPiece> pieces() const;
    std::string text() const;
};

class Cell : public Element {
public:
    using Element::Element;

    // The cell's own paragraphs; tables nested in the cell are not included.
    std::vector<Paragraph> paragraphs() const;
};

class Table;

// A run of top-level content: the body, a header or a footer.
class Story : public Element {
public:
    using Element::Element;

    std::vector<Paragraph> paragraphs() const;
    std::vector<Table> tables() const;
    // The part holding the story, e.g. "word/header1.xml".
    const std::string& part_name() const;
};

class Table : public Element {
public:
    using Element::Element;

    // Rows top to bottom, each row's cells left to right.
    std::vector<std::vector<Cell>> rows() const;
};

// What a picture's frame was in the template, enough to tell for any
// placement of an image what the picture's placement attributes hold.
struct PictureLayout {
    enum class Kind {
        Inline, // the extent shrinks to the image
        Anchored, // the frame stays; the image is centred in it by a negative crop
        Vml, // the shape shrinks to the image, and moves by its offset when placed on the page
    };
    Kind kind = Kind::Inline;
    long long frame_cx = 0;
    long long frame_cy = 0;
    std::vector<std::pair<std::string, std::string>> style; // a VML shape's style declarations

    // The values of Picture::placement_attributes(), in their order.
    std::vector<std::string> values(const FittedPicture& placement) const;
};

// A picture: a DrawingML one (the wp:inline or wp:anchor around a pic:pic)
// or a VML shape showing an image.
class Picture : public Element {
public:
    using Element::Element;

    // Its alternative texts as written: DrawingML's descr and title, VML's
    // alt and its image's o:title; empty ones left out.
    std::vector<std::string> alt_texts() const;
    // The frame's width and height in EMU; 0 when they cannot be read.
    long long frame_cx() const;
    long long frame_cy() const;
    // Shows the image related to the picture's part under `relationship_id`
    // (Document::add_image()) where `placement` says. The template picture's
    // crop, effects and border go; an inline picture's extent becomes the
    // image's, an anchored one keeps its frame and shows the image centred in
    // it. Its position, wrapping and alternative text stay.
    void show(const std::string& relationship_id, const FittedPicture& placement);
    // The relationship id of the image it shows ("" when it has none).
    std::string image_relationship() const;
    // Its frame as it is now, for placements to come.
    PictureLayout layout() const;
    // Once it shows an image: the attributes whose values depend on where
    // the image goes (inline: the extent's and the shape's size; anchored:
    // the crop's four sides; VML: the style). One may be null when the
    // template left it out.
    std::vector<pugi::xml_attribute> placement_attributes() const;
};

// Table rows that repeat together: a row (w:tr) and the rows vertical
// merges join to it (a cell that continues the one above joins its row to
// the row above), first to last.
class RowGroup : public Element {
public:
    RowGroup(XmlPart* part, std::vector<pugi::xml_node> rows)
        : Element(part, rows.front())
        , m_rows(std::move(rows))
    {
    }

    const std::vector<pugi::xml_node>& rows() const { return m_rows; }
    // Whether one of its rows repeats at the top of every page as a header
    // row of its table (w:tblHeader).
    bool is_header() const;
    // Every paragraph in its rows, those of tables in its cells included, in order.
    std::vector<Paragraph> paragraphs() const;

private:
    friend class Document;
    std::vector<pugi::xml_node> m_rows;
};

class Document;

// Where a paragraph stands. Filling visits the first four unless asked to
// fill every place: the body's own paragraphs, its tables' cells and each
// section's default header and footer (their own paragraphs and tables).
enum class Place {
    Body,
    Table,
    Header,
    Footer,
    TextBox, // DrawingML or VML text box, in any story
    FirstHeader,
    FirstFooter,
    EvenHeader,
    EvenFooter,
    Footnote,
    Endnote,
    Comment,
    ContentControl, // a block-level content control around paragraphs, tables, rows or cells
    NestedTable, // a table inside a table's cell
};

// Whether filling visits this place by default.
bool visited_by_default(Place place);

struct PlacedParagraph {
    Paragraph paragraph;
    Place place;
};

// Which paragraphs Document::placed_paragraphs() gives.
enum class Scope {
    Visited, // the places filling visits by default
    Fillable, // every place but comments, each header and footer part of any kind
    Shown, // every place that shows: first-page and even-page headers and footers only where in use
};

struct PlacedPicture {
    Picture picture;
    Place place;
};

class Section {
public:
    Section(Document* document, XmlPart* part, pugi::xml_node sectPr)
        : m_document(document)
        , m_part(part)
        , m_sectPr(sectPr)
    {
    }

    // True when the section has no default header of its own and shows the
    // previous section's.
    bool header_is_linked() const;
    bool footer_is_linked() const;
    // The default header or footer; empty when linked.
    std::optional<Story> header() const;
    std::optional<Story> footer() const;

private:
    friend class Document;
    std::optional<Story> story(const char* referenceName) const;

    Document* m_document;
    XmlPart* m_part;
    pugi::xml_node m_sectPr;
};

class Document {
public:
    // Raise EngineError with a user-facing message when the file is missing,
    // unreadable, damaged or not a Word document.
    static std::unique_ptr<Document> open(const QString& path);
    // `inflated`: the parts of these same bytes, inflated once for many
    // opens (ZipReader::inflate_markup).
    static std::unique_ptr<Document> open_bytes(
        QByteArray bytes, std::shared_ptr<const InflatedEntries> inflated = nullptr);

    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Story body();
    std::vector<Paragraph> paragraphs() { return body().paragraphs(); }
    std::vector<Table> tables() { return body().tables(); }
    std::vector<Section> sections();

    // The paragraphs of the scope, each part once, in this order: the body,
    // then the sections' default headers and footers, their first-page ones,
    // their even-page ones, then footnotes, endnotes and comments. A part another one only
    // names but that is missing or unreadable is left out, except a default
    // header or footer, which raises as Section::header() does.
    std::vector<PlacedParagraph> placed_paragraphs(Scope scope);
    // The pictures in the scope's paragraphs, in the same order; those in a
    // text box come with the text box's paragraphs.
    std::vector<PlacedPicture> placed_pictures(Scope scope);

    // The row group of the table row nearest around a paragraph, or nothing
    // when the paragraph is in no table row.
    std::optional<RowGroup> row_group_of(const Paragraph& paragraph);
    // Puts `count` copies of the group in its place, in order, and removes
    // the group (none at all for 0, and the table too when it has no rows
    // left); returns the copies. The group's handles are no longer valid.
    // Copies after the first hold no bookmarks, and no drawing id or
    // paragraph id of another.
    std::vector<RowGroup> repeat_rows(const RowGroup& group, int count);
    // Puts a comment holding `before` right before the group's rows and one
    // holding `after` right after them.
    void mark_rows(const RowGroup& group, const std::string& before, const std::string& after);

    // Adds an image for a picture: a media part beside the picture's part
    // (one per image, however many pictures show it), its content type, and
    // a relationship of the picture's part to it (one per part). Returns that
    // relationship's id.
    std::string add_image(const Picture& picture, const std::shared_ptr<const PictureImage>& image);
    // A content type for files of this extension ("png", "image/png"),
    // unless the package has one for it.
    void add_default_content_type(const std::string& extension, const std::string& type);
    // Writes another target into a relationship add_image() made.
    void retarget_image(const std::string& part, const std::string& relationship_id, const std::string& target);
    // The XML parts filling added (relationships of parts that had none).
    std::vector<std::string> added_parts() const;
    // After pictures were shown other images (Picture::show()): a
    // relationship to an image they showed before that no element of its
    // part names any more goes, and so does the image when no other
    // relationship of the package leads to it (a template's sample photo is
    // not copied into every document).
    void drop_unshown_images();
    // The package's entries save_to_bytes() leaves out, by index.
    const std::set<int>& dropped_entries() const { return m_dropped; }
    // The images added, by media part name.
    const std::map<std::string, std::shared_ptr<const PictureImage>>& added_images() const { return m_addedImages; }
    // The relationships add_image() made, by the part they belong to: id -> media part name.
    const std::map<std::string, std::map<std::string, std::string>>& image_relationships() const
    {
        return m_imageRelationships;
    }

    // A complete .docx: the parts that were changed are written anew, every
    // other entry is copied byte for byte, in its original order.
    QByteArray save_to_bytes();
    // Saves as a new file; never replaces an existing one.
    void save(const QString& path);

    // The parts filling changed, by their index in the package's zip.
    std::map<int, std::string> changed_parts() const;
    // A loaded part's XML as save_to_bytes() writes it.
    QByteArray serialized_part(const std::string& name);

    // The story of a part related to the main document by this relationship
    // id, loading the part on first use. Raises when the part is missing.
    Story related_story(const std::string& relationshipId, const char* expectedRoot);

    // A part as loaded (and filled), for building another package from this
    // one: its root element and what precedes it; a null root when the part is
    // missing. Raises when it is there but unreadable.
    struct PartXml {
        pugi::xml_node root;
        std::string prolog;
    };
    PartXml part_xml(const std::string& name);
    const std::string& main_part_name() const { return m_mainPartName; }
    // The main part's relationships: id -> target part name.
    const std::map<std::string, std::string>& main_relationships() const { return m_mainRelationships; }
    // The target of the main part's first relationship of this kind (e.g. "footnotes"), or "".
    std::string related_part_name(const std::string& kind) const;

private:
    Document() = default;
    void load(QByteArray bytes, std::shared_ptr<const InflatedEntries> inflated);
    XmlPart* load_part(const std::string& name);
    XmlPart* related_part(const char* kind);

    std::unique_ptr<OpcPackage> m_package;
    std::string m_mainPartName;
    XmlPart* m_main = nullptr;
    std::map<std::string, std::string> m_mainRelationships; // id -> part name
    std::map<std::string, std::string> m_mainPartsByKind; // relationship kind -> part name, the first of each
    std::map<std::string, std::unique_ptr<XmlPart>> m_parts;
    std::map<std::string, std::shared_ptr<const PictureImage>> m_addedImages; // media part name -> image
    std::map<const PictureImage*, std::vector<std::string>> m_imageParts; // image -> its media parts
    std::map<std::string, std::map<std::string, std::string>> m_imageRelationships;
    std::set<int> m_dropped;
    XmlPart* relationships_of(const std::string& partName);
};

} // namespace docx
