/*
 * Builds Word packages in memory from fragments of WordprocessingML and reads zip bytes back for
 * comparison. The fragment builders return XML strings that nest by passing one's result to the
 * next, ending in make_docx, which adds the surrounding package parts and hands them to zip.
 * Pictures refer to a relationship that make_docx does not write, so a package holding them has to
 * pass through with_sample_image afterwards. On the reading side, entries and stored_entries share
 * one walk over the archive, and with_sample_image uses the same walk to take a package apart
 * before zipping it again.
 */
#include "DocxFixture.h"

#include "TestConfig.h"
#include "docx/DocxDocument.h"
#include "sheet/SheetTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fixture {

namespace {

// Declared on the root element of the document and of the story parts, so the fragments can use
// these prefixes bare. A fragment with a new prefix needs it added here, or the part is not
// namespace-well-formed.
const char kWordNamespaces[] =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

} // namespace

QString data_path(const QString& name)
{
    // The macro has to expand to a string literal, because it is joined to the slash at compile
    // time.
    return QStringLiteral(ROWQUILL_TEST_DATA_DIR "/") + name;
}

// A file that cannot be opened gives the same empty result as a file without content.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns the path written, or an empty string if the file cannot be opened or takes fewer bytes
// than given. An existing file of that name is replaced. The file is closed when the function
// returns, so the caller can open the path at once.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The text goes into a single run, so a placeholder in it is not split; paragraph_of_runs is the
// way to get a split one.
QString write_template(const QTemporaryDir& dir, const QString& text, const QString& name)
{
    return write_file(dir, name, make_docx(paragraph(run(text))));
}

// The widest row sets the column count: rows of 2 and 3 cells are built with 3 columns, and the
// shorter row simply adds no third cell.
SheetTable table_of(const QList<QStringList>& rows)
{
    SheetTable::Builder builder;
    int columns = 0;
    for (const QStringList& row : rows) {
        for (int c = 0; c < row.size(); ++c)
            builder.add_cell(c, row[c]);
        // Ends the row even if it had no cells, so row positions stay those of the input.
        builder.end_row();
        columns = std::max(columns, static_cast<int>(row.size()));
    }
    return builder.build(columns);
}

QStringList run_texts(const docx::Paragraph& paragraph)
{
    QStringList texts;
    for (const docx::Run& run : paragraph.runs())
        texts << QString::fromStdString(run.text());
    return texts;
}

// Flattens the table into one list, row after row, with the paragraphs of a cell joined by a bar:
// a cell of "a" and "b" gives "a|b". Row boundaries are not kept.
QStringList cell_texts(const docx::Table& table)
{
    QStringList cells;
    for (const std::vector<docx::Cell>& row : table.rows()) {
        for (const docx::Cell& cell : row) {
            QStringList paragraphs;
            for (const docx::Paragraph& paragraph : cell.paragraphs())
                paragraphs << QString::fromStdString(paragraph.text());
            cells << paragraphs.join(QLatin1Char('|'));
        }
    }
    return cells;
}

// The entities this produces for <, >, & and the double quote are all predefined in XML, so the
// result fits element text and double-quoted attributes. An apostrophe stays as it is, so it does
// not fit a single-quoted attribute.
QString escape(const QString& text)
{
    return text.toHtmlEscaped();
}

// The text is escaped here, while properties is raw XML for inside w:rPr. The preserve attribute
// keeps leading and trailing spaces, which matters when neighbouring runs make up one sentence.
QString run(const QString& text, const QString& properties)
{
    const QString rPr = properties.isEmpty() ? QString() : QStringLiteral("<w:rPr>%1</w:rPr>").arg(properties);
    // Both values go in with one arg call, which replaces them together, so a "%1" inside the text
    // is left as text.
    return QStringLiteral("<w:r>%1<w:t xml:space=\"preserve\">%2</w:t></w:r>").arg(rPr, escape(text));
}

QString bold(const QString& text)
{
    return run(text, QStringLiteral("<w:b/>"));
}

QString paragraph(const QString& content)
{
    return QStringLiteral("<w:p>%1</w:p>").arg(content);
}

// Cuts one text across runs: the pieces "[姓" and "名]" read as one placeholder in the paragraph
// although no single run holds it.
QString paragraph_of_runs(const QStringList& pieces)
{
    QString runs;
    for (const QString& piece : pieces)
        runs += run(piece);
    return paragraph(runs);
}

// The strings are block XML, not plain text. WordprocessingML wants a cell to end in a paragraph,
// so a nested table needs a paragraph after it, as in every_place_docx.
QString table(const QList<QStringList>& cellParagraphXml)
{
    QString rows;
    for (const QStringList& row : cellParagraphXml) {
        QString cells;
        for (const QString& cell : row)
            cells += QStringLiteral("<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>%1</w:tc>").arg(cell);
        rows += QStringLiteral("<w:tr>%1</w:tr>").arg(cells);
    }
    return QStringLiteral("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>%1</w:tbl>").arg(rows);
}

// The content is inserted twice, once per shape, so its text occurs twice in the XML. The drawing
// id comes from a hash of the content, 1 to 10000, and equal content therefore gets an equal id.
// The content must not hold a percent sign followed by a digit, since the second arg call would
// take that for a place marker.
QString text_box(const QString& paragraphs)
{
    // As Word writes it: a DrawingML shape, and a VML copy for older readers.
    return QStringLiteral(
        "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>"
        "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"2400000\" cy=\"600000\"/>"
        "<wp:docPr id=\"%2\" name=\"文本框 %2\"/><a:graphic><a:graphicData "
        "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
        "<wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2400000\" cy=\"600000\"/>"
        "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>%1"
        "</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing>"
        "</mc:Choice><mc:Fallback><w:pict><v:shape style=\"width:189pt;height:47pt\"><v:textbox><w:txbxContent>%1"
        "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>")
        .arg(paragraphs)
        .arg(qHash(paragraphs) % 10000 + 1);
}

// Sizes are in EMU, 360000 to the centimetre. The anchored flag decides the opening tag, the
// wrapping and the closing tag, and these have to agree for the XML to be well-formed.
QString picture(const QString& alt, long long cx, long long cy, bool anchored)
{
    // Counts on across calls, starting at 101, so pictures in one document get different drawing
    // ids. Two calls with equal arguments thus return different XML.
    static int id = 100;
    const QString frame = anchored
        ? QStringLiteral("<wp:anchor distT=\"0\" distB=\"0\" distL=\"114300\" distR=\"114300\" simplePos=\"0\" "
                         "relativeHeight=\"2\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
                         "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>1800000"
                         "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0"
                         "</wp:posOffset></wp:positionV>")
        : QStringLiteral("<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">");
    // An anchor needs a wrapping element between its effect extent and its properties; an inline
    // picture must not have one.
    const QString wrap = anchored ? QStringLiteral("<wp:wrapSquare wrapText=\"bothSides\"/>") : QString();
    ++id;
    // Successive arg calls fill the lowest marker left, so their order follows the numbers. The
    // width and height markers occur twice, which keeps the frame and the shape the same size. The
    // alternative text comes in with the last call, so markers inside it are not replaced.
    return QStringLiteral(
        "<w:r><w:drawing>%1<wp:extent cx=\"%2\" cy=\"%3\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>%4"
        "<wp:docPr id=\"%5\" name=\"图片 %5\" descr=\"%6\"/><a:graphic><a:graphicData "
        "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"%5\" "
        "name=\"sample.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdSample\">"
        "<a:lum bright=\"20000\"/></a:blip><a:srcRect l=\"10000\" r=\"10000\"/><a:stretch><a:fillRect/></a:stretch>"
        "</pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%2\" cy=\"%3\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"FF0000\"/>"
        "</a:solidFill></a:ln><a:effectLst><a:outerShdw blurRad=\"50800\"/></a:effectLst></pic:spPr></pic:pic>"
        "</a:graphicData></a:graphic></%7></w:drawing></w:r>")
        .arg(frame)
        .arg(cx)
        .arg(cy)
        .arg(wrap)
        .arg(id)
        .arg(escape(alt), anchored ? QStringLiteral("wp:anchor") : QStringLiteral("wp:inline"));
}

// The size is part of the style, as in CSS, and not a pair of numbers. Style is inserted unescaped
// and must not contain a double quote. The image is found through the same relationship as in
// picture.
QString vml_picture(const QString& alt, const QString& style)
{
    return QStringLiteral("<w:r><w:pict><v:shape id=\"_x0000_i1025\" type=\"#_x0000_t75\" style=\"%1\" alt=\"%2\">"
                          "<v:imagedata r:id=\"rIdSample\" o:title=\"\" cropleft=\"5000f\"/></v:shape></w:pict></w:r>")
        .arg(style, escape(alt));
}

// The showingPlcHdr flag marks the content as prompt text still waiting to be filled. The content
// decides where the control can stand: around whole paragraphs it belongs beside paragraphs,
// around runs inside one.
QString content_control(const QString& content)
{
    return QStringLiteral("<w:sdt><w:sdtPr><w:showingPlcHdr/></w:sdtPr><w:sdtContent>%1</w:sdtContent></w:sdt>")
        .arg(content);
}

// Kind names the element itself, such as footnote or comment, and for footnotes and endnotes the
// id is what the reference in the body points to. The paragraphs go in last, so markers inside
// them stay untouched.
QString note(const QString& kind, int id, const QString& paragraphs)
{
    return QStringLiteral("<w:%1 w:id=\"%2\">%3</w:%1>").arg(kind).arg(id).arg(paragraphs);
}

// Puts a differently named placeholder in 13 places, so a place passed over can be told by its
// name. The one in the text box occurs twice in the XML, once per shape.
QByteArray every_place_docx()
{
    auto p = [](const QString& text) { return paragraph(run(text)); };
    auto header = [](const QString& type, const QString& id) { return reference(QStringLiteral("header"), type, id); };
    auto footer = [](const QString& type, const QString& id) { return reference(QStringLiteral("footer"), type, id); };
    // Two of these breaks make three pages, one for each kind of header: the first page, an even
    // page and an ordinary odd one.
    const QString pageBreak = QStringLiteral("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>");
    // The ids of the headers and footers must match those in the section at the end of the body.
    // The even ones take effect through evenAndOddHeaders in the settings part, the first-page
    // ones through titlePg in the section.
    const QList<StoryPart> parts = {
        {QStringLiteral("rH"), QStringLiteral("header"), p(QStringLiteral("页眉[页眉名]"))},
        {QStringLiteral("rFH"), QStringLiteral("header"), p(QStringLiteral("致 [首页页眉名] 先生"))},
        {QStringLiteral("rFF"), QStringLiteral("footer"), p(QStringLiteral("首页页脚[首页页脚名]"))},
        {QStringLiteral("rEH"), QStringLiteral("header"), p(QStringLiteral("偶数页眉[偶数页眉名]"))},
        {QStringLiteral("rEF"), QStringLiteral("footer"), p(QStringLiteral("偶数页脚[偶数页脚名]"))},
        {QStringLiteral("rS"), QStringLiteral("settings"), QStringLiteral("<w:evenAndOddHeaders/>")},
        {QStringLiteral("rFn"), QStringLiteral("footnotes"),
            note(QStringLiteral("footnote"), 1, p(QStringLiteral("脚注[脚注名]")))},
        {QStringLiteral("rEn"), QStringLiteral("endnotes"), note(QStringLiteral("endnote"), 1, p(QStringLiteral("尾注[尾注名]")))},
        {QStringLiteral("rC"), QStringLiteral("comments"), note(QStringLiteral("comment"), 0, p(QStringLiteral("批注[批注名]")))},
    };
    // The section properties have to be the last child of the body, and the empty paragraph after
    // the nested table closes its cell.
    const QString body = p(QStringLiteral("正文[姓名]"))
        + paragraph(run(QStringLiteral("见脚注")) + QStringLiteral("<w:r><w:footnoteReference w:id=\"1\"/></w:r>")
            + QStringLiteral("<w:r><w:endnoteReference w:id=\"1\"/></w:r>"))
        + paragraph(text_box(p(QStringLiteral("文本框[文本框名]")))) + content_control(p(QStringLiteral("控件[控件名]")))
        + table({{p(QStringLiteral("[表格名]")) + table({{p(QStringLiteral("嵌套[嵌套名]"))}}) + p(QString())}})
        + pageBreak + p(QStringLiteral("第二页")) + pageBreak + p(QStringLiteral("第三页"))
        + section({header(QStringLiteral("default"), QStringLiteral("rH")), header(QStringLiteral("first"), QStringLiteral("rFH")),
            header(QStringLiteral("even"), QStringLiteral("rEH")), footer(QStringLiteral("first"), QStringLiteral("rFF")),
            footer(QStringLiteral("even"), QStringLiteral("rEF")), QStringLiteral("<w:titlePg/>")});
    return make_docx(body, parts);
}

// The relationship id must be that of a StoryPart given to make_docx, or the reference points
// nowhere.
QString reference(const QString& kind, const QString& type, const QString& relationshipId)
{
    return QStringLiteral("<w:%1Reference w:type=\"%2\" r:id=\"%3\"/>").arg(kind, type, relationshipId);
}

// The strings are joined as raw XML, so other section settings such as titlePg can travel with the
// references. The page is A4 in twentieths of a point.
QString section(const QStringList& references)
{
    return QStringLiteral("<w:sectPr>%1<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>")
        .arg(references.join(QString()));
}

// Packs the entries in the given order into memory, encrypting them with AES-256 if a password is
// given. Throws if the archive cannot be created or encryption is not available.
QByteArray zip(const QList<QPair<QString, QByteArray>>& entries, const char* password)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create zip");
    // The archive owns the source and zip_close would release it. This extra reference keeps the
    // finished bytes readable afterwards and is given back by zip_source_free below.
    zip_source_keep(buffer);
    for (const auto& [name, data] : entries) {
        // The final argument 1 of zip_source_buffer lets libzip release the copy with free, so it
        // must come from malloc. The extra byte keeps the request above zero for an empty entry.
        void* copy = std::malloc(static_cast<std::size_t>(data.size()) + 1);
        std::memcpy(copy, data.constData(), static_cast<std::size_t>(data.size()));
        zip_source_t* source = zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(data.size()), 1);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (password
            && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, password) != 0)
            throw std::runtime_error("this libzip cannot encrypt");
    }
    // The data is read and the archive written into the buffer here, so the size is asked for
    // after this call.
    zip_close(archive);
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    QByteArray bytes(static_cast<int>(stat.size), '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// Lays out the zip records by hand as a producer does that cannot go back to fill in a header: the
// checksum and sizes follow the data in a descriptor, and the directory at the end repeats them.
// An entry named "a" with n packed bytes takes 30 + 1 + n + 16 bytes, so the next one starts at
// offset 47 + n.
QByteArray zip_streamed(const QList<QPair<QString, QByteArray>>& entries)
{
    auto u16 = [](int value) {
        QByteArray bytes(2, '\0');
        qToLittleEndian<quint16>(static_cast<quint16>(value), bytes.data());
        return bytes;
    };
    auto u32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToLittleEndian<quint32>(value, bytes.data());
        return bytes;
    };
    QByteArray archive;
    QByteArray directory;
    for (const auto& [name, data] : entries) {
        z_stream stream {};
        // Negative window bits ask for raw deflate without the zlib header and trailer, which is
        // what a zip entry holds.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case, so one deflate call with Z_FINISH takes all the input; the
        // array is then cut to what was written.
        QByteArray packed(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(packed.data());
        stream.avail_out = static_cast<uInt>(packed.size());
        deflate(&stream, Z_FINISH);
        packed.resize(static_cast<int>(stream.total_out));
        deflateEnd(&stream);
        const quint32 crc = static_cast<quint32>(
            crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
        const QByteArray fileName = name.toUtf8();
        // Taken before the local header is appended, since the directory must point to where that
        // header starts.
        const quint32 offset = static_cast<quint32>(archive.size());
        // Checksum, packed size, plain size: the order that both the descriptor and the directory
        // record use. The checksum is over the data before packing.
        const QByteArray sizes =
            u32(crc) + u32(static_cast<quint32>(packed.size())) + u32(static_cast<quint32>(data.size()));
        // Version needed, flags, method, time and date, which both headers hold in this order.
        // Flag 0x0008 announces the descriptor after the data, and method 8 is deflate. The time
        // and date are fixed, so they do not vary between runs.
        const QByteArray common = u16(20) + u16(0x0008) + u16(8) + u16(0) + u16(0x5A21);
        // Written before the data: no checksum or compressed size yet, but the
        // size of the input file it read.
        archive += u32(0x04034b50) + common + u32(0) + u32(0) + u32(static_cast<quint32>(data.size()))
            + u16(fileName.size()) + u16(0) + fileName + packed;
        archive += u32(0x08074b50) + sizes;
        // Unlike the local header, this record has the real checksum and sizes. The zeros are the
        // extra and comment lengths, the disk number and the attributes.
        directory += u32(0x02014b50) + u16(0x031E) + common + sizes + u16(fileName.size()) + u16(0) + u16(0) + u16(0)
            + u16(0) + u32(0) + u32(offset) + fileName;
    }
    const quint32 directoryOffset = static_cast<quint32>(archive.size());
    archive += directory;
    // The entry count appears twice, for this disk and for the whole archive, which are the same
    // here.
    archive += u32(0x06054b50) + u16(0) + u16(0) + u16(entries.size()) + u16(entries.size())
        + u32(static_cast<quint32>(directory.size())) + u32(directoryOffset) + u16(0);
    return archive;
}

// Adds the image, its content type and the relationship that picture and vml_picture name. It
// works by replacing text as make_docx writes it; a package that words those tags differently does
// not get the additions.
QByteArray with_sample_image(const QByteArray& docx)
{
    // A grey 2 × 1 PNG.
    static const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAAAAADRSSBWAAAAC0lEQVR4nGNoaAAAAYMBARg1IhUAAAAASUVORK5CYII=");
    const QString relationship = QStringLiteral("<Relationship Id=\"rIdSample\" Type=\"http://schemas.openxmlformats.org/"
                                                "officeDocument/2006/relationships/image\" Target=\"media/sample.png\"/>");
    QList<QPair<QString, QByteArray>> all;
    // Bound by value, so the bytes can be changed without touching the list being walked.
    for (auto [name, bytes] : entries(docx)) {
        if (name == QLatin1String("[Content_Types].xml"))
            bytes.replace("<Default Extension=\"xml\"", "<Default Extension=\"png\" ContentType=\"image/png\"/><Default Extension=\"xml\"");
        else if (name == QLatin1String("word/_rels/document.xml.rels"))
            bytes.replace("</Relationships>", (relationship + QStringLiteral("</Relationships>")).toUtf8());
        all.append({name, bytes});
        const bool story = name.startsWith(QLatin1String("word/header")) || name.startsWith(QLatin1String("word/footer"));
        // Relationship ids count within one part, so a header or footer cannot use the document's.
        // For word/header1.xml, mid(5) drops "word/" and the new entry is
        // word/_rels/header1.xml.rels. The package must not have such an entry yet; make_docx
        // writes none.
        if (story) {
            all.append({QStringLiteral("word/_rels/") + name.mid(5) + QStringLiteral(".rels"),
                (QString::fromLatin1(kDeclaration)
                    + QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">")
                    + relationship + QStringLiteral("</Relationships>"))
                    .toUtf8()});
        }
    }
    all.append({QStringLiteral("word/media/sample.png"), png});
    return zip(all);
}

// The body is raw XML. Relationship ids come from the caller and must differ from one another,
// because they all land in the document's relationships.
QByteArray make_docx(const QString& bodyInnerXml, const QList<StoryPart>& parts)
{
    QString overrides;
    QString relationships;
    QList<QPair<QString, QByteArray>> storyEntries;
    int number = 0;
    for (const StoryPart& part : parts) {
        // Headers and footers have a root element named differently from their kind; for the other
        // kinds used here, such as settings and footnotes, the two are the same.
        const QString root = part.kind == QLatin1String("header") ? QStringLiteral("hdr")
            : part.kind == QLatin1String("footer")                ? QStringLiteral("ftr")
                                                                  : part.kind;
        // The number runs on over all kinds, so a header, a footer and a header become
        // header1.xml, footer2.xml and header3.xml.
        const QString file = QStringLiteral("%1%2.xml").arg(part.kind).arg(++number);
        overrides += QStringLiteral("<Override PartName=\"/word/%1\" ContentType=\"application/"
                                    "vnd.openxmlformats-officedocument.wordprocessingml.%2+xml\"/>")
                         .arg(file, part.kind);
        relationships += QStringLiteral("<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/"
                                        "officeDocument/2006/relationships/%2\" Target=\"%3\"/>")
                             .arg(part.relationshipId, part.kind, file);
        // One arg call fills all three markers, so markers inside the part's own XML stay as they
        // are.
        storyEntries.append({QStringLiteral("word/") + file,
            (QString::fromLatin1(kDeclaration)
                + QStringLiteral("<w:%1 %2>%3</w:%1>").arg(root, QString::fromLatin1(kWordNamespaces), part.innerXml))
                .toUtf8()});
    }

    const QString contentTypes = QString::fromLatin1(kDeclaration)
        + QStringLiteral(
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>%1</Types>")
              .arg(overrides);
    const QString packageRelationships = QString::fromLatin1(kDeclaration)
        + QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
    const QString documentRelationships = QString::fromLatin1(kDeclaration)
        + QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">%1"
                         "</Relationships>")
              .arg(relationships);
    const QString document = QString::fromLatin1(kDeclaration)
        + QStringLiteral("<w:document %1><w:body>%2</w:body></w:document>")
              .arg(QString::fromLatin1(kWordNamespaces), bodyInnerXml);

    QList<QPair<QString, QByteArray>> all = {
        {QStringLiteral("[Content_Types].xml"), contentTypes.toUtf8()},
        {QStringLiteral("_rels/.rels"), packageRelationships.toUtf8()},
        {QStringLiteral("word/document.xml"), document.toUtf8()},
        {QStringLiteral("word/_rels/document.xml.rels"), documentRelationships.toUtf8()},
    };
    all += storyEntries;
    return zip(all);
}

namespace {

// Reads every entry, inflated or as stored.
template <typename Visit> void read_entries(const QByteArray& zipBytes, zip_flags_t flags, Visit visit)
{
    // The archive reads straight from zipBytes without a copy, so the bytes must stay alive and
    // unchanged until zip_discard.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(zipBytes.constData(), static_cast<zip_uint64_t>(zipBytes.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // After a failed open the source still belongs to the caller and is freed here. After a
    // successful one the archive owns it, and zip_discard releases both.
    if (!archive) {
        zip_source_free(source);
        zip_error_fini(&error);
        throw std::runtime_error("not a zip");
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The buffer must fit what the read will give: the packed size if the bytes are wanted as
        // stored, else the inflated one.
        const zip_uint64_t size = (flags & ZIP_FL_COMPRESSED) ? stat.comp_size : stat.size;
        QByteArray data(static_cast<int>(size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), flags);
        if (size > 0)
            zip_fread(file, data.data(), size);
        zip_fclose(file);
        visit(QString::fromUtf8(stat.name), static_cast<int>(stat.comp_method), data);
    }
    zip_discard(archive);
    zip_error_fini(&error);
}

} // namespace

QList<QPair<QString, QByteArray>> entries(const QByteArray& zipBytes)
{
    QList<QPair<QString, QByteArray>> result;
    read_entries(zipBytes, 0, [&](const QString& name, int, const QByteArray& data) { result.append({name, data}); });
    return result;
}

// Returns the packed bytes with their method number, 8 for deflate and 0 for stored, so that
// entries can be compared without inflating them.
QList<StoredEntry> stored_entries(const QByteArray& zipBytes)
{
    QList<StoredEntry> result;
    read_entries(zipBytes, ZIP_FL_COMPRESSED, [&](const QString& name, int method, const QByteArray& raw) {
        result.append({name, method, raw});
    });
    return result;
}

// Returns the first entry of that name. A name not found gives an empty result, just like an empty
// entry, and each call inflates the whole archive, so for several lookups entries is cheaper.
QByteArray entry(const QByteArray& zipBytes, const QString& name)
{
    for (const auto& [entryName, data] : entries(zipBytes)) {
        if (entryName == name)
            return data;
    }
    return {};
}

} // namespace fixture
