/*
 * Checks how bracketed names such as "[姓名]" are found in Word documents and replaced by values.
 * Most tests build a small document in memory from XML pieces, run detection or filling on it, and
 * compare run texts, or the saved XML where formatting and bytes matter. Filling is often checked
 * again after saving and reopening, so that a change living only in memory does not pass. The
 * later tests take real documents and the full path from loading a template to writing an output
 * file. Detection and filling have to agree: what one does not recognise, the other must leave
 * alone.
 */
#include "DocxFixture.h"
#include "EngineError.h"
#include "TestConfig.h"
#include "docx/DocxDocument.h"
#include "docx/Placeholders.h"
#include "convert/WordHandler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixture;

using Mapping = QList<QPair<QString, QString>>;
// Lets the type be a column of a test table. The alias is needed because the comma inside QPair
// would split the macro's argument in two.
Q_DECLARE_METATYPE(Mapping)

namespace {

// Inserts the pairs in the order listed. That order counts: the replacement tables expect
// different text depending on which key is filled first.
FieldMapping to_mapping(const Mapping& pairs)
{
    FieldMapping mapping;
    for (const auto& [key, value] : pairs)
        mapping.insert(key, value);
    return mapping;
}

// Gives an empty path if the file cannot be opened or is not written in full. The file is closed
// when the function returns, so the caller can open the path at once.
QString write_docx(const QTemporaryDir& dir, const QByteArray& bytes, const QString& name = QStringLiteral("t.docx"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QStringList detect(const QByteArray& bytes)
{
    QTemporaryDir dir;
    WordHandler handler;
    // Set directly, so detection runs without load_template. The directory must outlive the call
    // below, since it is deleted with its object.
    handler._docx_template_path = write_docx(dir, bytes);
    return handler._detect_placeholders();
}

// Lists the paragraphs of a story first and then its table cells, so the order is not that of the
// document. A header reached from two sections is listed for each of them. Tests therefore look
// for texts in the list or compare two lists made the same way.
QStringList all_paragraph_texts(docx::Document& document)
{
    QStringList texts;
    auto story = [&](const docx::Story& s) {
        for (const docx::Paragraph& p : s.paragraphs())
            texts << QString::fromStdString(p.text());
        for (const docx::Table& t : s.tables())
            texts += cell_texts(t);
    };
    story(document.body());
    for (const docx::Section& section : document.sections()) {
        // A section may have no header or footer, so each is tested before it is dereferenced.
        if (section.header())
            story(*section.header());
        if (section.footer())
            story(*section.footer());
    }
    return texts;
}

// A body, table, header, footer and first-page header each holding one placeholder.
QByteArray stories_document()
{
    // The order matters to replacementVisitsTheStoriesOnly: the first-page header is third here
    // and is looked up there as header3.xml. The footer has one placeholder in a table and one in
    // a paragraph, so both are covered outside the body too.
    const QList<StoryPart> parts = {
        {QStringLiteral("rH"), QStringLiteral("header"), paragraph(run(QStringLiteral("页眉[公司]")))},
        {QStringLiteral("rF"), QStringLiteral("footer"),
            table({{paragraph(run(QStringLiteral("页脚[编号]")))}}) + paragraph(run(QStringLiteral("第[页码]页")))},
        {QStringLiteral("rFirst"), QStringLiteral("header"), paragraph(run(QStringLiteral("首页[首页专用]")))},
        {QStringLiteral("rH2"), QStringLiteral("header"), paragraph(run(QStringLiteral("第二节[节二]")))},
    };
    const QString first = section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH")),
        reference(QStringLiteral("footer"), QStringLiteral("default"), QStringLiteral("rF")),
        reference(QStringLiteral("header"), QStringLiteral("first"), QStringLiteral("rFirst"))});
    // The second section has no header or footer of its own: linked to the first.
    const QString second = section({});
    const QString third =
        section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH2"))});
    // Sits in a cell of the outer table, one level deeper than detection and filling go.
    const QString nested = table({{paragraph(run(QStringLiteral("[嵌套]")))}});
    // Section properties inside a paragraph end a section at that paragraph; those of the last
    // section stand at the end of the body. This gives three sections.
    const QString body = paragraph(run(QStringLiteral("正文[姓名]")))
        + table({{paragraph(run(QStringLiteral("[部门]"))), paragraph(run(QStringLiteral("x"))) + nested}})
        + QStringLiteral("<w:p><w:pPr>%1</w:pPr></w:p><w:p><w:pPr>%2</w:pPr></w:p>").arg(first, second)
        + paragraph(run(QStringLiteral("结尾"))) + third;
    return make_docx(body, parts);
}

} // namespace

// The tests set and read underscored members of WordHandler directly, so renaming or reordering
// work among those members shows up here as well as in the calls to load_template and generate.
class TestPlaceholders : public QObject {
    Q_OBJECT

private slots:
    void namesInText_data();
    void namesInText();
    void tokens();
    void detection_data();
    void detection();
    void detectionVisitsTheStoriesOnly();
    void detectionWithoutTemplate();
    void detectionOnRealDocuments_data();
    void detectionOnRealDocuments();
    void replacement_data();
    void replacement();
    void replacementKeepsRunFormatting();
    void fillingEditsTextInPlace_data();
    void fillingEditsTextInPlace();
    void damagedTextFilledAsDetected_data();
    void damagedTextFilledAsDetected();
    void paragraphWithoutPlaceholdersIsUntouched();
    void replacementVisitsTheStoriesOnly();
    void sharedHeaderFilledOnce();
    void replaceInTable();
    void realTemplateFilled();
    void realDocumentsSurviveFilling_data();
    void realDocumentsSurviveFilling();
    void generateWritesNewFileOnly();
    void loadTemplateFailures();
};

void TestPlaceholders::namesInText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    // Repeats stay in this list; it is detection over a document that reduces them to one.
    QTest::newRow("left to right, repeats kept")
        << QStringLiteral("[姓名]，[部门]，[姓名]")
        << QStringList {QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("姓名")};
    QTest::newRow("nothing") << QStringLiteral("没有占位符") << QStringList();
    QTest::newRow("a line feed ends it") << QStringLiteral("[姓\n名]") << QStringList();
    // The line feed drops the first opening bracket, and the search starts afresh at the second.
    QTest::newRow("a new one after the break") << QStringLiteral("[a\n[b]") << QStringList {QStringLiteral("b")};
    // Only the line feed breaks a line in the document model's text.
    QTest::newRow("a line separator does not")
        << QStringLiteral("[甲\u2028乙]") << QStringList {QStringLiteral("甲\u2028乙")};
    // The name ends at the first closing bracket after its first character. The "b]" left over has
    // no opening bracket.
    QTest::newRow("first closing bracket wins") << QStringLiteral("[a]b]") << QStringList {QStringLiteral("a")};
    // A name has at least one character, so a closing bracket directly after the opening one
    // belongs to the name and the next one closes it.
    QTest::newRow("name may start with ]") << QStringLiteral("[]]") << QStringList {QStringLiteral("]")};
}

void TestPlaceholders::namesInText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QCOMPARE(placeholder_names(text), names);
}

void TestPlaceholders::tokens()
{
    QCOMPARE(placeholder_token(QStringLiteral("姓名")), QStringLiteral("[姓名]"));
    // An empty name still has a token, "[]", although the search does not find it as a
    // placeholder. Filling uses this for an empty key.
    QCOMPARE(placeholder_token(QString()), QStringLiteral("[]"));
    // The token of any detected name is found again as that name.
    for (const QString& name : {QStringLiteral(" 姓名 "), QStringLiteral("[姓名"), QStringLiteral("]")})
        QCOMPARE(placeholder_names(placeholder_token(name)), QStringList {name});
}

void TestPlaceholders::detection_data()
{
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QStringList>("names");

    // Creates each row from plain lists, which keeps the long table below readable.
    auto row = [](const char* name, const QStringList& runs, const QStringList& names) {
        QTest::newRow(name) << runs << names;
    };
    row("one run", {QStringLiteral("尊敬的[姓名]您好")}, {QStringLiteral("姓名")});
    row("split over runs", {QStringLiteral("[姓"), QStringLiteral("名]")}, {QStringLiteral("姓名")});
    // The runs are read as one text, "a[部门]b", so where a run ends has no effect on the name.
    row("split over three runs", {QStringLiteral("a["), QStringLiteral("部"), QStringLiteral("门]b")},
        {QStringLiteral("部门")});
    row("duplicates once", {QStringLiteral("[a][a]"), QStringLiteral("[a]")}, {QStringLiteral("a")});
    // An opening bracket does not restart the search: the first one counts, and the second becomes
    // the name's first character.
    row("inner bracket is part of the name", {QStringLiteral("[[姓名]")}, {QStringLiteral("[姓名")});
    // The first closing bracket follows the opening one directly and so is part of the name, which
    // runs on to the next closing bracket: "] and [".
    row("empty brackets are no placeholder", {QStringLiteral("[] and []]")}, {QStringLiteral("] and [")});
    row("bracket right after the opening one", {QStringLiteral("[]]")}, {QStringLiteral("]")});
    row("spaces are kept", {QStringLiteral("[ 姓名 ]")}, {QStringLiteral(" 姓名 ")});
    row("full-width brackets do not count", {QStringLiteral("【姓名】［部门］〔职位〕")}, {});
    row("unclosed", {QStringLiteral("[姓名")}, {});
    // The names come back sorted, not in document order: N (U+004E) sorts before n (U+006E).
    row("case matters, upper first", {QStringLiteral("[name][Name]")},
        {QStringLiteral("Name"), QStringLiteral("name")});
    row("non-overlapping scan", {QStringLiteral("[a]b]")}, {QStringLiteral("a")});
    // U+E000 sorts before U+20000 by code point, though not by UTF-16 code unit.
    row("code point order",
        {QStringLiteral("[中][b][") + QString::fromUcs4(U"\U00020000") + QStringLiteral("][") + QChar(0xE000)
            + QStringLiteral("][A]")},
        {QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("中"), QString(QChar(0xE000)),
            QString::fromUcs4(U"\U00020000")});
}

void TestPlaceholders::detection()
{
    QFETCH(QStringList, runs);
    QFETCH(QStringList, names);
    // The runs go into a single paragraph, since a placeholder may cross runs but not paragraphs.
    QCOMPARE(detect(make_docx(paragraph_of_runs(runs))), names);
}

void TestPlaceholders::detectionVisitsTheStoriesOnly()
{
    // Two of the document's placeholders are missing on purpose: 首页专用 in the first-page header and
    // 嵌套 in the nested table. The rest are in code point order.
    QCOMPARE(detect(stories_document()),
        (QStringList {QStringLiteral("公司"), QStringLiteral("姓名"), QStringLiteral("编号"), QStringLiteral("节二"),
            QStringLiteral("部门"), QStringLiteral("页码")}));
    // A line break ends any placeholder; a paragraph boundary too.
    const QString broken = QStringLiteral("<w:p><w:r><w:t>[姓</w:t><w:br/><w:t>名]</w:t></w:r></w:p>")
        + paragraph(run(QStringLiteral("[部"))) + paragraph(run(QStringLiteral("门]")));
    QCOMPARE(detect(make_docx(broken)), QStringList());
}

void TestPlaceholders::detectionWithoutTemplate()
{
    WordHandler handler;
    // No template path gives an empty list, not an exception.
    QCOMPARE(handler._detect_placeholders(), QStringList());
}

void TestPlaceholders::detectionOnRealDocuments_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("contract") << QStringLiteral("contract.docx")
                              << QStringList {QStringLiteral("入职日期"), QStringLiteral("公司名称"),
                                     QStringLiteral("到期日期"), QStringLiteral("合同编号"), QStringLiteral("姓名"),
                                     QStringLiteral("月薪"), QStringLiteral("职位"), QStringLiteral("联系电话"),
                                     QStringLiteral("身份证号"), QStringLiteral("部门")};
    // The first-page header's placeholder is not looked at.
    QTest::newRow("notice") << QStringLiteral("notice.docx")
                            << QStringList {QStringLiteral(" 姓名 "), QStringLiteral("[姓名"), QStringLiteral("地点"),
                                   QStringLiteral("姓名"), QStringLiteral("日期"), QStringLiteral("活动名称"),
                                   QStringLiteral("部门")};
    // A document full of Word's own structures but without placeholders; nothing in its fields or
    // controls may be taken for one.
    QTest::newRow("Word, fields and content controls") << QStringLiteral("thirdparty/poi__52449.docx") << QStringList();
}

void TestPlaceholders::detectionOnRealDocuments()
{
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    WordHandler handler;
    // One call has to set both the path and the list of names, which the checks below read from
    // the handler's fields.
    handler.load_template(data_path(file));
    QCOMPARE(handler.placeholders, names);
    QCOMPARE(handler._docx_template_path, data_path(file));
    // A .docx is used where it lies, so no path of a temporary copy is set.
    QVERIFY(handler._temp_docx_path.isEmpty());
}

void TestPlaceholders::replacement_data()
{
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<Mapping>("mapping");
    QTest::addColumn<QStringList>("expected");

    const QString name = QStringLiteral("姓名");
    const QString dept = QStringLiteral("部门");
    const Mapping basic = {{name, QStringLiteral("张三")}, {dept, QStringLiteral("技术部")}};

    QTest::newRow("whole in one run") << QStringList {QStringLiteral("尊敬的[姓名]您好")} << basic
                                      << QStringList {QStringLiteral("尊敬的张三您好")};
    // The value goes into the run that holds the opening bracket. The other run loses its text but
    // stays, so the number of runs does not change.
    QTest::newRow("split over two runs") << QStringList {QStringLiteral("[姓"), QStringLiteral("名]")} << basic
                                         << QStringList {QStringLiteral("张三"), QString()};
    QTest::newRow("whole and split in one paragraph")
        << QStringList {QStringLiteral("[部门]："), QStringLiteral("[姓"), QStringLiteral("名]。")} << basic
        << QStringList {QStringLiteral("技术部："), QStringLiteral("张三"), QStringLiteral("。")};
    // Text outside the brackets stays in its own run: 甲 before the value in the first, 乙 in the
    // third, and the middle run ends up empty.
    QTest::newRow("split over three runs with text around")
        << QStringList {QStringLiteral("甲[姓"), QStringLiteral("名"), QStringLiteral("]乙")} << basic
        << QStringList {QStringLiteral("甲张三"), QString(), QStringLiteral("乙")};
    // The middle run closes one placeholder and opens the next. It loses 名], keeps 与 and receives
    // the second value, giving 与张三.
    QTest::newRow("two split occurrences") << QStringList {QStringLiteral("[姓"), QStringLiteral("名]与[姓"),
        QStringLiteral("名]")} << basic << QStringList {QStringLiteral("张三"), QStringLiteral("与张三"), QString()};
    QTest::newRow("occurrences side by side")
        << QStringList {QStringLiteral("[姓名][姓名]")} << basic << QStringList {QStringLiteral("张三张三")};
    QTest::newRow("runs between placeholders keep their text")
        << QStringList {QStringLiteral("A"), QStringLiteral("[姓名]"), QStringLiteral("B"), QStringLiteral("[部门]")}
        << basic
        << QStringList {QStringLiteral("A"), QStringLiteral("张三"), QStringLiteral("B"), QStringLiteral("技术部")};
    QTest::newRow("empty runs inside a placeholder") << QStringList {QStringLiteral("[姓"), QString(),
        QStringLiteral("名]")} << basic << QStringList {QStringLiteral("张三"), QString(), QString()};
    // Keys are filled one after another over the whole text. First a turns "[a]" into "<[b]>",
    // then b finds its token there and makes it "<x>".
    QTest::newRow("later key rewrites an earlier value")
        << QStringList {QStringLiteral("[a]")}
        << Mapping {{QStringLiteral("a"), QStringLiteral("<[b]>")}, {QStringLiteral("b"), QStringLiteral("x")}}
        << QStringList {QStringLiteral("<x>")};
    // The reverse case: a finds nothing in "[b]", then b puts in "[a]", and a's turn is over.
    QTest::newRow("earlier key never rewrites a later value")
        << QStringList {QStringLiteral("[b]")}
        << Mapping {{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("b"), QStringLiteral("[a]")}}
        << QStringList {QStringLiteral("[a]")};
    // Text just put in is not searched again for the same key; otherwise this replacement would
    // not come to an end.
    QTest::newRow("value holding its own placeholder")
        << QStringList {QStringLiteral("[a][a]")} << Mapping {{QStringLiteral("a"), QStringLiteral("[a]")}}
        << QStringList {QStringLiteral("[a][a]")};
    // Detection does not report "[]", but a mapping with an empty key fills it.
    QTest::newRow("empty key fills empty brackets")
        << QStringList {QStringLiteral("x[]y")} << Mapping {{QString(), QStringLiteral("空")}}
        << QStringList {QStringLiteral("x空y")};
    // Only the exact "[name]" matches. The key 姓名 does not match the name with spaces around it.
    QTest::newRow("case and spaces matter")
        << QStringList {QStringLiteral("[Name][ 姓名 ][name]")}
        << Mapping {{QStringLiteral("name"), QStringLiteral("n")}, {name, QStringLiteral("z")}}
        << QStringList {QStringLiteral("[Name][ 姓名 ]n")};
    // A carriage return with a line feed is one break, and a lone carriage return is a break as
    // well, so the value shows three line feeds and one tab.
    QTest::newRow("value with line breaks and tabs")
        << QStringList {QStringLiteral("[姓名]")} << Mapping {{name, QStringLiteral("一\r\n二\t三\r四\n")}}
        << QStringList {QStringLiteral("一\n二\t三\n四\n")};
    // U+0001, U+0002 and U+FFFF are not allowed in XML 1.0. They are dropped from the value, since
    // writing them would make the saved part malformed.
    QTest::newRow("value with characters xml cannot hold")
        << QStringList {QStringLiteral("[姓名]")}
        << Mapping {{name, QStringLiteral("a\x01\x02") + QChar(0xFFFF) + QStringLiteral("b")}}
        << QStringList {QStringLiteral("ab")};
    // Removing the text leaves an empty run; its neighbours keep "<" and ">", which also have to
    // survive escaping in the XML.
    QTest::newRow("empty value") << QStringList {QStringLiteral("<"), QStringLiteral("[姓"), QStringLiteral("名]>")}
                                 << Mapping {{name, QString()}}
                                 << QStringList {QStringLiteral("<"), QString(), QStringLiteral(">")};
}

void TestPlaceholders::replacement()
{
    QFETCH(QStringList, runs);
    QFETCH(Mapping, mapping);
    QFETCH(QStringList, expected);

    const auto document = docx::Document::open_bytes(make_docx(paragraph_of_runs(runs)));
    docx::Paragraph paragraph = document->paragraphs().at(0);
    WordHandler::_replace_in_paragraph(paragraph, to_mapping(mapping));
    // Compared run by run, not as one joined text, so a value landing in the wrong run is noticed.
    QCOMPARE(run_texts(paragraph), expected);

    // The same runs must come back from the saved bytes, the emptied ones included.
    const auto reopened = docx::Document::open_bytes(document->save_to_bytes());
    QCOMPARE(run_texts(reopened->paragraphs().at(0)), expected);
}

void TestPlaceholders::replacementKeepsRunFormatting()
{
    // "[职" in a red run and "位]" in a bold one: the value takes the red run.
    const QString xml = paragraph(run(QStringLiteral("担任 "))
        + run(QStringLiteral("[职"), QStringLiteral("<w:color w:val=\"C00000\"/>")) + bold(QStringLiteral("位]"))
        + run(QStringLiteral(" 工作")));
    const auto document = docx::Document::open_bytes(make_docx(xml));
    WordHandler::replace_in_doc(*document, to_mapping({{QStringLiteral("职位"), QStringLiteral("工程师")}}));
    // Read as raw XML because the run texts alone would not show lost formatting.
    const QString saved = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/document.xml")));
    // The bold run keeps its properties but has no text element left. The runs with outer spaces
    // need xml:space="preserve", without which the spaces would not show.
    QVERIFY2(saved.contains(QStringLiteral(
                 "<w:r><w:t xml:space=\"preserve\">担任 </w:t></w:r>"
                 "<w:r><w:rPr><w:color w:val=\"C00000\"/></w:rPr><w:t xml:space=\"preserve\">工程师</w:t></w:r>"
                 "<w:r><w:rPr><w:b/></w:rPr></w:r>"
                 "<w:r><w:t xml:space=\"preserve\"> 工作</w:t></w:r>")),
        qPrintable(saved));
}

void TestPlaceholders::fillingEditsTextInPlace_data()
{
    QTest::addColumn<QString>("paragraphInner"); // the w:p's content before filling
    QTest::addColumn<Mapping>("mapping");
    QTest::addColumn<QString>("filled"); // and after, as saved

    const Mapping name = {{QStringLiteral("姓名"), QStringLiteral("张三")}};
    // In the document's text a break is just a line feed, so a run rebuilt from its text would
    // lose the page type. Filling has to change the text element and leave the break element
    // alone.
    QTest::newRow("page break keeps its type")
        << QStringLiteral("<w:r><w:br w:type=\"page\"/><w:t>附件[姓名]</w:t></w:r>") << name
        << QStringLiteral("<w:r><w:br w:type=\"page\"/><w:t>附件张三</w:t></w:r>");
    QTest::newRow("column break and clear")
        << QStringLiteral("<w:r><w:t>[姓名]</w:t><w:br w:type=\"column\"/><w:br w:clear=\"all\"/><w:t>后</w:t></w:r>")
        << name
        << QStringLiteral("<w:r><w:t>张三</w:t><w:br w:type=\"column\"/>"
                          "<w:br w:clear=\"all\"/><w:t>后</w:t></w:r>");
    // Symbols, special hyphens, the positioned tab and the drawing keep their places between the
    // text elements. Collecting the run's text into one element would move or lose them.
    QTest::newRow("symbol, hyphens and tab stay between the texts")
        << QStringLiteral("<w:r><w:t>[姓名]</w:t><w:sym w:font=\"Wingdings\" w:char=\"F06F\"/><w:t>同意</w:t>"
                          "<w:noBreakHyphen/><w:t>a</w:t><w:softHyphen/><w:t>b</w:t><w:ptab w:alignment=\"right\"/>"
                          "<w:t>c</w:t><w:drawing/></w:r>")
        << name
        << QStringLiteral("<w:r><w:t>张三</w:t><w:sym w:font=\"Wingdings\" w:char=\"F06F\"/><w:t>同意</w:t>"
                          "<w:noBreakHyphen/><w:t>a</w:t><w:softHyphen/><w:t>b</w:t><w:ptab w:alignment=\"right\"/>"
                          "<w:t>c</w:t><w:drawing/></w:r>");
    // The symbol adds nothing to the name, which is still read as 姓名. The value goes into the
    // first text element, the symbol stays after it, and 先生 remains in the second.
    QTest::newRow("placeholder around a symbol")
        << QStringLiteral("<w:r><w:t>[姓</w:t><w:sym w:char=\"F06F\"/><w:t>名]先生</w:t></w:r>") << name
        << QStringLiteral("<w:r><w:t>张三</w:t><w:sym w:char=\"F06F\"/><w:t>先生</w:t></w:r>");
    // A tab does count as a character, so the key is "a\tb". The tab between the brackets is
    // removed with the name, while the one after the closing bracket stays.
    QTest::newRow("a tab inside a placeholder goes with it")
        << QStringLiteral("<w:r><w:t>[a</w:t><w:tab/><w:t>b]</w:t><w:tab/></w:r>")
        << Mapping {{QStringLiteral("a\tb"), QStringLiteral("X")}} << QStringLiteral("<w:r><w:t>X</w:t><w:tab/></w:r>");
    // The mapping has exactly this name with its line feed, yet nothing changes, because a line
    // break ends a placeholder in detection too.
    QTest::newRow("never across a line break") << QStringLiteral("<w:r><w:t>[出生</w:t><w:br/><w:t>日期]</w:t></w:r>")
                                               << Mapping {{QStringLiteral("出生\n日期"), QStringLiteral("1990")}}
                                               << QStringLiteral("<w:r><w:t>[出生</w:t><w:br/><w:t>日期]</w:t></w:r>");
    // The token "[a]b]" stands in the text letter for letter, but detection reads the name there
    // as "a". A plain search and replace would fill it, so filling has to go by the names that
    // detection finds.
    QTest::newRow("never a name detection cannot find")
        << QStringLiteral("<w:r><w:t>[a]b]</w:t></w:r>") << Mapping {{QStringLiteral("a]b"), QStringLiteral("X")}}
        << QStringLiteral("<w:r><w:t>[a]b]</w:t></w:r>");
    // The value is written as text, break, text, tab, text. 甲 stays in front of its first piece
    // and 乙 joins its last, and the new text elements keep outer spaces.
    QTest::newRow("a value's own line break and tab")
        << QStringLiteral("<w:r><w:t>甲[姓名]乙</w:t></w:r>")
        << Mapping {{QStringLiteral("姓名"), QStringLiteral("张\n三\t四")}}
        << QStringLiteral("<w:r><w:t>甲张</w:t><w:br/><w:t xml:space=\"preserve\">三</w:t>"
                          "<w:tab/><w:t xml:space=\"preserve\">四乙</w:t></w:r>");
    // Word fills a bound control from the data it is bound to, which would put the old content
    // back over the value. The binding is removed; the control and its title stay.
    QTest::newRow("bound content control lets go")
        << QStringLiteral("<w:sdt><w:sdtPr><w:alias w:val=\"标题\"/><w:dataBinding w:xpath=\"/t\" "
                          "w:storeItemID=\"{1}\"/></w:sdtPr>"
                          "<w:sdtContent><w:r><w:t>[姓名]</w:t></w:r></w:sdtContent></w:sdt>")
        << name
        << QStringLiteral("<w:sdt><w:sdtPr><w:alias w:val=\"标题\"/></w:sdtPr>"
                          "<w:sdtContent><w:r><w:t>张三</w:t></w:r></w:sdtContent></w:sdt>");
    // A line feed inside a text element is ordinary white space and shows as a space, unlike a
    // break element. When the element is rewritten, the space is written out.
    QTest::newRow("raw line feed shows as a space") << QStringLiteral("<w:r><w:t>[姓名]\n先生</w:t></w:r>") << name
                                                    << QStringLiteral("<w:r><w:t>张三 先生</w:t></w:r>");
    // Without xml:space="preserve" the outer spaces are not shown. They are dropped on rewriting,
    // so that filling does not make them appear.
    QTest::newRow("hidden outer spaces stay hidden")
        << QStringLiteral("<w:r><w:t> [姓名] </w:t></w:r>") << name << QStringLiteral("<w:r><w:t>张三</w:t></w:r>");
    QTest::newRow("preserved outer spaces stay")
        << QStringLiteral("<w:r><w:t xml:space=\"preserve\"> [姓名] </w:t></w:r>") << name
        << QStringLiteral("<w:r><w:t xml:space=\"preserve\"> 张三 </w:t></w:r>");
    // With an empty value the inner space becomes the first character, where it would be hidden.
    // The attribute is added so that it still shows.
    QTest::newRow("a space that showed before stays visible")
        << QStringLiteral("<w:r><w:t>[姓名] 先生</w:t></w:r>") << Mapping {{QStringLiteral("姓名"), QString()}}
        << QStringLiteral("<w:r><w:t xml:space=\"preserve\"> 先生</w:t></w:r>");
}

void TestPlaceholders::fillingEditsTextInPlace()
{
    QFETCH(QString, paragraphInner);
    QFETCH(Mapping, mapping);
    QFETCH(QString, filled);
    const auto document = docx::Document::open_bytes(make_docx(paragraph(paragraphInner)));
    // Goes straight to the function that fills a document, without the handler in between.
    fill_placeholders(*document, to_mapping(mapping));
    // Carriage returns are dropped so that line endings in the saved part do not affect the
    // comparison.
    const QString xml = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/document.xml")))
                            .remove(QLatin1Char('\r'));
    // Skips the five characters of the first opening tag and takes everything up to the first
    // closing one. This works because none of the rows has a paragraph inside the paragraph.
    const int start = xml.indexOf(QLatin1String("<w:p>")) + 5;
    QCOMPARE(xml.mid(start, xml.indexOf(QLatin1String("</w:p>")) - start), filled);
}

void TestPlaceholders::damagedTextFilledAsDetected_data()
{
    // The damage cannot be written into the runs directly: a QString holds text, not malformed
    // UTF-8. A marker is put there and exchanged for raw bytes once the part is encoded.
    QTest::addColumn<QStringList>("runs"); // "@" stands for the damaged bytes
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("filled");
    QTest::addColumn<QByteArray>("kept"); // bytes the saved part must still hold

    // Found by fuzzing: filling "[]" rewrote the run without the stray byte,
    // so the saved document showed a "[姓名]" that had been neither detected nor filled.
    QTest::newRow("malformed UTF-8 inside a name")
        << QStringList {QStringLiteral("s.[姓名@]o[]")} << QByteArray("\xcc") << QStringList {QStringLiteral("姓名")}
        << QStringList {QStringLiteral("s.张三o空")} << QByteArray();
    // These are the first two bytes of a three-byte character. The 名 that follows starts a new
    // character and must not be swallowed with them.
    QTest::newRow("malformed UTF-8 at a run's start")
        << QStringList {QStringLiteral("[姓"), QStringLiteral("@名]")} << QByteArray("\xe5\x90")
        << QStringList {QStringLiteral("姓名")} << QStringList {QStringLiteral("张三"), QString()} << QByteArray();
    // The reference is plain ASCII, but it names a character that XML 1.0 forbids. It is left out
    // of the name just like a malformed byte.
    QTest::newRow("control character reference inside a name")
        << QStringList {QStringLiteral("[姓@名]和[]")} << QByteArray("&#1;") << QStringList {QStringLiteral("姓名")}
        << QStringList {QStringLiteral("张三和空")} << QByteArray();
    // The first run has no placeholder, so it is not rewritten. Its 0xFF is absent from the text
    // read but still present in the saved bytes.
    QTest::newRow("untouched runs keep their bytes")
        << QStringList {QStringLiteral("x@y"), QStringLiteral("[姓名]")} << QByteArray("\xff")
        << QStringList {QStringLiteral("姓名")} << QStringList {QStringLiteral("xy"), QStringLiteral("张三")}
        << QByteArray(">x\xffy<");
}

void TestPlaceholders::damagedTextFilledAsDetected()
{
    QFETCH(QStringList, runs);
    QFETCH(QByteArray, damage);
    QFETCH(QStringList, names);
    QFETCH(QStringList, filled);
    QFETCH(QByteArray, kept);

    // Unpacks the document into pairs of part name and bytes, so that the damage can go in before
    // it is zipped again.
    QList<QPair<QString, QByteArray>> parts = entries(make_docx(paragraph_of_runs(runs)));
    // The marker is replaced in each part of the package, not just the body, so the parts must not
    // use "@" for anything else.
    for (auto& [name, bytes] : parts)
        bytes.replace('@', damage);
    const QByteArray damaged = zip(parts);

    QCOMPARE(detect(damaged), names);
    const auto document = docx::Document::open_bytes(damaged);
    // The empty key comes after the name, so "[]" is filled in runs the first key may already have
    // changed.
    WordHandler::replace_in_doc(
        *document, to_mapping({{QStringLiteral("姓名"), QStringLiteral("张三")}, {QString(), QStringLiteral("空")}}));
    const QByteArray saved = document->save_to_bytes();
    const auto reopened = docx::Document::open_bytes(saved);
    QCOMPARE(run_texts(reopened->paragraphs().at(0)), filled);
    // Nothing that looks like a placeholder may turn up in the saved document that was not there
    // when it was detected.
    QCOMPARE(find_placeholders(*reopened), QStringList());
    QVERIFY(entry(saved, QStringLiteral("word/document.xml")).contains(kept));
}

void TestPlaceholders::paragraphWithoutPlaceholdersIsUntouched()
{
    // Both paragraphs hold placeholders, one of them split over runs, but the mapping knows
    // neither name.
    const QByteArray original = make_docx(paragraph_of_runs({QStringLiteral("[其他]"), QStringLiteral("文字")})
        + paragraph_of_runs({QStringLiteral("[姓"), QStringLiteral("名]")}));
    const auto document = docx::Document::open_bytes(original);
    WordHandler::replace_in_doc(*document, to_mapping({{QStringLiteral("部门"), QStringLiteral("x")}}));
    // Compares the whole package byte for byte: if no key matches, saving must not even rewrite
    // the XML or compress the parts anew.
    QCOMPARE(document->save_to_bytes(), original);
}

void TestPlaceholders::replacementVisitsTheStoriesOnly()
{
    // Has values for the first-page header and the nested table too, so if those stay unfilled it
    // is because they were not visited, not because a value was lacking.
    const Mapping values = {{QStringLiteral("姓名"), QStringLiteral("张三")},
        {QStringLiteral("部门"), QStringLiteral("技术部")}, {QStringLiteral("公司"), QStringLiteral("示例公司")},
        {QStringLiteral("编号"), QStringLiteral("001")}, {QStringLiteral("页码"), QStringLiteral("1")},
        {QStringLiteral("首页专用"), QStringLiteral("F")}, {QStringLiteral("嵌套"), QStringLiteral("N")},
        {QStringLiteral("节二"), QStringLiteral("二")}};
    const auto document = docx::Document::open_bytes(stories_document());
    WordHandler::replace_in_doc(*document, to_mapping(values));
    const auto reopened = docx::Document::open_bytes(document->save_to_bytes());
    const QStringList texts = all_paragraph_texts(*reopened);
    for (const QString& expected :
        {QStringLiteral("正文张三"), QStringLiteral("技术部"), QStringLiteral("页眉示例公司"),
            QStringLiteral("页脚001"), QStringLiteral("第1页"), QStringLiteral("第二节二")}) {
        // The list is searched for an entry equal to the expected text, so each one must be a
        // complete paragraph or cell, not part of one.
        QVERIFY2(texts.contains(expected),
            qPrintable(expected + QStringLiteral(" missing in ") + texts.join(QLatin1Char('|'))));
    }
    // Read from the package because the list of texts does not cover this header. Its placeholder
    // must still be there.
    const QString package = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/header3.xml")));
    QVERIFY2(package.contains(QStringLiteral("[首页专用]")), qPrintable(package));
    const QString body = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/document.xml")));
    QVERIFY2(body.contains(QStringLiteral("[嵌套]")), qPrintable(body));
}

void TestPlaceholders::sharedHeaderFilledOnce()
{
    // Two sections showing one header part: it is filled once, so a value
    // holding an earlier key's placeholder stays as written.
    const QList<StoryPart> parts = {
        {QStringLiteral("rH"), QStringLiteral("header"), paragraph(run(QStringLiteral("[b]")))}};
    const QString shared =
        section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH"))});
    // The first section ends in the paragraph, the second at the end of the body, and both refer
    // to the same header part.
    const QString body = QStringLiteral("<w:p><w:pPr>%1</w:pPr></w:p>").arg(shared) + shared;
    const auto document = docx::Document::open_bytes(make_docx(body, parts));
    // In one pass a finds nothing and b then puts in "[a]". A second pass for the second section
    // would let a turn that into "x".
    WordHandler::replace_in_doc(*document,
        to_mapping({{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("b"), QStringLiteral("[a]")}}));
    // Read through the second section, the one whose visit would have filled the part again.
    QCOMPARE(
        QString::fromStdString(document->sections().at(1).header()->paragraphs().at(0).text()), QStringLiteral("[a]"));
}

void TestPlaceholders::replaceInTable()
{
    // Covers a cell with two paragraphs, two placeholders in one run, a cell without any, and a
    // placeholder split over runs.
    const QString xml = table({{paragraph(run(QStringLiteral("[a]"))) + paragraph(run(QStringLiteral("[b]"))),
                                   paragraph(run(QStringLiteral("[a][b]")))},
        {paragraph(run(QStringLiteral("无"))), paragraph_of_runs({QStringLiteral("[a"), QStringLiteral("]")})}});
    const auto document = docx::Document::open_bytes(make_docx(xml));
    docx::Table table = document->tables().at(0);
    WordHandler::_replace_in_table(
        table, to_mapping({{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}}));
    // The paragraphs of one cell are joined by "|", so "1|2" is the first cell and "12" the
    // second.
    QCOMPARE(cell_texts(table),
        (QStringList {QStringLiteral("1|2"), QStringLiteral("12"), QStringLiteral("无"), QStringLiteral("1")}));
}

void TestPlaceholders::realTemplateFilled()
{
    QTemporaryDir dir;
    WordHandler handler;
    handler.load_template(data_path(QStringLiteral("contract.docx")));
    FieldMapping mapping;
    // Each value is the name itself in other brackets. It shows which field went where and brings
    // in no square bracket that the check below would trip over.
    for (const QString& name : handler.placeholders)
        mapping.insert(name, QStringLiteral("〈") + name + QStringLiteral("〉"));
    const QString output = dir.filePath(QStringLiteral("张三.docx"));
    handler.generate(mapping, output);

    const auto document = docx::Document::open(output);
    const QString allText = all_paragraph_texts(*document).join(QLatin1Char('\n'));
    // Covers the stories that all_paragraph_texts lists, so a single bracket left in any of them
    // fails the test and prints the text.
    QVERIFY2(!allText.contains(QLatin1Char('[')), qPrintable(allText));
    QVERIFY(allText.contains(QStringLiteral("乙方（劳动者）：〈姓名〉，身份证号码：〈身份证号〉")));
    QVERIFY(allText.contains(QStringLiteral("〈公司名称〉 劳动合同"))); // header
    QVERIFY(allText.contains(QStringLiteral("合同编号：〈合同编号〉"))); // footer
    QVERIFY(allText.contains(QStringLiteral("担任 〈职位〉 工作")));

    // A fresh handler, so that its list can come only from the file just written.
    WordHandler reloaded;
    reloaded.load_template(output);
    QCOMPARE(reloaded.placeholders, QStringList());
}

void TestPlaceholders::realDocumentsSurviveFilling_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("word");
    QTest::newRow("smart tags") << QStringLiteral("thirdparty/poi__smarttag-snippet.docx") << QStringLiteral("Mellon");
    QTest::newRow("tracked changes") << QStringLiteral("thirdparty/poi__delins.docx") << QStringLiteral("Tika");
    // Rows without a word skip the step that inserts a placeholder and check just that opening,
    // filling and saving leave the document as it was.
    QTest::newRow("fields and content controls") << QStringLiteral("thirdparty/poi__52449.docx") << QString();
    QTest::newRow("Chinese tables") << QStringLiteral("thirdparty/oxsdk__table_2007_zh.docx") << QString();
    QTest::newRow("pictures") << QStringLiteral("thirdparty/poi__VariousPictures.docx") << QString();
    QTest::newRow("first-page header") << QStringLiteral("thirdparty/poi__DiffFirstPageHeadFoot.docx")
                                       << QStringLiteral("page");
}

void TestPlaceholders::realDocumentsSurviveFilling()
{
    QFETCH(QString, file);
    QFETCH(QString, word);
    const QByteArray original = read_file(data_path(file));
    QVERIFY(!original.isEmpty());

    // Turn a word of the document into a placeholder inside its run, then fill it.
    QByteArray templated = original;
    const auto document = docx::Document::open_bytes(original);
    QString before;
    if (!word.isEmpty()) {
        // Takes the first run that holds the whole word; a word split over runs would not be
        // found. The text before the change also serves as the sign that the search is over, for
        // the outer loop too.
        for (docx::Paragraph& paragraph : document->paragraphs()) {
            for (docx::Run& run : paragraph.runs()) {
                const QString text = QString::fromStdString(run.text());
                if (text.contains(word)) {
                    run.set_text(QString(text).replace(word, QLatin1Char('[') + word + QLatin1Char(']')).toStdString());
                    before = text;
                    break;
                }
            }
            if (!before.isEmpty())
                break;
        }
        QVERIFY2(!before.isEmpty(), "the word should be in the document");
        templated = document->save_to_bytes();
    }
    // Opened again from bytes, so that filling starts from a saved template rather than from the
    // objects just edited.
    const auto filled = docx::Document::open_bytes(templated);
    // The value is the word itself, so filling undoes the edit above and the result can be
    // compared with the original document.
    WordHandler::replace_in_doc(*filled, to_mapping({{word, word}}));
    const QByteArray saved = filled->save_to_bytes();

    const auto reopened = docx::Document::open_bytes(saved);
    const QStringList texts = all_paragraph_texts(*reopened);
    QCOMPARE(texts, all_paragraph_texts(*docx::Document::open_bytes(original)));
    // Pictures and every other part come out as they went in.
    const auto originalEntries = entries(original);
    const auto savedEntries = entries(saved);
    // The sizes are compared before the loop uses one index for both lists. The loop then also
    // requires the parts to be in the same order.
    QCOMPARE(savedEntries.size(), originalEntries.size());
    for (int i = 0; i < originalEntries.size(); ++i) {
        QCOMPARE(savedEntries[i].first, originalEntries[i].first);
        // The body may be written differently after the edits, so its bytes are left out here; its
        // text was compared above.
        if (!originalEntries[i].first.endsWith(QLatin1String("document.xml")))
            QVERIFY(savedEntries[i].second == originalEntries[i].second);
    }
}

void TestPlaceholders::generateWritesNewFileOnly()
{
    QTemporaryDir dir;
    WordHandler handler;
    handler._docx_template_path =
        write_docx(dir, make_docx(paragraph(run(QStringLiteral("[姓名]")))), QStringLiteral("模板.docx"));
    const QString output = dir.filePath(QStringLiteral("张三.docx"));
    handler.generate(to_mapping({{QStringLiteral("姓名"), QStringLiteral("张三")}}), output);
    QCOMPARE(QString::fromStdString(docx::Document::open(output)->paragraphs().at(0).text()), QStringLiteral("张三"));
    // The output already exists, so generating to it again must fail instead of replacing it.
    QVERIFY_EXCEPTION_THROWN(
        handler.generate(to_mapping({{QStringLiteral("姓名"), QStringLiteral("李四")}}), output), EngineError);
    // Reading the file again shows that the failed call left the first result whole; 李四 must not
    // appear in it.
    QCOMPARE(QString::fromStdString(docx::Document::open(output)->paragraphs().at(0).text()), QStringLiteral("张三"));

    // A template that has gone missing is reported by an exception too, even with nothing to fill.
    handler._docx_template_path = dir.filePath(QStringLiteral("gone.docx"));
    QVERIFY_EXCEPTION_THROWN(handler.generate(FieldMapping(), dir.filePath(QStringLiteral("x.docx"))), EngineError);
}

void TestPlaceholders::loadTemplateFailures()
{
    QTemporaryDir dir;
    WordHandler handler;
    // A good template is loaded first so that the handler has a list of names to compare after the
    // failure.
    handler.load_template(data_path(QStringLiteral("contract.docx")));
    const QStringList loaded = handler.placeholders;

    // A damaged template: every field but the placeholders describes the new file.
    const QString broken = write_docx(dir, QByteArray("not a zip"), QStringLiteral("坏.docx"));
    QVERIFY_EXCEPTION_THROWN(handler.load_template(broken), EngineError);
    // Both paths are set by the time reading the file fails, while the list of names is replaced
    // only when detection succeeds.
    QCOMPARE(handler.template_path, broken);
    QCOMPARE(handler._docx_template_path, broken);
    QCOMPARE(handler.placeholders, loaded);
}

// Runs the tests without a window system, which working on document files does not need.
QTEST_GUILESS_MAIN(TestPlaceholders)
#include "TestPlaceholders.moc"
