// libFuzzer target: a PDF cut into pieces, as a batch of rows' PDF is cut.
// The input's first byte gives the number of pieces (its low two bits, plus
// one), the next bytes each piece's pages, the rest is the PDF. Whatever the
// PDF, the cut must not crash; a cut that works must give each piece a PDF
// that reads back with exactly its pages.
#include "convert/PdfSplit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t count = (data[0] & 3u) + 1;
    if (size < 1 + count)
        return 0;
    std::vector<PdfPiece> pieces;
    for (std::size_t k = 0; k < count; ++k)
        pieces.push_back({data[1 + k], k == 0 ? QStringLiteral("第一份") : QString()});
    const QByteArray pdf(reinterpret_cast<const char*>(data + 1 + count), static_cast<int>(size - 1 - count));
    const std::optional<std::vector<QByteArray>> cut = split_pdf(pdf, pieces);
    if (!cut)
        return 0;
    if (cut->size() != pieces.size())
        std::abort();
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (!split_pdf(cut->at(k), {{pieces[k].pages, {}}}))
            std::abort(); // a piece we wrote must read back with its pages
    }
    return 0;
}
