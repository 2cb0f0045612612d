// libFuzzer target: an image file a row names for a picture (the input after
// its first byte, which picks the extension it is named with), read as a
// document takes it and fitted into a frame; and the input as a picture's
// alternative text. Whatever the bytes, they are refused or read, never more.
#include "EngineError.h"
#include "docx/PictureFrame.h"
#include "docx/PictureImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kNames[] = {"照片.jpg", "签名.png", "章.gif", "旧.bmp"};
    const QString name = QString::fromUtf8(kNames[data[0] % 4]);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    try {
        const PictureImage image = read_picture(bytes, name);
        fit_picture(1080000, 1440000, image.width, image.height);
    } catch (const EngineError&) {
    }
    picture_placeholder(QString::fromUtf8(bytes), {QStringLiteral("照片"), QStringLiteral("二维码:编号")});
    return 0;
}
