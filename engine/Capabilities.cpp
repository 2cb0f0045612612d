#include "Capabilities.h"

#include "EngineError.h"

// The readers, the document model and the bridge to the .doc converter are
// all built in. Whether this machine has the converter's program is asked
// where a conversion needs it (doc_converter::available()).
Capabilities detect_capabilities()
{
    Capabilities caps;
    caps.has_xlsx_reader = true;
    caps.has_docx_engine = true;
    caps.has_xls_reader = true;
    caps.has_word_automation = true;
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
