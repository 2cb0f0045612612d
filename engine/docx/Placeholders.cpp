/*
 * Finds bracketed placeholders in a document's paragraphs and replaces them with a row's values.
 * Filling first turns the mapping into UTF-8 pairs of placeholder and value, then runs those pairs
 * over each paragraph. A paragraph is handled as one joined string, because a placeholder may be
 * split over several pieces, and edits are mapped back to the pieces they touch. Detection and
 * filling share one rule for names, so a key that detection could not find is dropped before
 * filling.
 */
#include "docx/Placeholders.h"

#include "docx/DocxDocument.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The name is matched lazily but needs one character, so in "[]a]" the first "]" belongs to the
// name, which is "]a".
const QString PLACEHOLDER_PATTERN = QStringLiteral("\\[(.+?)\\]");

// Whichever colon comes first decides: "金额:大写" gives 2.
int placeholder_colon(const QString& name)
{
    for (int i = 0; i < name.size(); ++i) {
        if (name.at(i) == QLatin1Char(':') || name.at(i) == QChar(0xFF1A))
            return i;
    }
    return -1;
}

QString placeholder_token(const QString& key)
{
    return QLatin1Char('[') + key + QLatin1Char(']');
}

bool is_fillable_key(const QString& key)
{
    // The search starts at 1 because a "]" in first place is allowed; "]a" passes, while "a]b"
    // would be cut short at its "]".
    return !key.contains(QLatin1Char('\n')) && key.indexOf(QLatin1Char(']'), 1) < 0;
}

QStringList placeholder_names(const QString& text)
{
    // (*LF): only a line feed is a line break, whatever PCRE2 was built with;
    // the document model reads every break as one.
    static const QRegularExpression pattern(QStringLiteral("(*LF)") + PLACEHOLDER_PATTERN);
    QStringList names;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext())
        names.append(matches.next().captured(1));
    return names;
}

namespace {

// A field mapping in the document's own encoding, each key already written as
// its placeholder.
using PreparedMapping = std::vector<std::pair<std::string, std::string>>;

// Keeps the mapping's order, which matters because keys are filled one after another.
PreparedMapping prepare(const FieldMapping& mapping)
{
    PreparedMapping prepared;
    prepared.reserve(mapping.size());
    for (const auto& [key, value] : mapping.entries()) {
        if (is_fillable_key(key))
            prepared.emplace_back(placeholder_token(key).toStdString(), value.toStdString());
    }
    return prepared;
}

// Works on copies of the pieces' texts and writes back at the end only those that changed. Offsets
// are UTF-8 bytes throughout; "[" and "]" are never part of a longer UTF-8 sequence, so a match
// cannot begin or end inside a character.
void fill_prepared(docx::Paragraph& paragraph, const PreparedMapping& mapping)
{
    std::vector<docx::TextPiece> pieces = paragraph.pieces();
    if (pieces.empty())
        return;
    std::vector<std::string> texts;
    texts.reserve(pieces.size());
    std::string whole;
    for (const docx::TextPiece& piece : pieces) {
        texts.push_back(piece.text());
        whole += texts.back();
    }
    // Leaves early when no key occurs, which spares the bookkeeping below.
    const bool relevant = std::any_of(mapping.begin(), mapping.end(),
        [&](const auto& entry) { return whole.find(entry.first) != std::string::npos; });
    if (!relevant)
        return;

    std::vector<bool> changed(pieces.size(), false);
    std::vector<std::size_t> starts(pieces.size());
    std::vector<std::size_t> lengths(pieces.size());
    std::vector<std::size_t> hits;
    bool wholeIsCurrent = true;
    for (const auto& [placeholder, value] : mapping) {
        // The joined text is rebuilt only after a key has changed something. A later key therefore
        // also sees the values already put in: if 甲 gives "[乙]" and 乙 comes later, that is filled
        // too.
        if (!wholeIsCurrent) {
            whole.clear();
            for (const std::string& text : texts)
                whole += text;
            wholeIsCurrent = true;
        }
        hits.clear();
        // All hits are collected before any edit, so a value containing its own placeholder is not
        // filled again.
        for (std::size_t at = whole.find(placeholder); at != std::string::npos;
             at = whole.find(placeholder, at + placeholder.size())) {
            hits.push_back(at);
        }
        if (hits.empty())
            continue;

        std::size_t offset = 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Starts and lengths describe the texts before this key's edits. They are not updated
            // between hits, since the bytes of an earlier hit all lie before the later one.
            starts[i] = offset;
            lengths[i] = texts[i].size();
            offset += lengths[i];
        }
        // Right to left, so the offsets of the hits still to do stay valid:
        // every edit happens at or after the hit being filled.
        for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
            const std::size_t start = *hit;
            // The last piece starting at or before the "[" is the non-empty w:t holding it.
            const std::size_t first =
                static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), start) - starts.begin()) - 1;
            const std::size_t within = start - starts[first];
            std::size_t remaining = placeholder.size();
            // With pieces "Hi [na" and "me]!", the hit is at 3: three of the six bytes are
            // replaced by the value here, and the loop below erases the other three, leaving "!".
            const std::size_t taken = std::min(remaining, lengths[first] - within);
            texts[first].replace(within, taken, value);
            changed[first] = true;
            remaining -= taken;
            for (std::size_t k = first + 1; remaining > 0 && k < texts.size(); ++k) {
                const std::size_t removed = std::min(remaining, lengths[k]);
                // An empty piece inside the placeholder has nothing to give up and must not be
                // marked as changed.
                if (removed == 0)
                    continue;
                texts[k].erase(0, removed);
                changed[k] = true;
                remaining -= removed;
            }
        }
        wholeIsCurrent = false;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Untouched pieces are not written back.
        if (!changed[i])
            continue;
        if (pieces[i].is_text())
            pieces[i].set_text(texts[i]);
        else if (texts[i].empty())
            pieces[i].remove(); // a tab inside a placeholder goes with it
    }
}

using ParagraphVisitor = std::function<void(docx::Paragraph&)>;

// Rows top to bottom, cells left to right, each cell's own paragraphs.
void for_each_table_paragraph(const docx::Table& table, const ParagraphVisitor& visit)
{
    for (const std::vector<docx::Cell>& row : table.rows()) {
        for (const docx::Cell& cell : row) {
            for (docx::Paragraph& paragraph : cell.paragraphs())
                visit(paragraph);
        }
    }
}


} // namespace

// Collects names in a set, which removes repeats and sorts them in one step.
QStringList find_placeholders(docx::Document& document)
{
    // UTF-8 orders names by code point, as the list is shown.
    std::set<std::string> names;
    for (const docx::PlacedParagraph& placed : document.placed_paragraphs(docx::Scope::Visited)) {
        const std::string text = placed.paragraph.text();
        // A cheap test that avoids converting the text and running the pattern where no
        // placeholder can start.
        if (text.find('[') == std::string::npos)
            continue;
        for (const QString& name : placeholder_names(QString::fromStdString(text)))
            names.insert(name.toStdString());
    }
    QStringList result;
    result.reserve(static_cast<int>(names.size()));
    for (const std::string& name : names)
        result.append(QString::fromStdString(name));
    return result;
}

void fill_paragraph(docx::Paragraph& paragraph, const FieldMapping& mapping)
{
    fill_prepared(paragraph, prepare(mapping));
}

void fill_table(docx::Table& table, const FieldMapping& mapping)
{
    // Prepared once for the whole table rather than for each paragraph; fill_placeholders() does
    // the same for a document.
    const PreparedMapping prepared = prepare(mapping);
    for_each_table_paragraph(table, [&](docx::Paragraph& paragraph) { fill_prepared(paragraph, prepared); });
}

void fill_placeholders(docx::Document& document, const FieldMapping& mapping, FillPlaces places)
{
    const PreparedMapping prepared = prepare(mapping);
    // Default filling uses the same scope as find_placeholders(), so the names listed there are
    // those in the places filled here.
    const docx::Scope scope = places == FillPlaces::Every ? docx::Scope::Fillable : docx::Scope::Visited;
    for (docx::PlacedParagraph& placed : document.placed_paragraphs(scope))
        fill_prepared(placed.paragraph, prepared);
}
