#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// CRC-32 as zip uses it (the reflected polynomial), for texts assembled from
// pieces whose CRCs are known ahead of time.
namespace zip_crc {

// A fixed text's CRC-32, ready to be combined with the CRC of what comes
// before it. Combining shifts that CRC by the text's length, a linear map
// over GF(2): it is tabled here a nibble at a time, so a combination costs
// eight lookups.
struct CrcShift {
    std::array<std::array<std::uint32_t, 16>, 8> table {};

    explicit CrcShift(std::uint64_t length);
    // The CRC of what came before, moved past `length` more bytes whose own
    // CRC is `crc`.
    std::uint32_t after(std::uint32_t before, std::uint32_t crc) const
    {
        for (std::size_t nibble = 0; nibble < 8; ++nibble, before >>= 4)
            crc ^= table[nibble][before & 0xF];
        return crc;
    }
};

// A CRC moved past `length` bytes whose own CRC is `crc`; the shift for a
// length is built once per thread, for lengths values usually have.
std::uint32_t crc_after(std::uint32_t before, std::size_t length, std::uint32_t crc);

struct FixedCrc {
    std::uint32_t crc = 0;
    CrcShift shift;

    FixedCrc(std::uint32_t textCrc, std::uint64_t length)
        : crc(textCrc)
        , shift(length)
    {
    }
    std::uint32_t after(std::uint32_t before) const { return shift.after(before, crc); }
};

// CRC-32 a byte at a time, for bytes already being walked one by one.
const std::array<std::uint32_t, 256>& crc_table();

std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes);

} // namespace zip_crc
