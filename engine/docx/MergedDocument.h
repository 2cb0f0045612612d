#pragma once

#include "docx/FieldMapping.h"
#include "docx/Placeholders.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct InflatedEntries;

namespace docx {

class Document;

// Whether each copy of this template lays out in a merged document, as
// LibreOffice lays it out, on pages of its own, page for page as the filled
// template alone: one section that starts anywhere and is numbered from 1, no
// field that counts beyond its copy (SEQ, SECTION, TOC, ...; a page count
// only as a plain number, on pages numbered in Arabic numerals), no notes and
// no line numbers running on. The reason it does not in `why`;
// raises nothing (an unreadable template does not).
bool copies_lay_out_alone(const QByteArray& template_bytes, QString* why = nullptr);

// A row's values made ready, on any thread, for MergedDocument::append().
class PreparedCopy {
public:
    PreparedCopy();
    ~PreparedCopy();
    PreparedCopy(PreparedCopy&&) noexcept;
    PreparedCopy& operator=(PreparedCopy&&) noexcept;

private:
    friend class MergedDocument;
    struct Data;
    std::unique_ptr<Data> d;
};

// One .docx holding filled copies of a template, one after another, each
// starting on a new page in sections of its own with its own filled headers
// and footers. Built copy by copy: a copy's document tree can go as soon as it
// is appended, and only the output grows. Everything Word wants unique stays
// unique (drawing, bookmark, note, comment and content control ids, bookmark
// names); numbered lists start again in every copy; parts no copy changes
// (styles, numbering definitions, theme, fonts, settings, pictures) appear once,
// and so does each distinct image the copies' pictures show.
class MergedDocument {
public:
    // `template_bytes`: the template every appended document was filled from;
    // `inflated`: its parts inflated once for many documents, read from there.
    // `expected_copies` only sizes the output buffer. Raises EngineError when
    // the template cannot be read.
    MergedDocument(const QByteArray& template_bytes, int expected_copies,
        std::shared_ptr<const InflatedEntries> inflated = nullptr);
    ~MergedDocument();
    MergedDocument(const MergedDocument&) = delete;
    MergedDocument& operator=(const MergedDocument&) = delete;

    // Marks where every copy appended from now on starts and ends, with
    // bookmarks named the returned prefix, "S" or "E", and the copy's number
    // from 1 ("_RqCopyS1", "_RqCopyE1", ...), so a word processor laying the
    // document out can tell each copy's pages; a copy's page count then
    // shows the page number of its end (PAGEREF), which LibreOffice shows
    // as Word does. The prefix begins no name the template holds.
    QString mark_copies();
    // Appends a copy: the template opened and filled (it is changed on the way).
    void append(Document& filled);

    // Prepares writing later copies straight from the template's XML, as
    // the compiled template writes separate documents: a copy then costs its
    // values and the ids it takes, and holds exactly what appending it
    // filled through the document model holds. False, with the reason in
    // `why`, when copies must come through the document model; so does
    // every row prepare() refuses. Raises nothing. Marking copies undoes it.
    bool compile_copies(const QStringList& keys, FillPlaces places, QString* why = nullptr);
    // A row's values for the compiled copy (the mapping holds the compiled
    // keys in the same order), or nothing when the row must be filled
    // through the document model. Safe to call from several threads at
    // once, and while another thread appends.
    std::optional<PreparedCopy> prepare(const FieldMapping& mapping) const;
    // Appends a copy after the first from its prepared values.
    void append(const PreparedCopy& prepared);
    int copies() const;
    // The merged package; nothing may be appended after.
    QByteArray finish();

    struct State; // what is built so far; opaque

private:
    std::unique_ptr<State> m;
};

} // namespace docx
