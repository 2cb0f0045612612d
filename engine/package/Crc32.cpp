#include "package/Crc32.h"

#include "ThreadScratch.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zip_crc {

CrcShift::CrcShift(std::uint64_t length)
{
    // The images of the 32 single bits, then every nibble's by linearity.
    std::array<std::uint32_t, 32> bits {};
#if ZLIB_VERNUM >= 0x12c0
    // The operator depends on the length alone, so one serves all 32 bits; the zero second CRC
    // leaves just the shifted bit.
    const uLong op = crc32_combine_gen(static_cast<z_off_t>(length));
    for (std::size_t bit = 0; bit < 32; ++bit)
        bits[bit] = static_cast<std::uint32_t>(crc32_combine_op(uLong(1) << bit, 0, op));
#else
    for (std::size_t bit = 0; bit < 32; ++bit)
        bits[bit] = static_cast<std::uint32_t>(crc32_combine(uLong(1) << bit, 0, static_cast<z_off_t>(length)));
#endif
    for (std::size_t nibble = 0; nibble < 8; ++nibble) {
        for (std::uint32_t value = 1; value < 16; ++value) {
            // Value 5 is bits 0 and 2, so its image is the XOR of those two images.
            std::uint32_t image = 0;
            for (std::size_t bit = 0; bit < 4; ++bit) {
                if (value & (1u << bit))
                    image ^= bits[4 * nibble + bit];
            }
            table[nibble][value] = image;
        }
    }
}

std::uint32_t crc_after(std::uint32_t before, std::size_t length, std::uint32_t crc)
{
    constexpr std::size_t kKept = 4096;
    if (length >= kKept)
        return CrcShift(length).after(before, crc);
    static ThreadScratch<std::vector<std::unique_ptr<CrcShift>>> s_shifts;
    std::vector<std::unique_ptr<CrcShift>>& shifts = s_shifts.localData();
    if (shifts.empty())
        shifts.resize(kKept);
    std::unique_ptr<CrcShift>& shift = shifts[length];
    if (!shift)
        shift = std::make_unique<CrcShift>(length);
    return shift->after(before, crc);
}

const std::array<std::uint32_t, 256>& crc_table()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries {};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table;
}

std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes)
{
    // zlib takes lengths as uInt: long texts go in steps.
    while (!bytes.empty()) {
        const std::size_t step = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(step)));
        bytes.remove_prefix(step);
    }
    return crc;
}

} // namespace zip_crc
