/*
 * Builds the lookup tables for fixed Huffman codes once, on first use, and codes plain bytes with
 * them. Codes are stored bit-reversed, so one can be appended to another with a shift and an OR,
 * as code_literals does.
 */
#include "package/DeflateCodes.h"

namespace fixed_huffman {

namespace {

// Takes bits off the low end of the code and pushes them in at the low end of the result: 110 in
// three bits becomes 011.
std::uint32_t reversed(std::uint32_t code, int length)
{
    std::uint32_t result = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        result = (result << 1) | (code & 1);
    return result;
}

} // namespace

const std::vector<Code>& fixed_literal_codes()
{
    static const std::vector<Code> codes = [] {
        std::vector<Code> table(288);
        for (int symbol = 0; symbol < 288; ++symbol) {
            Code& code = table[static_cast<std::size_t>(symbol)];
            if (symbol < 144)
                code = {reversed(0x30 + symbol, 8), 8};
            else if (symbol < 256)
                code = {reversed(0x190 + symbol - 144, 9), 9};
            else if (symbol < 280)
                code = {reversed(symbol - 256, 7), 7};
            else
                code = {reversed(0xC0 + symbol - 280, 8), 8};
        }
        return table;
    }();
    return codes;
}

const std::vector<std::uint8_t>& distance_symbols()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> symbols(512);
        for (int symbol = 0; symbol < 30; ++symbol) {
            for (int distance = kDistanceBase[symbol]; distance < kDistanceBase[symbol] + (1 << kDistanceExtra[symbol]);
                 ++distance) {
                // Distance 300 goes to slot 256 + (299 >> 7) = 258. One slot per 128 is enough,
                // since beyond 256 no symbol's range ends inside such a step; slots 256 and 257
                // stay unused.
                const int index = distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7);
                symbols[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(symbol);
            }
        }
        return symbols;
    }();
    return table;
}

const std::vector<std::uint32_t>& distance_codes()
{
    static const std::vector<std::uint32_t> codes = [] {
        std::vector<std::uint32_t> reversedCodes(30);
        for (std::uint32_t code = 0; code < 30; ++code)
            reversedCodes[code] = reversed(code, 5);
        return reversedCodes;
    }();
    return codes;
}

// Bytes as literal codes, packed up to 32 bits at a time.
void code_literals(std::string_view bytes, std::vector<Code>& codes)
{
    const std::vector<Code>& literals = fixed_literal_codes();
    for (const char c : bytes) {
        const Code& code = literals[static_cast<unsigned char>(c)];
        // Also extends the last code the caller already had. Three 9-bit codes make 27 bits; a
        // fourth would make 36 and starts a new entry. BitWriter's 64 bits hold at most 31 pending
        // plus these 32.
        if (!codes.empty() && codes.back().length + code.length <= 32) {
            codes.back().bits |= code.bits << codes.back().length;
            codes.back().length += code.length;
        } else {
            codes.push_back(code);
        }
    }
}

} // namespace fixed_huffman
