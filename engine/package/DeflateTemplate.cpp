#include "package/DeflateTemplate.h"

#include "package/Crc32.h"
#include "package/DeflateCodes.h"

#include "ThreadScratch.h"

#include <algorithm>
#include <array>

using namespace fixed_huffman;
using zip_crc::crc_after;
using zip_crc::crc_of;
using zip_crc::crc_table;
using zip_crc::FixedCrc;

namespace {

// The matcher's hash of a position's first three bytes, and how many earlier
// positions with the same hash it tries.
constexpr int kHashBits = 15;
constexpr int kMaxChain = 128;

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
                    const std::size_t limit = std::min<std::size_t>({static_cast<std::size_t>(kMaxMatch), end - at,
                        sourceText == k ? end - at : d->starts[sourceText + 1] - from});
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

DeflateTemplate::Output DeflateTemplate::encode(
    const std::vector<Span>& spans, const std::vector<std::size_t>& holeEnds) const
{
    const std::vector<Code>& literals = fixed_literal_codes();
    const std::size_t count = d->pieces.size();
    const std::size_t holes = std::min(holeEnds.size(), count - 1);
    static ThreadScratch<std::vector<std::uint64_t>> s_holesBefore;
    std::vector<std::uint64_t>& holesBefore = s_holesBefore.localData();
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
                for (const char c :
                    std::string_view(d->text).substr(token.from, static_cast<std::size_t>(token.length)))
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
