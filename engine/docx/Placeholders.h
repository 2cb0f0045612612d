#pragma once

#include "docx/FieldMapping.h"

#include <QString>
#include <QStringList>

namespace docx {
class Document;
class Paragraph;
class Table;
} // namespace docx

// The placeholder rule. A placeholder is "[" name "]": one or more characters
// other than a line break, up to the first "]" after them. Only ASCII
// brackets count and the name is taken exactly as written (spaces,
// full-width characters and case matter).
extern const QString PLACEHOLDER_PATTERN;

// The text a key's placeholder is written as: "[" + key + "]".
QString placeholder_token(const QString& key);

// Where a placeholder's name divides into a column and what follows it
// ("[金额:大写]", "[二维码:网址]"): the first ":" or full-width "："; -1 when
// it has neither.
int placeholder_colon(const QString& name);

// Whether filling uses a key: only one whose placeholder detection can find.
// No placeholder spans a line break, and a "]" can only be a name's first
// character.
bool is_fillable_key(const QString& key);

// The names of the placeholders in one paragraph's text, left to right
// without overlap (the scan resumes after each closing bracket).
QStringList placeholder_names(const QString& text);

// The distinct names in the places filling visits by default (see
// docx::Place), in ascending code-point order. A header or footer part shared
// by several sections counts once.
QStringList find_placeholders(docx::Document& document);

// Filling from one row's mapping: every occurrence of every key's placeholder,
// keys in mapping order, each over the whole paragraph. The value goes into
// the run holding the placeholder's "[", the rest of a placeholder split over
// several runs is removed from the later runs, and all other text keeps its
// runs. Paragraphs holding no key's placeholder are not touched.
void fill_paragraph(docx::Paragraph& paragraph, const FieldMapping& mapping);
void fill_table(docx::Table& table, const FieldMapping& mapping);
// Which places a document is filled in.
enum class FillPlaces {
    Default, // the body, its tables, the default headers and footers
    Every, // also text boxes, first-page and even-page headers and footers, notes, content controls and nested tables; never comments
};
// Each paragraph once, even in a part that several sections share.
void fill_placeholders(docx::Document& document, const FieldMapping& mapping, FillPlaces places = FillPlaces::Default);
