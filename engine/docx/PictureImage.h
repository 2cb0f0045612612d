#pragma once

#include <QByteArray>
#include <QString>

// An image file a row names for a picture, ready to be a document's media
// part: JPEG, PNG and GIF as they are, BMP converted to PNG, a JPEG that
// EXIF says to show turned or mirrored turned upright without loss. Only the
// headers are read; the pixels of JPEG, PNG and GIF are never decoded.
struct PictureImage {
    enum class Format {
        Jpeg,
        Png,
        Gif,
    };

    Format format = Format::Png;
    QByteArray bytes; // what the media part holds
    int width = 0; // in pixels
    int height = 0;

    // The part's extension and content type: "jpeg", "image/jpeg"; "png"; "gif".
    QString extension() const;
    QString content_type() const;
};

// Reads an image from its bytes. `name` is the file's name as written, whose
// extension must agree with what the bytes are (.jpg/.jpeg, .png, .gif,
// .bmp). Raises EngineError with the reason in the user's words: not an
// image of a kind a document takes, an extension that lies, or a damaged or
// unsupported file.
PictureImage read_picture(const QByteArray& bytes, const QString& name);

// An RGBA image (8 bits per channel, rows top to bottom, no padding) as PNG
// bytes.
QByteArray encode_png(const QByteArray& rgba, int width, int height);
// A black-and-white image (one bit a pixel, 1 for white, each row starting
// on a byte, rows top to bottom) as a 1-bit grey PNG.
QByteArray encode_bilevel_png(const QByteArray& bits, int width, int height);
