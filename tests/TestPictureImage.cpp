// Images a row names for a picture: what kind they are, their size as shown,
// and a BMP turned into a PNG that other programs read back pixel for pixel.
#include "Peers.h"
#include "XlsFixture.h"

#include "EngineError.h"
#include "docx/PictureFrame.h"
#include "docx/PictureImage.h"
#include "docx/QrCode.h"

#include <QProcess>
#include <QTemporaryDir>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtTest>

namespace {

// High byte first, the order JPEG uses for segment lengths and frame sizes whatever byte order the
// EXIF data has. 640 is 0x0280 and comes out as 02 80. The casts drop bits above the lowest 16.
QByteArray be16(int v)
{
    return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v));
}

// A JPEG's headers as a camera writes them: an EXIF segment with the
// orientation (0 for none) and a baseline frame of the given size. The image
// data that would follow is not needed to tell the size.
QByteArray jpeg(int width, int height, int orientation, bool bigEndian = false)
{
    // The TIFF header: byte order mark, the number 42 ('*') and the offset 8 of the first
    // directory, which follows at once. The explicit length keeps the zero bytes, where a plain
    // literal would end at the first one.
    QByteArray tiff = bigEndian ? QByteArray("MM\0*\0\0\0\x08", 8) : QByteArray("II*\0\x08\0\0\0", 8);
    const auto u16 = [&](int v) { return bigEndian ? be16(v) : xls::u16(v); };
    // A 32-bit value in big-endian order is its upper half followed by its lower half, each
    // written by be16.
    const auto u32 = [&](quint32 v) { return bigEndian ? be16(int(v >> 16)) + be16(int(v & 0xFFFF)) : xls::u32(v); };
    tiff += u16(2); // two entries: the make, then the orientation
    // Four bytes of text fit in the entry's value field, so they stand there directly instead of
    // an offset to them.
    tiff += u16(0x010F) + u16(2) + u32(4) + QByteArray("Cam\0", 4);
    // A 16-bit value takes the first two bytes of the four-byte value field in either byte order,
    // and the zero after it fills the rest.
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
    // A next-directory offset of zero ends the chain.
    tiff += u32(0);
    QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray bytes("\xFF\xD8", 2);
    // A segment's length counts its own two bytes but not the marker: 2 + 14 = 16. This segment
    // stands before the EXIF one, so a reader has to step over it to find the orientation.
    bytes += QByteArray("\xFF\xE0", 2) + be16(16) + QByteArray("JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 14);
    if (orientation > 0)
        bytes += QByteArray("\xFF\xE1", 2) + be16(exif.size() + 2) + exif;
    // The frame's length is 17: 2 for itself, 1 for the sample depth, 4 for the size and 10 for
    // the three components. The height comes before the width.
    bytes += QByteArray("\xFF\xC0", 2) + be16(17) + QByteArray(1, 8) + be16(height) + be16(width)
        + QByteArray("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
    bytes += QByteArray("\xFF\xD9", 2);
    return bytes;
}

// A 24-bit BMP, bottom-up, 3 × 2: top row red, green, blue; bottom row white,
// black, grey; each row padded to four bytes.
QByteArray bmp24()
{
    // Pixels are stored blue, green, red, so the red one below is 00 00 FF. Three pixels take 9
    // bytes and 3 more pad the row to 12.
    const QByteArray bottom = QByteArray("\xFF\xFF\xFF\0\0\0\x80\x80\x80", 9) + QByteArray(3, '\0');
    const QByteArray top = QByteArray("\0\0\xFF\0\xFF\0\xFF\0\0", 9) + QByteArray(3, '\0');
    // With a positive height the first row in the file is the lowest one shown.
    const QByteArray pixels = bottom + top;
    QByteArray info = xls::u32(40) + xls::u32(3) + xls::u32(2) + xls::u16(1) + xls::u16(24) + xls::u32(0) + xls::u32(quint32(pixels.size()))
        + xls::u32(2835) + xls::u32(2835) + xls::u32(0) + xls::u32(0);
    // The last field of the file header is the offset of the pixels: 14 + 40 = 54. With 24 bytes
    // of pixels the file has 78 bytes, which the cut and patched rows of refused_data rely on.
    return QByteArray("BM", 2) + xls::u32(quint32(14 + info.size() + pixels.size())) + xls::u32(0) + xls::u32(14 + 40) + info
        + pixels;
}

// An 8-bit BMP with a two-colour palette, top-down (negative height), 2 × 1.
QByteArray bmp8()
{
    // Palette entries take four bytes each: entry 0 is black, entry 1 white.
    const QByteArray palette = QByteArray("\0\0\0\0\xFF\xFF\xFF\0", 8);
    // Index 1 and then index 0, so white on the left and black on the right, plus two bytes of row
    // padding.
    const QByteArray pixels = QByteArray("\x01\x00\0\0", 4);
    // The height -1 is written as its unsigned bit pattern FF FF FF FF; a reader must take the
    // field as signed to get one row, top-down. The 2 near the end is the number of palette
    // entries, which puts the pixels at 14 + 40 + 8 = 62.
    QByteArray info = xls::u32(40) + xls::u32(2) + xls::u32(quint32(-1)) + xls::u16(1) + xls::u16(8) + xls::u32(0) + xls::u32(4) + xls::u32(0)
        + xls::u32(0) + xls::u32(2) + xls::u32(0);
    return QByteArray("BM", 2) + xls::u32(quint32(14 + 40 + 8 + 4)) + xls::u32(0) + xls::u32(14 + 40 + 8) + info + palette + pixels;
}

// Just the screen header and the closing ';', with no frame at all. That is enough where the size
// is read from the header; the width and height are little-endian here, unlike in JPEG.
QByteArray gif(int width, int height)
{
    return QByteArray("GIF89a") + xls::u16(width) + xls::u16(height) + QByteArray("\0\0\0;", 4);
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds.
// Inputs are built in memory by the helpers above; only qrCodesReadBack needs an outside program.
class TestPictureImage : public QObject {
    Q_OBJECT

private slots:
    void kindsAndSizes_data();
    void kindsAndSizes();
    void jpegTurnedUpright_data();
    void jpegTurnedUpright();
    void refused_data();
    void refused();
    void bmpBecomesPng();
    void qrCodesReadBack_data();
    void qrCodesReadBack();
    void qrCodeTooLong();
    void altTexts_data();
    void altTexts();
    void fitting_data();
    void fitting();
};

void TestPictureImage::kindsAndSizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QSize>("size");
    QTest::newRow("JPEG, no EXIF") << jpeg(640, 480, 0) << QStringLiteral("照片.jpg") << QStringLiteral("jpeg")
                                   << QSize(640, 480);
    QTest::newRow("JPEG upright") << jpeg(640, 480, 1) << QStringLiteral("a.JPEG") << QStringLiteral("jpeg")
                                  << QSize(640, 480);
    QTest::newRow("JPEG, big-endian EXIF") << jpeg(640, 480, 1, true) << QStringLiteral("a.jpg")
                                           << QStringLiteral("jpeg") << QSize(640, 480);
    // EXIF defines the orientations 1 to 8. A 9 counts as no turn, so the bytes and the size stay
    // as stored.
    QTest::newRow("JPEG, nonsense orientation") << jpeg(640, 480, 9) << QStringLiteral("a.jpg")
                                                << QStringLiteral("jpeg") << QSize(640, 480);
    // The pixel buffer holds four bytes per pixel: 5 × 7 × 4 = 140.
    QTest::newRow("PNG") << encode_png(QByteArray(5 * 7 * 4, '\x7F'), 5, 7) << QStringLiteral("签名.png")
                         << QStringLiteral("png") << QSize(5, 7);
    QTest::newRow("GIF") << gif(300, 200) << QStringLiteral("章.gif") << QStringLiteral("gif") << QSize(300, 200);
    QTest::newRow("BMP becomes PNG") << bmp24() << QStringLiteral("旧.bmp") << QStringLiteral("png") << QSize(3, 2);
}

void TestPictureImage::kindsAndSizes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QSize, size);
    const PictureImage image = read_picture(bytes, name);
    QCOMPARE(image.extension(), extension);
    // This holds for JPEG because the extension reported is "jpeg", whatever the file name said:
    // "a.jpg" gives "image/jpeg".
    QCOMPARE(image.content_type(), QStringLiteral("image/") + extension);
    QCOMPARE(QSize(image.width, image.height), size);
    // JPEG, PNG and GIF go into the document as they are.
    if (!name.endsWith(QLatin1String(".bmp")))
        QCOMPARE(image.bytes, bytes);
}

void TestPictureImage::jpegTurnedUpright_data()
{
    // Stored 64 × 32 in quadrants: red, green on top, blue, white below. The
    // corners as each EXIF orientation shows the image.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("bigEndian");
    // Each letter names the stored quadrant seen in that corner, so orientation 1 reads RGBW.
    QTest::addColumn<QString>("corners"); // top left, top right, bottom left, bottom right
    QTest::newRow("1 as stored") << 1 << false << QStringLiteral("RGBW");
    QTest::newRow("2 mirrored") << 2 << false << QStringLiteral("GRWB");
    QTest::newRow("3 half a turn") << 3 << false << QStringLiteral("WBGR");
    QTest::newRow("4 upside down mirrored") << 4 << true << QStringLiteral("BWRG");
    QTest::newRow("5 transposed") << 5 << false << QStringLiteral("RBGW");
    // Turned clockwise, the stored bottom left (B) comes to the top left, the top left (R) to the
    // top right, the bottom right (W) to the bottom left and the top right (G) to the bottom
    // right: BRWG.
    QTest::newRow("6 a quarter clockwise") << 6 << false << QStringLiteral("BRWG");
    QTest::newRow("6, big-endian EXIF") << 6 << true << QStringLiteral("BRWG");
    QTest::newRow("7 transverse") << 7 << true << QStringLiteral("WGBR");
    QTest::newRow("8 a quarter anticlockwise") << 8 << false << QStringLiteral("GWRB");
}

// Turning needs real image data, which jpeg() does not write. So Qt encodes a picture, the EXIF
// segment from jpeg() is spliced into it, and the result of read_picture is decoded again to see
// which colour lies in each corner.
void TestPictureImage::jpegTurnedUpright()
{
    QFETCH(int, orientation);
    QFETCH(bool, bigEndian);
    QFETCH(QString, corners);
    // The quadrants are 32 × 16, whole multiples of the 16-pixel blocks that JPEG colour
    // subsampling can use, so no block mixes two colours.
    QImage stored(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool right = x >= 32;
            const bool bottom = y >= 16;
            stored.setPixel(x, y, bottom ? (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255)) : (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)));
        }
    }
    QByteArray plain;
    QBuffer buffer(&plain);
    buffer.open(QIODevice::WriteOnly);
    // JPEG is lossy; the high quality keeps the colours near enough to pure for the thresholds of
    // 200 below.
    QVERIFY(stored.save(&buffer, "JPEG", 95));
    // The camera's EXIF segment, right after the start of the image.
    const QByteArray headers = jpeg(64, 32, orientation, bigEndian);
    // Found only when the orientation is above 0, as it is in each row; jpeg() leaves the segment
    // out for 0.
    const int exifAt = headers.indexOf("\xFF\xE1");
    // The casts to unsigned keep a byte of 0x80 or more from turning negative before the sum. The
    // length leaves out the two marker bytes, hence the + 2 when the segment is copied.
    const int exifLength = (std::uint8_t(headers[exifAt + 2]) << 8) + std::uint8_t(headers[exifAt + 3]);
    const QByteArray camera = plain.left(2) + headers.mid(exifAt, exifLength + 2) + plain.mid(2);

    const PictureImage image = read_picture(camera, QStringLiteral("照片.jpg"));
    QCOMPARE(image.format, PictureImage::Format::Jpeg);
    // Orientations 5 to 8 include a quarter turn or a transposition, so width and height change
    // places.
    const QSize shown = orientation >= 5 ? QSize(32, 64) : QSize(64, 32);
    QCOMPARE(QSize(image.width, image.height), shown);
    // Read back by a reader that honours EXIF: the orientation now says
    // "as stored", so it shows what a reader that ignores EXIF shows.
    for (const bool honoursExif : {false, true}) {
        QBuffer turned;
        turned.setData(image.bytes);
        QImageReader reader(&turned, "JPEG");
        // Both passes are needed. Pixels left unturned with the old orientation kept would look
        // right to the reader that honours it, and turned pixels with the old orientation kept
        // would look right to the one that ignores it.
        reader.setAutoTransform(honoursExif);
        const QImage shownImage = reader.read();
        QCOMPARE(shownImage.size(), shown);
        const auto letter = [&](int x, int y) {
            const QColor c = shownImage.pixelColor(x, y);
            // White has to be tested first, since it passes the test for red as well. Whatever
            // passes none of the tests counts as blue.
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                return QLatin1Char('W');
            if (c.red() > 200)
                return QLatin1Char('R');
            return c.green() > 200 ? QLatin1Char('G') : QLatin1Char('B');
        };
        const int w = shown.width();
        const int h = shown.height();
        // Samples the middle of each quadrant, away from edges where compression blurs the
        // colours, in the order of the corners column. For 64 × 32 the points are (16, 8), (48,
        // 8), (16, 24) and (48, 24).
        const QString seen = QString(letter(w / 4, h / 4)) + letter(3 * w / 4, h / 4) + letter(w / 4, 3 * h / 4)
            + letter(3 * w / 4, 3 * h / 4);
        QCOMPARE(seen, corners);
    }
}

void TestPictureImage::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("text named .png") << QByteArray("这不是图片") << QStringLiteral("a.png")
                                     << QStringLiteral("文件内容与扩展名不符，不是有效的 PNG 图片");
    // The name decides which kind is expected: a JPEG that would pass as .jpg is refused here with
    // the same message as plain text.
    QTest::newRow("JPEG named .png") << jpeg(10, 10, 0) << QStringLiteral("a.png")
                                     << QStringLiteral("文件内容与扩展名不符，不是有效的 PNG 图片");
    QTest::newRow("another format") << QByteArray("II*\0", 4) << QStringLiteral("scan.tif")
                                    << QStringLiteral("只支持 JPEG、PNG、GIF 和 BMP 图片");
    // The bytes alone do not settle the kind either, so a GIF without an extension counts as
    // unsupported.
    QTest::newRow("no extension") << gif(1, 1) << QStringLiteral("photo") << QStringLiteral("只支持 JPEG、PNG、GIF 和 BMP 图片");
    // The EXIF segment covers bytes 20 to 67, so a cut at 40 falls inside it and no frame follows
    // to give a size.
    QTest::newRow("JPEG cut before its frame") << jpeg(10, 10, 6).left(40) << QStringLiteral("a.jpg")
                                               << QStringLiteral("JPEG 文件已损坏");
    // The same kind of header passes in kindsAndSizes when no turn is needed. Orientation 6
    // requires the pixels, and there are none.
    QTest::newRow("turned JPEG without its image data")
        << jpeg(64, 32, 6) << QStringLiteral("a.jpg")
        << QStringLiteral("JPEG 图片无法按拍摄方向转正（文件可能已损坏，或使用了少见的编码）");
    // These eight bytes are the PNG signature, with nothing after it.
    QTest::newRow("PNG without its header") << QByteArray("\x89PNG\r\n\x1A\n", 8) << QStringLiteral("a.png")
                                            << QStringLiteral("PNG 文件已损坏");
    QTest::newRow("GIF of no size") << gif(0, 5) << QStringLiteral("a.gif") << QStringLiteral("图片的尺寸无效");
    // 60 of the 78 bytes: both headers are whole, but only 6 of the 24 pixel bytes are left.
    QTest::newRow("BMP cut short") << bmp24().left(60) << QStringLiteral("a.bmp") << QStringLiteral("BMP 文件已损坏");
    QByteArray compressed = bmp24();
    // The compression field is 16 bytes into the info header, which starts at 14.
    compressed[30] = 1; // RLE
    QTest::newRow("compressed BMP") << compressed << QStringLiteral("a.bmp")
                                    << QStringLiteral("不支持压缩的或这种位数的 BMP 文件");
    QByteArray huge = bmp24();
    // Width and height are the four-byte fields at 18 and 22. The pixels are far too few for this
    // size as well, so the message expected shows that the size is judged before the amount of
    // data.
    huge.replace(18, 8, xls::u32(100000) + xls::u32(100000));
    QTest::newRow("BMP too large") << huge << QStringLiteral("a.bmp") << QStringLiteral("BMP 图片的尺寸无效");
}

void TestPictureImage::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, message);
    try {
        read_picture(bytes, name);
        // Reached only if nothing was thrown. The handler takes EngineError alone, so another type
        // of exception is not mistaken for a refusal.
        QFAIL("read");
    } catch (const EngineError& error) {
        QCOMPARE(error.message(), message);
    }
}

// The PNG a BMP becomes holds its pixels, rows the right way up, palettes applied.
void TestPictureImage::bmpBecomesPng()
{
    // Naming the format makes a BMP passed through unchanged fail to load, which the size check
    // below then reports.
    const QImage colours = QImage::fromData(read_picture(bmp24(), QStringLiteral("a.bmp")).bytes, "PNG");
    QCOMPARE(colours.size(), QSize(3, 2));
    QCOMPARE(colours.pixel(0, 0), qRgba(255, 0, 0, 255));
    QCOMPARE(colours.pixel(1, 0), qRgba(0, 255, 0, 255));
    QCOMPARE(colours.pixel(2, 0), qRgba(0, 0, 255, 255));
    QCOMPARE(colours.pixel(0, 1), qRgba(255, 255, 255, 255));
    QCOMPARE(colours.pixel(1, 1), qRgba(0, 0, 0, 255));
    QCOMPARE(colours.pixel(2, 1), qRgba(128, 128, 128, 255));

    const QImage palette = QImage::fromData(read_picture(bmp8(), QStringLiteral("a.bmp")).bytes, "PNG");
    QCOMPARE(palette.size(), QSize(2, 1));
    // The left pixel has index 1, the palette's white. Swapped colours here would mean the indices
    // or the palette were read wrongly.
    QCOMPARE(palette.pixel(0, 0), qRgba(255, 255, 255, 255));
    QCOMPARE(palette.pixel(1, 0), qRgba(0, 0, 0, 255));
}

void TestPictureImage::qrCodesReadBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minPixels");
    QTest::newRow("a web address") << QStringLiteral("https://verify.example.com/c?id=NO.2026-001") << 600;
    QTest::newRow("Chinese") << QStringLiteral("张三，证书编号 2026-001，荣誉证书") << 300;
    // A code cannot be drawn with less than one pixel per module, so the image comes out larger
    // than the 1 asked for; the size is a minimum.
    QTest::newRow("one character, tiny frame") << QStringLiteral("1") << 1;
    // Two characters of 3 bytes each, 300 times: 1,800 bytes, still under the 2,331 that level M
    // holds.
    QTest::newRow("a long text") << QStringLiteral("编号").repeated(300) << 1200;
}

// What a phone's reader decodes is the cell text, and the image is as large
// as asked, in whole pixels per module, with the quiet zone white.
void TestPictureImage::qrCodesReadBack()
{
    QFETCH(QString, text);
    QFETCH(int, minPixels);
    const QByteArray png = qr_code_png(text, minPixels);
    const QImage image = QImage::fromData(png, "PNG");
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), image.height());
    QVERIFY2(image.width() >= minPixels, qPrintable(QString::number(image.width())));
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), qRgb(255, 255, 255));

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("qr.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    SKIP_WITHOUT(qr_reader_missing);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file.fileName()});
    QVERIFY2(zbar.waitForFinished(30000), "zbarimg (zbar-tools) did not run");
    QCOMPARE(zbar.exitCode(), 0);
    QString decoded = QString::fromUtf8(zbar.readAllStandardOutput());
    if (decoded.endsWith(QLatin1Char('\n')))
        decoded.chop(1);
    QCOMPARE(decoded, text);
}

void TestPictureImage::qrCodeTooLong()
{
    try {
        qr_code_png(QStringLiteral("证").repeated(1000), 100); // 3,000 bytes; a code holds 2,331 at level M
        QFAIL("drawn");
    } catch (const EngineError& error) {
        // The message counts UTF-8 bytes, not characters: 1,000 characters of 3 bytes give 3000.
        QCOMPARE(error.message(), QStringLiteral("文字太长，无法生成二维码（3000 字节）"));
    }
}

void TestPictureImage::altTexts_data()
{
    QTest::addColumn<QString>("alt");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("found"); // "image:列" or "qr:列", or "" for no placeholder
    // The third header itself starts with the QR prefix, so "[二维码:编号]" can mean that column or a
    // code made from 编号.
    const QStringList headers {QStringLiteral("照片"), QStringLiteral("网址"), QStringLiteral("二维码:编号")};
    QTest::newRow("a column's image") << QStringLiteral("[照片]") << headers << QStringLiteral("image:照片");
    QTest::newRow("white space around") << QStringLiteral(" \n[照片]\t") << headers << QStringLiteral("image:照片");
    QTest::newRow("a QR code") << QStringLiteral("[二维码:网址]") << headers << QStringLiteral("qr:网址");
    QTest::newRow("a QR code, full-width colon") << QStringLiteral("[二维码：网址]") << headers << QStringLiteral("qr:网址");
    QTest::newRow("a header with the prefix wins") << QStringLiteral("[二维码:编号]") << headers
                                                   << QStringLiteral("image:二维码:编号");
    QTest::newRow("no headers: the name decides") << QStringLiteral("[二维码:编号]") << QStringList()
                                                  << QStringLiteral("qr:编号");
    QTest::newRow("an unknown column is still one") << QStringLiteral("[签名]") << headers << QStringLiteral("image:签名");
    QTest::newRow("a description") << QStringLiteral("公司标志") << headers << QString();
    QTest::newRow("brackets inside text") << QStringLiteral("见[照片]") << headers << QString();
    // The whole alt text, apart from outer white space, has to be one placeholder.
    QTest::newRow("two placeholders") << QStringLiteral("[照片][网址]") << headers << QString();
    QTest::newRow("empty brackets") << QStringLiteral("[ ]") << headers << QString();
    // With nothing after the colon there is no column to encode, so the whole name is taken as an
    // image column.
    QTest::newRow("the prefix alone") << QStringLiteral("[二维码:]") << QStringList() << QStringLiteral("image:二维码:");
}

void TestPictureImage::altTexts()
{
    QFETCH(QString, alt);
    QFETCH(QStringList, headers);
    QFETCH(QString, found);
    const std::optional<PicturePlaceholder> placeholder = picture_placeholder(alt, headers);
    QCOMPARE(placeholder.has_value(), !found.isEmpty());
    if (placeholder) {
        const QString kind = placeholder->kind == PicturePlaceholder::Kind::QrCode ? QStringLiteral("qr")
                                                                                  : QStringLiteral("image");
        // The column may hold a colon itself, as in "image:二维码:编号", so the two parts are joined
        // for comparison rather than split from the expected text.
        QCOMPARE(kind + QLatin1Char(':') + placeholder->column, found);
    }
}

void TestPictureImage::fitting_data()
{
    QTest::addColumn<qint64>("frameCx");
    QTest::addColumn<qint64>("frameCy");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QRect>("fitted"); // offset and size in EMU
    // A 3 cm × 4 cm frame (1,080,000 × 1,440,000 EMU).
    QTest::newRow("same shape") << qint64(1080000) << qint64(1440000) << QSize(300, 400) << QRect(0, 0, 1080000, 1440000);
    // The width is the limit: 1,080,000 × 300 / 400 = 810,000 high, and half of the 630,000 left
    // over goes above it.
    QTest::newRow("landscape in portrait") << qint64(1080000) << qint64(1440000) << QSize(400, 300)
                                           << QRect(0, 315000, 1080000, 810000);
    // Here the height is the limit: 1,440,000 × 100 / 800 = 180,000 wide, with (1,080,000 -
    // 180,000) / 2 = 450,000 on the left.
    QTest::newRow("tall and narrow") << qint64(1080000) << qint64(1440000) << QSize(100, 800)
                                     << QRect(450000, 0, 180000, 1440000);
    QTest::newRow("small image grows") << qint64(1080000) << qint64(1440000) << QSize(3, 4) << QRect(0, 0, 1080000, 1440000);
    // A third of 1,000,000 is cut to 333,333, and half of the remaining 666,667 is cut to 333,333
    // too.
    QTest::newRow("rounded down, never over") << qint64(1000000) << qint64(1000000) << QSize(3, 1)
                                              << QRect(0, 333333, 1000000, 333333);
    // The height works out at 1000 / 100,000 = 0.01 and is raised to 1 instead of vanishing. The
    // offset is (1000 - 1) / 2, cut to 499.
    QTest::newRow("a hairline stays visible") << qint64(1000) << qint64(1000) << QSize(100000, 1) << QRect(0, 499, 1000, 1);
    QTest::newRow("no frame") << qint64(0) << qint64(1000) << QSize(10, 10) << QRect(0, 0, 0, 0);
}

void TestPictureImage::fitting()
{
    QFETCH(qint64, frameCx);
    QFETCH(qint64, frameCy);
    QFETCH(QSize, pixels);
    QFETCH(QRect, fitted);
    const FittedPicture result = fit_picture(frameCx, frameCy, pixels.width(), pixels.height());
    QCOMPARE(QRect(int(result.offset_x), int(result.offset_y), int(result.cx), int(result.cy)), fitted);
    // Offset plus size must stay inside the frame after rounding too; a side below zero counts as
    // zero.
    QVERIFY(result.offset_x + result.cx <= std::max<qint64>(frameCx, 0));
    QVERIFY(result.offset_y + result.cy <= std::max<qint64>(frameCy, 0));
}

QTEST_GUILESS_MAIN(TestPictureImage)
#include "TestPictureImage.moc"
