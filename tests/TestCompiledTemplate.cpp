#include "DocxFixture.h"
#include "WorkerRun.h"
#include "EngineError.h"
#include "batch/GenerateWorker.h"
#include "docx/CompiledTemplate.h"
#include "docx/DocxDocument.h"
#include "docx/PictureFill.h"
#include "docx/PictureImage.h"
#include "docx/Placeholders.h"
#include "package/DeflateTemplate.h"
#include "package/ParallelDeflate.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <thread>

#include <zlib.h>

using namespace fixture;

Q_DECLARE_METATYPE(FillPlaces)

namespace {

// Values that test how filling writes text: spaces that need
// xml:space="preserve", an empty value that removes its w:t, what XML
// escapes, characters outside the BMP, a long value, and the markers'
// own characters, which a value may hold.
const QStringList kCompiledValues = {
    QStringLiteral("张三"),
    QString(),
    QStringLiteral(" 前后有空格 "),
    QStringLiteral("尾空格 "),
    QStringLiteral("A&B <c> \"d\" 'e' &amp; -->"),
    QStringLiteral("😀 𠀀"),
    QString(5000, QChar(0x4E2D)),
    QString(QChar(0xFDD0)) + QChar(0xE000) + QChar(0xFDD1) + QChar(0xFDD2),
    QStringLiteral("  "),
};

// Values the compiled form must leave to the document model: a bracket
// could complete a later key's placeholder, control characters become
// elements or are dropped, U+FFFE is dropped.
const QStringList kModelValues = {
    QStringLiteral("[部门]"),
    QStringLiteral("左]"),
    QStringLiteral("第一行\n第二行"),
    QStringLiteral("a\r\nb"),
    QStringLiteral("甲\t乙"),
    QStringLiteral("bell\x07"),
    QString(QChar(0xFFFE)) + QStringLiteral("x"),
};

FieldMapping mapping_of(const QStringList& keys, const QStringList& values)
{
    FieldMapping mapping;
    for (int i = 0; i < keys.size(); ++i)
        mapping.insert(keys[i], values.value(i));
    return mapping;
}

QByteArray model_fill(const QByteArray& templateBytes, const FieldMapping& mapping, FillPlaces places)
{
    const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(templateBytes);
    fill_placeholders(*document, mapping, places);
    return document->save_to_bytes();
}

// Rows that put each value in every column in turn, so every value lands
// in every site, next to every other.
QList<QStringList> rows_of(const QStringList& values, int columns)
{
    QList<QStringList> rows;
    for (int shift = 0; shift < values.size(); ++shift) {
        QStringList row;
        for (int column = 0; column < columns; ++column)
            row << values[(shift + column) % values.size()];
        rows << row;
    }
    rows << QStringList(); // every value empty
    return rows;
}

// Where two byte strings first differ, with some context, for a failure message.
QString first_difference(const QByteArray& got, const QByteArray& expected)
{
    int at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    const int from = std::max(0, at - 120);
    return QStringLiteral("\n  got:      %1\n  expected: %2")
        .arg(QString::fromUtf8(got.mid(from, 240)), QString::fromUtf8(expected.mid(from, 240)));
}

// Raw deflate data inflated whole; fails the test unless the data holds
// exactly one complete stream of `size` bytes.
QByteArray inflate_whole(const QByteArray& deflated, qsizetype size)
{
    QByteArray inflated(int(size) + 1, '\0');
    z_stream stream {};
    if (inflateInit2(&stream, -15) != Z_OK)
        return QByteArrayLiteral("(inflateInit2 failed)");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
    stream.avail_out = static_cast<uInt>(inflated.size());
    const int status = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    const uInt unused = stream.avail_in;
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return QByteArrayLiteral("(incomplete stream, status ") + QByteArray::number(status) + ')';
    if (unused != 0) // the data must end where the stream does
        return QByteArrayLiteral("(bytes after the stream)");
    return inflated.left(int(produced));
}

std::uint32_t crc_of(const QByteArray& bytes)
{
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<z_size_t>(bytes.size())));
}

// The archive with the checksum of entry `name` made wrong, in its local
// header and in the central directory.
QByteArray with_wrong_checksum(QByteArray archive, const QByteArray& name)
{
    const auto u16 = [&](int at) { return int(uchar(archive[at])) | int(uchar(archive[at + 1])) << 8; };
    for (int at = archive.indexOf("PK\x03\x04"); at >= 0; at = archive.indexOf("PK\x03\x04", at + 4)) {
        if (archive.mid(at + 30, u16(at + 26)) == name)
            archive[at + 14] = char(archive[at + 14] ^ 0x5A);
    }
    for (int at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 4)) {
        if (archive.mid(at + 46, u16(at + 28)) == name)
            archive[at + 16] = char(archive[at + 16] ^ 0x5A);
    }
    return archive;
}

QString plain_run(const QString& text)
{
    return QStringLiteral("<w:r><w:t>%1</w:t></w:r>").arg(escape(text));
}

} // namespace

class TestCompiledTemplate : public QObject {
    Q_OBJECT

private slots:
    void sameXmlAsTheDocumentModel_data();
    void sameXmlAsTheDocumentModel();
    void rowsLeftToTheDocumentModel();
    void picturesAsTheDocumentModelShowsThem_data();
    void picturesAsTheDocumentModelShowsThem();
    void picturesInPartsOfTwoFoldersLeftToTheModel();
    void templatesLeftToTheDocumentModel_data();
    void templatesLeftToTheDocumentModel();
    void bracketsAwayFromPlaceholdersStillCompile();
    void templateWithoutPlaceholdersIsCopied();
    void batchTakesEachRowTheRightWay();
    void threadsThatFilledRowsEndCleanly();
    void damagedEntryTakesTheModelsWay();
    void deflateTemplate_data();
    void deflateTemplate();
    void deflateContentInPieces_data();
    void deflateContentInPieces();
};

void TestCompiledTemplate::sameXmlAsTheDocumentModel_data()
{
    QTest::addColumn<QByteArray>("templateBytes");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<FillPlaces>("places");

    const QStringList contractKeys = {QStringLiteral("姓名"), QStringLiteral("性别"), QStringLiteral("身份证号"),
        QStringLiteral("部门"), QStringLiteral("职位"), QStringLiteral("入职日期"), QStringLiteral("月薪"),
        QStringLiteral("合同编号"), QStringLiteral("联系电话"), QStringLiteral("备注")};
    QTest::newRow("contract") << read_file(data_path(QStringLiteral("contract.docx"))) << contractKeys
                              << FillPlaces::Default;
    QTest::newRow("notice") << read_file(data_path(QStringLiteral("notice.docx")))
                            << QStringList {QStringLiteral("活动名称"), QStringLiteral("姓名"), QStringLiteral("日期"),
                                   QStringLiteral("地点"), QStringLiteral(" 姓名 ")}
                            << FillPlaces::Default;
    const QStringList everyKeys = {QStringLiteral("姓名"), QStringLiteral("表格名"), QStringLiteral("页眉名"),
        QStringLiteral("文本框名"), QStringLiteral("控件名"), QStringLiteral("嵌套名"), QStringLiteral("首页页眉名"),
        QStringLiteral("首页页脚名"), QStringLiteral("偶数页眉名"), QStringLiteral("偶数页脚名"),
        QStringLiteral("脚注名"), QStringLiteral("尾注名"), QStringLiteral("批注名")};
    QTest::newRow("every place, default places") << every_place_docx() << everyKeys << FillPlaces::Default;
    QTest::newRow("every place, every place filled") << every_place_docx() << everyKeys << FillPlaces::Every;
    QTest::newRow("merge fixture, every place filled")
        << read_file(data_path(QStringLiteral("merge.docx")))
        << QStringList {QStringLiteral("部门"), QStringLiteral("姓名")} << FillPlaces::Every;

    // Placeholders split over runs, several in one w:t, at either end of a
    // w:t without xml:space, a tab inside one, text with its own spaces, and
    // a key that repeats.
    const QString body = paragraph(run(QStringLiteral("[")) + bold(QStringLiteral("甲")) + run(QStringLiteral("]")))
        + paragraph(plain_run(QStringLiteral("[甲][乙]")) + plain_run(QStringLiteral("[乙]")))
        + paragraph(plain_run(QStringLiteral("[甲]中间[乙]")))
        + paragraph(QStringLiteral("<w:r><w:t>[</w:t><w:tab/><w:t>丙]</w:t></w:r>"))
        + paragraph(QStringLiteral("<w:r><w:t xml:space=\"preserve\"> 前 [甲] 后 </w:t></w:r>"))
        + paragraph(QStringLiteral("<w:r><w:t xml:space=\"default\">x[甲]y</w:t></w:r>"))
        + paragraph(QStringLiteral("<w:r><w:t>含\t制表[乙]</w:t></w:r>"))
        + table({{paragraph(plain_run(QStringLiteral("[乙]"))), paragraph(plain_run(QStringLiteral("[甲][甲]")))}});
    const QStringList keys = {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("\t丙")};
    QTest::newRow("runs and spaces") << make_docx(body) << keys << FillPlaces::Default;
}

void TestCompiledTemplate::sameXmlAsTheDocumentModel()
{
    QFETCH(QByteArray, templateBytes);
    QFETCH(QStringList, keys);
    QFETCH(FillPlaces, places);

    QString why;
    const std::unique_ptr<docx::CompiledTemplate> compiled =
        docx::CompiledTemplate::compile(templateBytes, keys, places, &why);
    QVERIFY2(compiled, qPrintable(why));
    for (const QStringList& row : rows_of(kCompiledValues, keys.size())) {
        const FieldMapping mapping = mapping_of(keys, row);
        const std::optional<QByteArray> filled = compiled->fill(mapping);
        QVERIFY2(filled, qPrintable(row.join(QLatin1Char('|'))));
        // Every entry, in order, holds the bytes the document model writes;
        // reading through libzip also checks every CRC and size.
        const auto got = entries(*filled);
        const auto expected = entries(model_fill(templateBytes, mapping, places));
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].first, expected[i].first);
            QVERIFY2(got[i].second == expected[i].second,
                qPrintable(QStringLiteral("%1 differs for row %2%3")
                               .arg(got[i].first, row.value(0), first_difference(got[i].second, expected[i].second))));
        }
    }
}

void TestCompiledTemplate::picturesAsTheDocumentModelShowsThem_data()
{
    QTest::addColumn<QByteArray>("templateBytes");
    const QString photo = QStringLiteral("[照片]");
    const QString code = QStringLiteral("[二维码:网址]");
    const QString people = paragraph(plain_run(QStringLiteral("[姓名]")) + picture(photo, 1800000, 2400000));
    QTest::newRow("inline, beside text") << with_sample_image(make_docx(people));
    QTest::newRow("anchored and a QR code")
        << with_sample_image(make_docx(paragraph(picture(photo, 1800000, 1800000, true)) + paragraph(picture(code, 900000, 900000))));
    QTest::newRow("VML placed on the page") << with_sample_image(make_docx(paragraph(vml_picture(photo,
        QStringLiteral("position:absolute;margin-left:10pt;margin-top:20.5pt;width:100pt;height:100pt;z-index:1")))));
    // A style holding what an attribute's text escapes: written as the document model writes it.
    QTest::newRow("VML style with a tab and brackets") << with_sample_image(make_docx(paragraph(vml_picture(photo,
        QStringLiteral("position:absolute;&#9;margin-left:10pt;mso-x:&lt;a&gt;&amp;&apos;;width:100pt;height:100pt")))));
    // A part named as the first image would be, with another extension.
    QList<QPair<QString, QByteArray>> withOurName = entries(with_sample_image(make_docx(people)));
    withOurName.append({QStringLiteral("word/media/rowquill_image1.jpeg"), QByteArray("\xFF\xD8\xFF")});
    QTest::newRow("an image named as ours would be") << fixture::zip(withOurName);
    QTest::newRow("text box, header and body") << with_sample_image(make_docx(
        people + paragraph(text_box(paragraph(picture(photo, 900000, 900000))))
            + section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rIdH1"))}),
        {{QStringLiteral("rIdH1"), QStringLiteral("header"), paragraph(picture(code, 600000, 600000, true) + plain_run(QStringLiteral("[姓名]")))}}));
}

void TestCompiledTemplate::picturesAsTheDocumentModelShowsThem()
{
    QFETCH(QByteArray, templateBytes);
    const QStringList keys = {QStringLiteral("姓名"), QStringLiteral("照片"), QStringLiteral("网址")};
    QString why;
    const std::unique_ptr<docx::CompiledTemplate> compiled =
        docx::CompiledTemplate::compile(templateBytes, keys, FillPlaces::Default, &why);
    QVERIFY2(compiled, qPrintable(why));
    // Stand-ins for image files: a tall PNG and a wide GIF, by name.
    const auto png = [](int width, int height) {
        return std::make_shared<PictureImage>(
            read_picture(encode_png(QByteArray(width * height * 4, '\x40'), width, height), QStringLiteral("a.png")));
    };
    const std::map<QString, std::shared_ptr<const PictureImage>> files {
        {QStringLiteral("高.png"), png(30, 90)},
        {QStringLiteral("宽.gif"), std::make_shared<PictureImage>(read_picture(
                                       QByteArray("GIF89a\x50\0\x14\0\0\0\0;", 13), QStringLiteral("a.gif")))},
    };
    const docx::ImageSource images = [&](const QString& cell) {
        const auto found = files.find(cell);
        if (found == files.end())
            throw EngineError(ErrorKind::NotFound, QStringLiteral("找不到图片 %1").arg(cell));
        return found->second;
    };
    const QList<QStringList> rows = {{QStringLiteral("张三"), QStringLiteral("高.png"), QStringLiteral("https://example.com/1")},
        {QStringLiteral("李四"), QStringLiteral("宽.gif"), QString()}, {QStringLiteral("王五"), QString(), QStringLiteral("核验 2")}};
    for (const QStringList& row : rows) {
        const FieldMapping mapping = mapping_of(keys, row);
        const std::optional<QByteArray> filled = compiled->fill(mapping, images);
        QVERIFY(filled);
        const std::unique_ptr<docx::Document> model = docx::Document::open_bytes(templateBytes);
        fill_placeholders(*model, mapping, FillPlaces::Default);
        fill_pictures(*model, mapping, images);
        QMap<QString, QByteArray> got;
        for (const auto& [name, bytes] : entries(*filled)) {
            QVERIFY2(!got.contains(name), qPrintable(name + QStringLiteral(" twice")));
            got[name] = bytes;
        }
        QMap<QString, QByteArray> expected;
        for (const auto& [name, bytes] : entries(model->save_to_bytes()))
            expected[name] = bytes;
        // The same parts, images and relationships; the compiled form names
        // every image kind's content type ahead of time.
        QCOMPARE(got.keys(), expected.keys());
        for (const QString& name : expected.keys()) {
            if (name == QLatin1String("[Content_Types].xml")) {
                for (const char* extension : {"Extension=\"jpeg\"", "Extension=\"png\"", "Extension=\"gif\""})
                    QVERIFY(got[name].contains(extension));
                continue;
            }
            QVERIFY2(got[name] == expected[name],
                qPrintable(QStringLiteral("%1 differs for row %2%3").arg(name, row.value(0), first_difference(got[name], expected[name]))));
        }
    }
    // A missing file fails the row as the model does; without a source, the
    // row is left to the model.
    const FieldMapping missing = mapping_of(keys, {QStringLiteral("赵六"), QStringLiteral("无.jpg"), QString()});
    try {
        compiled->fill(missing, images);
        QFAIL("the row should fail");
    } catch (const EngineError& error) {
        QCOMPARE(error.message(), QStringLiteral("找不到图片 无.jpg"));
    }
    QVERIFY(!compiled->fill(missing));
}

void TestCompiledTemplate::picturesInPartsOfTwoFoldersLeftToTheModel()
{
    // The body in word/, a header in word/hdr/, both showing the photo: the
    // document model gives each folder its image; the compiled form has one.
    QList<QPair<QString, QByteArray>> parts;
    for (auto [name, bytes] : entries(with_sample_image(make_docx(paragraph(picture(QStringLiteral("[照片]"), 900000, 900000))
                                      + section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rIdH1"))}),
             {{QStringLiteral("rIdH1"), QStringLiteral("header"), paragraph(picture(QStringLiteral("[照片]"), 600000, 600000))}})))) {
        if (name == QLatin1String("word/header1.xml"))
            name = QStringLiteral("word/hdr/header1.xml");
        if (name == QLatin1String("word/_rels/header1.xml.rels")) {
            name = QStringLiteral("word/hdr/_rels/header1.xml.rels");
            bytes.replace("media/sample.png", "../media/sample.png");
        }
        if (name == QLatin1String("word/_rels/document.xml.rels"))
            bytes.replace("Target=\"header1.xml\"", "Target=\"hdr/header1.xml\"");
        parts.append({name, bytes});
    }
    QString why;
    QVERIFY(!docx::CompiledTemplate::compile(fixture::zip(parts), {QStringLiteral("照片")}, FillPlaces::Default, &why));
    QCOMPARE(why, QStringLiteral("图片位于不同文件夹的部件中"));
}

void TestCompiledTemplate::rowsLeftToTheDocumentModel()
{
    const QStringList keys = {QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("未用")};
    const QByteArray templateBytes =
        make_docx(paragraph(plain_run(QStringLiteral("[姓名]"))) + paragraph(plain_run(QStringLiteral("[部门]x"))));
    const std::unique_ptr<docx::CompiledTemplate> compiled =
        docx::CompiledTemplate::compile(templateBytes, keys, FillPlaces::Default);
    QVERIFY(compiled);
    for (const QString& value : kModelValues) {
        QVERIFY2(!compiled->fill(mapping_of(keys, {value, QStringLiteral("一")})), qPrintable(value));
        QVERIFY2(!compiled->fill(mapping_of(keys, {QStringLiteral("一"), value})), qPrintable(value));
        // A key with no placeholder in the template never reaches the document.
        QVERIFY2(compiled->fill(mapping_of(keys, {QStringLiteral("一"), QStringLiteral("二"), value})),
            qPrintable(value));
    }
    // A w:t whose xml:space says otherwise cannot be made to keep spaces.
    const QByteArray defaultSpace =
        make_docx(paragraph(QStringLiteral("<w:r><w:t xml:space=\"default\">[姓名]</w:t></w:r>")));
    const auto other = docx::CompiledTemplate::compile(defaultSpace, keys, FillPlaces::Default);
    QVERIFY(other);
    QVERIFY(!other->fill(mapping_of(keys, {QStringLiteral(" 张三")})));
    QVERIFY(other->fill(mapping_of(keys, {QStringLiteral("张三")})));
    // Mappings with other keys than compiled.
    QVERIFY(!compiled->fill(mapping_of({QStringLiteral("姓名")}, {QStringLiteral("张三")})));
}

void TestCompiledTemplate::templatesLeftToTheDocumentModel_data()
{
    QTest::addColumn<QByteArray>("templateBytes");
    QTest::addColumn<QStringList>("keys");

    const QStringList keys = {QStringLiteral("姓"), QStringLiteral("姓名")};
    // "[[姓]名]": with 姓 = "姓" the paragraph reads "[姓名]", which the
    // later key fills.
    QTest::newRow("placeholder inside brackets")
        << make_docx(paragraph(plain_run(QStringLiteral("[[姓]名]")))) << keys;
    QTest::newRow("placeholder inside brackets over runs")
        << make_docx(paragraph(plain_run(QStringLiteral("[")) + plain_run(QStringLiteral("[姓]名")) + plain_run(QStringLiteral("]"))))
        << keys;
    QTest::newRow("key with a bracket") << make_docx(paragraph(plain_run(QStringLiteral("[姓]"))))
                                        << QStringList {QStringLiteral("姓"), QStringLiteral("a[b")};
    QTest::newRow("empty key between brackets") << make_docx(paragraph(plain_run(QStringLiteral("[[姓]]"))))
                                                << QStringList {QStringLiteral("姓"), QString()};
    QTest::newRow("template holding a marker character")
        << make_docx(paragraph(plain_run(QString(QChar(0xFDD1)) + QStringLiteral("[姓]")))) << keys;
    QTest::newRow("not a document") << QByteArray("PK not really") << keys;
}

void TestCompiledTemplate::templatesLeftToTheDocumentModel()
{
    QFETCH(QByteArray, templateBytes);
    QFETCH(QStringList, keys);
    QString why;
    QVERIFY(!docx::CompiledTemplate::compile(templateBytes, keys, FillPlaces::Default, &why));
    QVERIFY(!why.isEmpty());
}

void TestCompiledTemplate::bracketsAwayFromPlaceholdersStillCompile()
{
    // Brackets that cannot close around a value: other placeholders, a
    // bracketed number, an unknown placeholder.
    const QStringList keys = {QStringLiteral("姓名"), QStringLiteral("日期")};
    const QByteArray templateBytes =
        make_docx(paragraph(plain_run(QStringLiteral("[签字] [姓名] [盖章] 第[1]条 [日期]。"))));
    const auto compiled = docx::CompiledTemplate::compile(templateBytes, keys, FillPlaces::Default);
    QVERIFY(compiled);
    const FieldMapping mapping = mapping_of(keys, {QString(), QStringLiteral("2026-12-16")});
    const std::optional<QByteArray> filled = compiled->fill(mapping);
    QVERIFY(filled);
    QCOMPARE(entries(*filled), entries(model_fill(templateBytes, mapping, FillPlaces::Default)));
}

void TestCompiledTemplate::templateWithoutPlaceholdersIsCopied()
{
    const QByteArray templateBytes = make_docx(paragraph(plain_run(QStringLiteral("没有占位符 [未知]"))));
    const auto compiled =
        docx::CompiledTemplate::compile(templateBytes, {QStringLiteral("姓名")}, FillPlaces::Default);
    QVERIFY(compiled);
    QCOMPARE(compiled->fill(mapping_of({QStringLiteral("姓名")}, {QStringLiteral("[未知]")})).value(), templateBytes);
}

void TestCompiledTemplate::batchTakesEachRowTheRightWay()
{
    // Compiled rows and rows left to the document model side by side in one
    // batch: a value holding a later key's placeholder is filled again, as
    // the document model fills it, and a line break becomes a w:br.
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    const QByteArray templateBytes = make_docx(
        paragraph(plain_run(QStringLiteral("[姓名]，[部门]"))) + paragraph(plain_run(QStringLiteral("[备注]"))));
    const QString templatePath = write_file(dir, QStringLiteral("模板.docx"), templateBytes);
    const QStringList keys = {QStringLiteral("编号"), QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("备注")};
    const QList<QStringList> rows = {
        {QStringLiteral("1"), QStringLiteral("张三"), QStringLiteral("技术部"), QString()},
        {QStringLiteral("2"), QStringLiteral("[部门]的李四"), QStringLiteral("财务部"), QStringLiteral(" 备注 ")},
        {QStringLiteral("3"), QStringLiteral("王五"), QStringLiteral("销售部"), QStringLiteral("第一行\n第二行")},
        {QStringLiteral("4"), QStringLiteral("赵六"), QString(), QStringLiteral("A&B")},
    };
    GenerateWorker worker(templatePath, keys, table_of(rows), output, NamingRule::Column, QStringLiteral("编号"));
    const WorkerRun run = run_worker(worker);
    QVERIFY2(run.success, qPrintable(run.message));
    for (const QStringList& row : rows) {
        const QByteArray written = read_file(QDir(output).filePath(row[0] + QStringLiteral(".docx")));
        QCOMPARE(entries(written), entries(model_fill(templateBytes, mapping_of(keys, row), FillPlaces::Default)));
    }
    QVERIFY(entry(read_file(QDir(output).filePath(QStringLiteral("2.docx"))), QStringLiteral("word/document.xml"))
                .contains("财务部的李四，财务部"));
}

void TestCompiledTemplate::threadsThatFilledRowsEndCleanly()
{
    // Rows filled on threads that then end, as a batch's builders do: each
    // thread's buffers go with it (a thread that crashed on its way out took
    // the whole program with it), and what the threads wrote is what this
    // thread writes for the same rows.
    const QStringList keys = {QStringLiteral("姓名"), QStringLiteral("部门")};
    const QByteArray templateBytes =
        make_docx(paragraph(plain_run(QStringLiteral("[姓名]，[部门]"))) + paragraph(plain_run(QStringLiteral("[姓名]"))));
    const std::unique_ptr<docx::CompiledTemplate> compiled =
        docx::CompiledTemplate::compile(templateBytes, keys, FillPlaces::Default);
    QVERIFY(compiled);
    constexpr int kThreads = 4;
    constexpr int kRowsEach = 3;
    const auto mapping_for = [&](int thread, int row) {
        return mapping_of(keys, {QStringLiteral("员工%1-%2").arg(thread).arg(row), QStringLiteral("部门%1").arg(row)});
    };
    std::vector<std::vector<std::optional<QByteArray>>> filled(kThreads);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                filled[static_cast<std::size_t>(t)].clear();
                for (int row = 0; row < kRowsEach; ++row)
                    filled[static_cast<std::size_t>(t)].push_back(compiled->fill(mapping_for(t, row)));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        QCOMPARE(static_cast<int>(filled[static_cast<std::size_t>(t)].size()), kRowsEach);
        for (int row = 0; row < kRowsEach; ++row) {
            const std::optional<QByteArray>& got = filled[static_cast<std::size_t>(t)][static_cast<std::size_t>(row)];
            QVERIFY(got);
            QCOMPARE(*got, compiled->fill(mapping_for(t, row)).value());
            QCOMPARE(entries(*got), entries(model_fill(templateBytes, mapping_for(t, row), FillPlaces::Default)));
        }
    }
}

void TestCompiledTemplate::damagedEntryTakesTheModelsWay()
{
    // An entry filling never reads is copied into every document as stored,
    // unread. One that fails its checksum leaves the batch to the document
    // model, so the damage is handled as the model handles it, not copied
    // into every file unseen.
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    QList<QPair<QString, QByteArray>> parts = entries(make_docx(paragraph(plain_run(QStringLiteral("[姓名]")))));
    parts.append({QStringLiteral("word/media/image1.png"), QByteArray("not a picture").repeated(50)});
    const QByteArray templateBytes = with_wrong_checksum(fixture::zip(parts), "word/media/image1.png");
    const QStringList keys = {QStringLiteral("姓名")};
    QString why;
    QVERIFY(!docx::CompiledTemplate::compile(templateBytes, keys, FillPlaces::Default, &why));
    QVERIFY2(why.contains(QStringLiteral("校验")), qPrintable(why));

    const QString templatePath = write_file(dir, QStringLiteral("模板.docx"), templateBytes);
    GenerateWorker worker(templatePath, keys, table_of({{QStringLiteral("张三")}}), output, NamingRule::Column,
        QStringLiteral("姓名"));
    const WorkerRun run = run_worker(worker);
    QVERIFY2(run.success, qPrintable(run.log.join(QLatin1Char('\n'))));
    const auto raw = [](const QByteArray& archive) {
        QList<QPair<QString, QByteArray>> result;
        for (const StoredEntry& stored : stored_entries(archive))
            result.append({stored.name, stored.raw});
        return result;
    };
    const QByteArray expected = model_fill(templateBytes, mapping_of(keys, {QStringLiteral("张三")}), FillPlaces::Default);
    QCOMPARE(raw(read_file(QDir(output).filePath(QStringLiteral("张三.docx")))), raw(expected));
}

void TestCompiledTemplate::deflateTemplate_data()
{
    // Fixed texts that repeat (matches within a text and across holes) with
    // holes empty, short, and long enough to push a match across them out of
    // deflate's 32 KB window, where it must be written out as literals.
    QTest::addColumn<int>("holeLength");
    QTest::newRow("empty holes") << 0;
    QTest::newRow("short holes") << 9;
    QTest::newRow("holes near the window") << 16000;
    QTest::newRow("holes beyond the window") << 40000;
}

void TestCompiledTemplate::deflateTemplate()
{
    QFETCH(int, holeLength);
    const std::string paragraph = "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">甲方：";
    const std::vector<std::string> fixed = {paragraph + paragraph, "</w:t></w:r></w:p>" + paragraph,
        std::string(), "</w:t></w:r></w:p>", "<w:p/>" + paragraph + "</w:t></w:r></w:p>"};
    const DeflateTemplate deflate(fixed, {10, 10, 10, 10});
    // Each hole: a coded tag, its bytes, another coded tag (the third hole
    // has no bytes, the last no tags); the second hole's bytes are coded
    // ahead, as a value used in several places is.
    const DeflateTemplate::Snippet open("<w:t>");
    const DeflateTemplate::Snippet close("</w:t>");
    DeflateTemplate::CodedBytes coded;
    std::vector<std::string> values;
    std::vector<DeflateTemplate::Span> spans;
    std::vector<std::size_t> holeEnds;
    std::string expected = fixed[0];
    for (int h = 0; h < 4; ++h)
        values.push_back(std::string(static_cast<std::size_t>(h == 2 ? 0 : holeLength), static_cast<char>('a' + h)) + "张三");
    for (int h = 0; h < 4; ++h) {
        if (h < 3) {
            spans.push_back({&open, {}});
            expected += "<w:t>";
        }
        if (h == 1) {
            coded.assign(values[1]);
            spans.push_back({nullptr, {}, &coded});
            expected += values[1];
        } else if (h != 2) {
            spans.push_back({nullptr, values[static_cast<std::size_t>(h)]});
            expected += values[static_cast<std::size_t>(h)];
        }
        if (h < 3) {
            spans.push_back({&close, {}});
            expected += "</w:t>";
        }
        holeEnds.push_back(spans.size());
        expected += fixed[static_cast<std::size_t>(h) + 1];
    }
    const DeflateTemplate::Output output = deflate.encode(spans, holeEnds);

    QCOMPARE(inflate_whole(output.deflated, expected.size()), QByteArray::fromStdString(expected));
    QCOMPARE(output.size, static_cast<std::uint64_t>(expected.size()));
    QCOMPARE(output.crc, crc_of(QByteArray::fromStdString(expected)));
    // The repeats are matched: far smaller than the text without the holes.
    if (holeLength == 0)
        QVERIFY(output.deflated.size() < static_cast<int>(expected.size()) / 2);
}

void TestCompiledTemplate::deflateContentInPieces_data()
{
    // Large contents are compressed in 1 MiB pieces on every core and joined:
    // sizes around a piece's, text that repeats across pieces (each piece is
    // primed with the bytes before it) and bytes that do not compress.
    QTest::addColumn<QByteArray>("data");
    const QByteArray paragraph = QByteArrayLiteral("<w:p><w:r><w:t>第 1 行：张三，技术部</w:t></w:r></w:p>");
    const auto repeated = [&](qsizetype size) { return paragraph.repeated(int(size / paragraph.size() + 1)).left(int(size)); };
    QByteArray noise(int(2.5 * (1 << 20)), Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (char& byte : noise) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5; // xorshift32
        byte = static_cast<char>(state);
    }
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a paragraph") << paragraph;
    QTest::newRow("one piece exactly") << repeated(1 << 20);
    QTest::newRow("one piece and a byte") << repeated((1 << 20) + 1);
    QTest::newRow("three and a half pieces") << repeated(int(3.5 * (1 << 20)));
    QTest::newRow("noise") << noise;
}

void TestCompiledTemplate::deflateContentInPieces()
{
    QFETCH(QByteArray, data);
    const ZipAssembler::Content content = deflate_content(data);
    QCOMPARE(inflate_whole(content.deflated, data.size()), data);
    QCOMPARE(content.size, static_cast<std::uint64_t>(data.size()));
    QCOMPARE(content.crc, crc_of(data));
    // Priming each piece keeps matches across the cuts: repeated text
    // compresses as in one pass.
    if (data.size() > (1 << 20) && data.startsWith("<w:p>")) {
        uLongf oneLength = compressBound(static_cast<uLong>(data.size()));
        QByteArray one(static_cast<int>(oneLength), '\0');
        QCOMPARE(compress2(reinterpret_cast<Bytef*>(one.data()), &oneLength,
                     reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()), 1),
            Z_OK);
        QVERIFY2(content.deflated.size() < static_cast<qsizetype>(oneLength) * 11 / 10,
            qPrintable(QStringLiteral("%1 bytes in pieces, %2 in one pass").arg(content.deflated.size()).arg(oneLength)));
    }
    // The same content arriving bit by bit, in bits of every size: a byte,
    // a piece less one, more than a piece at once.
    for (const qsizetype bit : {qsizetype(1), qsizetype(7777), qsizetype((1 << 20) - 1), qsizetype(3 << 20)}) {
        if (bit == 1 && data.size() > 100000)
            continue;
        DeflateStream stream;
        for (qsizetype at = 0; at < data.size(); at += bit)
            stream.append(data.mid(at, bit));
        QCOMPARE(stream.size(), static_cast<std::uint64_t>(data.size()));
        const ZipAssembler::Content streamed = stream.finish();
        QCOMPARE(inflate_whole(streamed.deflated, data.size()), data);
        QCOMPARE(streamed.size, static_cast<std::uint64_t>(data.size()));
        QCOMPARE(streamed.crc, crc_of(data));
    }
}

QTEST_GUILESS_MAIN(TestCompiledTemplate)
#include "TestCompiledTemplate.moc"
