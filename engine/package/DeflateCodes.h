#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

// Deflate's fixed Huffman codes and its length and distance alphabets (RFC
// 1951): the tokens DeflateTemplate writes, and the writer that packs them.
namespace fixed_huffman {

constexpr int kLengthBase[29] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
    1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::size_t kWindow = 32768;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;

// Bits as deflate writes them: the first bit in the lowest place.
struct Code {
    std::uint32_t bits = 0;
    int length = 0;
};

// The 288 literal/length codes, bit-reversed as deflate writes them.
const std::vector<Code>& fixed_literal_codes();
// The distance symbol of 1..32768, as zlib finds it: by the distance itself
// up to 256, by its 128s beyond.
const std::vector<std::uint8_t>& distance_symbols();
// The five-bit distance codes, bit-reversed.
const std::vector<std::uint32_t>& distance_codes();

// A match's length: its code and extra bits.
inline Code length_code(int length)
{
    const int symbol = static_cast<int>(std::upper_bound(std::begin(kLengthBase), std::end(kLengthBase), length)
                           - std::begin(kLengthBase))
        - 1;
    Code code = fixed_literal_codes()[static_cast<std::size_t>(257 + symbol)];
    code.bits |= static_cast<std::uint32_t>(length - kLengthBase[symbol]) << code.length;
    code.length += kLengthExtra[symbol];
    return code;
}

// A match's length code followed by the code and extra bits of its distance
// (at most 31 bits together).
inline Code match_code(Code length, int distance)
{
    const std::uint8_t symbol =
        distance_symbols()[static_cast<std::size_t>(distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7))];
    length.bits |= distance_codes()[symbol] << length.length;
    length.length += 5;
    length.bits |= static_cast<std::uint32_t>(distance - kDistanceBase[symbol]) << length.length;
    length.length += kDistanceExtra[symbol];
    return length;
}

// Bytes as literal codes, packed up to 32 bits at a time.
void code_literals(std::string_view bytes, std::vector<Code>& codes);

// Writes codes into a buffer sized for the worst case beforehand.
class BitWriter {
public:
    explicit BitWriter(char* out)
        : m_out(out)
        , m_start(out)
    {
    }
    void put(const Code& code)
    {
        m_bits |= static_cast<std::uint64_t>(code.bits) << m_count;
        m_count += code.length;
        if (m_count >= 32) {
            for (int i = 0; i < 4; ++i)
                *m_out++ = static_cast<char>((m_bits >> (8 * i)) & 0xFF);
            m_bits >>= 32;
            m_count -= 32;
        }
    }
    // Ends on a byte boundary; returns the bytes written.
    std::size_t finish()
    {
        for (; m_count > 0; m_count -= 8, m_bits >>= 8)
            *m_out++ = static_cast<char>(m_bits & 0xFF);
        return static_cast<std::size_t>(m_out - m_start);
    }

private:
    char* m_out;
    char* m_start;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

} // namespace fixed_huffman
