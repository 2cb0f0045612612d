#pragma once

#include "docx/DetailRows.h"
#include "docx/FieldMapping.h"
#include "docx/PictureFill.h"
#include "docx/Placeholders.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace docx {

// A template prepared once for filling many rows. It is filled once with a
// marker for each key's value; every part that changes is kept as the XML
// around the markers, compressed ahead of time where it is long, and every
// other part as the template stores it. A row then costs only its values,
// escaped and framed, and the document holds exactly the XML that filling
// the document model writes. A picture is a media part of its own per row,
// stored as the image is, with its relationship and its size.
//
// Rows whose values could fill differently are left to the document model:
// a value with a bracket (it could complete a later key's placeholder), a
// line break, tab or other control character, or a character Word cannot
// hold. So are templates whose filling could depend on the values: a
// placeholder between brackets ("[[姓]名]"), a key with a bracket, or a
// template that already holds the markers' characters.
class CompiledTemplate {
public:
    // Null, with the reason in `why`, when the template is left to the
    // document model; raises nothing (a template that cannot be read fails
    // each row there, with its reason).
    // `details`: each detail sheet's placeholder names, whose table rows
    // repeat for a row's detail rows (DetailRows), as fill_detail_rows()
    // repeats them.
    static std::unique_ptr<CompiledTemplate> compile(const QByteArray& templateBytes, const QStringList& keys,
        FillPlaces places, QString* why = nullptr, const std::map<QString, QStringList>& details = {});
    ~CompiledTemplate();
    CompiledTemplate(const CompiledTemplate&) = delete;
    CompiledTemplate& operator=(const CompiledTemplate&) = delete;

    // The filled .docx for a mapping holding the compiled keys in the same
    // order, or nothing when this row must be filled through the document
    // model. Pictures whose alternative text names a key show what
    // fill_pictures() shows, with the images `images` gives (without it, a
    // row naming an image file is left to the model); raises what it raises.
    // Safe to call from several threads at once.
    // With detail sheets, `details` gives the row's rows of each; a row
    // whose detail values could fill differently, or that takes no rows of a
    // table holding nothing else, is left to the document model too.
    std::optional<QByteArray> fill(const FieldMapping& mapping, const ImageSource& images = {},
        const std::map<QString, DetailRows>* details = nullptr) const;

private:
    CompiledTemplate();
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace docx
