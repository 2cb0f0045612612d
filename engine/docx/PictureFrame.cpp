/*
 * Turns a picture's alternative text into a request for an image or a QR code, and works out where
 * an image sits inside its frame. Parsing goes in two steps: the brackets are checked and taken
 * off, then the bare name is classified against the headers. The geometry is separate from the
 * parsing, and neither keeps state between calls.
 */
#include "docx/PictureFrame.h"

#include "docx/Placeholders.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kQrPrefix = QStringLiteral("二维码");

} // namespace

std::optional<PicturePlaceholder> picture_placeholder(const QString& alt_text, const QStringList& headers)
{
    const QString text = alt_text.trimmed();
    if (text.size() < 3 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']')))
        return std::nullopt;
    const QString name = text.mid(1, text.size() - 2);
    if (name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']')) || name.trimmed().isEmpty())
        return std::nullopt;
    return picture_placeholder_named(name, headers);
}

PicturePlaceholder picture_placeholder_named(const QString& name, const QStringList& headers)
{
    PicturePlaceholder placeholder;
    placeholder.name = name;
    placeholder.column = name;
    if (headers.contains(name))
        return placeholder;
    const int colon = placeholder_colon(name);
    // A column must follow the colon, so "二维码:" alone stays an image. In "二维码:网址" the colon is at
    // 3 and the column starts at 4, with either form of colon.
    if (colon == kQrPrefix.size() && name.startsWith(kQrPrefix) && colon + 1 < name.size()) {
        placeholder.kind = PicturePlaceholder::Kind::QrCode;
        placeholder.column = name.mid(kQrPrefix.size() + 1);
    }
    return placeholder;
}

FittedPicture fit_picture(qint64 frame_cx, qint64 frame_cy, int width, int height)
{
    FittedPicture fitted;
    if (frame_cx <= 0 || frame_cy <= 0 || width <= 0 || height <= 0)
        return fitted;
    // The side that fills the frame takes the frame's length; the other
    // follows the image's aspect, rounded down so it never spills over.
    if (double(width) * double(frame_cy) >= double(height) * double(frame_cx)) {
        // A 200 × 100 image in a 4000 × 3000 frame compares 600000 with 400000, so cx is 4000, cy
        // 2000 and offset_y 500.
        fitted.cx = frame_cx;
        fitted.cy = std::min<qint64>(frame_cy, qint64(std::floor(double(frame_cx) * height / width)));
    } else {
        fitted.cy = frame_cy;
        fitted.cx = std::min<qint64>(frame_cx, qint64(std::floor(double(frame_cy) * width / height)));
    }
    // Rounding down gives 0 for a very thin image; a side keeps at least one unit.
    fitted.cx = std::max<qint64>(fitted.cx, 1);
    fitted.cy = std::max<qint64>(fitted.cy, 1);
    fitted.offset_x = (frame_cx - fitted.cx) / 2;
    fitted.offset_y = (frame_cy - fitted.cy) / 2;
    return fitted;
}
