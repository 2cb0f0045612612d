// libFuzzer target: a .docx from bytes is opened, checked (every place, near
// misses against a few headers), its placeholders detected, filled from a
// fixed mapping with awkward values (in the default places or, for odd first
// bytes, in every place) and saved; whatever opened must save to a document
// that opens again and shows no placeholder we filled where we filled.
#include "EngineError.h"
#include "FuzzPackage.h"
#include "docx/DocxDocument.h"
#include "docx/Placeholders.h"
#include "docx/TemplateCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FieldMapping mapping = [] {
        FieldMapping m;
        m.insert(QStringLiteral("姓名"), QStringLiteral("张三\n第二行\t]]>&<x>"));
        m.insert(QStringLiteral("a"), QStringLiteral("[b]"));
        m.insert(QStringLiteral("b"), QString(QChar(0xD800)) + QStringLiteral("\x01\x1f") + QChar(0xFFFF));
        m.insert(QString(), QStringLiteral("空"));
        return m;
    }();
    static const QStringList headers = {QStringLiteral("姓名"), QStringLiteral("ID"), QStringLiteral(" ")};
    const FillPlaces places = size > 0 && (data[0] & 1) ? FillPlaces::Every : FillPlaces::Default;
    std::unique_ptr<docx::Document> document;
    try {
        document = docx::Document::open_bytes(fuzz_package(data, size, false));
        near_misses(check_template(*document), headers);
        find_placeholders(*document);
        fill_placeholders(*document, mapping, places);
    } catch (const EngineError&) {
        return 0;
    }
    QByteArray saved;
    try {
        saved = document->save_to_bytes();
    } catch (const EngineError&) {
        return 0; // e.g. a part libzip refuses to copy
    }
    try {
        const std::unique_ptr<docx::Document> reopened = docx::Document::open_bytes(saved);
        if (find_placeholders(*reopened).contains(QStringLiteral("姓名")))
            std::abort(); // a filled placeholder survived the save
        if (places == FillPlaces::Every) {
            for (const PlaceholderSite& site : check_template(*reopened).sites) {
                if (site.text == QStringLiteral("姓名") && site.where != docx::Place::Comment)
                    std::abort(); // every place but comments was filled
            }
        }
    } catch (const EngineError&) {
        std::abort(); // what we wrote must open again
    }
    return 0;
}
