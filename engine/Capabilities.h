#pragma once

// The offices that can turn a .doc template into .docx and documents into PDF.
enum class Office {
    None,
    MicrosoftWord, // its COM automation, "Word.Application"
    WpsOffice, // its COM automation, whose object model follows Word's
    LibreOffice, // run headless
};

// Where the office is chosen at start-up among Microsoft Word, WPS Office and
// LibreOffice (Windows), rather than fixed when Rowquill is built (LibreOffice
// elsewhere).
#ifdef _WIN32
constexpr bool kOfficeChosenAtStartup = true;
#else
constexpr bool kOfficeChosenAtStartup = false;
#endif

// Which document capabilities this build carries. Fixed once at start-up
// (tests may clear a flag to reach the "missing component" paths).
struct Capabilities {
    bool has_xlsx_reader = false;
    bool has_docx_engine = false;
    bool has_xls_reader = false;
    bool has_word_automation = false;
    // Whether this build picks its office at start-up (kOfficeChosenAtStartup).
    bool chooses_office = kOfficeChosenAtStartup;
    // The office picked, once start-up has looked: None until then, where
    // the build has one fixed office, and where none is installed.
    Office office = Office::None;
};

// What this build was compiled with.
Capabilities detect_capabilities();

// The process-wide flags, consulted by the loaders.
Capabilities& capabilities();

// Raises the missing-component error naming `component` unless it is present.
void require_component(bool present, const char* component);
