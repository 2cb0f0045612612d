#include "docx/QrCode.h"

#include "EngineError.h"
#include "docx/PictureImage.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

constexpr int kQuietZone = 4; // modules of white on each side, as the standard asks
// Pixels a module takes: at least a few, so a reader finds its edges on a
// screen too; at most enough, since more adds bytes, not sharpness.
constexpr int kMinModulePixels = 4;
constexpr int kMaxModulePixels = 32;
// The ECI designator that says the data is UTF-8.
constexpr unsigned kUtf8Designator = 26;

// The code of the bytes; text beyond ASCII is marked as UTF-8, or readers
// guess its encoding (and take long Chinese text for Shift JIS). Plain ASCII
// goes without the mark, which a few old readers do not know.
QRcode* encode(const QByteArray& data)
{
    const std::unique_ptr<QRinput, void (*)(QRinput*)> input(QRinput_new2(0, QR_ECLEVEL_M), QRinput_free);
    if (!input)
        return nullptr;
    const bool ascii = std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && QRinput_appendECIheader(input.get(), kUtf8Designator) != 0)
        return nullptr;
    if (QRinput_append(input.get(), QR_MODE_8, data.size(), reinterpret_cast<const unsigned char*>(data.constData()))
        != 0)
        return nullptr;
    return QRcode_encodeInput(input.get());
}

} // namespace

QByteArray qr_code_png(const QString& text, int min_pixels)
{
    const QByteArray data = text.toUtf8();
    errno = 0;
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(encode(data), QRcode_free);
    if (!code) {
        if (errno == ERANGE)
            throw EngineError(ErrorKind::TooLarge, QStringLiteral("文字太长，无法生成二维码（%1 字节）").arg(data.size()));
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("无法生成二维码"));
    }
    const int modules = code->width + 2 * kQuietZone;
    const int scale = std::clamp((std::max(min_pixels, 1) + modules - 1) / modules, kMinModulePixels, kMaxModulePixels);
    const int side = modules * scale;
    const int rowBytes = (side + 7) / 8;
    QByteArray bits(rowBytes * side, '\xFF'); // white
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                char* row = bits.data() + ((y + kQuietZone) * scale + dy) * rowBytes;
                for (int dx = 0; dx < scale; ++dx) {
                    const int px = (x + kQuietZone) * scale + dx;
                    row[px / 8] = char(row[px / 8] & ~(0x80 >> (px % 8)));
                }
            }
        }
    }
    return encode_bilevel_png(bits, side, side);
}
