#pragma once

#include "package/ZipAssembler.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

// `data` deflated at the fastest level into a zip entry's content. Large data
// is cut into pieces compressed side by side on every core, each primed with
// the 32 KB before it and ended on a byte boundary, so the pieces join into
// one deflate stream that compresses almost as well as one pass.
ZipAssembler::Content deflate_content(const QByteArray& data);
// Each of many parts deflated as deflate_content() does, small ones side by
// side on every core.
std::vector<ZipAssembler::Content> deflate_contents(const std::vector<QByteArray>& parts);

// Deflate for content that arrives bit by bit (a merged document's main part,
// copy after copy): each megabyte is compressed on a thread of its own as
// soon as it is complete, primed and joined as deflate_content() does, so
// what is held is the compressed bytes and the megabyte being filled.
class DeflateStream {
public:
    DeflateStream();
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    void append(const QByteArray& bytes);
    // The bytes appended so far.
    std::uint64_t size() const;
    // The content, once everything is appended; nothing may follow.
    // Raises EngineError when a piece could not be compressed.
    ZipAssembler::Content finish();

private:
    struct Data;
    std::unique_ptr<Data> d;
};
