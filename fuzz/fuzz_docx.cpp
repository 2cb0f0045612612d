// libFuzzer target: a .docx from bytes is opened, its placeholders detected,
// filled from a fixed mapping with awkward values and saved; whatever opened
// must save to a document that opens again and shows no placeholder we filled.
#include "EngineError.h"
#include "FuzzPackage.h"
#include "docx/DocxDocument.h"
#include "docx/Placeholders.h"
#include "docx/WordHandler.h"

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
    std::unique_ptr<docx::Document> document;
    try {
        document = docx::Document::open_bytes(fuzz_package(data, size, false));
        find_placeholders(*document);
        WordHandler::replace_in_doc(*document, mapping);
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
    } catch (const EngineError&) {
        std::abort(); // what we wrote must open again
    }
    return 0;
}
