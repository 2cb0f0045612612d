#include "Capabilities.h"

Capabilities detect_capabilities()
{
    Capabilities caps;
    caps.has_xlsx_reader = true;
    caps.has_docx_engine = true;
    caps.has_xls_reader = true;
    // No .doc converter is built in yet.
    caps.has_word_automation = false;
    return caps;
}

Capabilities& capabilities()
{
    static Capabilities caps = detect_capabilities();
    return caps;
}
