#pragma once

// Microsoft Word driven through COM automation, or an office whose automation
// follows Word's object model (WPS Office): `prog_id` names which one
// ("Word.Application", "KWps.Application"). Windows only, no Qt.
#include <memory>
#include <string>

// The class `prog_id` is registered under, as the registry writes it
// ("{000209FF-0000-0000-C000-000000000046}"); empty when it is not
// registered. Starts nothing.
std::wstring automation_class_id(const std::wstring& prog_id);

// Opens doc_path in a hidden Word without prompts or macros, saves it as
// docx_path in Word's default document format (16, .docx) replacing any file
// there, closes it without saving changes and quits Word, whatever happened.
// Returns false with a description in *error on failure.
//
// WPS Office may hand over the user's own running instance instead of a new
// one: that one is left as the user had it, not hidden, and not quit while it
// is shown or holds documents of theirs.
bool word_convert_to_docx(
    const std::wstring& prog_id, const std::wstring& doc_path, const std::wstring& docx_path, std::wstring* error);

// One hidden Word for a batch's PDF exports, on the thread that made it; Word
// quits when the session ends (unless it is the user's, as above).
class WordPdfSession {
public:
    explicit WordPdfSession(const std::wstring& prog_id);
    ~WordPdfSession();
    WordPdfSession(const WordPdfSession&) = delete;
    WordPdfSession& operator=(const WordPdfSession&) = delete;

    bool start(std::wstring* error);
    // Opens docx_path read-only, exports it as pdf_path and closes it.
    bool export_pdf(const std::wstring& docx_path, const std::wstring& pdf_path, std::wstring* error);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
