/*
 * Builds small Word documents in memory and checks which bracketed placeholders are found in them,
 * in which place each one stands, and which of them a fill replaces. check_template yields a list
 * of names and a list of sites; the tests flatten the sites to "where:name" strings so that a
 * whole result compares in one step. near_misses then takes such a check together with a
 * workbook's headers and gives the bracketed texts that almost name one. The fill tests save the
 * document and read it back, so they judge the written package and not the objects in memory.
 */
#include "DocxFixture.h"
#include "docx/DocxDocument.h"
#include "docx/Placeholders.h"
#include "docx/TemplateCheck.h"

#include <QtTest>

using namespace fixture;

namespace {

// The reference type for a section's ordinary header, shown on pages that have no separate
// first-page or even-page header in use.
const QString kDefault = QStringLiteral("default");

// The whole text goes into one run, so a placeholder made here is never split. Cases about split
// runs or line breaks write their XML out or use paragraph_of_runs.
QString p(const QString& text)
{
    return paragraph(run(text));
}

// The id ties the section to a part: it has to equal the id given to part() for the same header,
// or the section points at nothing. The "missing first-page part" row leaves the part out on
// purpose.
QString header_reference(const QString& type, const QString& id)
{
    return reference(QStringLiteral("header"), type, id);
}

StoryPart part(const QString& id, const QString& kind, const QString& inner)
{
    return {id, kind, inner};
}

// "where:name" for each site, in the check's order.
QStringList described(const std::vector<PlaceholderSite>& sites)
{
    // Order and repeats are kept, so a comparison also fails when the check reports the right
    // places in another order or reports one of them twice.
    QStringList result;
    for (const PlaceholderSite& site : sites)
        result << place_id(site.where) + QLatin1Char(':') + site.text;
    return result;
}

// Gives "where:text→suggestion", the text with its brackets as typed. A miss without a suggestion
// ends at the arrow, as in "body:〔部门〕→".
QStringList described(const std::vector<NearMiss>& misses)
{
    QStringList result;
    // The three values go into a single arg() call, which replaces all markers in one pass.
    // Chained calls would read a "%2" inside a document's text as a marker.
    for (const NearMiss& miss : misses)
        result << QStringLiteral("%1:%2→%3").arg(place_id(miss.where), miss.text, miss.suggest);
    return result;
}

} // namespace

// A slot ending in _data fills a table of rows, and QtTest runs the slot of the same name once per
// row. The two fill tests have no table and build their own input.
class TestTemplateCheck : public QObject {
    Q_OBJECT

private slots:
    void placesFound_data();
    void placesFound();
    void nearMisses_data();
    void nearMisses();
    void fillingEveryPlace();
    void everyPlaceFilledOncePerPart();
};

// The "placeholders" column holds the names the default detection lists, and "sites" holds every
// place reported, including those a default fill passes over. A name can therefore be missing from
// the first column and present in the second, as 嵌套名 is in the first row.
void TestTemplateCheck::placesFound_data()
{
    QTest::addColumn<QByteArray>("docx");
    QTest::addColumn<QStringList>("placeholders");
    QTest::addColumn<QStringList>("sites");

    // Thirteen sites but three listed names: only the body, the top-level table and the default
    // header count for the list. The other ten places are reported only as sites.
    QTest::newRow("every place") << every_place_docx()
                                 << QStringList {QStringLiteral("姓名"), QStringLiteral("表格名"),
                                        QStringLiteral("页眉名")}
                                 << QStringList {QStringLiteral("body:姓名"), QStringLiteral("text_box:文本框名"),
                                        QStringLiteral("content_control:控件名"), QStringLiteral("table:表格名"),
                                        QStringLiteral("nested_table:嵌套名"), QStringLiteral("header:页眉名"),
                                        QStringLiteral("first_header:首页页眉名"),
                                        QStringLiteral("first_footer:首页页脚名"),
                                        QStringLiteral("even_header:偶数页眉名"),
                                        QStringLiteral("even_footer:偶数页脚名"), QStringLiteral("footnote:脚注名"),
                                        QStringLiteral("endnote:尾注名"), QStringLiteral("comment:批注名")};

    // First-page and even-page headers that do not show are not reported.
    const QList<StoryPart> unused = {
        part(QStringLiteral("rFH"), QStringLiteral("header"), p(QStringLiteral("[首页]"))),
        part(QStringLiteral("rEH"), QStringLiteral("header"), p(QStringLiteral("[偶数页]")))};
    // The section names both headers, but it has no w:titlePg, and Word shows even-page headers
    // only when the document's settings ask for them. Being referenced is thus not enough for a
    // header to be reported.
    QTest::newRow("first page and even pages not in use")
        << make_docx(p(QStringLiteral("[姓名]"))
                + section({header_reference(QStringLiteral("first"), QStringLiteral("rFH")),
                    header_reference(QStringLiteral("even"), QStringLiteral("rEH"))}),
               unused)
        << QStringList {QStringLiteral("姓名")} << QStringList {QStringLiteral("body:姓名")};

    // A letter whose different first page greets by name, the body too: the
    // name is listed (and matched), and its first-page copy reported.
    QTest::newRow("letter with a first-page header")
        << make_docx(p(QStringLiteral("尊敬的[姓名]："))
                + section({header_reference(QStringLiteral("first"), QStringLiteral("rFH")),
                    QStringLiteral("<w:titlePg w:val=\"1\"/>")}),
               {part(QStringLiteral("rFH"), QStringLiteral("header"), p(QStringLiteral("致 [姓名] 先生")))})
        << QStringList {QStringLiteral("姓名")}
        << QStringList {QStringLiteral("body:姓名"), QStringLiteral("first_header:姓名")};

    // A résumé whose prompts are in text boxes and paragraph-level content
    // controls: nothing is listed, everything is reported.
    QTest::newRow("résumé in text boxes and content controls")
        << make_docx(paragraph(text_box(p(QStringLiteral("[Job Title]")) + p(QStringLiteral("[Company]"))))
               + content_control(p(QStringLiteral("[Dates From]")) + p(QStringLiteral("[Dates To]")))
               + content_control(table({{p(QStringLiteral("[Skill]"))}})))
        << QStringList()
        << QStringList {QStringLiteral("text_box:Job Title"), QStringLiteral("text_box:Company"),
               QStringLiteral("content_control:Dates From"), QStringLiteral("content_control:Dates To"),
               QStringLiteral("content_control:Skill")};

    // The text box decides the place, not the part that holds it. The header is a default one,
    // which would normally be listed, yet the name is reported as text_box and stays out of the
    // list.
    QTest::newRow("certificate name in a text box in the header")
        << make_docx(p(QStringLiteral("荣誉证书")) + section({header_reference(kDefault, QStringLiteral("rH"))}),
               {part(QStringLiteral("rH"), QStringLiteral("header"),
                   paragraph(text_box(p(QStringLiteral("授予 [姓名]")))))})
        << QStringList() << QStringList {QStringLiteral("text_box:姓名")};

    // One content control wraps a whole table row and the other a single cell. Both texts lie
    // inside a table, yet they count as content_control and not as table, so neither name is
    // listed.
    QTest::newRow("row and cell content controls")
        << make_docx(QStringLiteral("<w:tbl><w:tblPr/>%1<w:tr>%2</w:tr></w:tbl>")
                         .arg(content_control(QStringLiteral("<w:tr><w:tc>%1</w:tc></w:tr>").arg(p(QStringLiteral("[行]")))),
                             content_control(QStringLiteral("<w:tc>%1</w:tc>").arg(p(QStringLiteral("[格]"))))))
        << QStringList() << QStringList {QStringLiteral("content_control:行"), QStringLiteral("content_control:格")};

    // A run-level content control is part of its paragraph, filled as ever.
    QTest::newRow("inline content control")
        << make_docx(paragraph(run(QStringLiteral("姓名：")) + content_control(run(QStringLiteral("[姓名]")))))
        << QStringList {QStringLiteral("姓名")} << QStringList {QStringLiteral("body:姓名")};

    // A first-page header that is another section's default one is filled as such.
    QTest::newRow("first-page header that is also a default one")
        << make_docx(QStringLiteral("<w:p><w:pPr>%1</w:pPr></w:p>")
                         .arg(section({header_reference(kDefault, QStringLiteral("rH"))}))
                   + section({header_reference(QStringLiteral("first"), QStringLiteral("rH")),
                       QStringLiteral("<w:titlePg/>")}),
               {part(QStringLiteral("rH"), QStringLiteral("header"), p(QStringLiteral("[公司]")))})
        << QStringList {QStringLiteral("公司")} << QStringList {QStringLiteral("header:公司")};

    // Section 1 names a first-page header but has no different first page;
    // section 2 turns one on without naming its own, so it shows section 1's.
    QTest::newRow("first-page header inherited by a later section")
        << make_docx(QStringLiteral("<w:p><w:pPr>%1</w:pPr></w:p>")
                         .arg(section({header_reference(QStringLiteral("first"), QStringLiteral("rFH"))}))
                   + p(QStringLiteral("[姓名]")) + section({QStringLiteral("<w:titlePg/>")}),
               {part(QStringLiteral("rFH"), QStringLiteral("header"), p(QStringLiteral("[地址]")))})
        << QStringList {QStringLiteral("姓名")}
        << QStringList {QStringLiteral("body:姓名"), QStringLiteral("first_header:地址")};

    // A part only named, missing from the package: nothing to find there, no error.
    QTest::newRow("missing first-page part")
        << make_docx(p(QStringLiteral("[a]")) + section({header_reference(QStringLiteral("first"), QStringLiteral("rX")),
                                                    QStringLiteral("<w:titlePg/>")}))
        << QStringList {QStringLiteral("a")} << QStringList {QStringLiteral("body:a")};
}

// Runs one row through the check and tests three results that have to agree: the listed names, the
// sites, and the sites that a default fill skips.
void TestTemplateCheck::placesFound()
{
    QFETCH(QByteArray, docx);
    QFETCH(QStringList, placeholders);
    QFETCH(QStringList, sites);
    // The check gets its own copy of the document. find_placeholders below opens the bytes again,
    // so neither result can depend on what the other call did.
    const auto document = docx::Document::open_bytes(docx);
    const TemplateCheck check = check_template(*document);
    QCOMPARE(check.placeholders, placeholders);
    QCOMPARE(described(check.sites), sites);
    // The default detection agrees with the check.
    QCOMPARE(find_placeholders(*docx::Document::open_bytes(docx)), placeholders);
    // Derives the expected skipped() from the full list by dropping the four places a default fill
    // visits, in unchanged order. The prefix is matched from the start of the string with its
    // colon, so "first_header:姓名" does not pass for "header:" and is kept as skipped, while
    // "header:公司" is dropped.
    QStringList skipped;
    for (const QString& site : sites) {
        if (!site.startsWith(QLatin1String("body:")) && !site.startsWith(QLatin1String("table:"))
            && !site.startsWith(QLatin1String("header:")) && !site.startsWith(QLatin1String("footer:")))
            skipped << site;
    }
    QCOMPARE(described(check.skipped()), skipped);
}

// Each row gives body XML, the workbook's headers and the misses expected. An empty header list
// stands for having no workbook.
void TestTemplateCheck::nearMisses_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("misses");
    // "ID" is in capitals and "name" in small letters so that case has to be ignored in both
    // directions. A suggestion repeats the header's own spelling, not the one in the document:
    // [Name] gives name and [ｉｄ] gives ID.
    const QStringList staff {QStringLiteral("姓名"), QStringLiteral("出生日期"), QStringLiteral("ID"),
        QStringLiteral("name")};

    // Foreign brackets are a miss in themselves. 〔部门〕 is reported although no header is called 部门,
    // only with an empty suggestion.
    QTest::newRow("other brackets") << p(QStringLiteral("【姓名】，［姓名］，〔部门〕")) << staff
                                    << QStringList {QStringLiteral("body:【姓名】→姓名"),
                                           QStringLiteral("body:［姓名］→姓名"), QStringLiteral("body:〔部门〕→")};
    // With no headers there is nothing to suggest, but the wrong brackets can still be seen, so
    // the text is reported.
    QTest::newRow("other brackets, no workbook")
        << p(QStringLiteral("【姓名】")) << QStringList() << QStringList {QStringLiteral("body:【姓名】→")};
    // The no-break space U+00A0 and the full-width space U+3000 count as outer spaces just like an
    // ordinary one. The reported text keeps them, so it matches what is in the document.
    QTest::newRow("outer spaces") << p(QStringLiteral("[ 姓名][姓名\u00A0][\u3000姓名\u3000]")) << staff
                                  << QStringList {QStringLiteral("body:[ 姓名]→姓名"),
                                         QStringLiteral("body:[姓名\u00A0]→姓名"),
                                         QStringLiteral("body:[\u3000姓名\u3000]→姓名")};
    // The second text differs from its header in width only, the third in width and case together:
    // ｉｄ has to be folded both ways before it equals ID.
    QTest::newRow("letter case and full width")
        << p(QStringLiteral("[Name] [ＩＤ] [ｉｄ]")) << staff
        << QStringList {QStringLiteral("body:[Name]→name"), QStringLiteral("body:[ＩＤ]→ID"),
               QStringLiteral("body:[ｉｄ]→ID")};
    // The w:br inside the brackets turns up as "\n" in the reported text and is left out when the
    // name is compared, so 出生 and 日期 join to the header 出生日期.
    QTest::newRow("broken by a line break")
        << QStringLiteral("<w:p><w:r><w:t>[出生</w:t><w:br/><w:t>日期]</w:t></w:r></w:p>") << staff
        << QStringList {QStringLiteral("body:[出生\n日期]→出生日期")};
    // Near misses carry their place just as sites do, so one in a text box is not mistaken for
    // body text.
    QTest::newRow("in a text box") << paragraph(text_box(p(QStringLiteral("【姓名】")))) << staff
                                   << QStringList {QStringLiteral("text_box:【姓名】→姓名")};
    // Names that match, or that fit no header, are no near misses.
    QTest::newRow("exact and unrelated") << p(QStringLiteral("[姓名][电话][ 地址 ]")) << staff << QStringList();
    // Spaces and letter case are wrong only in relation to a header. Without a workbook these
    // square-bracketed texts may be exact names, so nothing is reported, unlike the foreign
    // brackets above.
    QTest::newRow("no workbook: spaces and case unknown")
        << p(QStringLiteral("[ 姓名 ][Name]")) << QStringList() << QStringList();
}

// The document is checked without knowing the headers; they come in only at near_misses. One check
// can thus be compared with any header list.
void TestTemplateCheck::nearMisses()
{
    QFETCH(QString, body);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, misses);
    const auto document = docx::Document::open_bytes(make_docx(body));
    QCOMPARE(described(near_misses(check_template(*document), headers)), misses);
}

// Fills the document that holds every kind of place, then checks the result again. The value 值 has
// no brackets, so whatever the second check still finds is a placeholder the fill left alone.
void TestTemplateCheck::fillingEveryPlace()
{
    FieldMapping mapping;
    // All thirteen names are mapped, the comment's too. If 批注名 is left over, it is because
    // comments are not filled and not because its value was missing.
    const QStringList names {QStringLiteral("姓名"), QStringLiteral("文本框名"), QStringLiteral("控件名"),
        QStringLiteral("表格名"), QStringLiteral("嵌套名"), QStringLiteral("页眉名"), QStringLiteral("首页页眉名"),
        QStringLiteral("首页页脚名"), QStringLiteral("偶数页眉名"), QStringLiteral("偶数页脚名"),
        QStringLiteral("脚注名"), QStringLiteral("尾注名"), QStringLiteral("批注名")};
    for (const QString& name : names)
        mapping.insert(name, QStringLiteral("值"));

    // By default only the visited places; asked, every place but comments.
    for (const FillPlaces places : {FillPlaces::Default, FillPlaces::Every}) {
        // Each mode starts from a fresh document, since a place filled in the first round would
        // hide whether the second one reaches it.
        const auto document = docx::Document::open_bytes(every_place_docx());
        fill_placeholders(*document, mapping, places);
        // Saving and opening again shows that changes in headers, footers and notes reach their
        // own parts of the package, not only the open document.
        const auto filled = docx::Document::open_bytes(document->save_to_bytes());
        const QStringList left = described(check_template(*filled).sites);
        // A default fill leaves ten of the thirteen sites, the same ones that are absent from the
        // "every place" row's listed names. FillPlaces::Every leaves the comment alone.
        const QStringList expected = places == FillPlaces::Every
            ? QStringList {QStringLiteral("comment:批注名")}
            : QStringList {QStringLiteral("text_box:文本框名"), QStringLiteral("content_control:控件名"),
                  QStringLiteral("nested_table:嵌套名"), QStringLiteral("first_header:首页页眉名"),
                  QStringLiteral("first_footer:首页页脚名"), QStringLiteral("even_header:偶数页眉名"),
                  QStringLiteral("even_footer:偶数页脚名"), QStringLiteral("footnote:脚注名"),
                  QStringLiteral("endnote:尾注名"), QStringLiteral("comment:批注名")};
        QCOMPARE(left, expected);
    }

    // A text box's DrawingML shape and its VML copy are both filled.
    const auto document = docx::Document::open_bytes(every_place_docx());
    fill_placeholders(*document, mapping, FillPlaces::Every);
    const QString xml = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/document.xml")));
    // 文本框 followed by the value 值. A count of one would mean that only one of the two copies was
    // filled, and readers of the file could see different texts depending on which copy they draw.
    QCOMPARE(xml.count(QStringLiteral("文本框值")), 2);
    QVERIFY(!xml.contains(QStringLiteral("[文本框名]")));
}

// Covers a header part reached through two sections. A fill that went section by section would
// visit it twice, and the second visit would replace text that the first one had just put in.
void TestTemplateCheck::everyPlaceFilledOncePerPart()
{
    // One first-page header shown by two sections: filled once, so a value
    // holding an earlier key's placeholder stays as written. Split runs and
    // line breaks follow the usual rules there too.
    const QString shared = section(
        {header_reference(QStringLiteral("first"), QStringLiteral("rFH")), QStringLiteral("<w:titlePg/>")});
    // The first section's properties sit in a paragraph and the second's close the body; both
    // point at rFH. The header has [b] split over two runs, and an [a] with a line break before
    // its closing bracket.
    const QByteArray bytes = make_docx(QStringLiteral("<w:p><w:pPr>%1</w:pPr></w:p>").arg(shared) + shared,
        {part(QStringLiteral("rFH"), QStringLiteral("header"),
            paragraph_of_runs({QStringLiteral("[b"), QStringLiteral("]")})
                + QStringLiteral("<w:p><w:r><w:t>[a</w:t><w:br/><w:t>]</w:t></w:r></w:p>"))});
    FieldMapping mapping;
    // The trap for a second visit: b becomes "[a]", and a has the value "x". Visited once, the
    // header reads [a]; visited again, that [a] would turn into x.
    mapping.insert(QStringLiteral("a"), QStringLiteral("x"));
    mapping.insert(QStringLiteral("b"), QStringLiteral("[a]"));
    const auto document = docx::Document::open_bytes(bytes);
    fill_placeholders(*document, mapping, FillPlaces::Every);
    const QString header = QString::fromUtf8(entry(document->save_to_bytes(), QStringLiteral("word/header1.xml")));
    // The split [b] was joined and replaced, and the value it received was not filled in turn.
    QVERIFY2(header.contains(QStringLiteral("<w:t xml:space=\"preserve\">[a]</w:t>")), qPrintable(header));
    // The line break keeps "[a" and "]" from forming a placeholder. The text elements are also
    // unchanged, without the xml:space attribute that the filled one carries.
    QVERIFY2(header.contains(QStringLiteral("<w:t>[a</w:t><w:br/><w:t>]</w:t>")), qPrintable(header));
}

// Supplies a main() without a GUI application, so the tests need no display. The .moc include
// below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestTemplateCheck)
#include "TestTemplateCheck.moc"
