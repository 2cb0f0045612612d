/*
 * Cleans text for a run and then cuts it into the pieces a run is written as. sanitize_run_text
 * must come first: run_pieces splits at tabs and line feeds alone, so a carriage return left in
 * would stay inside a Text piece.
 */
#include "docx/RunText.h"

namespace docx {

void sanitize_run_text(std::string& text)
{
    std::size_t out = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        switch (classify_run_char(text, at, length)) {
        case RunChar::Dropped:
            break;
        case RunChar::CarriageReturn:
            text[out++] = '\n';
            // Skipping the line feed too makes one break of the pair, not two.
            if (at + 1 < text.size() && text[at + 1] == '\n')
                ++length;
            break;
        default:
            for (std::size_t k = 0; k < length; ++k)
                text[out++] = text[at + k];
        }
        at += length;
    }
    text.resize(out);
}

// The Text pieces are views into `text`, whose characters must outlive them.
std::vector<RunPiece> run_pieces(std::string_view text)
{
    std::vector<RunPiece> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t stop = text.find_first_of("\t\n", start);
        const std::size_t end = stop == std::string_view::npos ? text.size() : stop;
        if (end > start)
            pieces.push_back({RunPiece::Text, text.substr(start, end - start)});
        if (stop == std::string_view::npos)
            break;
        pieces.push_back({text[stop] == '\t' ? RunPiece::Tab : RunPiece::Break, {}});
        start = stop + 1;
    }
    return pieces;
}

} // namespace docx
