/*
 * Checks how the Word document model opens, reads, rewrites and saves packages, and how it reports
 * input it cannot use. Many cases wrap a fragment of body XML in a package built in memory, open
 * it, act on the paragraphs and runs found there, then inspect word/document.xml of the saved
 * bytes or open those bytes again. Slots paired with a _data slot take input and expectation from
 * its rows. The cases share no state and can run alone; those that write files do so in a
 * temporary folder, and some read real documents from the test data.
 */
#include "DocxFixture.h"
#include "EngineError.h"
#include "Failure.h"
#include "TestConfig.h"
#include "docx/DocxDocument.h"
#include "docx/Placeholders.h"
#include "docx/RunText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixture;

namespace {

// Converts the run's std::string as UTF-8, so QCOMPARE can set it against the QString columns of
// the data rows and print both sides when they differ.
QString text_of(const docx::Run& run)
{
    return QString::fromStdString(run.text());
}

// Opens a package built in memory, so a case needs no file on disk. The story parts matter just
// for headers and footers, hence the empty default.
std::unique_ptr<docx::Document> open_body(const QString& bodyXml, const QList<StoryPart>& parts = {})
{
    return docx::Document::open_bytes(make_docx(bodyXml, parts));
}

// Saves, reopens and returns the first body paragraph of the result.
QStringList reopened_first_paragraph(docx::Document& document)
{
    // Opening the saved bytes afresh shows that a change reached the package and not just the live
    // model. The reopened document is destroyed on return, so plain strings are handed back rather
    // than a paragraph of it.
    const std::unique_ptr<docx::Document> reopened = docx::Document::open_bytes(document.save_to_bytes());
    return run_texts(reopened->paragraphs().at(0));
}

} // namespace

// QtTest runs the private slots as test cases. Before a slot it calls the one of the same name
// ending in _data, if declared, and repeats the slot for each row added there, so the two names of
// a pair must be changed together.
class TestDocxModel : public QObject {
    Q_OBJECT

private slots:
    void openFailures_data();
    void openFailures();
    void openTruncatedRealDocument();
    void bodyParagraphsAndTables();
    void runTextRead_data();
    void runTextRead();
    void runTextWrite_data();
    void runTextWrite();
    void runTextEscapedAsSaved_data();
    void runTextEscapedAsSaved();
    void rewriteKeepsFormattingAndPictures();
    void sectionsAndHeaders();
    void unchangedSaveIsByteIdentical_data();
    void unchangedSaveIsByteIdentical();
    void changedSaveCopiesOtherEntries();
    void saveNeverOverwrites();
    void archiveWrittenToAStream();
    void namespaceDeclaredTwice_data();
    void namespaceDeclaredTwice();
};

// Each row holds the raw bytes, a piece of the expected message and the error kind. In these rows
// WrongFormat goes with bytes that are something other than a Word document, Damaged with a
// document that is broken inside.
void TestDocxModel::openFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<ErrorKind>("kind");

    const QByteArray valid = make_docx(paragraph(run(QStringLiteral("x"))));
    // A workbook package complete enough to be recognised: its root relationship leads to
    // xl/workbook.xml. The message must name what the file really is, not just report that the
    // document body is absent.
    const QList<QPair<QString, QByteArray>> workbookEntries = {
        {QStringLiteral("[Content_Types].xml"),
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {QStringLiteral("_rels/.rels"),
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"xl/workbook.xml\"/></Relationships>"},
        {QStringLiteral("xl/workbook.xml"),
            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>"},
    };

    QTest::newRow("empty file") << QByteArray() << QStringLiteral("0 字节") << ErrorKind::WrongFormat;
    QTest::newRow("plain text") << QByteArray("this is not a document") << QStringLiteral("不是 zip 压缩包")
                                << ErrorKind::WrongFormat;
    // A zip without a comment ends in a 22-byte end record. Cutting 30 bytes removes all of it and
    // the tail of the central directory, so the file still starts like a zip but can no longer be
    // recognised as one.
    QTest::newRow("truncated zip") << valid.left(valid.size() - 30) << QStringLiteral("不是 zip 压缩包")
                                   << ErrorKind::WrongFormat;
    // The 8 signature bytes and 504 zeros make 512 bytes, the size of a compound file header.
    // Nothing usable follows the signature, so the message has to come from that alone.
    QTest::newRow("legacy compound file") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0')
                                          << QStringLiteral("旧版 Office 格式") << ErrorKind::WrongFormat;
    QTest::newRow("zip without a document") << zip({{QStringLiteral("hello.txt"), "hello"}})
                                            << QStringLiteral("找不到文档正文部分") << ErrorKind::WrongFormat;
    QTest::newRow("renamed workbook") << zip(workbookEntries) << QStringLiteral("Excel工作簿")
                                      << ErrorKind::WrongFormat;
    // The w:p element is never closed, so parsing fails before the root element can be judged:
    // Damaged. The last row is the counterpart, well-formed XML with a foreign root, which counts
    // as WrongFormat.
    QTest::newRow("malformed document xml")
        << zip({{QStringLiteral("word/document.xml"), "<w:document xmlns:w=\"x\"><w:body><w:p></w:body>"}})
        << QStringLiteral("不是有效的XML") << ErrorKind::Damaged;
    // The extra entry is an exact copy of the part already there, so the refusal depends on the
    // repeated name and not on differing content.
    QList<QPair<QString, QByteArray>> twice = entries(valid);
    twice.append({QStringLiteral("word/document.xml"), entry(valid, QStringLiteral("word/document.xml"))});
    QTest::newRow("a part name twice") << zip_streamed(twice) << QStringLiteral("word/document.xml 出现了不止一次")
                                       << ErrorKind::Damaged;
    // Just the appended entry is renamed. Part names in a package are equal regardless of case, so
    // this still counts as a repeat, and the message quotes the second spelling.
    twice.last().first = QStringLiteral("Word/Document.xml");
    QTest::newRow("a part name twice in other case")
        << zip_streamed(twice) << QStringLiteral("Word/Document.xml 出现了不止一次") << ErrorKind::Damaged;
    QTest::newRow("encrypted entries") << zip(entries(valid), "secret") << QStringLiteral("内容已加密")
                                       << ErrorKind::Encrypted;
    QTest::newRow("foreign root element") << zip({{QStringLiteral("word/document.xml"), "<html><body/></html>"}})
                                          << QStringLiteral("无法识别") << ErrorKind::WrongFormat;
}

// The kind must match exactly, while the message has to contain the expected piece, which leaves
// its other wording free. Whether anything was raised is checked first, since kind and message
// mean nothing otherwise.
void TestDocxModel::openFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(ErrorKind, kind);
    const fixture::Failure failure = fixture::failure_of([&] { docx::Document::open_bytes(bytes); });
    QVERIFY2(failure.raised, "opening should have failed");
    QCOMPARE(failure.kind, kind);
    QVERIFY2(failure.message.contains(expected), qPrintable(failure.message));
}

// Covers opening by path, which the rows of openFailures bypass by passing bytes. A path that does
// not exist and a path that is a folder must give different kinds, NotFound and Unreadable.
void TestDocxModel::openTruncatedRealDocument()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("不存在.docx"));
    const fixture::Failure notThere = fixture::failure_of([&] { docx::Document::open(missing); });
    QCOMPARE(notThere.kind, ErrorKind::NotFound);
    QVERIFY(notThere.message.startsWith(QStringLiteral("文件不存在")));
    const fixture::Failure folder = fixture::failure_of([&] { docx::Document::open(dir.path()); });
    QVERIFY(folder.raised);
    QCOMPARE(folder.kind, ErrorKind::Unreadable);
    // For the truncated file just the exception type is checked; neither kind nor message is
    // pinned down.
    QVERIFY_EXCEPTION_THROWN(
        docx::Document::open(data_path(QStringLiteral("thirdparty/poi__truncated62886.docx"))), EngineError);
}

// The body holds a paragraph, a 2 by 2 table, a paragraph and a 1 by 1 table, with a further table
// nested in cell b1. Paragraphs inside tables must stay out of the body's list, and the nested
// table out of the table list, so the counts are 2 and 2.
void TestDocxModel::bodyParagraphsAndTables()
{
    const QString nested = table({{paragraph(run(QStringLiteral("nested")))}});
    const QString body = paragraph(run(QStringLiteral("first")))
        + table({{paragraph(run(QStringLiteral("a1"))) + paragraph(run(QStringLiteral("a1b"))),
                     paragraph(run(QStringLiteral("a2")))},
            {paragraph(run(QStringLiteral("b1"))) + nested, paragraph(run(QStringLiteral("b2")))}})
        + paragraph(run(QStringLiteral("second"))) + table({{paragraph(run(QStringLiteral("t2")))}});
    const auto document = open_body(body);

    QStringList paragraphs;
    // The loop variable hides the fixture function of the same name, so paragraph() cannot be
    // called to build XML inside this loop.
    for (const docx::Paragraph& paragraph : document->paragraphs())
        paragraphs << QString::fromStdString(paragraph.text());
    QCOMPARE(paragraphs, (QStringList {QStringLiteral("first"), QStringLiteral("second")}));

    const std::vector<docx::Table> tables = document->tables();
    QCOMPARE(tables.size(), std::size_t(2));
    // The nested table's paragraph is not one of its cell's paragraphs.
    QCOMPARE(cell_texts(tables[0]),
        (QStringList {QStringLiteral("a1|a1b"), QStringLiteral("a2"), QStringLiteral("b1"), QStringLiteral("b2")}));
}

// The runs column has one string per expected run. A run that is skipped is absent from the list,
// while a run that is kept but has no text appears as an empty string.
void TestDocxModel::runTextRead_data()
{
    QTest::addColumn<QString>("paragraphXml");
    QTest::addColumn<QStringList>("runs");

    // Traced through: w:tab gives a tab, and w:br, w:cr and the page break give a line feed each.
    // The page break is thus not told apart from a plain one, and the text ends in two line feeds.
    QTest::newRow("text, tab and breaks") << QStringLiteral(
        "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:br w:type=\"page\"/></w:r></w:p>")
                                          << QStringList {QStringLiteral("a\tb\nc\n\n")};
    QTest::newRow("whitespace kept") << QStringLiteral("<w:p><w:r><w:t xml:space=\"preserve\">  </w:t></w:r></w:p>")
                                     << QStringList {QStringLiteral("  ")};
    // Runs are found at any of the depths used here, smartTag inside smartTag included, and keep
    // document order. The properties of the w:sdt add no run.
    QTest::newRow("inline containers") << QStringLiteral(
        "<w:p><w:r><w:t>1</w:t></w:r><w:hyperlink r:id=\"x\"><w:r><w:t>2</w:t></w:r></w:hyperlink>"
        "<w:smartTag><w:smartTag><w:r><w:t>3</w:t></w:r></w:smartTag></w:smartTag>"
        "<w:customXml><w:r><w:t>4</w:t></w:r></w:customXml>"
        "<w:sdt><w:sdtPr><w:alias w:val=\"a\"/></w:sdtPr><w:sdtContent><w:r><w:t>5</w:t></w:r></w:sdtContent></w:sdt>"
        "<w:ins w:id=\"1\"><w:r><w:t>6</w:t></w:r></w:ins><w:fldSimple "
        "w:instr=\"DATE\"><w:r><w:t>7</w:t></w:r></w:fldSimple>"
        "<w:moveTo w:id=\"2\"><w:r><w:t>8</w:t></w:r></w:moveTo></w:p>")
                                       << QStringList {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                              QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                                              QStringLiteral("7"), QStringLiteral("8")};
    // Here the deleted and moved-away runs vanish from the list altogether, so index 0 is the sole
    // run. Inserted and moved-in runs, in the row before, do count.
    QTest::newRow("deleted and moved-away text is not text") << QStringLiteral(
        "<w:p><w:r><w:t>keep</w:t></w:r><w:del w:id=\"1\"><w:r><w:delText>gone</w:delText></w:r></w:del>"
        "<w:moveFrom w:id=\"2\"><w:r><w:t>moved</w:t></w:r></w:moveFrom></w:p>")
                                                             << QStringList {QStringLiteral("keep")};
    // Unlike deleted runs, the runs that carry field markers and the field code stay in the list
    // as empty strings. Five runs therefore give five entries, with the result at index 3.
    QTest::newRow("field codes are not text") << QStringLiteral(
        "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> MERGEFIELD [x] </w:instrText></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>result</w:t></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>")
                                              << QStringList {QString(), QString(), QString(), QStringLiteral("result"),
                                                     QString()};
    QTest::newRow("escaped characters") << QStringLiteral("<w:p><w:r><w:t>&lt;a&amp;b&gt; &#x4E2D;</w:t></w:r></w:p>")
                                        << QStringList {QStringLiteral("<a&b> 中")};
}

// The paragraph's own text must equal its runs joined without a separator, so the two ways of
// reading cannot drift apart.
void TestDocxModel::runTextRead()
{
    QFETCH(QString, paragraphXml);
    QFETCH(QStringList, runs);
    const auto document = open_body(paragraphXml);
    const docx::Paragraph paragraph = document->paragraphs().at(0);
    QCOMPARE(run_texts(paragraph), runs);
    QCOMPARE(QString::fromStdString(paragraph.text()), runs.join(QString()));
}

// written goes in through set_text, readBack is what text() returns afterwards, and xmlFragment
// must occur in the saved part. written and readBack differ where line ends are unified or
// characters dropped.
void TestDocxModel::runTextWrite_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QString>("xmlFragment");

    QTest::newRow("plain") << QStringLiteral("张三") << QStringLiteral("张三")
                           << QStringLiteral("<w:t xml:space=\"preserve\">张三</w:t>");
    QTest::newRow("spaces kept") << QStringLiteral("  a  ") << QStringLiteral("  a  ")
                                 << QStringLiteral("<w:t xml:space=\"preserve\">  a  </w:t>");
    // Tab and line feed become elements of their own, which splits the text: three w:t elements,
    // each with its own xml:space attribute.
    QTest::newRow("tab and line feed") << QStringLiteral("a\tb\nc") << QStringLiteral("a\tb\nc")
                                       << QStringLiteral("<w:t xml:space=\"preserve\">a</w:t><w:tab/>"
                                                         "<w:t xml:space=\"preserve\">b</w:t><w:br/>"
                                                         "<w:t xml:space=\"preserve\">c</w:t>");
    // A carriage return followed by a line feed must give one break, not two, and a lone carriage
    // return gives one as well.
    QTest::newRow("windows and old mac line ends")
        << QStringLiteral("a\r\nb\rc") << QStringLiteral("a\nb\nc") << QStringLiteral("<w:br/>");
    // XML 1.0 does not allow these five characters even as references, so they are dropped and the
    // letters around them end up side by side in one element.
    QTest::newRow("characters xml cannot carry")
        << QStringLiteral("a\x01\x0b\x1f") + QChar(0xFFFF) + QChar(0xFFFE) + QStringLiteral("b") << QStringLiteral("ab")
        << QStringLiteral(">ab<");
    // The text must come back literally. The ampersand of the written &amp; is escaped again, and
    // the > of ]]> is escaped because that sequence may not stand in character data.
    QTest::newRow("markup-looking text") << QStringLiteral("<w:t>]]>&amp;") << QStringLiteral("<w:t>]]>&amp;")
                                         << QStringLiteral("&lt;w:t&gt;]]&gt;&amp;amp;");
    // Empty text leaves no w:t behind, yet the run and its bold property stay, so text set later
    // would still have its formatting.
    QTest::newRow("emptied") << QString() << QString() << QStringLiteral("<w:r><w:rPr><w:b/></w:rPr></w:r>");
}

// The same write is checked at three points: in the live run, in the saved XML and after
// reopening. The second run has to come back as it was, which shows that the change stays within
// its own run.
void TestDocxModel::runTextWrite()
{
    QFETCH(QString, written);
    QFETCH(QString, readBack);
    QFETCH(QString, xmlFragment);

    const auto document = open_body(paragraph(bold(QStringLiteral("old")) + run(QStringLiteral("next"))));
    // The run is held as a local object, yet setting its text has to change the document it came
    // from, because that document is what gets saved below.
    docx::Run first = document->paragraphs().at(0).runs().at(0);
    first.set_text(written.toStdString());
    QCOMPARE(text_of(first), readBack);

    const QByteArray saved = document->save_to_bytes();
    const QString xml = QString::fromUtf8(entry(saved, QStringLiteral("word/document.xml")));
    QVERIFY2(xml.contains(xmlFragment), qPrintable(xml));
    QCOMPARE(reopened_first_paragraph(*document), (QStringList {readBack, QStringLiteral("next")}));
}

// The compiled template writes a w:t's text with append_escaped_run_text
// instead of saving through the model: the two must write the same bytes,
// and it must refuse whatever the model would not keep as one w:t.
void TestDocxModel::runTextEscapedAsSaved_data()
{
    // oneElement tells whether append_escaped_run_text must accept the text. The false rows hold
    // what the model would turn into elements, such as a tab, or leave out, such as a control
    // character.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("oneElement");

    QTest::newRow("plain") << QStringLiteral("张三") << true;
    QTest::newRow("markup characters") << QStringLiteral("<a href=\"x\">&amp;'</a>]]>") << true;
    QTest::newRow("outer spaces") << QStringLiteral(" 前 后 ") << true;
    QTest::newRow("outside the BMP") << QStringLiteral("𠀀😀") << true;
    QTest::newRow("tab") << QStringLiteral("a\tb") << false;
    QTest::newRow("line feed") << QStringLiteral("a\nb") << false;
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << false;
    QTest::newRow("control character") << QStringLiteral("a\x01") << false;
    QTest::newRow("noncharacter") << QStringLiteral("a") + QChar(0xFFFE) << false;
}

void TestDocxModel::runTextEscapedAsSaved()
{
    QFETCH(QString, text);
    QFETCH(bool, oneElement);

    std::string escaped;
    QCOMPARE(docx::append_escaped_run_text(escaped, text.toStdString()), oneElement);
    // A refused text ends the case here: what the function may have left in the output string is
    // not looked at.
    if (!oneElement)
        return;
    const auto document = open_body(paragraph(run(QStringLiteral("old"))));
    document->paragraphs().at(0).runs().at(0).set_text(text.toStdString());
    const QString xml = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/document.xml")));
    // The search text includes both tags, so it matches just when the model wrote the whole text
    // as one element with the same escapes.
    const QString written = QStringLiteral("<w:t xml:space=\"preserve\">%1</w:t>").arg(QString::fromStdString(escaped));
    QVERIFY2(xml.contains(written), qPrintable(xml));
}

// The run has two w:t elements with a drawing between them and a field marker at the end. After
// the write the first holds the new text, the second is gone, and drawing, marker and colour are
// untouched.
void TestDocxModel::rewriteKeepsFormattingAndPictures()
{
    // The wp prefix is declared on the element itself, so the fragment is well-formed wherever it
    // is placed and can be searched for verbatim after saving.
    const QString picture = QStringLiteral("<w:drawing><wp:inline xmlns:wp=\"urn:wp\"/></w:drawing>");
    const QString runXml = QStringLiteral("<w:r><w:rPr><w:color w:val=\"FF0000\"/></w:rPr><w:t>before</w:t>%1"
                                          "<w:t>after</w:t><w:fldChar w:fldCharType=\"end\"/></w:r>")
                               .arg(picture);
    const auto document = open_body(paragraph(runXml));
    docx::Run target = document->paragraphs().at(0).runs().at(0);
    target.set_text("new");
    const QString xml = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/document.xml")));
    // The new text takes the place of the first text element; everything else stays in order.
    QVERIFY2(
        xml.contains(QStringLiteral("<w:r><w:rPr><w:color w:val=\"FF0000\"/></w:rPr>"
                                    "<w:t xml:space=\"preserve\">new</w:t>%1<w:fldChar w:fldCharType=\"end\"/></w:r>")
                         .arg(picture)),
        qPrintable(xml));
}

// Three sections arise from two w:sectPr elements inside paragraph properties and one at the end
// of the body. Linked means that a section has no default header or footer of its own.
void TestDocxModel::sectionsAndHeaders()
{
    // The first field is the relationship id that the section references below use, so the two
    // must agree.
    const QList<StoryPart> parts = {
        {QStringLiteral("rH1"), QStringLiteral("header"), paragraph(run(QStringLiteral("header one")))},
        {QStringLiteral("rF1"), QStringLiteral("footer"), paragraph(run(QStringLiteral("footer one")))},
        {QStringLiteral("rHF"), QStringLiteral("header"), paragraph(run(QStringLiteral("first page")))},
        {QStringLiteral("rH3"), QStringLiteral("header"), paragraph(run(QStringLiteral("header three")))},
    };
    const QString firstSection =
        section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH1")),
            reference(QStringLiteral("footer"), QStringLiteral("default"), QStringLiteral("rF1"))});
    const QString secondSection =
        section({reference(QStringLiteral("header"), QStringLiteral("first"), QStringLiteral("rHF"))});
    const QString lastSection =
        section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH3"))});
    const QString body = QStringLiteral("<w:p><w:pPr>%1</w:pPr><w:r><w:t>s1</w:t></w:r></w:p>").arg(firstSection)
        + QStringLiteral("<w:p><w:pPr>%1</w:pPr></w:p>").arg(secondSection) + paragraph(run(QStringLiteral("s3")))
        + lastSection;
    const auto document = open_body(body, parts);

    const std::vector<docx::Section> sections = document->sections();
    QCOMPARE(sections.size(), std::size_t(3));
    // Reads through the optional header without testing it, so it may be called just for sections
    // that have a default header. That is why the second section is checked with has_value.
    auto header_text = [](const docx::Section& section) {
        return QString::fromStdString(section.header()->paragraphs().at(0).text());
    };
    QVERIFY(!sections[0].header_is_linked());
    QVERIFY(!sections[0].footer_is_linked());
    QCOMPARE(header_text(sections[0]), QStringLiteral("header one"));
    QCOMPARE(QString::fromStdString(sections[0].footer()->paragraphs().at(0).text()), QStringLiteral("footer one"));
    // A first-page header alone does not give a section a default header of its own.
    QVERIFY(sections[1].header_is_linked());
    // The model returns nothing here instead of falling back on the header of the section before
    // it; following the link is left to the caller.
    QVERIFY(!sections[1].header().has_value());
    QVERIFY(sections[2].footer_is_linked());
    QCOMPARE(header_text(sections[2]), QStringLiteral("header three"));

    const auto real = docx::Document::open(data_path(QStringLiteral("thirdparty/poi__DiffFirstPageHeadFoot.docx")));
    QCOMPARE(real->sections().size(), std::size_t(1));
    QVERIFY(real->sections().at(0).header().has_value());
}

void TestDocxModel::unchangedSaveIsByteIdentical_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("LibreOffice contract") << QStringLiteral("contract.docx");
    QTest::newRow("Word with pictures") << QStringLiteral("thirdparty/poi__VariousPictures.docx");
    QTest::newRow("Word with tracked changes") << QStringLiteral("thirdparty/poi__delins.docx");
}

// Compares whole files, so not even recompressing an entry or reordering the archive is allowed
// when nothing was edited.
void TestDocxModel::unchangedSaveIsByteIdentical()
{
    QFETCH(QString, file);
    const QByteArray original = read_file(data_path(file));
    QVERIFY(!original.isEmpty());
    const auto document = docx::Document::open_bytes(original);
    // Reading every story must not count as a change.
    for (const docx::Section& section : document->sections()) {
        if (section.header())
            section.header()->paragraphs();
    }
    // The texts are thrown away; the calls matter because a read that marked the document as
    // changed would break the comparison below.
    for (const docx::Paragraph& paragraph : document->paragraphs())
        paragraph.text();
    QCOMPARE(document->save_to_bytes(), original);
}

// Changes one run of a real document and compares the archives entry by entry, looking at the
// compressed bytes instead of the unpacked ones.
void TestDocxModel::changedSaveCopiesOtherEntries()
{
    const QByteArray original = read_file(data_path(QStringLiteral("thirdparty/poi__VariousPictures.docx")));
    const auto document = docx::Document::open_bytes(original);
    docx::Run run = document->paragraphs().at(0).runs().at(0);
    run.set_text("changed");
    const QByteArray saved = document->save_to_bytes();

    // Untouched entries are copied as stored: same method (pictures are often
    // stored uncompressed), same compressed bytes, same order.
    const auto before = stored_entries(original);
    const auto after = stored_entries(saved);
    // Equal counts are needed before the loop, which reads both lists with the same index.
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].name, before[i].name);
        // The edited part has new bytes by necessity, so just its name and position are compared.
        if (before[i].name == QLatin1String("word/document.xml"))
            continue;
        QCOMPARE(after[i].method, before[i].method);
        QVERIFY2(after[i].raw == before[i].raw, qPrintable(before[i].name));
    }
    const QByteArray xml = entry(saved, QStringLiteral("word/document.xml"));
    const QByteArray originalXml = entry(original, QStringLiteral("word/document.xml"));
    // The declaration is written back as it was.
    QCOMPARE(xml.left(xml.indexOf("?>") + 2), originalXml.left(originalXml.indexOf("?>") + 2));
    const auto reopened = docx::Document::open_bytes(saved);
    QCOMPARE(QString::fromStdString(reopened->paragraphs().at(0).runs().at(0).text()), QStringLiteral("changed"));
}

// Saving to an existing path must fail with WriteFailed and leave that file's content alone; a
// free path must work.
void TestDocxModel::saveNeverOverwrites()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("结果.docx"));
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    const auto document = open_body(paragraph(run(QStringLiteral("x"))));
    const fixture::Failure refused = fixture::failure_of([&] { document->save(target); });
    QVERIFY(refused.raised);
    QCOMPARE(refused.kind, ErrorKind::WriteFailed);
    QCOMPARE(read_file(target), QByteArray("keep me"));

    const QString fresh = dir.filePath(QStringLiteral("新文件.docx"));
    document->save(fresh);
    // Saving by path and saving to bytes have to give the same archive.
    QCOMPARE(read_file(fresh), document->save_to_bytes());
    // Nothing but the two documents is left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestDocxModel::archiveWrittenToAStream()
{
    // Data descriptors after each entry, sizes in the local headers as well.
    const QByteArray streamed = zip_streamed(entries(make_docx(paragraph(run(QStringLiteral("尊敬的[姓名]"))))));
    const auto document = docx::Document::open_bytes(streamed);
    // The mapping is keyed by the bare field name: 姓名 fills the text [姓名], brackets included.
    FieldMapping mapping;
    mapping.insert(QStringLiteral("姓名"), QStringLiteral("张三"));
    fill_placeholders(*document, mapping);
    const auto filled = docx::Document::open_bytes(document->save_to_bytes());
    QCOMPARE(QString::fromStdString(filled->paragraphs().at(0).text()), QStringLiteral("尊敬的张三"));
}

void TestDocxModel::namespaceDeclaredTwice_data()
{
    QTest::addColumn<QString>("root"); // the document element's name
    QTest::newRow("unprefixed root") << QStringLiteral("document");
    QTest::newRow("prefixed root, unprefixed body") << QStringLiteral("w:document");
}

// Elements may be written with or without the w prefix and still be in the same namespace, so
// matching by prefixed name would miss the body here. Finding, filling, saving and section lookup
// are all tried on such a part.
void TestDocxModel::namespaceDeclaredTwice()
{
    // The WordprocessingML namespace bound to w: and as the default namespace.
    QFETCH(QString, root);
    const QString main = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><%1 xmlns:w=\"%2\" xmlns=\"%2\">"
                                       "<body><p><r><rPr><b/></rPr><t>尊敬的[姓名]</t></r></p><sectPr/></body></%1>")
                            .arg(root, main);
    QList<QPair<QString, QByteArray>> parts = entries(make_docx(paragraph(run(QStringLiteral("x")))));
    // Starts from a valid package and swaps the document part alone, so the content types and
    // relationships remain those of a normal file.
    for (auto& part : parts) {
        if (part.first == QLatin1String("word/document.xml"))
            part.second = xml.toUtf8();
    }
    const auto document = docx::Document::open_bytes(zip(parts));
    QCOMPARE(find_placeholders(*document), QStringList {QStringLiteral("姓名")});
    QCOMPARE(document->sections().size(), std::size_t(1));
    FieldMapping mapping;
    mapping.insert(QStringLiteral("姓名"), QStringLiteral("张三"));
    fill_placeholders(*document, mapping);
    const auto filled = docx::Document::open_bytes(document->save_to_bytes());
    // The text is still a single run after the fill, so no extra runs were made for the unprefixed
    // elements.
    QCOMPARE(run_texts(filled->paragraphs().at(0)), QStringList {QStringLiteral("尊敬的张三")});
}

// Runs the slots under a QCoreApplication, without a display. The .moc file is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDocxModel)
#include "TestDocxModel.moc"
