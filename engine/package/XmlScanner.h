#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

// A forward-only reader of XML markup in a UTF-8 buffer, for the large parts
// of a workbook that would cost too much as a tree. Comments, processing
// instructions and the document type declaration are skipped; entities are
// decoded only for the five predefined names and character references, so a
// document type's own entities are never expanded. Raises EngineError on
// markup it cannot read.
class XmlScanner {
public:
    enum class Token { StartElement, EndElement, Text, End };

    XmlScanner(const char* data, std::size_t size);

    Token next();
    // The element's name without its namespace prefix (Start/EndElement).
    std::string_view name() const { return m_name; }
    // Several attributes in one pass: values[i] receives the raw value of
    // names[i], or stays as it was when absent.
    void attributes(const std::string_view* names, std::string_view* values, int count) const;
    // Text: the raw characters, or a CDATA section's content.
    std::string_view text() const { return m_text; }
    bool text_is_cdata() const { return m_cdata; }

    // Appends text with its entities decoded, converted to UTF-16.
    static void append_decoded(std::string_view raw, QString& out);

private:
    [[noreturn]] void malformed() const;

    const char* m_position;
    const char* m_end;
    std::string_view m_name;
    std::string_view m_attributes;
    std::string_view m_text;
    bool m_cdata = false;
    bool m_pendingEnd = false; // a self-closing element still owes its end
};
