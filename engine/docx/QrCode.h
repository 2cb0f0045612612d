#pragma once

#include <QByteArray>
#include <QString>

// A text as a QR code, drawn as a PNG for a picture: error correction M, the
// text's UTF-8 bytes as data, black modules on white with the quiet zone of
// four modules around them, each module a square of whole pixels, so the
// image is at least `min_pixels` wide (and as tall) and prints sharply.
// Raises EngineError for text too long for a QR code.
QByteArray qr_code_png(const QString& text, int min_pixels);
