#pragma once

#include "package/ZipAssembler.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Deflate for many texts that share most of their bytes: fixed texts with
// holes between them, each text filling the holes differently. The fixed
// texts are matched once, against themselves and each other, into codes
// that only need the holes' lengths to be written out; a text then costs
// little more than its compressed bytes. The codes are deflate's fixed
// Huffman codes, so nothing is counted per text.
class DeflateTemplate {
public:
    // fixed.size() == typicalHoles.size() + 1: the text is fixed[0], hole 0,
    // fixed[1], ..., and typicalHoles[i] is a hole's usual length (matches
    // that reach across holes are kept within deflate's window for it).
    DeflateTemplate(const std::vector<std::string>& fixed, const std::vector<std::size_t>& typicalHoles);
    DeflateTemplate(DeflateTemplate&&) noexcept;
    ~DeflateTemplate();

    // Text that recurs in holes (a tag around a value), coded once.
    class Snippet {
    public:
        explicit Snippet(std::string_view text);
        Snippet(Snippet&&) noexcept;
        Snippet& operator=(Snippet&&) noexcept;
        ~Snippet();
        std::size_t size() const;

    private:
        friend class DeflateTemplate;
        struct Data;
        std::unique_ptr<Data> d;
    };
    // Bytes that recur in the holes of one text (a value used in several
    // places), coded once for it.
    class CodedBytes {
    public:
        CodedBytes();
        CodedBytes(CodedBytes&&) noexcept;
        CodedBytes& operator=(CodedBytes&&) noexcept;
        ~CodedBytes();
        void assign(std::string_view bytes);
        std::size_t size() const;

    private:
        friend class DeflateTemplate;
        struct Data;
        std::unique_ptr<Data> d;
    };
    // A piece of a hole: a snippet, coded bytes, or bytes as they are.
    struct Span {
        const Snippet* snippet = nullptr;
        std::string_view bytes;
        const CodedBytes* coded = nullptr;
    };

    // Raw deflate data with the CRC and size of what it holds, ready for a zip entry.
    using Output = ZipAssembler::Content;
    // The text with these holes, compressed: hole i is made of the spans
    // from holeEnds[i - 1] (0 for the first) up to holeEnds[i].
    Output encode(const std::vector<Span>& spans, const std::vector<std::size_t>& holeEnds) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};
