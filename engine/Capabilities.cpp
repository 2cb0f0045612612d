#include "Capabilities.h"

#include "EngineError.h"
#include "convert/DocConverter.h"

// The readers and the document model are built in, so they are always there;
// only the .doc converter depends on what this machine has installed.
Capabilities detect_capabilities()
{
    Capabilities caps;
    caps.has_xlsx_reader = true;
    caps.has_docx_engine = true;
    caps.has_xls_reader = true;
    caps.has_word_automation = doc_converter::available();
    return caps;
}

Capabilities& capabilities()
{
    static Capabilities caps = detect_capabilities();
    return caps;
}

void require_component(bool present, const char* component)
{
    if (!present) {
        throw EngineError(ErrorKind::MissingComponent,
            QStringLiteral("缺少依赖: 请安装完整版 Rowquill（含 %1）").arg(QString::fromUtf8(component)));
    }
}
