#include "docx/PictureFill.h"

#include "docx/PictureImage.h"
#include "docx/QrCode.h"

#include <algorithm>
#include <map>

namespace docx {

namespace {

constexpr long long kEmuPerInch = 914400;
constexpr long long kEmuPerPixel = 9525; // at 96 pixels an inch
// QR codes are drawn for printing at this resolution, within these bounds.
constexpr long long kQrDotsPerInch = 300;
constexpr int kQrMinPixels = 64;
constexpr int kQrMaxPixels = 2400;

// One fully transparent pixel, stretched over a frame whose cell is empty.
std::shared_ptr<const PictureImage> blank_image()
{
    static const std::shared_ptr<const PictureImage> blank = [] {
        auto image = std::make_shared<PictureImage>();
        image->format = PictureImage::Format::Png;
        image->bytes = encode_png(QByteArray(4, '\0'), 1, 1);
        image->width = 1;
        image->height = 1;
        return image;
    }();
    return blank;
}

std::shared_ptr<const PictureImage> qr_image(const QString& text, long long side)
{
    const int pixels = static_cast<int>(std::clamp<long long>(side * kQrDotsPerInch / kEmuPerInch, kQrMinPixels, kQrMaxPixels));
    return std::make_shared<PictureImage>(read_picture(qr_code_png(text, pixels), QStringLiteral("qr.png")));
}

} // namespace

std::optional<PicturePlaceholder> picture_placeholder(const Picture& picture, const QStringList& headers)
{
    for (const std::string& text : picture.alt_texts()) {
        if (std::optional<PicturePlaceholder> placeholder = ::picture_placeholder(QString::fromStdString(text), headers))
            return placeholder;
    }
    return std::nullopt;
}

std::vector<PictureSite> find_picture_placeholders(Document& document, const QStringList& headers)
{
    std::vector<PictureSite> sites;
    for (const PlacedPicture& placed : document.placed_pictures(Scope::Fillable)) {
        if (std::optional<PicturePlaceholder> placeholder = picture_placeholder(placed.picture, headers))
            sites.push_back({std::move(*placeholder), placed.place});
    }
    return sites;
}

void fill_pictures(Document& document, const FieldMapping& mapping, const ImageSource& images)
{
    QStringList headers;
    for (const FieldMapping::Entry& entry : mapping.entries())
        headers.append(entry.first);
    // A cell shown by several pictures (a text box's two versions, a photo in
    // the header and the body) is read once and stored once.
    std::map<QString, std::shared_ptr<const PictureImage>> files;
    for (PlacedPicture& placed : document.placed_pictures(Scope::Fillable)) {
        const std::optional<PicturePlaceholder> placeholder = picture_placeholder(placed.picture, headers);
        if (!placeholder || !mapping.contains(placeholder->column))
            continue;
        const QString cell = mapping.value(placeholder->column);
        long long frameCx = placed.picture.frame_cx();
        long long frameCy = placed.picture.frame_cy();
        std::shared_ptr<const PictureImage> image;
        if (cell.trimmed().isEmpty()) {
            image = blank_image();
        } else if (placeholder->kind == PicturePlaceholder::Kind::QrCode) {
            const long long side = std::min(frameCx, frameCy) > 0 ? std::min(frameCx, frameCy) : kEmuPerInch;
            std::shared_ptr<const PictureImage>& code = files[QStringLiteral("qr:%1:").arg(side) + cell];
            if (!code)
                code = qr_image(cell, side);
            image = code;
        } else {
            std::shared_ptr<const PictureImage>& file = files[QStringLiteral("file:") + cell];
            if (!file)
                file = images(cell);
            image = file;
        }
        if (frameCx <= 0 || frameCy <= 0) {
            // A frame without a size shows the image at its own.
            frameCx = image->width * kEmuPerPixel;
            frameCy = image->height * kEmuPerPixel;
        }
        const FittedPicture placement = image == blank_image()
            ? FittedPicture {frameCx, frameCy, 0, 0}
            : fit_picture(frameCx, frameCy, image->width, image->height);
        placed.picture.show(document.add_image(placed.picture, image), placement);
    }
}

} // namespace docx
