// Pictures whose alternative text is a placeholder, filled row by row: each
// place a picture can be, each kind of image a row can name, a batch's rows
// with their files, and a merged document's images.
#include "DocxFixture.h"
#include "WorkerRun.h"

#include "EngineError.h"
#include "batch/GenerateWorker.h"
#include "docx/DocxDocument.h"
#include "docx/PictureFill.h"
#include "docx/PictureImage.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <pugixml.hpp>

using namespace fixture;

namespace {

// In EMU, at 360000 to the centimetre. The VML layouts give the same frame as 141.75pt, which
// comes to 1800225 EMU, so the two kinds of frame differ by 225 and the size check has to tell
// them apart.
constexpr long long kFrame = 1800000; // a square frame of 5 cm

// Encodes in memory, so the same bytes can be written to a folder and later compared with the
// media part in the package.
QByteArray image_bytes(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The default format has no alpha channel, so a colour's transparency is lost unless the caller
// asks for a format such as ARGB32, as the transparent PNG sample does.
QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// A JPEG stored 64 × 32 that EXIF says to show turned a quarter clockwise.
QByteArray turned_jpeg()
{
    const QByteArray plain = image_bytes(filled(64, 32, Qt::darkGreen), "JPEG");
    // The length is passed because the literal holds zero bytes; without it the array would end at
    // the first of them. The same goes for the EXIF prefix below.
    const QByteArray tiff = QByteArray("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker before them: 26 + 6 + 2
    // = 34, written high byte first as 0 and 34.
    const int length = exif.size() + 2;
    // The new segment goes straight after the two bytes that start a JPEG; the rest of the encoded
    // file follows unchanged.
    return plain.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif + plain.mid(2);
}

// One image cell and what should come of it. An empty failure means the row must succeed, and then
// the stored image is checked against the size here.
struct Sample {
    QString file; // as the cell names it; empty for an empty cell
    // Being null, not merely empty, is what keeps the test from writing a file. The empty cell's
    // sample is null too, as it names no file.
    QByteArray bytes; // what the file holds; null for a missing file
    // After any EXIF turn: the JPEG stored as 64 × 32 is expected as 32 × 64. Left unset for an
    // empty cell and for failing rows, where it is not read.
    QSize shown; // the size the image shows at
    QString failure; // the row's reason, when it fails
};

// The keys become part of the test row names and are used to look the sample up again, so a
// renamed key must also be renamed where the test compares it, as with the EXIF sample.
QMap<QString, Sample> samples()
{
    QMap<QString, Sample> all;
    all[QStringLiteral("portrait JPEG")] = {QStringLiteral("竖.jpg"), image_bytes(filled(300, 400, Qt::blue), "JPEG"), {300, 400}, {}};
    all[QStringLiteral("landscape PNG")] = {QStringLiteral("横.png"), image_bytes(filled(400, 200, Qt::red), "PNG"), {400, 200}, {}};
    all[QStringLiteral("transparent PNG")] = {QStringLiteral("章.png"),
        image_bytes(filled(100, 100, QColor(255, 0, 0, 60), QImage::Format_ARGB32), "PNG"), {100, 100}, {}};
    all[QStringLiteral("JPEG turned by EXIF")] = {QStringLiteral("手机.jpg"), turned_jpeg(), {32, 64}, {}};
    // These 13 bytes hold no pixels, so the size has to come from the file's header, and the file
    // is expected in the package byte for byte.
    all[QStringLiteral("GIF")] = {QStringLiteral("动.gif"), QByteArray("GIF89a\x20\0\x10\0\0\0\0;", 13), {32, 16}, {}};
    all[QStringLiteral("BMP")] = {QStringLiteral("旧.bmp"), image_bytes(filled(30, 60, Qt::yellow), "BMP"), {30, 60}, {}};
    all[QStringLiteral("empty cell")] = {QString(), QByteArray(), {}, {}};
    all[QStringLiteral("missing file")] = {QStringLiteral("照片/无.jpg"), QByteArray(), {},
        QStringLiteral("找不到图片 照片/无.jpg")};
    // The first half of this message is added by the test's own image source; the half after the
    // colon has to come from read_picture, which must notice that the content does not match the
    // extension.
    all[QStringLiteral("text named .png")] = {QStringLiteral("假.png"), QByteArray("不是图片"), {},
        QStringLiteral("图片无法读取: 文件内容与扩展名不符，不是有效的 PNG 图片")};
    return all;
}

// One place for the picture, with what the checks need to know about it. The flags do not build
// anything: they must agree with the body or header written beside them.
struct Layout {
    QString body; // the document's body
    QString header; // a default header's content; empty for none
    QString part; // the part holding the picture
    // An anchored picture is expected to keep its frame and gain a crop; one that is not takes a
    // frame of the image's own aspect and has no crop.
    bool anchored = false;
    // Selects the frame size given in points and a small tolerance for its rounding.
    bool vml = false;
    int copies = 1; // a text box is written twice: DrawingML and its VML fallback
};

QMap<QString, Layout> layouts()
{
    const QString photo = QStringLiteral("[照片]");
    // The id has to match the one template_of gives the header part, or the section would refer to
    // a header that does not exist.
    const QString sectionWithHeader = section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rIdH1"))});
    QMap<QString, Layout> all;
    all[QStringLiteral("inline")] = {paragraph(run(QStringLiteral("照片：")) + picture(photo, kFrame, kFrame)), {},
        QStringLiteral("word/document.xml")};
    all[QStringLiteral("anchored")] = {paragraph(picture(photo, kFrame, kFrame, true)), {},
        QStringLiteral("word/document.xml"), true};
    all[QStringLiteral("VML")] = {paragraph(vml_picture(photo, QStringLiteral("width:141.75pt;height:141.75pt"))), {},
        QStringLiteral("word/document.xml"), false, true};
    all[QStringLiteral("table cell")] = {table({{paragraph(run(QStringLiteral("[姓名]")))}, {paragraph(picture(photo, kFrame, kFrame))}}),
        {}, QStringLiteral("word/document.xml")};
    all[QStringLiteral("text box")] = {paragraph(text_box(paragraph(picture(photo, kFrame, kFrame)))), {},
        QStringLiteral("word/document.xml"), false, false, 2};
    // As LibreOffice writes a picture: DrawingML, and a VML copy without
    // alternative text for older readers.
    QString drawing = picture(photo, kFrame, kFrame);
    // Takes off the run's opening tag, 5 characters, and its closing tag, 6, which is where 11
    // comes from. What remains can sit inside the one run written below; this relies on the
    // fixture returning a run whose tag has no attributes.
    drawing = drawing.mid(5, drawing.size() - 11);
    QString copy = vml_picture(QString(), QStringLiteral("width:141.75pt;height:141.75pt"));
    copy = copy.mid(5, copy.size() - 11);
    all[QStringLiteral("with a VML fallback")] = {paragraph(QStringLiteral("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">%1"
                                                                        "</mc:Choice><mc:Fallback>%2</mc:Fallback></mc:AlternateContent></w:r>")
                                                             .arg(drawing, copy)),
        {}, QStringLiteral("word/document.xml"), false, false, 2};
    // The section properties come last in the body, and the picture is in the header alone, so the
    // part to look in is the header and not the document.
    all[QStringLiteral("header")] = {paragraph(run(QStringLiteral("[姓名]"))) + sectionWithHeader,
        paragraph(picture(photo, kFrame, kFrame, true)), QStringLiteral("word/header1.xml"), true};
    return all;
}

// Builds the package for a layout and adds the sample image that its pictures show until they are
// filled.
QByteArray template_of(const Layout& layout)
{
    QList<StoryPart> parts;
    if (!layout.header.isEmpty())
        parts.append({QStringLiteral("rIdH1"), QStringLiteral("header"), layout.header});
    return with_sample_image(make_docx(layout.body, parts));
}

// The keys are column names without the square brackets that surround them in the template.
FieldMapping row(const QString& name, const QString& photo)
{
    FieldMapping mapping;
    mapping.insert(QStringLiteral("姓名"), name);
    mapping.insert(QStringLiteral("照片"), photo);
    return mapping;
}

// The images every picture of a part shows, by their relationships: media
// part names, in document order.
QStringList shown_media(const QByteArray& docx, const QString& part)
{
    // Each picture's relationship id is looked up in the part's own .rels file, since ids have
    // meaning within one part only. A picture whose id has no relationship still yields an entry,
    // "(none)", so the count and the positions stay true to the pictures.
    pugi::xml_document xml;
    const QByteArray partBytes = entry(docx, part);
    xml.load_buffer(partBytes.constData(), static_cast<std::size_t>(partBytes.size()));
    pugi::xml_document relationships;
    // The relationships sit in a _rels folder beside the part: word/document.xml has
    // word/_rels/document.xml.rels.
    const QString relationshipsName =
        part.left(part.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("_rels/") + part.mid(part.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(".rels");
    const QByteArray relationshipBytes = entry(docx, relationshipsName);
    relationships.load_buffer(relationshipBytes.constData(), static_cast<std::size_t>(relationshipBytes.size()));
    QStringList media;
    // pugixml does not resolve namespaces, so the prefixes are matched as written: a part using
    // other prefixes for the same namespaces would show no pictures here. DrawingML names its
    // image in r:embed, VML in r:id.
    for (const pugi::xpath_node& found : xml.select_nodes("//a:blip/@r:embed | //v:imagedata/@r:id")) {
        const std::string id = found.attribute().value();
        const pugi::xml_node target =
            relationships.document_element().find_child_by_attribute("Relationship", "Id", id.c_str());
        // Targets are taken as relative to the part's folder, so media/sample.png becomes
        // word/media/sample.png, the name the package entry has.
        const QString folder = part.left(part.lastIndexOf(QLatin1Char('/')) + 1);
        media << (target ? folder + QString::fromUtf8(target.attribute("Target").value()) : QStringLiteral("(none)"));
    }
    return media;
}

} // namespace

class TestPictureFill : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first to fill the table, then the slot of the same name
    // once for each row of it.
    void placesAndImages_data();
    void placesAndImages();
    void qrCodeReadsBack_data();
    void qrCodeReadsBack();
    void sampleKeptWhileShown();
    void detection();
    void batchRows();
    void mergedKeepsEachImageOnce();
    void mergedIdsStayUnique();
};

void TestPictureFill::placesAndImages_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("sample");
    const auto allLayouts = layouts();
    const auto allSamples = samples();
    // Crosses 7 layouts with 9 samples, giving 63 rows. The table carries just the two names, and
    // the test looks the structures up by them, so Layout and Sample need not be registered as Qt
    // meta types.
    for (const QString& layout : allLayouts.keys()) {
        for (const QString& sample : allSamples.keys())
            QTest::newRow(qPrintable(layout + QStringLiteral(", ") + sample)) << layout << sample;
    }
}

void TestPictureFill::placesAndImages()
{
    QFETCH(QString, layout);
    QFETCH(QString, sample);
    const Layout where = layouts()[layout];
    const Sample image = samples()[sample];
    QTemporaryDir dir;
    // For the missing file nothing is written, so the source below finds no such path; for an
    // empty cell there is nothing to write.
    if (!image.bytes.isNull()) {
        QDir(dir.path()).mkpath(QFileInfo(QDir(dir.path()).filePath(image.file)).path());
        QVERIFY(!write_file(dir, image.file, image.bytes).isEmpty());
    }
    // Stands in for the source of images a batch would supply: it resolves the cell against the
    // temporary folder and reports a failure by throwing. Its two messages are the ones the
    // failing samples expect, so they must be changed together.
    const docx::ImageSource source = [&](const QString& cell) -> std::shared_ptr<const PictureImage> {
        const QString path = QDir(dir.path()).filePath(cell);
        if (!QFileInfo::exists(path))
            throw EngineError(ErrorKind::NotFound, QStringLiteral("找不到图片 %1").arg(cell));
        try {
            return std::make_shared<PictureImage>(read_picture(read_file(path), path));
        } catch (const EngineError& error) {
            throw EngineError(ErrorKind::Unreadable, QStringLiteral("图片无法读取: %1").arg(error.message()));
        }
    };

    const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(template_of(where));
    // The text is filled first, with the photo's column in the same mapping. The picture must
    // still be recognised afterwards, so this pass may not replace the placeholder in its
    // alternative text.
    fill_placeholders(*document, row(QStringLiteral("张三"), image.file), FillPlaces::Default);
    // A failing row must throw with exactly the expected text. Nothing is saved or checked beyond
    // that, hence the return.
    if (!image.failure.isEmpty()) {
        try {
            fill_pictures(*document, row(QStringLiteral("张三"), image.file), source);
            QFAIL("the row should fail");
        } catch (const EngineError& error) {
            QCOMPARE(error.message(), image.failure);
        }
        return;
    }
    fill_pictures(*document, row(QStringLiteral("张三"), image.file), source);
    const QByteArray docx = document->save_to_bytes();

    // The picture shows a media part of the package holding the image.
    const QStringList media = shown_media(docx, where.part);
    // The count is checked before the list is indexed. A text box and a picture with a fallback
    // have two copies, and filling just one would leave the other showing the sample.
    QCOMPARE(media.size(), where.copies);
    QVERIFY(media[0] != QLatin1String("(none)"));
    QCOMPARE(media.back(), media.front()); // one media part for both
    const QByteArray stored = entry(docx, media[0]);
    const PictureImage shown = read_picture(stored, media[0]);
    // An empty cell does not remove the picture: it is given an image of a single transparent
    // pixel, so the place stays but looks blank.
    if (image.file.isEmpty()) {
        QCOMPARE(QSize(shown.width, shown.height), QSize(1, 1)); // one transparent pixel over the frame
        QVERIFY(QImage::fromData(stored).pixelColor(0, 0).alpha() == 0);
    } else {
        QCOMPARE(QSize(shown.width, shown.height), image.shown);
        // The other formats must be stored exactly as they were read. A BMP and a JPEG with an
        // EXIF turn are held to the shown size alone, as their stored bytes may differ from the
        // file's.
        if (!image.file.endsWith(QLatin1String(".bmp")) && sample != QLatin1String("JPEG turned by EXIF"))
            QCOMPARE(stored, image.bytes);
    }
    // A part whose extension has no content type makes the package invalid, so filling with a JPEG
    // has to declare that extension even if the template used PNG alone.
    const QString extension = media[0].mid(media[0].lastIndexOf(QLatin1Char('.')) + 1);
    QVERIFY(entry(docx, QStringLiteral("[Content_Types].xml")).contains(QStringLiteral("Extension=\"%1\"").arg(extension).toUtf8()));

    // The frame: an anchored picture keeps it, the others take the image's
    // aspect inside it; the template's crop, effects and border are gone.
    const std::unique_ptr<docx::Document> reopened = docx::Document::open_bytes(docx);
    // Read back from the saved bytes, so the sizes are those a reader of the file would find and
    // not what the filled document holds in memory.
    const std::vector<docx::PlacedPicture> pictures = reopened->placed_pictures(docx::Scope::Fillable);
    QCOMPARE(pictures.size(), std::size_t(where.copies));
    const docx::Picture& picture = pictures.front().picture;
    const long long frame = where.vml ? 1800225 : kFrame; // 141.75 pt
    // The expected size comes from fit_picture itself, so this checks that filling applies it, not
    // its arithmetic. A 300 × 400 photo keeping its aspect in a 1800000 frame would be 1350000
    // wide. An empty cell covers the whole frame.
    const FittedPicture fitted = image.file.isEmpty() ? FittedPicture {frame, frame, 0, 0}
                                                      : fit_picture(frame, frame, image.shown.width(), image.shown.height());
    // A hundredth of a point is 127 EMU, at 12700 to the point.
    const long long tolerance = where.vml ? 127 : 0; // VML writes points to two decimals
    QVERIFY(std::abs(picture.frame_cx() - (where.anchored ? frame : fitted.cx)) <= tolerance);
    QVERIFY(std::abs(picture.frame_cy() - (where.anchored ? frame : fitted.cy)) <= tolerance);
    const QByteArray xml = entry(docx, where.part);
    QVERIFY(!xml.contains("<a:ln"));
    QVERIFY(!xml.contains("<a:lum"));
    QVERIFY(!xml.contains("outerShdw"));
    QVERIFY(!xml.contains("cropleft"));
    // Looks for the template's old crop value and not for the element, because an anchored picture
    // rightly has a new a:srcRect.
    QVERIFY(!xml.contains("l=\"10000\""));
    // An anchored frame shows the image centred by cropping outwards, on
    // the sides the image leaves free.
    QCOMPARE(xml.contains("<a:srcRect"), where.anchored);
    // Crop values are thousandths of a percent of the image, and a negative one adds empty space
    // on that side. A 400 × 200 image in the square frame is 1800000 by 900000, leaving 450000
    // above and below: half its height, so -50000 each. A 300 × 400 one leaves 225000 left and
    // right, about -16667 each.
    if (where.anchored) {
        const QRegularExpressionMatch crop = QRegularExpression(
            QStringLiteral("<a:srcRect l=\"(-?\\d+)\" t=\"(-?\\d+)\" r=\"(-?\\d+)\" b=\"(-?\\d+)\"/>")).match(QString::fromUtf8(xml));
        QVERIFY(crop.hasMatch());
        // For a square image and for an empty cell both flags are false, so none of the four
        // values may be negative.
        const bool wide = !image.file.isEmpty() && image.shown.width() > image.shown.height();
        const bool tall = !image.file.isEmpty() && image.shown.width() < image.shown.height();
        QCOMPARE(crop.captured(1).toInt() < 0, tall);
        QCOMPARE(crop.captured(3).toInt() < 0, tall);
        QCOMPARE(crop.captured(2).toInt() < 0, wide);
        QCOMPARE(crop.captured(4).toInt() < 0, wide);
        if (tall) // the image's side beside a margin: half of what it leaves free
            QVERIFY(std::abs(crop.captured(1).toInt() - crop.captured(3).toInt()) <= 1);
    }
    QVERIFY(xml.contains(QStringLiteral("[照片]").toUtf8())); // the alternative text stays
    // The template's sample goes with the last relationship to it; the
    // header's template still relates it from the main part.
    const bool sampleKept = layout == QLatin1String("header");
    // A null entry means the package has no such part. Leaving the sample behind would carry an
    // unused image in every generated file.
    QCOMPARE(entry(docx, QStringLiteral("word/media/sample.png")).isNull(), !sampleKept);
    // The first 5 characters are "word/", so this is the picture's own .rels file. It must have
    // dropped the sample in the header layout too, where the image itself stays.
    QVERIFY(!entry(docx, where.part.left(5) + QStringLiteral("_rels/") + where.part.mid(5) + QStringLiteral(".rels")).contains("sample.png"));
}

void TestPictureFill::sampleKeptWhileShown()
{
    // The sample also shows as the company logo: it stays, with its relationship.
    const QByteArray docx = with_sample_image(make_docx(paragraph(picture(QStringLiteral("[照片]"), kFrame, kFrame))
        + paragraph(picture(QStringLiteral("公司标志"), kFrame, kFrame))));
    const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(docx);
    // The cell is empty and no image source is given: the blank picture has to be made without
    // asking for a file.
    fill_pictures(*document, row(QStringLiteral("张三"), QString()), {});
    const QByteArray filled = document->save_to_bytes();
    QCOMPARE(entry(filled, QStringLiteral("word/media/sample.png")).size(), entry(docx, QStringLiteral("word/media/sample.png")).size());
    // The logo is the second of the two pictures, hence the last entry.
    QCOMPARE(shown_media(filled, QStringLiteral("word/document.xml")).last(), QStringLiteral("word/media/sample.png"));
}

void TestPictureFill::qrCodeReadsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("web address") << QStringLiteral("https://example.com/verify?id=2026-0001");
    // Characters beyond ASCII check that the text's encoding survives being written to the code
    // and read back.
    QTest::newRow("Chinese") << QStringLiteral("证书编号：京A-2026-0001，持证人张三");
}

void TestPictureFill::qrCodeReadsBack()
{
    QFETCH(QString, text);
    // The code is read by an outside program, so without it the test is skipped, not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        QSKIP("zbarimg (zbar-tools) is not installed");
    // The spaces around the brackets are deliberate: a placeholder has to be recognised with them.
    const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(
        with_sample_image(make_docx(paragraph(picture(QStringLiteral(" [二维码:网址] "), 1440000, 1440000)))));
    FieldMapping mapping;
    mapping.insert(QStringLiteral("网址"), text);
    // Throws if it is called, so the test fails should a QR code's text be taken for a file name.
    fill_pictures(*document, mapping, [](const QString&) -> std::shared_ptr<const PictureImage> {
        throw EngineError(ErrorKind::NotFound, QStringLiteral("a QR code reads no file"));
    });
    const QByteArray docx = document->save_to_bytes();
    const QStringList media = shown_media(docx, QStringLiteral("word/document.xml"));
    QCOMPARE(media.size(), 1);
    const PictureImage code = read_picture(entry(docx, media[0]), media[0]);
    QCOMPARE(code.width, code.height);
    // There are 914400 EMU to the inch, so a frame of 1440000 needs at least 472 pixels.
    // Multiplying first keeps the precision, but in int arithmetic it would overflow for a frame
    // above 7158278.
    QVERIFY(code.width >= 1440000 * 300 / 914400); // sharp when printed at 300 dpi
    QTemporaryDir dir;
    const QString file = write_file(dir, QStringLiteral("qr.png"), code.bytes);
    QProcess zbar;
    // With --raw the program prints the text without the kind of code in front; the line end it
    // adds is trimmed before comparing.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
    QVERIFY(zbar.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), text);
}

// Checks which alternative texts count as placeholders and how they are split into a name, a
// column and a kind, in document order, without filling anything.
void TestPictureFill::detection()
{
    const QString box = text_box(paragraph(picture(QStringLiteral("[签名]"), kFrame, kFrame)));
    const QByteArray docx = with_sample_image(make_docx(
        paragraph(picture(QStringLiteral("[照片]"), kFrame, kFrame)) + paragraph(box)
            + paragraph(vml_picture(QStringLiteral("[二维码:网址]"), QStringLiteral("width:72pt;height:72pt")))
            + paragraph(picture(QStringLiteral("公司标志"), kFrame, kFrame)) + paragraph(picture(QStringLiteral("[照片] 说明"), kFrame, kFrame))
            // Two pictures and their VML copies without alternative text: which copy is which is not guessed.
            + paragraph(QStringLiteral("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">%1%2</mc:Choice><mc:Fallback>%3%3"
                                       "</mc:Fallback></mc:AlternateContent></w:r>")
                            .arg(picture(QStringLiteral("标志"), kFrame, kFrame).mid(5).chopped(6),
                                picture(QStringLiteral("[盖章]"), kFrame, kFrame).mid(5).chopped(6),
                                vml_picture(QString(), QStringLiteral("width:72pt;height:72pt")).mid(5).chopped(6)))));
    const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(docx);
    QStringList found;
    for (const docx::PictureSite& site : docx::find_picture_placeholders(*document))
        found << QStringLiteral("%1|%2|%3").arg(site.placeholder.name, site.placeholder.column).arg(int(site.placeholder.kind));
    // The signature is listed twice, once for each copy of the text box. The plain logo and the
    // placeholder followed by more words are left out. The stamp is listed once: its VML copies
    // have no text to pair them by. The last field is the kind's number, so reordering that enum
    // changes this list.
    QCOMPARE(found, QStringList({QStringLiteral("照片|照片|0"), QStringLiteral("签名|签名|0"), QStringLiteral("签名|签名|0"),
                                 QStringLiteral("二维码:网址|网址|1"), QStringLiteral("盖章|盖章|0")}));
    // A header named like the whole placeholder wins: its cell is an image file.
    const std::vector<docx::PictureSite> withHeader =
        docx::find_picture_placeholders(*document, {QStringLiteral("二维码:网址")});
    // Index 3 is the QR code, after the photo and two signatures. Without the header the column
    // was the part after the colon and the kind 1.
    QCOMPARE(withHeader[3].placeholder.kind, PicturePlaceholder::Kind::Image);
    QCOMPARE(withHeader[3].placeholder.column, QStringLiteral("二维码:网址"));
}

void TestPictureFill::batchRows()
{
    // The workbook's folder holds the photos; cells name them relative to it
    // with either slash, absolutely, in quotes, or not at all.
    QTemporaryDir workbook;
    QTemporaryDir output;
    QDir(workbook.path()).mkpath(QStringLiteral("照片"));
    const QByteArray photo = image_bytes(filled(40, 60, Qt::blue), "JPEG");
    QVERIFY(!write_file(workbook, QStringLiteral("照片/张三.jpg"), photo).isEmpty());
    const QString absolute = write_file(workbook, QStringLiteral("李四.jpg"), photo);
    const QString templatePath = write_file(workbook, QStringLiteral("工作证.docx"),
        with_sample_image(make_docx(paragraph(run(QStringLiteral("[姓名]")) + picture(QStringLiteral("[照片]"), kFrame, kFrame)))));
    // In order: a relative path with a backslash, an absolute path in quotes, a file that does not
    // exist, and an empty cell.
    const SheetTable data = table_of({{QStringLiteral("张三"), QStringLiteral("照片\\张三.jpg")},
        {QStringLiteral("李四"), QStringLiteral("\"%1\"").arg(absolute)}, {QStringLiteral("王五"), QStringLiteral("照片/王五.jpg")},
        {QStringLiteral("赵六"), QString()}});
    GenerateWorker worker(templatePath, {QStringLiteral("姓名"), QStringLiteral("照片")}, data, output.path(),
        NamingRule::Column, QStringLiteral("姓名"));
    // Must be set before the run, as the relative cells are resolved against it.
    worker.set_picture_folder(workbook.path());
    const WorkerRun run = run_worker(worker);
    // Rows are counted from 1 without the header row, so the missing photo is in row 3. The
    // failure is logged and the batch goes on: the fourth row still gets its file.
    QVERIFY(run.log.contains(QStringLiteral("第 3 行生成失败: 找不到图片 照片/王五.jpg")));
    QCOMPARE(worker.failed_rows(), 1);
    // The folder is listed sorted by name, which for these names follows their character codes and
    // here agrees with the order of the rows.
    QCOMPARE(QDir(output.path()).entryList(QDir::Files),
        QStringList({QStringLiteral("张三.docx"), QStringLiteral("李四.docx"), QStringLiteral("赵六.docx")}));
    for (const QString& name : {QStringLiteral("张三"), QStringLiteral("李四")}) {
        const QByteArray docx = read_file(QDir(output.path()).filePath(name + QStringLiteral(".docx")));
        const QStringList media = shown_media(docx, QStringLiteral("word/document.xml"));
        QCOMPARE(media.size(), 1);
        QCOMPARE(entry(docx, media[0]), photo);
    }
}

void TestPictureFill::mergedKeepsEachImageOnce()
{
    QTemporaryDir workbook;
    QTemporaryDir output;
    const QByteArray blue = image_bytes(filled(40, 60, Qt::blue), "PNG");
    const QByteArray red = image_bytes(filled(60, 40, Qt::red), "PNG");
    write_file(workbook, QStringLiteral("蓝.png"), blue);
    write_file(workbook, QStringLiteral("红.png"), red);
    // The same bytes under another name: images have to be shared by their content, as comparing
    // paths would store this one again.
    write_file(workbook, QStringLiteral("又一个蓝.png"), blue);
    // The photo in the body and in the header, which every copy shows anew.
    const QString templatePath = write_file(workbook, QStringLiteral("工作证.docx"),
        with_sample_image(make_docx(paragraph(run(QStringLiteral("[姓名]")) + picture(QStringLiteral("[照片]"), kFrame, kFrame))
                + section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rIdH1"))}),
            {{QStringLiteral("rIdH1"), QStringLiteral("header"), paragraph(picture(QStringLiteral("[照片]"), kFrame, kFrame))}})));
    const SheetTable data = table_of({{QStringLiteral("甲"), QStringLiteral("蓝.png")}, {QStringLiteral("乙"), QStringLiteral("红.png")},
        {QStringLiteral("丙"), QStringLiteral("又一个蓝.png")}});
    GenerateWorker worker(templatePath, {QStringLiteral("姓名"), QStringLiteral("照片")}, data, output.path(),
        NamingRule::Column, QStringLiteral("姓名"));
    worker.set_picture_folder(workbook.path());
    worker.set_merge(true);
    const WorkerRun run = run_worker(worker);
    QVERIFY2(run.success, qPrintable(run.log.join(QLatin1Char('\n'))));
    const QByteArray merged = read_file(QDir(output.path()).filePath(QStringLiteral("工作证_合并.docx")));
    QStringList images;
    for (const auto& [name, bytes] : entries(merged)) {
        // Picks out the images added by the merge by a fragment of their name, which leaves the
        // template's sample out of the count.
        if (name.contains(QLatin1String("rowquill_image")))
            images << name;
    }
    QCOMPARE(images.size(), 2); // blue twice, red once
    const QStringList body = shown_media(merged, QStringLiteral("word/document.xml"));
    QCOMPARE(body.size(), 3);
    QCOMPARE(entry(merged, body[0]), blue);
    QCOMPARE(entry(merged, body[1]), red);
    QCOMPARE(body[2], body[0]);
    // Each copy's header shows its own row's photo.
    QStringList headers;
    // The prefix leaves out the headers' .rels files, which are under word/_rels/.
    for (const auto& [name, bytes] : entries(merged)) {
        if (name.startsWith(QLatin1String("word/header")))
            headers << name;
    }
    QCOMPARE(headers.size(), 3);
    QStringList headerImages;
    for (const QString& header : headers)
        headerImages << shown_media(merged, header);
    QCOMPARE(headerImages.size(), 3);
    // The second row's red photo must turn up in a header. If the copies shared the first row's
    // header, just the blue one would be there.
    QVERIFY(headerImages.contains(body[1]));
    QVERIFY(!headerImages.contains(QStringLiteral("(none)")));
    // Three rows, with one picture in the body and one in the header of each.
    QCOMPARE(docx::Document::open_bytes(merged)->placed_pictures(docx::Scope::Fillable).size(), std::size_t(6));
}

void TestPictureFill::mergedIdsStayUnique()
{
    // A template that already relates an image under the id the merge would
    // give its first image (a merged document used as a template again).
    QTemporaryDir workbook;
    QTemporaryDir output;
    write_file(workbook, QStringLiteral("蓝.png"), image_bytes(filled(40, 60, Qt::blue), "PNG"));
    QList<QPair<QString, QByteArray>> parts;
    // The pair is taken by value so that its bytes can be changed. The package is rebuilt entry by
    // entry because the logo's new id needs a relationship that the fixture does not write.
    for (auto [name, bytes] : entries(with_sample_image(make_docx(
             paragraph(run(QStringLiteral("[姓名]")) + picture(QStringLiteral("[照片]"), kFrame, kFrame))
             + paragraph(picture(QStringLiteral("标志"), kFrame, kFrame).replace(QStringLiteral("rIdSample"), QStringLiteral("rIdRqM1"))))))) {
        if (name == QLatin1String("word/_rels/document.xml.rels"))
            bytes.replace("</Relationships>",
                "<Relationship Id=\"rIdRqM1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                "Target=\"media/sample.png\"/></Relationships>");
        parts.append({name, bytes});
    }
    const QString templatePath = write_file(workbook, QStringLiteral("工作证.docx"), zip(parts));
    GenerateWorker worker(templatePath, {QStringLiteral("姓名"), QStringLiteral("照片")},
        table_of({{QStringLiteral("甲"), QStringLiteral("蓝.png")}, {QStringLiteral("乙"), QStringLiteral("蓝.png")}}), output.path(),
        NamingRule::Column, QStringLiteral("姓名"));
    worker.set_picture_folder(workbook.path());
    worker.set_merge(true);
    QVERIFY(run_worker(worker).success);
    const QByteArray merged = read_file(QDir(output.path()).filePath(QStringLiteral("工作证_合并.docx")));
    const QString relationships = QString::fromUtf8(entry(merged, QStringLiteral("word/_rels/document.xml.rels")));
    QStringList ids;
    // Collects the id of each relationship of the main part. A set drops repeats, so equal sizes
    // mean that no id occurs twice. With a repeated id a picture could resolve to the wrong image.
    QRegularExpressionMatchIterator found = QRegularExpression(QStringLiteral("Id=\"([^\"]+)\"")).globalMatch(relationships);
    while (found.hasNext())
        ids << found.next().captured(1);
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    // The logo still shows the sample; both copies show the photo.
    const QStringList shown = shown_media(merged, QStringLiteral("word/document.xml"));
    // Two copies of two pictures: photo, logo, photo, logo. The photos are compared by content,
    // and the first must not have become the logo's image.
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[1], QStringLiteral("word/media/sample.png"));
    QCOMPARE(entry(merged, shown[0]), entry(merged, shown[2]));
    QVERIFY(shown[0] != shown[1]);
}

// Runs without a GUI application, so no display is needed; QImage works without one. The .moc file
// is included below because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestPictureFill)
#include "TestPictureFill.moc"
