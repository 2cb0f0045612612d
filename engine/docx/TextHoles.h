#pragma once

#include "docx/FieldMapping.h"
#include "docx/Placeholders.h"
#include "docx/RunText.h"
#include "package/DeflateTemplate.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pugi {
class xml_node;
}

// Serialized XML with holes where each row writes its own text: what a
// template filled with markers for its keys' values leaves, cut at the
// markers. The compiled template and the merged document's compiled copy
// write rows from it without the document model, so both write exactly what
// filling the model writes.
//
// The markers are noncharacters (U+FDD0..U+FDEF, reserved for a program's
// own use and never in a document we did not write) and private-use
// characters: a value is U+FDD0 followed by U+E000 + its key's position, and
// the text of each w:t that holds one is framed by U+FDD1 and U+FDD2, or by
// U+FDD3 and U+FDD4 for the first and last of the w:t that make up a whole
// run (when all of them are left empty the run is written "<w:r/>"). A slot
// (U+FDD5, then U+E000 + its number) is an attribute value or part of one,
// and a number (U+FDD6, then U+E000 + its kind and two digits in base 6400
// from U+E000) an id the writer gives out.
namespace docx {
class Document;
}

namespace docx::holes {

constexpr std::string_view kSite = "\xEF\xB7\x90";
constexpr std::string_view kBegin = "\xEF\xB7\x91";
constexpr std::string_view kEnd = "\xEF\xB7\x92";
constexpr std::string_view kBeginRun = "\xEF\xB7\x93";
constexpr std::string_view kEndRun = "\xEF\xB7\x94";
constexpr std::string_view kSlot = "\xEF\xB7\x95";
constexpr std::string_view kNumber = "\xEF\xB7\x96";
constexpr std::size_t kMarkerSize = 3;
constexpr int kMaxKeys = 0xF8FF - 0xE000 + 1;
constexpr int kNumberBase = kMaxKeys;

// Why a template cannot be written from holes; for the reason a caller gives.
class CompileFailure : public std::exception {
public:
    explicit CompileFailure(QString reason)
        : reason(std::move(reason))
    {
    }
    QString reason;
};

// The marker filling writes for key `key`'s value.
QString value_marker(int key);
std::string slot_marker(int slot);
std::string number_marker(int kind, int offset);
// Whether UTF-8 text holds any of U+FDD0..U+FDEF.
bool holds_reserved(std::string_view text);

using Snippet = std::optional<DeflateTemplate::Snippet>;

// What a w:t holding values is made of: fixed text, already escaped, or a key's value.
struct Item {
    std::string text;
    int key = -1;
    Snippet coded; // fixed text, coded once
};

struct TextElement {
    std::string startTag;
    std::string startTagPreserving; // with xml:space="preserve" added; empty when it cannot be
    bool preserves = false;
    std::string endTag;
    std::vector<Item> items;
    Snippet start, startPreserving, end; // the tags, coded once

    void code();
};

// A run made only of w:t holding values: written "<w:r/>" when all are empty.
struct TextRun {
    std::string startTag;
    std::string emptyTag;
    std::string endTag;
    std::vector<TextElement> elements;
    Snippet start, empty, end;

    void code();
};

// An attribute value, or part of one, a row's pictures decide.
struct Slot {
    int index = 0;
};

// An id the writer gives out: the `offset`th of its `kind` in the text.
struct Number {
    int kind = 0;
    int offset = 0;
};

// What a row writes between two fixed texts.
using Hole = std::variant<TextElement, TextRun, Slot, Number>;

// Fixed texts around holes: fixed[k] comes before holes[k], and the last
// fixed text after the last hole.
struct HoledText {
    std::vector<std::string> fixed;
    std::vector<Hole> holes;
    int elements = 0; // the framed w:t found
};

// Codes the fixed tags and texts of every w:t hole once.
void code_holes(std::vector<Hole>& holes);
// Marks the keys whose values the holes write.
void note_filled(const std::vector<Hole>& holes, std::vector<bool>& filled);

// Cuts serialized XML at its markers. `slots` and `kinds` bound the slots and
// number kinds it may hold. Raises CompileFailure when a marker is out of its
// place.
HoledText split_holes(const std::string& xml, int keyCount, int slots, int kinds);

// Frames the text of every w:t that holds a value, so the serialized part
// shows where each such element starts and ends. Returns how many.
int frame_text_elements(pugi::xml_node root);

// A mapping of every key to its marker, for filling a template once. Raises
// CompileFailure when the keys could fill differently from their markers: a
// repeated key, one holding the markers' characters, or a bracket in a key
// filling uses.
FieldMapping markers_for(const QStringList& keys);
// Raises CompileFailure when what a template filled with markers holds could
// fill differently with values: a value between brackets could complete a
// placeholder ("[[姓]名]").
void check_marker_places(Document& filled, FillPlaces places);

// A row's value as holes take it.
struct Value {
    std::string escaped;
    bool frontSpace = false;
    bool backSpace = false;
    DeflateTemplate::CodedBytes coded; // the escaped text, coded once for all its places; when asked for
};

// The value in the form filling would write it, or false when filling could
// do something with it that holes cannot: form a placeholder with a bracket,
// turn a tab or line break into an element, drop a character.
bool prepare_value(const QString& value, Value& out, bool code);

// Writes a w:t as filling writes it for these values (`value(key)` gives
// a key's): nothing when its text is left empty, xml:space="preserve" added
// when spaces at either end must show. `fixed(text, coded)` takes each fixed
// text and `variable(value)` each value. False when that cannot be written
// from holes.
template <typename Lookup, typename Fixed, typename Variable>
bool render_element_with(const TextElement& element, Lookup&& lookup, Fixed&& fixed, Variable&& variable)
{
    const auto value = [&](const Item& item) -> const Value& { return lookup(item.key); };
    // Fixed items are never empty.
    const auto shows = [&](const Item& item) { return item.key < 0 || !value(item).escaped.empty(); };
    const Item* first = nullptr;
    const Item* last = nullptr;
    for (const Item& item : element.items) {
        if (shows(item)) {
            first = first ? first : &item;
            last = &item;
        }
    }
    if (!first)
        return true;
    const bool outerSpace = (first->key < 0 ? is_outer_space(first->text.front()) : value(*first).frontSpace)
        || (last->key < 0 ? is_outer_space(last->text.back()) : value(*last).backSpace);
    if (outerSpace && !element.preserves) {
        if (element.startTagPreserving.empty())
            return false;
        fixed(element.startTagPreserving, element.startPreserving);
    } else {
        fixed(element.startTag, element.start);
    }
    for (const Item& item : element.items) {
        if (item.key < 0)
            fixed(item.text, item.coded);
        else if (!value(item).escaped.empty())
            variable(value(item));
    }
    fixed(element.endTag, element.end);
    return true;
}

// Writes a run of w:t as filling writes it: "<w:r/>" when all are empty.
template <typename Lookup, typename Fixed, typename Variable>
bool render_run_with(const TextRun& run, Lookup&& lookup, Fixed&& fixed, Variable&& variable)
{
    bool shows = false;
    for (const TextElement& element : run.elements) {
        for (const Item& item : element.items)
            shows = shows || item.key < 0 || !lookup(item.key).escaped.empty();
    }
    if (!shows) {
        fixed(run.emptyTag, run.empty);
        return true;
    }
    fixed(run.startTag, run.start);
    for (const TextElement& element : run.elements) {
        if (!render_element_with(element, lookup, fixed, variable))
            return false;
    }
    fixed(run.endTag, run.end);
    return true;
}

template <typename Fixed, typename Variable>
bool render_element(const TextElement& element, const std::vector<Value>& values, Fixed&& fixed, Variable&& variable)
{
    return render_element_with(
        element, [&](int key) -> const Value& { return values[static_cast<std::size_t>(key)]; }, fixed, variable);
}

template <typename Fixed, typename Variable>
bool render_run(const TextRun& run, const std::vector<Value>& values, Fixed&& fixed, Variable&& variable)
{
    return render_run_with(
        run, [&](int key) -> const Value& { return values[static_cast<std::size_t>(key)]; }, fixed, variable);
}

} // namespace docx::holes
