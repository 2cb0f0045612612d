#include "package/ParallelDeflate.h"

#include "EngineError.h"

#include <zlib.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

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
DeflatedPiece deflate_piece(const QByteArray& data, qsizetype begin, qsizetype end, bool last)
{
    DeflatedPiece piece;
    const auto* bytes = reinterpret_cast<const Bytef*>(data.constData());
    // A window no larger than the piece and what primes it: a small part
    // then costs no quarter megabyte of tables to set up. Any inflater reads
    // what a smaller window writes.
    const qsizetype reach = end - begin + std::min<qsizetype>(begin, kDeflateWindow);
    int windowBits = 9;
    while (windowBits < MAX_WBITS && (qsizetype(1) << windowBits) < reach)
        ++windowBits;
    const int memoryLevel = std::clamp(windowBits - 7, 1, 8);
    z_stream stream {};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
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

// Appends a piece of `length` bytes to what is compressed so far: its
// deflated bytes, its CRC combined with the content's. Raises for a piece
// that could not be compressed.
void join_piece(ZipAssembler::Content& content, const DeflatedPiece& piece, qsizetype length)
{
    if (piece.failed)
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法压缩文档"));
    content.crc = content.size == 0
        ? piece.crc
        : static_cast<std::uint32_t>(crc32_combine(content.crc, piece.crc, static_cast<z_off_t>(length)));
    content.size += static_cast<std::uint64_t>(length);
    content.deflated += piece.bytes;
}

// Runs `work` on up to `helpers` threads of their own and on this one, and
// waits for them all; `work` must not throw.
template <typename Work>
void run_beside(int helpers, const Work& work)
{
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
                const qsizetype end = std::min<qsizetype>(begin + kDeflatePiece, data.size());
                piece = deflate_piece(data, begin, end, end == data.size());
            } catch (...) {
                piece.failed = true;
            }
        }
    };
    run_beside(static_cast<int>(std::min<qsizetype>(std::max(QThread::idealThreadCount(), 1), count)) - 1, work);

    ZipAssembler::Content content;
    qsizetype total = 0;
    for (const DeflatedPiece& piece : pieces)
        total += piece.bytes.size();
    content.deflated.reserve(total);
    qsizetype offset = 0;
    for (const DeflatedPiece& piece : pieces) {
        const qsizetype length = std::min<qsizetype>(kDeflatePiece, data.size() - offset);
        join_piece(content, piece, length);
        offset += length;
    }
    return content;
}

std::vector<ZipAssembler::Content> deflate_contents(const std::vector<QByteArray>& parts)
{
    std::vector<ZipAssembler::Content> contents(parts.size());
    std::vector<DeflatedPiece> small(parts.size());
    std::atomic<std::size_t> next {0};
    const auto work = [&] {
        for (std::size_t i = next++; i < parts.size(); i = next++) {
            if (parts[i].size() > kDeflatePiece)
                continue; // compressed on every core below
            try {
                small[i] = deflate_piece(parts[i], 0, parts[i].size(), true);
            } catch (...) {
                small[i].failed = true;
            }
        }
    };
    // A thread of its own pays for a few dozen small parts.
    run_beside(static_cast<int>(std::min<std::size_t>(
                   static_cast<std::size_t>(std::max(QThread::idealThreadCount(), 1)), parts.size() / 32 + 1))
            - 1,
        work);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].size() > kDeflatePiece)
            contents[i] = deflate_content(parts[i]);
        else
            join_piece(contents[i], small[i], parts[i].size());
    }
    return contents;
}

struct DeflateStream::Data {
    QByteArray pending; // the window before the piece being filled, then that piece
    qsizetype window = 0; // how much of `pending` is the window
    std::deque<std::pair<std::future<DeflatedPiece>, qsizetype>> running; // with their lengths
    ZipAssembler::Content done; // the pieces joined so far
    std::uint64_t size = 0;
    bool failed = false; // a piece was lost: finish() can only raise

    // Joins the oldest piece still being compressed.
    void take_oldest()
    {
        const DeflatedPiece piece = running.front().first.get();
        const qsizetype length = running.front().second;
        running.pop_front();
        failed = failed || piece.failed;
        join_piece(done, piece, length);
    }

    // Hands `pending` past the window to a thread, `last` or not.
    void start_piece(bool last)
    {
        // As many pieces at once as there are cores, and as many waiting.
        const std::size_t most = static_cast<std::size_t>(std::max(QThread::idealThreadCount(), 1)) * 2;
        while (running.size() >= most)
            take_oldest();
        const qsizetype length = pending.size() - window;
        QByteArray data = pending;
        const qsizetype begin = window;
        running.emplace_back(std::async(std::launch::async, [data, begin, last] {
            try {
                return deflate_piece(data, begin, data.size(), last);
            } catch (...) {
                DeflatedPiece failed;
                failed.failed = true;
                return failed;
            }
        }),
            length);
        const qsizetype keep = std::min<qsizetype>(pending.size(), kDeflateWindow);
        pending = pending.right(keep);
        window = keep;
    }
};

DeflateStream::DeflateStream()
    : d(std::make_unique<Data>())
{
}

DeflateStream::~DeflateStream()
{
    for (auto& [piece, length] : d->running) {
        (void)length;
        if (piece.valid())
            piece.wait();
    }
}

void DeflateStream::append(const QByteArray& bytes)
{
    if (d->failed)
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法压缩文档"));
    // Whatever leaves half done leaves the stream failed.
    struct FailUnlessDone {
        bool& failed;
        bool done = false;
        ~FailUnlessDone() { failed = failed || !done; }
    } guard {d->failed};
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype room = kDeflatePiece - (d->pending.size() - d->window);
        const qsizetype taken = std::min<qsizetype>(room, bytes.size() - at);
        d->pending.append(bytes.constData() + at, taken);
        at += taken;
        if (d->pending.size() - d->window == kDeflatePiece)
            d->start_piece(false);
    }
    d->size += static_cast<std::uint64_t>(bytes.size());
    guard.done = true;
}

std::uint64_t DeflateStream::size() const
{
    return d->size;
}

ZipAssembler::Content DeflateStream::finish()
{
    if (d->failed)
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法压缩文档"));
    d->start_piece(true);
    while (!d->running.empty())
        d->take_oldest();
    return std::move(d->done);
}
