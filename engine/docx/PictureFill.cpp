/*
 * Finds the pictures of a document whose alternative text holds a placeholder and puts an image in
 * each, chosen by the mapped cell. A placeholder leads to one of three images: a shared
 * transparent pixel for a blank cell, a QR code drawn from the cell's text, or whatever the
 * caller's ImageSource returns for it. The size of the picture's frame sets both the resolution of
 * a QR code and the placement of the image.
 */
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
    // Built once and shared, since picture_placement recognises the blank by its address; a fresh
    // copy per call would be fitted like an ordinary image.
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

std::shared_ptr<const PictureImage> qr_image(const QString& text, int pixels)
{
    return std::make_shared<PictureImage>(read_picture(qr_code_png(text, pixels), QStringLiteral("qr.png")));
}

} // namespace

// The first alternative text that parses wins; later ones are not looked at.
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

std::shared_ptr<const PictureImage> picture_image(const PicturePlaceholder& placeholder, const QString& cell,
    long long frame_cx, long long frame_cy, const ImageSource& images)
{
    // Tested before the kind, so a cell of spaces neither becomes a QR code nor reaches the image
    // source.
    if (cell.trimmed().isEmpty())
        return blank_image();
    if (placeholder.kind == PicturePlaceholder::Kind::QrCode)
        return qr_image(cell, qr_pixels(frame_cx, frame_cy));
    return images(cell);
}

int qr_pixels(long long frame_cx, long long frame_cy)
{
    // The shorter side counts: a frame of 1828800 by 914400 gives 914400 * 300 / 914400 = 300
    // pixels. If either side is zero or negative, one inch is assumed, also 300 pixels.
    const long long frameSide = std::min(frame_cx, frame_cy);
    const long long side = frameSide > 0 ? frameSide : kEmuPerInch;
    return static_cast<int>(std::clamp<long long>(side * kQrDotsPerInch / kEmuPerInch, kQrMinPixels, kQrMaxPixels));
}

FittedPicture picture_placement(long long frame_cx, long long frame_cy, const PictureImage& image)
{
    // One missing side replaces both: a 200 by 100 pixel image gets 1905000 by 952500.
    if (frame_cx <= 0 || frame_cy <= 0) {
        // A frame without a size shows the image at its own.
        frame_cx = image.width * kEmuPerPixel;
        frame_cy = image.height * kEmuPerPixel;
    }
    // The blank fills the whole frame; its 1 by 1 size says nothing about proportions.
    if (&image == blank_image().get())
        return FittedPicture {frame_cx, frame_cy, 0, 0};
    return fit_picture(frame_cx, frame_cy, image.width, image.height);
}

void fill_pictures(Document& document, const FieldMapping& mapping, const ImageSource& images)
{
    QStringList headers;
    for (const FieldMapping::Entry& entry : mapping.entries())
        headers.append(entry.first);
    // A cell shown by several pictures (a text box's two versions, a photo in
    // the header and the body) is read once and stored once.
    std::map<QString, std::shared_ptr<const PictureImage>> shown;
    for (PlacedPicture& placed : document.placed_pictures(Scope::Fillable)) {
        const std::optional<PicturePlaceholder> placeholder = picture_placeholder(placed.picture, headers);
        if (!placeholder || !mapping.contains(placeholder->column))
            continue;
        const QString cell = mapping.value(placeholder->column);
        const long long frameCx = placed.picture.frame_cx();
        const long long frameCy = placed.picture.frame_cy();
        const bool qr = placeholder->kind == PicturePlaceholder::Kind::QrCode;
        // The QR key carries the pixel size, so "A1" in two frame sizes gives two images, while
        // "qr:300:A1" and "file:A1" never collide. The reference points into the map, so the
        // assignment below also fills the cache.
        std::shared_ptr<const PictureImage>& image =
            shown[(qr ? QStringLiteral("qr:%1:").arg(qr_pixels(frameCx, frameCy)) : QStringLiteral("file:")) + cell];
        if (!image)
            image = picture_image(*placeholder, cell, frameCx, frameCy, images);
        placed.picture.show(document.add_image(placed.picture, image), picture_placement(frameCx, frameCy, *image));
    }
    // Comes after the loop, when every picture to be filled has its new image.
    document.drop_unshown_images();
}

} // namespace docx
