#pragma once

// Which document capabilities this build carries. Fixed once at start-up
// (tests may clear a flag to reach the "missing component" paths).
struct Capabilities {
    bool has_xlsx_reader = false;
    bool has_docx_engine = false;
    bool has_xls_reader = false;
    bool has_word_automation = false;
};

// What this build was compiled with.
Capabilities detect_capabilities();

// The process-wide flags, consulted by the loaders.
Capabilities& capabilities();

// Raises the missing-component error naming `component` unless it is present.
void require_component(bool present, const char* component);
