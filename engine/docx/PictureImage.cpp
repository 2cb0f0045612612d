/*
 * Checks an image file's bytes against its name, reads its pixel size from the headers and
 * produces the bytes a document can hold. JPEG, PNG and GIF bytes pass through, except that a JPEG
 * with an orientation other than 1 goes through a lossless transform and has its header read
 * again. A BMP is expanded to RGBA rows and packed as a PNG by the same writer that serves the two
 * public encoders. Damaged, unsupported or mismatched input leaves by an EngineError, so a
 * returned image has a positive width and height.
 */
#include "docx/PictureImage.h"

#include "EngineError.h"
#include "sheet/LittleEndian.h"

#include <QFileInfo>
#include <QtEndian>

#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

// The most pixels a BMP may have to be converted: 40 megapixels is
// far beyond any photo on a certificate, and its pixels take 160 MB.
constexpr qint64 kMaxConvertedPixels = 40'000'000;

// Fields of the headers, at a byte offset the caller has checked.
std::uint32_t big32(const QByteArray& b, int at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

int big16(const QByteArray& b, int at)
{
    return qFromBigEndian<quint16>(b.constData() + at);
}

int little16(const QByteArray& b, int at)
{
    return u16(b.constData() + at);
}

std::uint32_t little32(const QByteArray& b, int at)
{
    return u32(b.constData() + at);
}

[[noreturn]] void unreadable(const QString& why)
{
    throw EngineError(ErrorKind::Damaged, why);
}

enum class Kind { Jpeg, Png, Gif, Bmp };

std::optional<Kind> kind_of_bytes(const QByteArray& b)
{
    if (b.startsWith("\xFF\xD8\xFF"))
        return Kind::Jpeg;
    if (b.startsWith("\x89PNG\r\n\x1A\n"))
        return Kind::Png;
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return Kind::Gif;
    // "BM" is only two letters, so a minimum length is asked for as well before the bytes count as
    // a BMP.
    if (b.startsWith("BM") && b.size() >= 26)
        return Kind::Bmp;
    return std::nullopt;
}

std::optional<Kind> kind_of_name(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpe"))
        return Kind::Jpeg;
    if (suffix == QLatin1String("png"))
        return Kind::Png;
    if (suffix == QLatin1String("gif"))
        return Kind::Gif;
    if (suffix == QLatin1String("bmp"))
        return Kind::Bmp;
    return std::nullopt;
}

// The EXIF orientation in an APP1 segment's body ("Exif\0\0" and a TIFF
// structure), or 1 when it has none or it cannot be read. `at` is set to
// where its value's two bytes are in the segment.
int exif_orientation(const QByteArray& segment, int& at)
{
    // Six bytes of "Exif\0\0" and the eight of the TIFF header make 14, which lets the reads of
    // the byte order and of the offset at 4 go unchecked below.
    if (!segment.startsWith(QByteArray("Exif\0\0", 6)) || segment.size() < 14)
        return 1;
    // Offsets inside the TIFF structure count from its own start, not from the segment's, so it is
    // cut out first; the 6 is added back when `at` is set.
    const QByteArray tiff = segment.mid(6);
    const bool little = tiff.startsWith("II");
    if (!little && !tiff.startsWith("MM"))
        return 1;
    const auto u16 = [&](int at) { return little ? little16(tiff, at) : big16(tiff, at); };
    const auto u32 = [&](int at) { return little ? little32(tiff, at) : big32(tiff, at); };
    const std::uint32_t ifd = u32(4);
    // The unsigned comparison comes first: it rules out offsets that would turn negative in the
    // int conversion. Two bytes must remain for the entry count.
    if (ifd > std::uint32_t(tiff.size()) || tiff.size() - int(ifd) < 2)
        return 1;
    const int entries = u16(int(ifd));
    for (int i = 0; i < entries; ++i) {
        // Entries are 12 bytes each after the two-byte count: with the directory at 8, the first
        // is at 10 and the second at 22.
        const int entry = int(ifd) + 2 + i * 12;
        if (entry + 12 > tiff.size())
            return 1;
        // 0x0112 is the orientation tag and type 3 a 16-bit value, which is stored in the entry
        // itself, 8 bytes in. An entry at 10 therefore sets `at` to 6 + 10 + 8 = 24.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const int value = u16(entry + 8);
            at = 6 + entry + 8;
            // A value outside 1 to 8 counts as upright. This also keeps the result a valid index
            // for the operation table in turn_upright().
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

// A JPEG's size as stored and its EXIF orientation (1 to 8: 1 as stored, 3
// turned half way, 6 and 8 a quarter clockwise and anticlockwise, 2, 4, 5 and
// 7 the same mirrored; 1 when it has none).
struct JpegHeader {
    int width = 0;
    int height = 0;
    int orientation = 1;
    int orientationAt = -1; // where the orientation's value is in the file
};

// Walks the marker segments from the start of the file to the first frame header, which holds the
// size. An orientation is picked up only if its segment comes before that header. Running into the
// image data, the end or a broken segment first raises Damaged.
JpegHeader read_jpeg(const QByteArray& b)
{
    JpegHeader image;
    // The first two bytes are the start marker, which the caller has already matched.
    int at = 2;
    while (at + 4 <= b.size()) {
        if (std::uint8_t(b[at]) != 0xFF)
            unreadable(QStringLiteral("JPEG 文件已损坏"));
        const int marker = std::uint8_t(b[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the next marker's
        // bytes for a length and lose the place.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const int length = big16(b, at + 2);
        // The length counts its own two bytes but not the marker's two, so less than 2 is
        // impossible and the segment ends at at + 2 + length.
        if (length < 2 || at + 2 + length > b.size())
            unreadable(QStringLiteral("JPEG 文件已损坏"));
        // C0 to CF are frame headers apart from three: C4 holds Huffman tables, C8 is reserved and
        // CC sets arithmetic coding conditions.
        const bool frame = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // APP1 segments also carry other data, such as XMP. One without an orientation leaves
        // orientationAt at -1, so the next is still tried; the first that has one wins.
        if (marker == 0xE1 && image.orientationAt < 0) {
            int valueAt = -1;
            image.orientation = exif_orientation(b.mid(at + 4, length - 2), valueAt);
            if (valueAt >= 0)
                image.orientationAt = at + 4 + valueAt;
        }
        if (frame) {
            // Length 7 covers the length field, one byte of precision, and the height and width,
            // the last of which ends at at + 9.
            if (length < 7)
                unreadable(QStringLiteral("JPEG 文件已损坏"));
            image.height = big16(b, at + 5);
            image.width = big16(b, at + 7);
            return image;
        }
        if (marker == 0xDA || marker == 0xD9)
            break; // the image data, or the end, before any frame header
        at += 2 + length;
    }
    unreadable(QStringLiteral("JPEG 文件已损坏"));
}

void read_png(const QByteArray& b, PictureImage& image)
{
    // The 8-byte signature and a whole IHDR chunk (length, type, 13 bytes of data, checksum) make
    // 33 bytes. IHDR must come first, so its fields are at fixed offsets.
    if (b.size() < 33 || b.mid(12, 4) != "IHDR")
        unreadable(QStringLiteral("PNG 文件已损坏"));
    // Sizes are unsigned in the file; capping them keeps a huge one from becoming a negative int.
    image.width = int(std::min<std::uint32_t>(big32(b, 16), std::numeric_limits<int>::max()));
    image.height = int(std::min<std::uint32_t>(big32(b, 20), std::numeric_limits<int>::max()));
}

void read_gif(const QByteArray& b, PictureImage& image)
{
    // The 6-byte signature and the 7-byte logical screen descriptor, whose first fields are the
    // width and height.
    if (b.size() < 13)
        unreadable(QStringLiteral("GIF 文件已损坏"));
    image.width = little16(b, 6);
    image.height = little16(b, 8);
}

// A BMP's pixels as RGBA, for the PNG it becomes: uncompressed 1, 4, 8
// (with their palettes), 24 and 32 bits per pixel, bottom-up or top-down.
QByteArray bmp_pixels(const QByteArray& b, int& width, int& height)
{
    // The 14-byte file header and the 40-byte info header; every fixed field read below lies
    // within them.
    if (b.size() < 54)
        unreadable(QStringLiteral("BMP 文件已损坏"));
    const std::uint32_t dataOffset = little32(b, 10);
    const std::uint32_t headerSize = little32(b, 14);
    if (headerSize < 40)
        throw EngineError(ErrorKind::Unsupported, QStringLiteral("不支持这种旧式 BMP 文件"));
    // Both are signed in the file, and a negative height marks rows stored top-down. Widening to
    // 64 bits lets even the lowest 32-bit height be negated and the two be multiplied without
    // overflow.
    const qint64 signedWidth = qint32(little32(b, 18));
    const qint64 signedHeight = qint32(little32(b, 22));
    const int bits = little16(b, 28);
    const std::uint32_t compression = little32(b, 30);
    const bool topDown = signedHeight < 0;
    const qint64 w = signedWidth;
    const qint64 h = topDown ? -signedHeight : signedHeight;
    if (w <= 0 || h <= 0 || w * h > kMaxConvertedPixels)
        unreadable(QStringLiteral("BMP 图片的尺寸无效"));
    // Bit fields in the usual order only (what 32-bit BMPs with alpha use).
    const bool fields = compression == 3 && bits == 32;
    if (!(compression == 0 || fields) || !(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
        throw EngineError(ErrorKind::Unsupported, QStringLiteral("不支持压缩的或这种位数的 BMP 文件"));
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, so (120 + 31)
    // / 32 = 4 words, or 16 bytes.
    const qint64 stride = ((w * bits + 31) / 32) * 4;
    // The offset is checked before the subtraction, then all rows must fit in what is left, so the
    // loops below need no bounds check on pixel data.
    if (dataOffset > std::uint32_t(b.size()) || qint64(b.size()) - dataOffset < stride * h)
        unreadable(QStringLiteral("BMP 文件已损坏"));
    QByteArray palette;
    if (bits <= 8) {
        // A colour count of 0 means the full palette for the depth, such as 16 colours at 4 bits.
        const qint64 colours = little32(b, 46) ? qint64(little32(b, 46)) : (qint64(1) << bits);
        const qint64 start = 14 + qint64(headerSize);
        // The palette must end before the pixels start; as that offset is already known to be
        // within the file, so is the palette.
        if (colours > 256 || start + colours * 4 > dataOffset)
            unreadable(QStringLiteral("BMP 文件已损坏"));
        palette = b.mid(int(start), int(colours * 4));
    }
    width = int(w);
    height = int(h);
    QByteArray rgba(int(w * h * 4), '\0');
    char* out = rgba.data();
    for (qint64 y = 0; y < h; ++y) {
        // The output runs top to bottom, so a bottom-up file is read from its last row: with h =
        // 3, y = 0 takes row 2.
        const qint64 row = topDown ? y : h - 1 - y;
        const char* in = b.constData() + dataOffset + row * stride;
        for (qint64 x = 0; x < w; ++x) {
            std::uint8_t r = 0, g = 0, bl = 0, a = 255;
            if (bits >= 24) {
                const char* p = in + x * (bits / 8);
                // Pixels are stored blue, green, red, as are the palette's four-byte entries.
                bl = std::uint8_t(p[0]);
                g = std::uint8_t(p[1]);
                r = std::uint8_t(p[2]);
                // Without bit fields the fourth byte is ignored and the pixel stays opaque.
                if (bits == 32 && fields)
                    a = std::uint8_t(p[3]);
            } else {
                const qint64 bit = x * bits;
                // The leftmost pixel is in the high bits. At 4 bits, x = 2 starts at bit 8 and
                // shifts byte 1 by 4; x = 3 starts at bit 12 and shifts it by 0.
                const int shift = 8 - bits - int(bit % 8);
                const int index = (std::uint8_t(in[bit / 8]) >> shift) & ((1 << bits) - 1);
                // A palette may be shorter than the depth can index, so each index is checked.
                if (index * 4 + 3 >= palette.size())
                    unreadable(QStringLiteral("BMP 文件已损坏"));
                bl = std::uint8_t(palette[index * 4]);
                g = std::uint8_t(palette[index * 4 + 1]);
                r = std::uint8_t(palette[index * 4 + 2]);
            }
            *out++ = char(r);
            *out++ = char(g);
            *out++ = char(bl);
            *out++ = char(a);
        }
    }
    return rgba;
}

// The JPEG turned as its EXIF orientation says, losslessly (the compressed
// blocks are moved, not decoded and coded again), with the orientation set
// to 1: renderers disagree on whether they honour it, an upright image
// needs nobody to. The other markers (EXIF, colour profile) are kept. Edge
// blocks that cannot be turned whole, under 16 pixels, are trimmed.
void turn_upright(PictureImage& image, int orientation)
{
    // Indexed by orientation, 1 to 8; entry 0 only fills the place. Orientation 6, for example,
    // takes ROT90.
    static constexpr int kOperations[] = {TJXOP_NONE, TJXOP_NONE, TJXOP_HFLIP, TJXOP_ROT180, TJXOP_VFLIP,
        TJXOP_TRANSPOSE, TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};
    const tjhandle handle = tjInitTransform();
    if (!handle)
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法转换图片"));
    tjtransform transform {};
    transform.op = kOperations[orientation];
    transform.options = TJXOPT_TRIM;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int failed = tjTransform(handle, reinterpret_cast<const unsigned char*>(image.bytes.constData()),
        static_cast<unsigned long>(image.bytes.size()), 1, &out, &outSize, &transform, 0);
    QByteArray turned;
    if (!failed && out)
        turned = QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(outSize));
    // The library allocated this buffer, so the library frees it, once the bytes are copied. Both
    // releases come before the check that may throw, so a failure leaks nothing.
    tjFree(out);
    tjDestroy(handle);
    if (turned.isEmpty())
        unreadable(QStringLiteral("JPEG 图片无法按拍摄方向转正（文件可能已损坏，或使用了少见的编码）"));
    // The result is read afresh: quarter turns swap the sides, trimming can shorten them, and the
    // orientation's value may have moved.
    const JpegHeader upright = read_jpeg(turned);
    const int at = upright.orientationAt;
    if (at >= 0 && upright.orientation != 1) {
        // The value's nonzero byte is its low one: first when little-endian.
        const bool little = turned.at(at) != '\0';
        // The value is 2 to 8 here, so just one of its two bytes is nonzero and shows the byte
        // order. Writing 1 in that order leaves the rest of the EXIF data as it was.
        turned[at] = char(little ? 1 : 0);
        turned[at + 1] = char(little ? 0 : 1);
    }
    image.bytes = turned;
    image.width = upright.width;
    image.height = upright.height;
}

void append_big32(QByteArray& bytes, std::uint32_t value)
{
    char field[4];
    qToBigEndian<quint32>(value, field);
    bytes.append(field, 4);
}

void append_chunk(QByteArray& png, const char* type, const QByteArray& data)
{
    // The length counts the data alone, while the checksum covers the type and the data but not
    // the length.
    append_big32(png, std::uint32_t(data.size()));
    const int typeAt = png.size();
    png.append(type, 4);
    png.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + typeAt), uInt(4 + data.size()));
    append_big32(png, std::uint32_t(crc));
}

} // namespace

QString PictureImage::extension() const
{
    switch (format) {
    case Format::Jpeg:
        return QStringLiteral("jpeg");
    case Format::Png:
        return QStringLiteral("png");
    case Format::Gif:
        return QStringLiteral("gif");
    }
    return QStringLiteral("png");
}

QString PictureImage::content_type() const
{
    // This works because the extensions are also the MIME subtypes; "jpg" in extension() would
    // give a wrong content type.
    return QStringLiteral("image/") + extension();
}

PictureImage read_picture(const QByteArray& bytes, const QString& name)
{
    const std::optional<Kind> named = kind_of_name(name);
    if (!named)
        throw EngineError(ErrorKind::WrongFormat, QStringLiteral("只支持 JPEG、PNG、GIF 和 BMP 图片"));
    const std::optional<Kind> actual = kind_of_bytes(bytes);
    // Unrecognised bytes compare unequal to a named kind too, so past this check `actual` holds a
    // value.
    if (actual != named)
        throw EngineError(ErrorKind::WrongFormat, QStringLiteral("文件内容与扩展名不符，不是有效的 %1 图片")
                                                      .arg(QFileInfo(name).suffix().toUpper()));
    PictureImage image;
    switch (*actual) {
    case Kind::Jpeg: {
        image.format = PictureImage::Format::Jpeg;
        image.bytes = bytes;
        const JpegHeader header = read_jpeg(bytes);
        image.width = header.width;
        image.height = header.height;
        // A JPEG with a zero side skips the transform and gets the size error at the end instead.
        if (header.width > 0 && header.height > 0 && header.orientation != 1)
            turn_upright(image, header.orientation);
        break;
    }
    case Kind::Png:
        image.format = PictureImage::Format::Png;
        image.bytes = bytes;
        read_png(bytes, image);
        break;
    case Kind::Gif:
        image.format = PictureImage::Format::Gif;
        image.bytes = bytes;
        read_gif(bytes, image);
        break;
    case Kind::Bmp: {
        int width = 0;
        int height = 0;
        const QByteArray rgba = bmp_pixels(bytes, width, height);
        image.format = PictureImage::Format::Png;
        image.bytes = encode_png(rgba, width, height);
        image.width = width;
        image.height = height;
        break;
    }
    }
    if (image.width <= 0 || image.height <= 0)
        unreadable(QStringLiteral("图片的尺寸无效"));
    return image;
}

namespace {

// PNG bytes of rows of `row_bytes` each, in the given bit depth and colour type.
QByteArray png_of_rows(const QByteArray& pixels, qint64 row_bytes, int width, int height, int depth, int colour)
{
    QByteArray raw;
    raw.reserve(int((row_bytes + 1) * height));
    for (int y = 0; y < height; ++y) {
        raw.append('\0'); // no filter
        raw.append(pixels.constData() + y * row_bytes, int(row_bytes));
    }
    // The bound is the worst case for this input, so the buffer is large enough; compress2() then
    // sets packedSize to the length really used, and the resize drops the rest.
    uLongf packedSize = compressBound(uLong(raw.size()));
    QByteArray packed(int(packedSize), '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.constData()),
            uLong(raw.size()), Z_BEST_SPEED)
        != Z_OK) {
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法转换图片"));
    }
    packed.resize(int(packedSize));
    QByteArray header;
    append_big32(header, std::uint32_t(width));
    append_big32(header, std::uint32_t(height));
    // The three zeros are the compression method, the filter method and no interlacing, completing
    // the 13 bytes of IHDR.
    header.append(char(depth)).append(char(colour)).append(char(0)).append(char(0)).append(char(0));
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", packed);
    append_chunk(png, "IEND", QByteArray());
    return png;
}

} // namespace

QByteArray encode_png(const QByteArray& rgba, int width, int height)
{
    return png_of_rows(rgba, qint64(width) * 4, width, height, 8, 6); // 8-bit RGBA
}

QByteArray encode_bilevel_png(const QByteArray& bits, int width, int height)
{
    // Each row is rounded up to whole bytes: a width of 10 takes (10 + 7) / 8 = 2.
    return png_of_rows(bits, (qint64(width) + 7) / 8, width, height, 1, 0); // 1-bit grey
}
