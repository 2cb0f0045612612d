// Files and values from anyone: each must fail with a clear message or work,
// in bounded time and memory, and never damage or overwrite anything.
#include "Peers.h"
#include "DocxFixture.h"
#include "EngineError.h"
#include "Failure.h"
#include "Limits.h"
#include "WorkbookFixture.h"
#include "XlsFixture.h"
#include "batch/GenerateWorker.h"
#include "docx/DocxDocument.h"
#include "docx/Placeholders.h"
#include "convert/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <QtTest>

using fixture::data_path;

using fixture::table_of;
using fixture::write_file;

namespace {

// Takes the bytes by value, so the caller's array stays as it was and calls can be nested to patch
// two places. The offset is not checked: four bytes must exist from there on. Little-endian is the
// byte order of both the zip headers and the compound file fields patched below.
QByteArray patch_u32(QByteArray bytes, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + offset);
    return bytes;
}

// The spy must exist before start(), or a quick run could emit its signal unseen. It counts
// emissions directly in the worker's thread, so no event loop is needed here. A second finished
// signal gives false, just as a missing one does.
bool run_to_end(GenerateWorker& worker)
{
    QSignalSpy finished(&worker, &GenerateWorker::finished_signal);
    worker.start();
    worker.wait();
    return finished.size() == 1;
}

} // namespace

// Qt Test runs documents() and workbooks() once per row added by the matching _data slot; the
// other slots run once and build their own input.
class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void doctypeEntitiesAreNeverExpanded();
    void entryNamesAreNeverPaths();
    void workbooks_data();
    void workbooks();
    void concurrentBatchesNeverOverwrite();
    void fullDiskLeavesNoPartialDocument();
    void hostileValuesGiveValidDocuments();
};

void TestHostile::documents_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // empty: it must open
    QTest::addColumn<ErrorKind>("kind"); // checked only when it is refused

    // Well-formed XML, so it has to open. A reader that recursed once per element would need
    // 200,000 stack frames. The placeholder sits at the innermost level, so searching and filling
    // meet the same depth as parsing.
    const int depth = 200000;
    QTest::newRow("deeply nested inline elements") << fixture::make_docx(QStringLiteral("<w:p>")
        + QStringLiteral("<w:smartTag>").repeated(depth) + fixture::run(QStringLiteral("[姓名]"))
        + QStringLiteral("</w:smartTag>").repeated(depth) + QStringLiteral("</w:p>"))
                                                   << QString() << ErrorKind::Damaged;
    // Each repeat opens three elements, so the paragraph lies 150,000 elements deep.
    QTest::newRow("deeply nested tables") << fixture::make_docx(QStringLiteral("<w:tbl><w:tr><w:tc>").repeated(50000)
        + QStringLiteral("<w:p/>") + QStringLiteral("</w:tc></w:tr></w:tbl>").repeated(50000))
                                          << QString() << ErrorKind::Damaged;
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("0 字节") << ErrorKind::WrongFormat;
    // A readable zip package of the wrong kind: it must be refused as WrongFormat, not Damaged,
    // with a message that says what the file is.
    QTest::newRow("workbook renamed") << fixture::read_file(data_path(QStringLiteral("cases.xlsx")))
                                      << QStringLiteral("Excel工作簿") << ErrorKind::WrongFormat;

    // An entry whose data inflates past the size it declares.
    QByteArray lying = fixture::zip({{QStringLiteral("word/document.xml"), QByteArray(1 << 20, ' ')}});
    // These signatures start the local header and the central directory record. The first match is
    // the right one, because the archive has one entry and its data is only spaces.
    const int local = lying.indexOf("PK\x03\x04");
    const int central = lying.indexOf("PK\x01\x02");
    // The uncompressed size is stored twice, at byte 22 of the local header and byte 24 of the
    // central record. Both get 1000, so the headers agree with each other and only inflating the
    // data, really 1,048,576 bytes, reveals the mismatch.
    lying = patch_u32(patch_u32(lying, local + 22, 1000), central + 24, 1000);
    QTest::newRow("entry inflating past its declared size")
        << lying << QStringLiteral("文件已损坏") << ErrorKind::Damaged;
    // The reverse case: 64 real bytes declared as 3u << 30, or 3,221,225,472. The refusal has to
    // come from the declared size, since the data itself is tiny. The unsigned literal is needed
    // because the value does not fit a signed 32-bit int.
    QByteArray bomb = fixture::zip({{QStringLiteral("word/document.xml"), QByteArray(64, ' ')}});
    bomb = patch_u32(
        patch_u32(bomb, bomb.indexOf("PK\x03\x04") + 22, 3u << 30), bomb.indexOf("PK\x01\x02") + 24, 3u << 30);
    QTest::newRow("entry declaring gigabytes") << bomb << QStringLiteral("512 MB") << ErrorKind::TooLarge;
}

void TestHostile::documents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(ErrorKind, kind);
    // The whole cycle runs inside the guard: open, search, fill, save and open again. A row that
    // must open therefore has to survive every step, and the last call proves that the saved bytes
    // can be read back.
    const fixture::Failure failure = fixture::failure_of([&] {
        const auto document = docx::Document::open_bytes(bytes);
        FieldMapping mapping;
        mapping.insert(QStringLiteral("姓名"), QStringLiteral("张三"));
        find_placeholders(*document);
        fill_placeholders(*document, mapping);
        docx::Document::open_bytes(document->save_to_bytes());
    });
    // Works both ways: an unexpected refusal fails the row, and so does input that was accepted
    // although a message was expected.
    QCOMPARE(failure.raised, !message.isEmpty());
    if (failure.raised) {
        QCOMPARE(failure.kind, kind);
        QVERIFY2(failure.message.contains(message), qPrintable(failure.message));
    }
}

// The declared entity has a placeholder as its value. If it were expanded, 姓名 would turn up in the
// search next to 部门.
void TestHostile::doctypeEntitiesAreNeverExpanded()
{
    const QString body = fixture::paragraph(QStringLiteral("<w:r><w:t>&name;[部门]</w:t></w:r>"));
    QByteArray bytes = fixture::make_docx(body);
    QList<QPair<QString, QByteArray>> entries = fixture::entries(bytes);
    // The DOCTYPE has to stand before the root element, so it is put in front of the root's start
    // tag. The second entity points to an external address under .invalid, a reserved domain that
    // never resolves.
    for (auto& entry : entries) {
        if (entry.first == QLatin1String("word/document.xml")) {
            entry.second.replace("<w:document",
                "<!DOCTYPE w:document [<!ENTITY name \"[姓名]\"><!ENTITY ext SYSTEM "
                "\"http://example.invalid/x\">]><w:document");
        }
    }
    const auto document = docx::Document::open_bytes(fixture::zip(entries));
    QCOMPARE(find_placeholders(*document), QStringList {QStringLiteral("部门")});
    // The reference must survive as literal text; the search above would also pass if it were
    // silently dropped.
    QCOMPARE(QString::fromStdString(document->paragraphs().at(0).text()), QStringLiteral("&name;[部门]"));
}

void TestHostile::entryNamesAreNeverPaths()
{
    QTemporaryDir dir;
    // Two levels deep on purpose: from a/b, the name ../../evil.txt leads to evil.txt directly in
    // the temporary directory, where the check below looks for it.
    const QString nested = dir.filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(nested));
    QList<QPair<QString, QByteArray>> entries =
        fixture::entries(fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("[x]"))), {}));
    entries.append({QStringLiteral("../../evil.txt"), "evil"});
    entries.append({QStringLiteral("/tmp/absolute-evil.txt"), "evil"});
    // Adds a header relationship whose target climbs out of the package. Generating must still
    // succeed without following it to a file on disk.
    for (auto& entry : entries) {
        if (entry.first == QLatin1String("word/_rels/document.xml.rels")) {
            entry.second.replace("</Relationships>",
                "<Relationship Id=\"rX\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                "2006/relationships/header\" Target=\"../../../../etc/passwd\"/></Relationships>");
        }
    }
    WordHandler handler;
    handler._docx_template_path = write_file(dir, QStringLiteral("a/b/模板.docx"), fixture::zip(entries));
    FieldMapping mapping;
    mapping.insert(QStringLiteral("x"), QStringLiteral("y"));
    // The output goes beside the template, so one listing, hidden files included, also reveals any
    // leftover temporary file.
    handler.generate(mapping, nested + QStringLiteral("/out.docx"));
    // Nothing but the two documents anywhere; the odd entries travel inside the zip.
    QCOMPARE(QDir(nested).entryList(QDir::Files | QDir::Hidden),
        (QStringList {QStringLiteral("out.docx"), QStringLiteral("模板.docx")}));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("evil.txt"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/absolute-evil.txt")));
    // The odd entry is carried over under its original name with its content unchanged, neither
    // dropped nor renamed.
    QCOMPARE(fixture::entry(fixture::read_file(nested + QStringLiteral("/out.docx")), QStringLiteral("../../evil.txt")),
        QByteArray("evil"));
}

void TestHostile::workbooks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // empty: it must load
    QTest::addColumn<ErrorKind>("kind"); // checked only when it is refused

    // The nested elements follow a complete first row inside sheetData, so the loader has a header
    // to return and must still get past 200,000 levels.
    const QString deep = QStringLiteral("<x>").repeated(200000) + QStringLiteral("</x>").repeated(200000);
    // The smallest chain to a sheet: r:id "a" in the workbook matches the relationship with that
    // Id, whose target s.xml is relative to xl/.
    const QByteArray deepSheet = fixture::zip({
        {QStringLiteral("xl/workbook.xml"),
            "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"a\"/></sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
            "<Relationships><Relationship Id=\"a\" Type=\"x/worksheet\" Target=\"s.xml\"/></Relationships>"},
        {QStringLiteral("xl/s.xml"),
            (QStringLiteral("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>") + deep
                + QStringLiteral("</sheetData></worksheet>"))
                .toUtf8()},
    });
    QTest::newRow("deeply nested sheet xml")
        << deepSheet << QStringLiteral("a.xlsx") << QString() << ErrorKind::Damaged;

    // A small workbook lives in the mini stream; point its first mini sector at itself.
    xls::Workbook small;
    small.sheet(QStringLiteral("S")).number(0, 0, 1);
    const xls::CompoundLayout layout = xls::compound_file({{QStringLiteral("Workbook"), small.stream()}});
    // The header field at 0x3C gives the first mini FAT sector. Sector n starts at 512 * (n + 1),
    // because the header fills the first 512 bytes. Writing 0 into entry 0 makes mini sector 0 its
    // own successor, so the chain never reaches an end marker.
    const quint32 miniFatSector = qFromLittleEndian<quint32>(layout.bytes.constData() + 0x3C);
    QTest::newRow("looping mini FAT chain") << patch_u32(layout.bytes, 512 * (static_cast<int>(miniFatSector) + 1), 0)
                                            << QStringLiteral("a.xls") << QStringLiteral("循环") << ErrorKind::Damaged;
    // 5000 FAT sectors of 512 bytes would take 2,560,000 bytes, far more than this small file has.
    // The count must be checked against the file size before it is used.
    QTest::newRow("FAT larger than the file") << patch_u32(layout.bytes, 0x2C, 5000) << QStringLiteral("a.xls")
                                              << QStringLiteral("FAT 扇区数超出文件大小") << ErrorKind::Damaged;

    // An SST announcing more strings than it holds reads the ones it has.
    xls::Workbook counted;
    // Both counts say 1000 but one string follows. The cell refers to index 0, the string that
    // does exist, so the sheet still has a usable header.
    counted.globals_raw(
        xls::record(0x00FC, xls::u32(1000) + xls::u32(1000) + xls::unicode_string(QStringLiteral("唯一"))));
    counted.sheet(QStringLiteral("S")).label_sst(0, 0, 0);
    QTest::newRow("string count that lies")
        << counted.file() << QStringLiteral("a.xls") << QString() << ErrorKind::Damaged;
}

void TestHostile::workbooks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(ErrorKind, kind);
    const fixture::WorkbookLoad load = fixture::load_workbook_bytes(bytes, name);
    QCOMPARE(load.failure.raised, !message.isEmpty());
    if (load.failure.raised) {
        QCOMPARE(load.failure.kind, kind);
        QVERIFY2(load.failure.message.contains(message), qPrintable(load.failure.message));
    } else {
        // Not failing is not enough: an accepted workbook must also yield a header.
        QVERIFY(!load.headers.isEmpty());
    }
}

// Every row of both batches is named 张三, so 80 documents compete for the same file name in one
// folder. The batch letter and row number in the text, such as A-0 or B-39, tell them apart
// afterwards.
void TestHostile::concurrentBatchesNeverOverwrite()
{
    QTemporaryDir dir;
    const QString templatePath = write_file(dir, QStringLiteral("t.docx"),
        fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("[批次]-[序号]")))));
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    constexpr int kRows = 40;
    QList<QStringList> first;
    QList<QStringList> second;
    for (int i = 0; i < kRows; ++i) {
        first.append({QStringLiteral("张三"), QStringLiteral("A"), QString::number(i)});
        second.append({QStringLiteral("张三"), QStringLiteral("B"), QString::number(i)});
    }
    const QStringList headers = {QStringLiteral("姓名"), QStringLiteral("批次"), QStringLiteral("序号")};
    GenerateWorker one(templatePath, headers, table_of(first), output, NamingRule::Column, QStringLiteral("姓名"));
    GenerateWorker two(templatePath, headers, table_of(second), output, NamingRule::Column, QStringLiteral("姓名"));
    QSignalSpy oneDone(&one, &GenerateWorker::finished_signal);
    QSignalSpy twoDone(&two, &GenerateWorker::finished_signal);
    // Both workers start before either is waited for. Using run_to_end() here would run them one
    // after the other and remove the competition.
    one.start();
    two.start();
    one.wait();
    two.wait();
    QCOMPARE(oneDone.size(), 1);
    QCOMPARE(twoDone.size(), 1);
    QCOMPARE(one.failed_rows() + two.failed_rows(), 0);

    // Every row's document exists exactly once, under its own name.
    const QStringList files = QDir(output).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 2 * kRows);
    // The file count alone would miss a document written twice in place of another. With 80 files
    // and 80 different texts, each row has exactly one document.
    QSet<QString> contents;
    for (const QString& file : files) {
        QVERIFY2(file == QStringLiteral("张三.docx") || file.startsWith(QStringLiteral("张三_")), qPrintable(file));
        contents.insert(
            QString::fromStdString(docx::Document::open(output + QLatin1Char('/') + file)->paragraphs().at(0).text()));
    }
    QCOMPARE(contents.size(), 2 * kRows);
}

void TestHostile::fullDiskLeavesNoPartialDocument()
{
    if (const char* why = fixture::FileSizeLimit::unavailable())
        QSKIP(why);
    QTemporaryDir dir;
    const QString templatePath = write_file(
        dir, QStringLiteral("t.docx"), fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("[内容]")))));
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    // Row 2's document is far larger than the file-size limit: its write fails
    // part-way, as on a full disk; rows 1 and 3 fit.
    GenerateWorker worker(templatePath, {QStringLiteral("名"), QStringLiteral("内容")},
        table_of({{QStringLiteral("一"), QStringLiteral("小")}, {QStringLiteral("二"), fixture::incompressible(200000)},
            {QStringLiteral("三"), QStringLiteral("小")}}),
        output, NamingRule::Column, QStringLiteral("名"));
    QSignalSpy log(&worker, &GenerateWorker::log_signal);
    bool done = false;
    {
        const fixture::FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.active());
        done = run_to_end(worker);
    }
    QVERIFY(done);

    QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden),
        (QStringList {QStringLiteral("一.docx"), QStringLiteral("三.docx")}));
    QStringList lines;
    for (const QList<QVariant>& arguments : log)
        lines << arguments.at(0).toString();
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("第 2 行生成失败: 写入文件失败"))
            && lines.at(2).endsWith(QStringLiteral("（文件过大）")),
        qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.last(), QStringLiteral("生成完成! 成功 2 个，失败 1 个"));
}

void TestHostile::hostileValuesGiveValidDocuments()
{
    SKIP_WITHOUT(libreoffice_missing);
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    QVERIFY2(!soffice.isEmpty(), "LibreOffice (soffice) is needed");
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    WordHandler handler;
    handler.load_template(data_path(QStringLiteral("contract.docx")));

    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("控制字符"),
            QStringLiteral("a\x01\x02\x07\x0b\x0c\x1b\x1f") + QChar(0xFFFE) + QChar(0xFFFF) + QStringLiteral("b")},
        {QStringLiteral("孤立代理"),
            QStringLiteral("前") + QChar(0xD800) + QStringLiteral("中") + QChar(0xDC00) + QStringLiteral("后")},
        {QStringLiteral("超长"),
            QStringLiteral("很长的内容，").repeated(16666) + QStringLiteral("结束")}, // 100,000 characters
        {QStringLiteral("标记"), QStringLiteral("]]><w:p>&amp;<![CDATA[x]]></w:t>\"'<")},
        {QStringLiteral("从右到左"), QStringLiteral("مرحبا بالعالم ‏שלום‎")},
        {QStringLiteral("表情"), QStringLiteral("😀👩‍👩‍👧 🇨🇳")},
        {QStringLiteral("换行制表"), QStringLiteral("一\r\n二\r三\n四\t五")},
    };
    for (const auto& [name, value] : values) {
        // One 100,000-character value is enough; ten would only slow LibreOffice down.
        const bool huge = value.size() > 1000;
        FieldMapping mapping;
        for (const QString& placeholder : handler.placeholders)
            mapping.insert(placeholder, huge && placeholder != QStringLiteral("姓名") ? QStringLiteral("x") : value);
        handler.generate(mapping, output + QLatin1Char('/') + name + QStringLiteral(".docx"));
        const auto reopened = docx::Document::open(output + QLatin1Char('/') + name + QStringLiteral(".docx"));
        for (const QString& left : find_placeholders(*reopened))
            QVERIFY2(!handler.placeholders.contains(left),
                qPrintable(name + QStringLiteral(": [") + left + QLatin1Char(']')));
    }

    QTemporaryDir profile;
    QStringList arguments = {QStringLiteral("--headless"), QStringLiteral("--norestore"),
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
        QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"),
        dir.filePath(QStringLiteral("txt"))};
    for (const auto& entry : values)
        arguments << output + QLatin1Char('/') + entry.first + QStringLiteral(".docx");
    QProcess converter;
    converter.start(soffice, arguments);
    QVERIFY(converter.waitForFinished(240000));
    for (const auto& entry : values) {
        const QString text =
            QString::fromUtf8(fixture::read_file(dir.filePath(QStringLiteral("txt/%1.txt").arg(entry.first))));
        QVERIFY2(text.contains(QStringLiteral("劳动合同书")),
            qPrintable(entry.first + QStringLiteral(" did not open in LibreOffice")));
    }
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHostile)
#include "TestHostile.moc"
