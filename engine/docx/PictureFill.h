#pragma once

#include "docx/DocxDocument.h"
#include "docx/FieldMapping.h"
#include "docx/PictureFrame.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

struct PictureImage;

namespace docx {

// The image a cell names for a picture, read; raises EngineError with the
// row's reason when there is none to show.
using ImageSource = std::function<std::shared_ptr<const PictureImage>(const QString& cell_text)>;

// Every picture whose alternative text is a placeholder naming one of the
// mapping's keys shows that row's image, in every place but comments: the
// file the cell names ([照片]) or a QR code of the cell's text
// ([二维码:网址]), fitted into the picture's frame and centred. An empty
// cell leaves the frame showing nothing, at its size. Raises what `images`
// raises, and EngineError for text too long for a QR code.
void fill_pictures(Document& document, const FieldMapping& mapping, const ImageSource& images);

// The image a picture placeholder shows in a frame of frame_cx × frame_cy EMU
// for a cell: nothing to see for an empty cell, a QR code of the text drawn
// for the frame's size, or the image `images` gives for the file the cell
// names. Raises as fill_pictures().
std::shared_ptr<const PictureImage> picture_image(const PicturePlaceholder& placeholder, const QString& cell,
    long long frame_cx, long long frame_cy, const ImageSource& images);
// How many pixels wide a QR code is drawn for such a frame (at least; a
// module takes whole pixels): enough to print sharply.
int qr_pixels(long long frame_cx, long long frame_cy);
// Where that image goes in the frame: fitted and centred, or over the whole
// frame when there is nothing to see; a frame without a size takes the
// image's own at 96 pixels an inch.
FittedPicture picture_placement(long long frame_cx, long long frame_cy, const PictureImage& image);

// A picture placeholder and where it is.
struct PictureSite {
    PicturePlaceholder placeholder;
    Place where;
};
// The picture placeholders in every place but comments, in document order;
// see picture_placeholder() for the headers' part.
std::vector<PictureSite> find_picture_placeholders(Document& document, const QStringList& headers = {});

// What a picture's alternative texts ask for: the first that is a placeholder.
std::optional<PicturePlaceholder> picture_placeholder(const Picture& picture, const QStringList& headers);

} // namespace docx
