#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace docx {

class Document;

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
    // `template_bytes`: the template every appended document was filled from.
    // `expected_copies` only sizes the output buffer. Raises EngineError when
    // the template cannot be read.
    MergedDocument(const QByteArray& template_bytes, int expected_copies);
    ~MergedDocument();
    MergedDocument(const MergedDocument&) = delete;
    MergedDocument& operator=(const MergedDocument&) = delete;

    // Appends a copy: the template opened and filled (it is changed on the way).
    void append(Document& filled);
    int copies() const;
    // The merged package; nothing may be appended after.
    QByteArray finish();

    struct State; // what is built so far; opaque

private:
    std::unique_ptr<State> m;
};

} // namespace docx
