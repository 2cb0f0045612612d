#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How text becomes a run's content. The document model writes text through
// these functions, and the compiled template writes the same bytes from them
// without the model, so the two cannot drift apart.
namespace docx {

// What writing a character into a run does with it.
enum class RunChar {
    Kept,
    Dropped, // Word cannot hold it: control characters, U+FFFE, U+FFFF, malformed UTF-8
    CarriageReturn, // a line break, with a line feed right after it if there is one
    Tab, // becomes a w:tab
    LineFeed, // becomes a w:br
};

// The character starting at text[at] and how many bytes it takes (one for a
// malformed byte).
inline RunChar classify_run_char(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto c = static_cast<unsigned char>(text[at]);
    length = 1;
    if (c < 0x80) {
        if (c >= 0x20)
            return RunChar::Kept;
        return c == '\t' ? RunChar::Tab
            : c == '\n'  ? RunChar::LineFeed
            : c == '\r'  ? RunChar::CarriageReturn
                         : RunChar::Dropped;
    }
    std::size_t size = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        size = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        size = 3;
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        size = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    }
    if (size == 0 || at + size > text.size())
        return RunChar::Dropped;
    for (std::size_t k = 1; k < size; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return RunChar::Dropped;
    }
    length = size;
    const bool nonCharacter = size == 3 && c == 0xEF && static_cast<unsigned char>(text[at + 1]) == 0xBF
        && static_cast<unsigned char>(text[at + 2]) >= 0xBE;
    return nonCharacter ? RunChar::Dropped : RunChar::Kept;
}

// Text as Word can hold it: line breaks unified to "\n", every dropped
// character gone. Works in place, as the result is never longer.
void sanitize_run_text(std::string& text);

// One element of a run's text: a w:t, a w:tab or a w:br.
struct RunPiece {
    enum Kind { Text, Tab, Break } kind;
    std::string_view text; // for Text
};
// The elements sanitized text is written as, in order; no Text piece is empty.
std::vector<RunPiece> run_pieces(std::string_view text);

// Word hides spaces at either end of a w:t unless it says xml:space="preserve".
// Escaping leaves a space a space and ends no escape with one, so escaped text
// answers the same as the text itself.
inline bool is_outer_space(char c)
{
    return c == ' ';
}
inline bool needs_preserved_space(std::string_view text)
{
    return !text.empty() && (is_outer_space(text.front()) || is_outer_space(text.back()));
}
constexpr const char* kSpaceAttribute = "xml:space";
constexpr const char* kPreserve = "preserve";

// Appends the text of one w:t escaped as the saved document holds it, or
// returns false when writing the text into a run would not keep it as one
// w:t: a character would be dropped or become an element of its own. Then
// `out` holds part of it.
inline bool append_escaped_run_text(std::string& out, std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
            }
            ++at;
            continue;
        }
        std::size_t length = 0;
        if (classify_run_char(text, at, length) != RunChar::Kept)
            return false;
        out.append(text.data() + at, length);
        at += length;
    }
    return true;
}

} // namespace docx
