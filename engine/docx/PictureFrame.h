#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A picture in a template whose alternative text is a placeholder: "[照片]"
// shows the image file the row's 照片 cell names, "[二维码:网址]" a QR code of
// the row's 网址 cell.
struct PicturePlaceholder {
    enum class Kind {
        Image,
        QrCode,
    };
    Kind kind = Kind::Image;
    QString name; // the placeholder's name as written: "照片", "二维码:网址"
    QString column; // the column it takes: "照片", "网址"
};

// What a picture's alternative text asks for, or nothing when it is no
// placeholder. The text, without white space around it, must be a whole
// "[名]" holding no other bracket. A name that is a header is that column's
// image, even when it starts with "二维码:" (a header always wins); otherwise
// "二维码:" (or "二维码：") and a column name ask for a QR code. Without
// headers (a template checked alone) the name alone decides.
std::optional<PicturePlaceholder> picture_placeholder(const QString& alt_text, const QStringList& headers = {});
// The same for a picture placeholder's name (without its brackets), as
// detection lists it.
PicturePlaceholder picture_placeholder_named(const QString& name, const QStringList& headers = {});

// Where an image of `width` × `height` pixels goes in a picture's frame of
// `frame_cx` × `frame_cy` EMU: as large as fits with its aspect kept,
// centred, never beyond the frame.
struct FittedPicture {
    qint64 cx = 0;
    qint64 cy = 0;
    qint64 offset_x = 0; // from the frame's left edge
    qint64 offset_y = 0; // from the frame's top edge
};
FittedPicture fit_picture(qint64 frame_cx, qint64 frame_cy, int width, int height);
