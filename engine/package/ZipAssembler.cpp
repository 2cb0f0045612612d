#include "package/ZipAssembler.h"

#include "EngineError.h"

#include <zlib.h>

#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

namespace {

// A fixed text's CRC-32, ready to be combined with the CRC of what comes
// before it. Combining shifts that CRC by the text's length, a linear map
// over GF(2): it is tabled here a nibble at a time, so a combination costs
// eight lookups.
struct CrcShift {
    std::array<std::array<std::uint32_t, 16>, 8> table {};

    explicit CrcShift(std::uint64_t length)
    {
        // The images of the 32 single bits, then every nibble's by linearity.
        std::array<std::uint32_t, 32> bits {};
#if ZLIB_VERNUM >= 0x12c0
        const uLong op = crc32_combine_gen(static_cast<z_off_t>(length));
        for (std::size_t bit = 0; bit < 32; ++bit)
            bits[bit] = static_cast<std::uint32_t>(crc32_combine_op(uLong(1) << bit, 0, op));
#else
        for (std::size_t bit = 0; bit < 32; ++bit)
            bits[bit] = static_cast<std::uint32_t>(crc32_combine(uLong(1) << bit, 0, static_cast<z_off_t>(length)));
#endif
        for (std::size_t nibble = 0; nibble < 8; ++nibble) {
            for (std::uint32_t value = 1; value < 16; ++value) {
                std::uint32_t image = 0;
                for (std::size_t bit = 0; bit < 4; ++bit) {
                    if (value & (1u << bit))
                        image ^= bits[4 * nibble + bit];
                }
                table[nibble][value] = image;
            }
        }
    }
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
std::uint32_t crc_after(std::uint32_t before, std::size_t length, std::uint32_t crc)
{
    constexpr std::size_t kKept = 4096;
    if (length >= kKept)
        return CrcShift(length).after(before, crc);
    thread_local std::vector<std::unique_ptr<CrcShift>> shifts(kKept);
    std::unique_ptr<CrcShift>& shift = shifts[length];
    if (!shift)
        shift = std::make_unique<CrcShift>(length);
    return shift->after(before, crc);
}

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

// CRC-32 (the reflected polynomial zip uses) a byte at a time, for bytes
// already being walked one by one.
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
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(step)));
        bytes.remove_prefix(step);
    }
    return crc;
}

void put16(char* at, std::uint32_t value)
{
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(char* at, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndSize = 22;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFull;

// Fills the 26 bytes after a local header's signature, which the central
// header repeats from its "version needed" on.
void put_common(char* at, std::uint16_t method, std::uint16_t flags, std::uint16_t time, std::uint16_t date,
    std::uint32_t crc, std::uint64_t compressedSize, std::uint64_t size, std::size_t nameSize)
{
    put16(at, method == 0 ? 10 : 20);
    put16(at + 2, flags);
    put16(at + 4, method);
    put16(at + 6, time);
    put16(at + 8, date);
    put32(at + 10, crc);
    put32(at + 14, compressedSize);
    put32(at + 18, size);
    put16(at + 22, static_cast<std::uint32_t>(nameSize));
}

void dos_time(std::time_t mtime, std::uint16_t& time, std::uint16_t& date)
{
    struct tm local { };
#ifdef _WIN32
    const bool known = mtime > 0 && localtime_s(&local, &mtime) == 0;
#else
    const bool known = mtime > 0 && localtime_r(&mtime, &local) != nullptr;
#endif
    if (!known || local.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1; // 1980-01-01
        return;
    }
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

[[noreturn]] void too_large()
{
    throw EngineError(ErrorKind::TooLarge, QStringLiteral("生成的文档超过 4 GB，无法写入"));
}

} // namespace

namespace {

// Deflate's fixed Huffman codes and its length and distance alphabets (RFC 1951).
constexpr int kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99,
    115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
    1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12,
    12, 13, 13};
constexpr std::size_t kWindow = 32768;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 15;
constexpr int kMaxChain = 128;

// Bits as deflate writes them: the first bit in the lowest place.
struct Code {
    std::uint32_t bits = 0;
    int length = 0;
};

std::uint32_t reversed(std::uint32_t code, int length)
{
    std::uint32_t result = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        result = (result << 1) | (code & 1);
    return result;
}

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

// A match's length: its code and extra bits.
Code length_code(int length)
{
    const int symbol = static_cast<int>(std::upper_bound(std::begin(kLengthBase), std::end(kLengthBase), length)
                           - std::begin(kLengthBase))
        - 1;
    Code code = fixed_literal_codes()[static_cast<std::size_t>(257 + symbol)];
    code.bits |= static_cast<std::uint32_t>(length - kLengthBase[symbol]) << code.length;
    code.length += kLengthExtra[symbol];
    return code;
}

// The distance symbol of 1..32768, as zlib finds it: by the distance itself
// up to 256, by its 128s beyond.
const std::vector<std::uint8_t>& distance_symbols()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> symbols(512);
        for (int symbol = 0; symbol < 30; ++symbol) {
            for (int distance = kDistanceBase[symbol]; distance < kDistanceBase[symbol] + (1 << kDistanceExtra[symbol]);
                 ++distance) {
                const int index = distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7);
                symbols[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(symbol);
            }
        }
        return symbols;
    }();
    return table;
}

// A match's length code followed by the code and extra bits of its distance
// (at most 31 bits together).
Code match_code(Code length, int distance)
{
    const std::uint8_t symbol =
        distance_symbols()[static_cast<std::size_t>(distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7))];
    static const std::vector<std::uint32_t> codes = [] {
        std::vector<std::uint32_t> reversedCodes(30);
        for (std::uint32_t code = 0; code < 30; ++code)
            reversedCodes[code] = reversed(code, 5);
        return reversedCodes;
    }();
    length.bits |= codes[symbol] << length.length;
    length.length += 5;
    length.bits |= static_cast<std::uint32_t>(distance - kDistanceBase[symbol]) << length.length;
    length.length += kDistanceExtra[symbol];
    return length;
}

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

} // namespace

struct DeflateTemplate::Data {
    std::string text; // the fixed texts one after another
    std::vector<std::size_t> starts; // where each fixed text begins in `text`, and the end
    std::vector<FixedCrc> pieces; // each fixed text's CRC
    // The fixed texts as deflate codes: a literal or a match within its own
    // text, whose code is known, or a match reaching back across holes,
    // whose distance grows with them.
    struct Token {
        Code code; // when `source` is -1
        int source = -1; // the fixed text a match across holes copies from
        int length = 0;
        std::uint32_t distance = 0; // not counting the holes between
        std::uint32_t from = 0; // where the copied bytes are in `text`
    };
    std::vector<Token> tokens;
    std::vector<std::size_t> firstToken; // each fixed text's first token, and the end
};

DeflateTemplate::DeflateTemplate(const std::vector<std::string>& fixed, const std::vector<std::size_t>& typicalHoles)
    : d(std::make_unique<Data>())
{
    const std::size_t count = fixed.size();
    std::vector<std::uint64_t> typicalBefore(count, 0); // typical hole bytes before each fixed text
    for (std::size_t k = 0; k < count; ++k) {
        d->starts.push_back(d->text.size());
        d->text += fixed[k];
        d->pieces.emplace_back(crc_of(0, fixed[k]), fixed[k].size());
        if (k > 0)
            typicalBefore[k] = typicalBefore[k - 1] + (k - 1 < typicalHoles.size() ? typicalHoles[k - 1] : 0);
    }
    d->starts.push_back(d->text.size());

    // Greedy matching over the fixed texts, each position hashed by its
    // first three bytes; a match never copies across a hole.
    const std::string& text = d->text;
    const auto hash = [&](std::size_t at) {
        const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
        return ((b(at) << 10) ^ (b(at + 1) << 5) ^ b(at + 2)) & ((1u << kHashBits) - 1);
    };
    std::vector<std::int64_t> head(std::size_t(1) << kHashBits, -1);
    std::vector<std::int64_t> previous(text.size(), -1);
    const auto insert = [&](std::size_t at) {
        if (at + kMinMatch > text.size())
            return;
        const std::uint32_t h = hash(at);
        previous[at] = head[h];
        head[h] = static_cast<std::int64_t>(at);
    };
    const std::vector<Code>& literals = fixed_literal_codes();
    for (std::size_t k = 0; k < count; ++k) {
        d->firstToken.push_back(d->tokens.size());
        const std::size_t end = d->starts[k + 1];
        std::size_t at = d->starts[k];
        std::size_t sourceText = k;
        while (at < end) {
            int bestLength = 0;
            std::size_t bestFrom = 0;
            std::size_t bestText = k;
            if (at + kMinMatch <= end) {
                int chain = 0;
                for (std::int64_t candidate = head[hash(at)]; candidate >= 0 && chain < kMaxChain;
                     candidate = previous[static_cast<std::size_t>(candidate)], ++chain) {
                    const auto from = static_cast<std::size_t>(candidate);
                    sourceText = static_cast<std::size_t>(
                        std::upper_bound(d->starts.begin(), d->starts.end(), from) - d->starts.begin() - 1);
                    if (at - from + (typicalBefore[k] - typicalBefore[sourceText]) > kWindow)
                        break; // older candidates are further still
                    const std::size_t limit = std::min<std::size_t>(
                        {static_cast<std::size_t>(kMaxMatch), end - at, sourceText == k ? end - at : d->starts[sourceText + 1] - from});
                    std::size_t length = 0;
                    while (length < limit && text[from + length] == text[at + length])
                        ++length;
                    if (static_cast<int>(length) > bestLength) {
                        bestLength = static_cast<int>(length);
                        bestFrom = from;
                        bestText = sourceText;
                        if (length == limit)
                            break;
                    }
                }
            }
            Data::Token token;
            if (bestLength >= kMinMatch) {
                token.length = bestLength;
                token.distance = static_cast<std::uint32_t>(at - bestFrom);
                token.from = static_cast<std::uint32_t>(bestFrom);
                token.code = length_code(bestLength);
                if (bestText == k)
                    token.code = match_code(token.code, static_cast<int>(token.distance));
                else
                    token.source = static_cast<int>(bestText);
                for (int i = 0; i < bestLength; ++i)
                    insert(at + static_cast<std::size_t>(i));
                at += static_cast<std::size_t>(bestLength);
            } else {
                token.code = literals[static_cast<unsigned char>(text[at])];
                token.length = 1;
                insert(at);
                ++at;
            }
            // Codes known now are written together, up to 32 bits at a time.
            Data::Token* last = d->tokens.size() > d->firstToken.back() ? &d->tokens.back() : nullptr;
            if (token.source < 0 && last && last->source < 0 && last->code.length + token.code.length <= 32) {
                last->code.bits |= token.code.bits << last->code.length;
                last->code.length += token.code.length;
            } else {
                d->tokens.push_back(token);
            }
        }
    }
    d->firstToken.push_back(d->tokens.size());
}

DeflateTemplate::DeflateTemplate(DeflateTemplate&&) noexcept = default;
DeflateTemplate::~DeflateTemplate() = default;

namespace {

// Bytes as literal codes, packed up to 32 bits at a time.
void code_literals(std::string_view bytes, std::vector<Code>& codes)
{
    const std::vector<Code>& literals = fixed_literal_codes();
    for (const char c : bytes) {
        const Code& code = literals[static_cast<unsigned char>(c)];
        if (!codes.empty() && codes.back().length + code.length <= 32) {
            codes.back().bits |= code.bits << codes.back().length;
            codes.back().length += code.length;
        } else {
            codes.push_back(code);
        }
    }
}

} // namespace

struct DeflateTemplate::Snippet::Data {
    std::vector<Code> codes; // its literals, packed up to 32 bits at a time
    FixedCrc crc;
    std::size_t size = 0;
};

DeflateTemplate::Snippet::Snippet(std::string_view text)
    : d(std::make_unique<Data>(Data {{}, FixedCrc(crc_of(0, text), text.size()), text.size()}))
{
    code_literals(text, d->codes);
}

DeflateTemplate::Snippet::Snippet(Snippet&&) noexcept = default;
DeflateTemplate::Snippet& DeflateTemplate::Snippet::operator=(Snippet&&) noexcept = default;
DeflateTemplate::Snippet::~Snippet() = default;

std::size_t DeflateTemplate::Snippet::size() const
{
    return d->size;
}

struct DeflateTemplate::CodedBytes::Data {
    std::vector<Code> codes;
    std::uint32_t crc = 0;
    std::size_t size = 0;
};

DeflateTemplate::CodedBytes::CodedBytes()
    : d(std::make_unique<Data>())
{
}

DeflateTemplate::CodedBytes::CodedBytes(CodedBytes&&) noexcept = default;
DeflateTemplate::CodedBytes& DeflateTemplate::CodedBytes::operator=(CodedBytes&&) noexcept = default;
DeflateTemplate::CodedBytes::~CodedBytes() = default;

void DeflateTemplate::CodedBytes::assign(std::string_view bytes)
{
    d->codes.clear();
    code_literals(bytes, d->codes);
    d->crc = crc_of(0, bytes);
    d->size = bytes.size();
}

std::size_t DeflateTemplate::CodedBytes::size() const
{
    return d->size;
}

DeflateTemplate::Output DeflateTemplate::encode(const std::vector<Span>& spans, const std::vector<std::size_t>& holeEnds) const
{
    const std::vector<Code>& literals = fixed_literal_codes();
    const std::size_t count = d->pieces.size();
    const std::size_t holes = std::min(holeEnds.size(), count - 1);
    thread_local std::vector<std::uint64_t> holesBefore;
    holesBefore.assign(count, 0);
    std::uint64_t holeBytes = 0;
    for (std::size_t k = 0, span = 0; k < count; ++k) {
        holesBefore[k] = holeBytes;
        for (; k < holes && span < holeEnds[k]; ++span)
            holeBytes += spans[span].snippet ? spans[span].snippet->size()
                : spans[span].coded          ? spans[span].coded->size()
                                             : spans[span].bytes.size();
    }
    Output output;
    output.size = d->text.size() + holeBytes;
    // No code is longer than the bytes it stands for at 9 bits a byte.
    QByteArray& out = output.deflated;
    out.resize(static_cast<int>(output.size * 9 / 8 + 16));
    BitWriter writer(out.data());
    writer.put(Code {3, 3}); // the last block, with fixed codes
    const std::array<std::uint32_t, 256>& table = crc_table();
    std::uint32_t crc = 0;
    std::size_t span = 0;
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t t = d->firstToken[k]; t < d->firstToken[k + 1]; ++t) {
            const Data::Token& token = d->tokens[t];
            if (token.source < 0) {
                writer.put(token.code);
                continue;
            }
            const std::uint64_t distance =
                token.distance + holesBefore[k] - holesBefore[static_cast<std::size_t>(token.source)];
            if (distance <= kWindow) {
                writer.put(match_code(token.code, static_cast<int>(distance)));
            } else { // the holes between grew beyond the window
                for (const char c : std::string_view(d->text).substr(token.from, static_cast<std::size_t>(token.length)))
                    writer.put(literals[static_cast<unsigned char>(c)]);
            }
        }
        crc = d->pieces[k].after(crc);
        for (; k < holes && span < holeEnds[k]; ++span) {
            if (const Snippet* snippet = spans[span].snippet) {
                for (const Code& code : snippet->d->codes)
                    writer.put(code);
                crc = snippet->d->crc.after(crc);
                continue;
            }
            if (const CodedBytes* coded = spans[span].coded) {
                for (const Code& code : coded->d->codes)
                    writer.put(code);
                crc = crc_after(crc, coded->d->size, coded->d->crc);
                continue;
            }
            // A value's bytes are written and counted in one walk.
            std::uint32_t c = ~crc;
            for (const char byte : spans[span].bytes) {
                const auto b = static_cast<unsigned char>(byte);
                writer.put(literals[b]);
                c = table[(c ^ b) & 0xFF] ^ (c >> 8);
            }
            crc = ~c;
        }
    }
    writer.put(literals[256]);
    out.resize(static_cast<int>(writer.finish()));
    output.crc = crc;
    return output;
}

void ZipAssembler::add(Entry entry, std::time_t mtime)
{
    if (m_entries.size() >= 0xFFFF || entry.name.size() > 0xFFFF)
        too_large();
    dos_time(mtime, entry.time, entry.date);
    const bool ascii = std::all_of(
        entry.name.begin(), entry.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    entry.flags = ascii ? 0 : kUtf8Names;
    m_entries.push_back(std::move(entry));
}

void ZipAssembler::add_stored(const ZipReader::StoredEntry& stored)
{
    if (stored.data.size() > static_cast<qint64>(kZip32Limit) || stored.size > kZip32Limit)
        too_large();
    Entry entry;
    entry.name = stored.name;
    entry.method = static_cast<std::uint16_t>(stored.method);
    entry.crc = stored.crc;
    entry.compressedSize = static_cast<std::uint64_t>(stored.data.size());
    entry.size = stored.size;
    add(std::move(entry), stored.mtime);
    Entry& added = m_entries.back();
    std::string header(kLocalHeaderSize, '\0');
    put32(&header[0], kLocalHeader);
    put_common(&header[4], added.method, added.flags, added.time, added.date, added.crc, added.compressedSize,
        added.size, added.name.size());
    put16(&header[28], 0);
    header += added.name;
    added.framed = QByteArray(header.data(), static_cast<int>(header.size())) + stored.data;
}

void ZipAssembler::add_variable(const std::string& name, std::time_t mtime)
{
    Entry entry;
    entry.name = name;
    entry.variable = true;
    entry.method = 8;
    add(std::move(entry), mtime);
}

QByteArray ZipAssembler::assemble(const std::vector<Content>& contents) const
{
    std::uint64_t total = kEndSize;
    std::size_t next = 0;
    for (const Entry& entry : m_entries) {
        total += kCentralHeaderSize + entry.name.size();
        if (!entry.variable) {
            total += static_cast<std::uint64_t>(entry.framed.size());
            continue;
        }
        const Content& content = contents.at(next++);
        if (content.size > kZip32Limit)
            too_large();
        total += kLocalHeaderSize + entry.name.size() + static_cast<std::uint64_t>(content.deflated.size());
    }
    if (total > kZip32Limit || total > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        too_large();

    QByteArray out(static_cast<int>(total), Qt::Uninitialized);
    char* at = out.data();
    std::vector<std::uint64_t> offsets;
    offsets.reserve(m_entries.size());
    next = 0;
    for (const Entry& entry : m_entries) {
        offsets.push_back(static_cast<std::uint64_t>(at - out.data()));
        if (!entry.variable) {
            std::memcpy(at, entry.framed.constData(), static_cast<std::size_t>(entry.framed.size()));
            at += entry.framed.size();
            continue;
        }
        const Content& content = contents[next++];
        put32(at, kLocalHeader);
        put_common(at + 4, entry.method, entry.flags, entry.time, entry.date, content.crc,
            static_cast<std::uint64_t>(content.deflated.size()), content.size, entry.name.size());
        put16(at + 28, 0);
        at += kLocalHeaderSize;
        std::memcpy(at, entry.name.data(), entry.name.size());
        at += entry.name.size();
        std::memcpy(at, content.deflated.constData(), static_cast<std::size_t>(content.deflated.size()));
        at += content.deflated.size();
    }
    const std::uint64_t directory = static_cast<std::uint64_t>(at - out.data());
    next = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        std::uint32_t crc = entry.crc;
        std::uint64_t compressedSize = entry.compressedSize;
        std::uint64_t size = entry.size;
        if (entry.variable) {
            const Content& content = contents[next++];
            crc = content.crc;
            compressedSize = static_cast<std::uint64_t>(content.deflated.size());
            size = content.size;
        }
        put32(at, kCentralHeader);
        put16(at + 4, 20); // made by: MS-DOS attributes, zip 2.0
        put_common(at + 6, entry.method, entry.flags, entry.time, entry.date, crc, compressedSize, size,
            entry.name.size());
        put16(at + 30, 0); // extra field
        put16(at + 32, 0); // comment
        put16(at + 34, 0); // disk
        put16(at + 36, 0); // internal attributes
        put32(at + 38, 0); // external attributes
        put32(at + 42, offsets[i]);
        at += kCentralHeaderSize;
        std::memcpy(at, entry.name.data(), entry.name.size());
        at += entry.name.size();
    }
    const std::uint64_t directorySize = static_cast<std::uint64_t>(at - out.data()) - directory;
    put32(at, kEndOfCentralDirectory);
    put16(at + 4, 0);
    put16(at + 6, 0);
    put16(at + 8, static_cast<std::uint32_t>(m_entries.size()));
    put16(at + 10, static_cast<std::uint32_t>(m_entries.size()));
    put32(at + 12, directorySize);
    put32(at + 16, directory);
    put16(at + 20, 0);
    return out;
}

namespace {

// Pieces of a large entry compressed on separate cores: big enough that the
// 32 KB each is primed with costs little.
constexpr qsizetype kDeflatePiece = 1 << 20;
constexpr int kDeflateWindow = 1 << 15;

struct DeflatedPiece {
    QByteArray bytes;
    std::uint32_t crc = 0;
    bool failed = false;
};

// One piece of `data`: [begin, end), primed with the window before it, ended
// with a sync flush (byte-aligned, not final) unless it is the last.
DeflatedPiece deflate_piece(const QByteArray& data, qsizetype begin, qsizetype end)
{
    DeflatedPiece piece;
    const auto* bytes = reinterpret_cast<const Bytef*>(data.constData());
    const bool last = end == data.size();
    z_stream stream {};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        piece.failed = true;
        return piece;
    }
    if (begin > 0) {
        const qsizetype primed = std::min<qsizetype>(begin, kDeflateWindow);
        deflateSetDictionary(&stream, bytes + begin - primed, static_cast<uInt>(primed));
    }
    const uLong input = static_cast<uLong>(end - begin);
    piece.bytes.resize(static_cast<qsizetype>(deflateBound(&stream, input)) + 16);
    stream.next_in = const_cast<Bytef*>(bytes + begin);
    stream.avail_in = static_cast<uInt>(input);
    stream.next_out = reinterpret_cast<Bytef*>(piece.bytes.data());
    stream.avail_out = static_cast<uInt>(piece.bytes.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    piece.failed = last ? result != Z_STREAM_END : (result != Z_OK || stream.avail_in != 0 || stream.avail_out == 0);
    piece.bytes.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    piece.crc = static_cast<std::uint32_t>(crc32_z(0, bytes + begin, static_cast<z_size_t>(end - begin)));
    return piece;
}

} // namespace

ZipAssembler::Content deflate_content(const QByteArray& data)
{
    const qsizetype count = std::max<qsizetype>(1, (data.size() + kDeflatePiece - 1) / kDeflatePiece);
    std::vector<DeflatedPiece> pieces(static_cast<std::size_t>(count));
    std::atomic<qsizetype> next {0};
    const auto work = [&] {
        for (qsizetype i = next++; i < count; i = next++) {
            DeflatedPiece& piece = pieces[static_cast<std::size_t>(i)];
            // Nothing may leave a helper thread: a piece that could not be
            // compressed (out of memory) fails the whole content below.
            try {
                const qsizetype begin = i * kDeflatePiece;
                piece = deflate_piece(data, begin, std::min<qsizetype>(begin + kDeflatePiece, data.size()));
            } catch (...) {
                piece.failed = true;
            }
        }
    };
    const int helpers = static_cast<int>(std::min<qsizetype>(std::max(QThread::idealThreadCount(), 1), count)) - 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no more threads: this one does the rest
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();

    ZipAssembler::Content content;
    content.size = static_cast<std::uint64_t>(data.size());
    qsizetype total = 0;
    for (const DeflatedPiece& piece : pieces) {
        if (piece.failed)
            throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法压缩文档"));
        total += piece.bytes.size();
    }
    content.deflated.reserve(total);
    qsizetype offset = 0;
    for (const DeflatedPiece& piece : pieces) {
        const qsizetype length = std::min<qsizetype>(kDeflatePiece, data.size() - offset);
        content.crc = offset == 0 ? piece.crc
                                  : static_cast<std::uint32_t>(crc32_combine(content.crc, piece.crc, static_cast<z_off_t>(length)));
        content.deflated += piece.bytes;
        offset += length;
    }
    return content;
}
