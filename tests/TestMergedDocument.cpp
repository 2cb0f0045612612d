// All rows in one document: the package Word must accept, what LibreOffice
// prints, the batch around it. The LibreOffice checks need soffice, pdfinfo
// and pdftotext.
#include "Peers.h"
#include "DocxFixture.h"
#include "PdfText.h"
#include "WorkerRun.h"
#include "batch/GenerateWorker.h"
#include "docx/DocxDocument.h"
#include "docx/FieldMapping.h"
#include "docx/MergedDocument.h"
#include "docx/Placeholders.h"
#include "package/ZipArchive.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <pugixml.hpp>

#include <cstring>

using Rows = QList<QStringList>;

// Registers the enum with Qt's meta-type system so that it can be a test data column and be read
// back with QFETCH. The macro specialises a template, so it has to stand at global scope and come
// before the first use in addColumn.
Q_DECLARE_METATYPE(FillPlaces)
Q_DECLARE_METATYPE(OutputFormat)

namespace {

// The order is the column order of the rows: mapping_of pairs header 0 with cell 0 and header 1
// with cell 1, so staff must build its rows the same way round.
const QStringList kHeaders = {QStringLiteral("姓名"), QStringLiteral("部门")};

// Rows are numbered from 1, so staff(2) gives 员工1/部门1 and 员工2/部门2. The number ties a page or
// paragraph in the output back to its row. With ten rows or more 员工1 is also a prefix of 员工10, so
// a plain contains() no longer tells them apart.
Rows staff(int count)
{
    Rows rows;
    for (int i = 1; i <= count; ++i)
        rows.append({QStringLiteral("员工%1").arg(i), QStringLiteral("部门%1").arg(i)});
    return rows;
}

// Uses row.value(), which gives an empty string past the end of the list. A row shorter than the
// headers therefore maps its last columns to empty text instead of failing on the index.
FieldMapping mapping_of(const QStringList& row)
{
    FieldMapping mapping;
    for (int column = 0; column < kHeaders.size(); ++column)
        mapping.insert(kHeaders[column], row.value(column));
    return mapping;
}

// The rows merged; with `marks`, their copies marked under the prefix it is given.
QByteArray merge(const QByteArray& templateBytes, const Rows& rows, FillPlaces places = FillPlaces::Default,
    QString* marks = nullptr)
{
    docx::MergedDocument merged(templateBytes, rows.size());
    if (marks)
        *marks = merged.mark_copies();
    for (const QStringList& row : rows) {
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(templateBytes);
        fill_placeholders(*document, mapping_of(row), places);
        merged.append(*document);
    }
    return merged.finish();
}

// Cuts at the first colon, so "w:bookmarkStart" becomes "bookmarkStart"; a name without a prefix
// comes back whole. Checks that go through it work on element names whatever prefix a part binds.
QString local(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return QString::fromUtf8(colon ? colon + 1 : name);
}

// Keeps the trailing slash so that a file name can be appended directly: "word/document.xml" gives
// "word/", and a part at the package root gives an empty string.
QString directory_of(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash + 1);
}

// Turns a relationship target into a part name as the zip stores it. A target from the root,
// "/word/styles.xml", just loses its slash. A relative one is joined to the source's folder and
// cleaned: from "word/document.xml", "../customXml/item1.xml" becomes "customXml/item1.xml".
QString resolve(const QString& source, const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    return QDir::cleanPath(directory_of(source) + target);
}

// The bookmarks, lower-cased, that a hyperlink's anchor or a field names (a
// field code spread over runs is left to the merge tests).
QStringList named_bookmarks(pugi::xml_node node)
{
    const QString name = local(node.name());
    if (name == QLatin1String("hyperlink")) {
        const QString anchor = QString::fromUtf8(node.attribute("w:anchor").value()).toLower();
        // A link to an outside address carries a relationship id and no anchor. It names no
        // bookmark, and an empty name in the list would later be reported as unresolved.
        return anchor.isEmpty() ? QStringList() : QStringList {anchor};
    }
    if (name != QLatin1String("fldSimple") && name != QLatin1String("instrText"))
        return {};
    // Two alternatives, each with its own group. The first is anchored to the start and takes the
    // word after the field's type, quoted or not: " PAGEREF sec \h " gives "sec" in group 1. The
    // second takes the quoted argument of an \l or \b switch anywhere in the code: HYPERLINK \l
    // "Sec" gives "Sec" in group 2. Being static, the pattern is compiled once for the many nodes
    // it is run on.
    static const QRegularExpression named(
        QStringLiteral("^\\s*(?:REF|PAGEREF|NOTEREF|GOTOBUTTON)\\s+\"?([^\"\\s\\\\]+)|\\\\[lb]\\s+\"([^\"]+)\""),
        QRegularExpression::CaseInsensitiveOption);
    // A simple field keeps its code in an attribute, a field made of runs keeps it as element
    // text.
    const QString code =
        QString::fromUtf8(name == QLatin1String("fldSimple") ? node.attribute("w:instr").value() : node.text().get());
    QStringList names;
    for (auto match = named.globalMatch(code); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        // Group 1 is empty exactly when the switch alternative matched, so group 2 holds the name
        // then. Lower case makes the names comparable with the collected bookmark names.
        names << (found.captured(1).isEmpty() ? found.captured(2) : found.captured(1)).toLower();
    }
    return names;
}

// A merged body, `sectionsPerCopy` sections to a copy: every bookmark a copy's
// hyperlinks and fields name must be that copy's own.
QStringList copy_faults(const QByteArray& mainXml, int sectionsPerCopy)
{
    QStringList faults;
    pugi::xml_document document;
    // Nothing below can be judged without a parsed tree, so this one fault is returned alone.
    if (!document.load_buffer(mainXml.constData(), size_t(mainXml.size())))
        return {QStringLiteral("main part is not XML")};
    int sections = 0;
    int copy = 1;
    // Bookmarks and the names pointed at are collected for the whole copy and compared at its end,
    // because a field may come before the bookmark it names.
    QSet<QString> own;
    QStringList pointed;
    for (pugi::xml_node top : document.document_element().child("w:body").children()) {
        int ended = 0;
        // The self part of the axis matters: the last section's properties are a direct child of
        // the body, not inside a paragraph, and would go uncounted with descendants alone.
        for (const pugi::xpath_node& found : top.select_nodes("descendant-or-self::*")) {
            const pugi::xml_node node = found.node();
            if (local(node.name()) == QLatin1String("bookmarkStart"))
                own.insert(QString::fromUtf8(node.attribute("w:name").value()).toLower());
            else if (local(node.name()) == QLatin1String("sectPr"))
                ++ended;
            pointed << named_bookmarks(node);
        }
        sections += ended;
        // A copy ends with its last section. With two sections per copy the total goes 1, 2, 3, 4
        // and the check runs at 2 and 4. The test on ended keeps it from running at 0, and again
        // at each paragraph that follows a finished copy. The modulo needs sectionsPerCopy above
        // zero, which the caller sees to.
        if (ended > 0 && sections % sectionsPerCopy == 0) {
            for (const QString& name : pointed) {
                if (!own.contains(name))
                    faults << QStringLiteral("copy %1 names bookmark %2 of another copy").arg(copy).arg(name);
            }
            // Starting empty is what makes the check strict: a bookmark of the previous copy no
            // longer counts for the next one.
            own.clear();
            pointed.clear();
            ++copy;
        }
    }
    return faults;
}

// What Word insists on in a package, checked over every part: each XML part
// parses; drawing, bookmark, note, comment, content control and list ids are
// unique (bookmark names without regard to case) and every reference to a
// note, comment, list or bookmark (a hyperlink's anchor, a field's) resolves; every
// relationship id used resolves in its part's relationships and every internal
// target exists; every part has a content type. For a merged document with
// `sectionsPerCopy` (the template's section count), what a copy's hyperlinks
// and fields name is that copy's own. Returns the faults found.
QStringList package_faults(const QByteArray& bytes, int sectionsPerCopy = 0)
{
    // Faults are gathered rather than stopping at the first, so one failed run prints everything
    // that is wrong with the package.
    QStringList faults;
    ZipReader zip(bytes);
    QSet<QString> parts;
    for (int i = 0; i < zip.count(); ++i)
        parts.insert(QString::fromStdString(zip.name(i)));

    pugi::xml_document types;
    const QByteArray typesXml = zip.read(zip.locate("[Content_Types].xml"));
    types.load_buffer(typesXml.constData(), size_t(typesXml.size()));
    // A content type is given either by extension or for one named part. Both sets are held in
    // lower case and looked up that way, so a difference in case is not taken for a part without a
    // type. PartName begins with a slash that zip names lack, hence mid(1).
    QSet<QString> defaults;
    QSet<QString> overrides;
    for (pugi::xml_node entry : types.document_element().children()) {
        if (local(entry.name()) == QLatin1String("Default"))
            defaults.insert(QString::fromUtf8(entry.attribute("Extension").value()).toLower());
        else if (local(entry.name()) == QLatin1String("Override"))
            overrides.insert(QString::fromUtf8(entry.attribute("PartName").value()).mid(1).toLower());
    }
    // The reverse direction: an override must not outlive its part. The scan compares lower-cased
    // names one by one because the set of parts keeps its original spelling for reading from the
    // zip and for relationship targets.
    for (const QString& overridden : overrides) {
        bool present = false;
        for (const QString& part : parts)
            present = present || part.toLower() == overridden;
        if (!present)
            faults << QStringLiteral("content type for a missing part: %1").arg(overridden);
    }

    // Both maps span all parts and are compared only after the loop. A set has no useful order, so
    // the document may be visited before the footnotes or numbering its references lead to.
    QMap<QString, QSet<QString>> ids; // kind -> ids seen
    QMap<QString, QStringList> references; // kind -> ids referred to
    // Records an id and reports it if the kind has it already. As the map is shared by all parts,
    // a drawing id in a header also clashes with the same id in the body.
    const auto unique = [&](const QString& kind, const QString& id) {
        if (ids[kind].contains(id))
            faults << QStringLiteral("%1 id %2 repeats").arg(kind, id);
        ids[kind].insert(id);
    };
    for (const QString& part : parts) {
        // Zip entries for folders have no content and need no content type.
        if (part.endsWith(QLatin1Char('/')))
            continue;
        const QString extension = part.section(QLatin1Char('.'), -1).toLower();
        // The content types part describes the others and is not itself listed, so it is exempt.
        if (part != QLatin1String("[Content_Types].xml") && !defaults.contains(extension)
            && !overrides.contains(part.toLower()))
            faults << QStringLiteral("no content type: %1").arg(part);
        // Pictures and other binary parts have had their content type checked; the rest of the
        // loop reads XML.
        if (extension != QLatin1String("xml") && extension != QLatin1String("rels"))
            continue;
        const QByteArray xml = zip.read(zip.locate(part.toStdString()));
        pugi::xml_document document;
        if (!document.load_buffer(xml.constData(), size_t(xml.size()))) {
            faults << QStringLiteral("not XML: %1").arg(part);
            continue;
        }
        if (extension == QLatin1String("rels")) {
            // Works out whose relationships these are: "word/_rels/document.xml.rels" splits into
            // "word/" and "document.xml.rels", and dropping the five characters of ".rels" leaves
            // "word/document.xml". The package's own "_rels/.rels" comes out as an empty source,
            // so its targets are resolved from the root.
            const QString source = part.section(QStringLiteral("_rels/"), 0, 0)
                + part.section(QStringLiteral("_rels/"), 1).chopped(5);
            for (pugi::xml_node relationship : document.document_element().children()) {
                const QString mode = QString::fromUtf8(relationship.attribute("TargetMode").value());
                const QString target = resolve(source, QString::fromUtf8(relationship.attribute("Target").value()));
                // An external target is an address outside the package, so there is no part to
                // look for.
                if (mode != QLatin1String("External") && !parts.contains(target))
                    faults << QStringLiteral("%1: relationship to a missing part %2").arg(part, target);
            }
            continue;
        }
        QSet<QString> relationshipIds;
        // The reverse of the name split above: "word/footnotes.xml" has its relationships in
        // "word/_rels/footnotes.xml.rels".
        const QString relsName = directory_of(part) + QStringLiteral("_rels/") + part.section(QLatin1Char('/'), -1)
            + QStringLiteral(".rels");
        // A part may have no relationships at all. The set then stays empty, and any r: attribute
        // in that part is reported as unresolved.
        if (zip.locate(relsName.toStdString()) >= 0) {
            const QByteArray relsXml = zip.read(zip.locate(relsName.toStdString()));
            pugi::xml_document rels;
            rels.load_buffer(relsXml.constData(), size_t(relsXml.size()));
            for (pugi::xml_node relationship : rels.document_element().children())
                relationshipIds.insert(QString::fromUtf8(relationship.attribute("Id").value()));
        }
        // Adapter for pugixml's traversal, which wants a class. A local struct cannot reach the
        // function's variables, so the work goes through a std::function that the capturing lambda
        // below is assigned to. Text and other node types are passed over; returning true keeps
        // the walk going.
        struct Walker : pugi::xml_tree_walker {
            std::function<void(pugi::xml_node)> visit;
            bool for_each(pugi::xml_node& node) override
            {
                if (node.type() == pugi::node_element)
                    visit(node);
                return true;
            }
        } walker;
        // Sorts each element into ids that must be unique and references that must resolve later.
        // The parent decides where a name has two uses: a w:id element counts as a content
        // control's id just under sdtPr, and a numId as a reference just under numPr. A numId of 0
        // takes a paragraph out of its list and names no w:num, so it is left out.
        walker.visit = [&](pugi::xml_node node) {
            const QString name = local(node.name());
            const QString id = QString::fromUtf8(node.attribute("w:id").value());
            // Covers r:id, r:embed, r:link and the like on whatever element they occur, instead of
            // a list of elements that can carry them.
            for (pugi::xml_attribute attribute : node.attributes()) {
                const QString qualified = QString::fromUtf8(attribute.name());
                if (qualified.startsWith(QLatin1String("r:"))
                    && !relationshipIds.contains(QString::fromUtf8(attribute.value())))
                    faults << QStringLiteral("%1: %2=\"%3\" does not resolve").arg(part, qualified, QString::fromUtf8(attribute.value()));
            }
            // A drawing's id is an attribute without a prefix, so it is read separately from the
            // w:id taken above.
            if (name == QLatin1String("docPr"))
                unique(QStringLiteral("drawing"), QString::fromUtf8(node.attribute("id").value()));
            else if (name == QLatin1String("bookmarkStart")) {
                // Taken from the start mark alone, since the end mark repeats the same id by
                // design.
                unique(QStringLiteral("bookmark"), id);
                // Word tells bookmark names apart without regard to case.
                unique(QStringLiteral("bookmark name"), QString::fromUtf8(node.attribute("w:name").value()).toLower());
            } else if ((name == QLatin1String("footnote") || name == QLatin1String("endnote")
                           || name == QLatin1String("comment"))
                && local(node.parent().name()) == name + QLatin1Char('s'))
                unique(name, id); // the notes themselves, not the settings' mentions of them
            else if (name == QLatin1String("hyperlink"))
                references[QStringLiteral("bookmark name")] << named_bookmarks(node);
            else if (name == QLatin1String("fldSimple") || name == QLatin1String("instrText"))
                references[QStringLiteral("bookmark name")] << named_bookmarks(node);
            else if (name == QLatin1String("footnoteReference"))
                references[QStringLiteral("footnote")] << id;
            else if (name == QLatin1String("endnoteReference"))
                references[QStringLiteral("endnote")] << id;
            else if (name == QLatin1String("commentReference"))
                references[QStringLiteral("comment")] << id;
            else if (name == QLatin1String("id") && local(node.parent().name()) == QLatin1String("sdtPr"))
                unique(QStringLiteral("content control"), QString::fromUtf8(node.attribute("w:val").value()));
            else if (name == QLatin1String("num"))
                unique(QStringLiteral("num"), QString::fromUtf8(node.attribute("w:numId").value()));
            else if (name == QLatin1String("numId") && local(node.parent().name()) == QLatin1String("numPr")
                && QByteArray(node.attribute("w:val").value()) != "0")
                references[QStringLiteral("num")] << QString::fromUtf8(node.attribute("w:val").value());
        };
        // Runs the lambda over the whole tree; it must be assigned before this call, as an empty
        // std::function throws when called.
        document.traverse(walker);
    }
    // If a kind was referred to but never defined, ids[kind] creates an empty set here and each
    // reference to it is reported. Inserting into ids does not disturb the iterators, which belong
    // to the other map.
    for (auto kind = references.cbegin(); kind != references.cend(); ++kind) {
        for (const QString& id : kind.value()) {
            if (!ids[kind.key()].contains(id))
                faults << QStringLiteral("%1 %2 referred to but missing").arg(kind.key(), id);
        }
    }
    // Zero skips this part, as for a template checked on its own, where there are no copies to
    // tell apart.
    if (sectionsPerCopy > 0)
        faults += copy_faults(zip.read(zip.locate("word/document.xml")), sectionsPerCopy);
    return faults;
}

// Every placeholder's name in the template but those with a bracket, as a
// workbook's headers.
QStringList keys_of(const QByteArray& templateBytes)
{
    const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(templateBytes);
    static const QRegularExpression bracket(QStringLiteral("[\\[\\]]"));
    QStringList keys = find_placeholders(*document);
    keys.erase(std::remove_if(keys.begin(), keys.end(), [](const QString& key) { return key.contains(bracket); }),
        keys.end());
    return keys;
}

// Row `row`'s value for `key`: each row's differs, a few rows in ways that
// matter to how a value is written.
QString value_for(const QString& key, int row)
{
    switch (row % 8) {
    case 1: return value_for(key, row - 1); // the row before's: its headers read the same
    case 2: return QStringLiteral(" %1 %2 ").arg(key).arg(row); // spaces to keep at both ends
    case 3: return QString(); // nothing: its w:t, or its whole run, goes
    case 4: return QStringLiteral("%1[%2]").arg(key).arg(row); // a bracket: the document model fills it
    case 5: return QStringLiteral("A&B<%1>\"'").arg(row); // escaped
    case 6: return QStringLiteral("%1\n%2").arg(key).arg(row); // a line break: the document model fills it
    default: return QStringLiteral("%1%2").arg(key).arg(row);
    }
}

FieldMapping row_mapping(const QStringList& keys, int row)
{
    FieldMapping mapping;
    for (const QString& key : keys)
        mapping.insert(key, value_for(key, row));
    return mapping;
}

// `rows` rows merged through the document model, or (`compiled`) with every
// copy after the first written from the compiled copy when it takes the row,
// as the batch merges. How many rows it took in `taken`.
QByteArray merge_rows(const QByteArray& templateBytes, const QStringList& keys, int rows, FillPlaces places,
    bool compiled, bool* compiles = nullptr, int* taken = nullptr)
{
    docx::MergedDocument merged(templateBytes, rows);
    const bool compiling = compiled && merged.compile_copies(keys, places);
    if (compiles)
        *compiles = compiling;
    for (int row = 1; row <= rows; ++row) {
        const FieldMapping mapping = row_mapping(keys, row);
        std::optional<docx::PreparedCopy> prepared = compiling ? merged.prepare(mapping) : std::nullopt;
        if (prepared && merged.copies() > 0) {
            merged.append(*prepared);
            if (taken)
                ++*taken;
            continue;
        }
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(templateBytes);
        fill_placeholders(*document, mapping, places);
        merged.append(*document);
    }
    return merged.finish();
}

// The template's section count.
int section_count(const QByteArray& templateBytes)
{
    // Counts opening tags; a closing tag has a slash after the bracket and does not match. A
    // template without section properties gives 0, which turns off the per-copy check in
    // package_faults.
    return fixture::entry(templateBytes, QStringLiteral("word/document.xml")).count("<w:sectPr");
}

// The name must be followed by a space, ">" or "/", so counting "w:p" takes <w:p>, <w:p/> and <w:p
// w:rsidR="1"> but not <w:pPr> or <w:pict>.
int count_of(const QByteArray& xml, const char* element)
{
    return xml.count(QByteArray("<") + element + ' ') + xml.count(QByteArray("<") + element + '>')
        + xml.count(QByteArray("<") + element + '/');
}

} // namespace

class TestMergedDocument : public QObject {
    Q_OBJECT

private slots:
    void packageHoldsTogether_data();
    void packageHoldsTogether();
    void everyPageShowsItsRow();
    void sharedPartsOnce();
    void pagesCountedPerCopy_data();
    void pagesCountedPerCopy();
    void thousandRowsOpen();
    void batchWritesOneFile_data();
    void batchWritesOneFile();
    void stoppedMergeKeepsItsRows();
    void bookmarksStayInTheirCopy_data();
    void bookmarksStayInTheirCopy();
    void notesStartAgainPerCopy_data();
    void notesStartAgainPerCopy();
    void copiesLayOutAlone_data();
    void copiesLayOutAlone();
    void copiesMarked_data();
    void copiesMarked();
    void markedCopiesCountTheirPages();
    void compiledCopiesMatchTheModel_data();
    void compiledCopiesMatchTheModel();
};

void TestMergedDocument::packageHoldsTogether_data()
{
    // Column names and types must agree with the QFETCH lines of the test, which looks the values
    // up by name at run time.
    QTest::addColumn<QByteArray>("templateBytes");
    QTest::addColumn<FillPlaces>("places");
    const auto data = [](const char* name) { return fixture::read_file(fixture::data_path(QString::fromUtf8(name))); };
    QTest::newRow("picture, bookmark, list, footnote, text box") << data("merge.docx") << FillPlaces::Default;
    QTest::newRow("every place filled") << data("merge.docx") << FillPlaces::Every;
    QTest::newRow("contract") << data("contract.docx") << FillPlaces::Default;
    QTest::newRow("first-page header") << data("notice.docx") << FillPlaces::Every;
    // Endnotes, a nested table, first-page and even-page parts.
    QTest::newRow("every place") << fixture::every_place_docx() << FillPlaces::Every;
    using fixture::paragraph;
    using fixture::run;
    // A comment is held together by one id in three places in the body (range start, range end,
    // reference) and once more in the comments part. The merge has to renumber them together for
    // each copy, or the reference would lead to another row's comment or to none.
    const QString commented = paragraph(QStringLiteral("<w:commentRangeStart w:id=\"0\"/>") + run(QStringLiteral("[姓名]"))
        + QStringLiteral("<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"));
    // The fixed id 123 is the point of this row: copied as it stands it would occur three times in
    // the merged body.
    const QString control = QStringLiteral("<w:sdt><w:sdtPr><w:id w:val=\"123\"/></w:sdtPr><w:sdtContent>%1</w:sdtContent></w:sdt>")
                                .arg(paragraph(run(QStringLiteral("控件"))));
    QTest::newRow("comment, content control id")
        << fixture::make_docx(commented + control + fixture::section({}),
               {{QStringLiteral("rC"), QStringLiteral("comments"),
                   fixture::note(QStringLiteral("comment"), 0, paragraph(run(QStringLiteral("批注"))))}})
        << FillPlaces::Default;
}

void TestMergedDocument::packageHoldsTogether()
{
    QFETCH(QByteArray, templateBytes);
    QFETCH(FillPlaces, places);
    // The template goes through the same check first, so a fault reported for the merged document
    // below was brought in by merging.
    const QStringList templateFaults = package_faults(templateBytes);
    QVERIFY2(templateFaults.isEmpty(), qPrintable(templateFaults.join(QLatin1Char('\n'))));
    // Three rows give a first, a middle and a last copy, which are the different cases for section
    // breaks.
    const QByteArray merged = merge(templateBytes, staff(3), places);
    const QStringList faults = package_faults(merged, section_count(templateBytes));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    // Three copies of the body, each but the last ending its own section.
    const QByteArray body = fixture::entry(merged, QStringLiteral("word/document.xml"));
    const QByteArray original = fixture::entry(templateBytes, QStringLiteral("word/document.xml"));
    QCOMPARE(count_of(body, "w:sectPr"), 3 * count_of(original, "w:sectPr"));
    // A copy ending in a table or content control gets a paragraph for its section break.
    const int extraParagraphs = count_of(body, "w:p") - 3 * count_of(original, "w:p");
    // With three copies just the first two need a break added after them; the last keeps the
    // body's own closing section properties. So the template either needs no extra paragraph or
    // needs exactly two, and any other number means text paragraphs were lost or doubled.
    QVERIFY2(extraParagraphs == 0 || extraParagraphs == 2, qPrintable(QString::number(extraParagraphs)));
    QCOMPARE(count_of(body, "wp:docPr"), 3 * count_of(original, "wp:docPr"));
    QCOMPARE(count_of(body, "w:commentReference"), 3 * count_of(original, "w:commentReference"));
    // One comment per reference in the merged document, three times the template's. For templates
    // without comments both sides are zero.
    QCOMPARE(count_of(fixture::entry(merged, QStringLiteral("word/comments1.xml")), "w:comment"),
        3 * count_of(original, "w:commentReference"));
}

void TestMergedDocument::everyPageShowsItsRow()
{
    SKIP_WITHOUT(libreoffice_missing);
    QTemporaryDir dir;
    const QString templatePath = fixture::data_path(QStringLiteral("merge.docx"));
    const QString templatePdf = convert_to_pdf(templatePath, dir.path());
    QVERIFY(!templatePdf.isEmpty());
    const int templatePages = pdf_page_count(templatePdf);
    QCOMPARE(templatePages, 1);

    const QString merged = fixture::write_file(
        dir, QStringLiteral("合并.docx"), merge(fixture::read_file(templatePath), staff(3), FillPlaces::Every));
    const QString pdf = convert_to_pdf(merged, dir.path());
    QVERIFY(!pdf.isEmpty());
    QCOMPARE(pdf_page_count(pdf), 3 * templatePages);
    const QStringList pages = pdf_pages(pdf);
    QCOMPARE(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString page = without_spaces(pages[i]); // pdftotext puts spaces between scripts
        const QString name = QStringLiteral("员工%1").arg(i + 1);
        const QString department = QStringLiteral("部门%1").arg(i + 1);
        for (const QString& shown : {QStringLiteral("页眉：%1的通知").arg(name), QStringLiteral("%1，您好").arg(name),
                 QStringLiteral("您所在的部门是%1").arg(department), QStringLiteral("页脚：%1，第1页共1页").arg(department),
                 QStringLiteral("脚注：本通知由%1发出").arg(department), QStringLiteral("文本框：请妥善保管"),
                 QStringLiteral("1.第一项事务"), QStringLiteral("3.第三项事务")}) {
            QVERIFY2(page.contains(shown), qPrintable(QStringLiteral("page %1 lacks %2:\n%3").arg(i + 1).arg(shown, page)));
        }
        // Each copy's list starts again.
        QVERIFY2(!page.contains(QStringLiteral("4.")), qPrintable(page));
        QVERIFY2(!page.contains(QLatin1Char('[')), qPrintable(page));
    }
}

void TestMergedDocument::sharedPartsOnce()
{
    // The contract's header shows [公司名称], its footer [合同编号].
    const QByteArray templateBytes = fixture::read_file(fixture::data_path(QStringLiteral("contract.docx")));
    docx::MergedDocument merged(templateBytes, 5);
    for (int i = 1; i <= 5; ++i) {
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(templateBytes);
        FieldMapping mapping;
        // This value changes with the copy and the contract number below does not. The pair
        // produces a header that differs five times and a footer that comes out the same five
        // times.
        mapping.insert(QStringLiteral("公司名称"), QStringLiteral("公司%1").arg(i));
        mapping.insert(QStringLiteral("合同编号"), QStringLiteral("HT-2026"));
        fill_placeholders(*document, mapping, FillPlaces::Default);
        merged.append(*document);
    }
    const QByteArray bytes = merged.finish();
    QStringList names;
    for (const auto& entry : fixture::entries(bytes))
        names << entry.first;
    // A header that differs from copy to copy is a part per copy; a footer that
    // reads the same everywhere is one part, as styles and settings are.
    QCOMPARE(names.filter(QRegularExpression(QStringLiteral("^word/header.*\\.xml$"))).size(), 5);
    // Five appended documents each bring a footer; identical content has to be recognised and
    // stored once.
    QCOMPARE(names.filter(QRegularExpression(QStringLiteral("^word/footer.*\\.xml$"))).size(), 1);
    QCOMPARE(names.filter(QStringLiteral("styles.xml")).size(), 1);
    // Compared byte for byte, so the shared part must be carried over unchanged and not parsed and
    // written again in another form.
    QCOMPARE(fixture::entry(bytes, QStringLiteral("word/styles.xml")),
        fixture::entry(templateBytes, QStringLiteral("word/styles.xml")));
    // The copy's number is in the part's name, and the fifth copy's part must hold the fifth
    // company: five header files with mixed-up or equal contents would pass the count above.
    QVERIFY(fixture::entry(bytes, QStringLiteral("word/header1_5.xml")).contains("公司5"));
    const QStringList faults = package_faults(bytes, section_count(templateBytes));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestMergedDocument::pagesCountedPerCopy_data()
{
    // "共 N 页" in the body of a one-section template: the field counts the
    // copy's pages (SECTIONPAGES), not the merged document's (NUMPAGES).
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("expected");
    const QString name = fixture::paragraph(fixture::run(QStringLiteral("[姓名]")));
    // The field's type is replaced and the rest of its code stays: the expected text still has the
    // \* Arabic switch and the surrounding spaces.
    QTest::newRow("field in runs") << name
            + fixture::paragraph(QStringLiteral("<w:r><w:t xml:space=\"preserve\">共 </w:t></w:r>"
                                                "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                                                "<w:r><w:instrText xml:space=\"preserve\"> NUMPAGES \\* Arabic </w:instrText></w:r>"
                                                "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                                                "<w:r><w:t xml:space=\"preserve\"> 页</w:t></w:r>"))
                                  << QByteArray("<w:instrText xml:space=\"preserve\"> SECTIONPAGES \\* Arabic </w:instrText>");
    // Field types are not case-sensitive, so lower-case numpages has to be recognised as well; the
    // replacement is written in capitals.
    QTest::newRow("simple field") << name
            + fixture::paragraph(QStringLiteral("<w:fldSimple w:instr=\" numpages \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"))
                                  << QByteArray("<w:fldSimple w:instr=\" SECTIONPAGES \">");
}

void TestMergedDocument::pagesCountedPerCopy()
{
    QFETCH(QString, body);
    QFETCH(QByteArray, expected);
    const QByteArray merged = merge(fixture::make_docx(body), staff(2));
    const QByteArray main = fixture::entry(merged, QStringLiteral("word/document.xml"));
    // One field per copy with two rows, so both copies must have been changed, not just the first.
    QCOMPARE(main.count(expected), 2);
    // Upper-casing first also catches a field left in lower case. SECTIONPAGES does not contain
    // NUMPAGES, so the replacement does not trip this.
    QVERIFY(!main.toUpper().contains("NUMPAGES"));
    // The body handed to the fixture writes no section properties of its own, so the one section
    // per copy is stated here rather than counted from the template.
    const QStringList faults = package_faults(merged, 1);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestMergedDocument::thousandRowsOpen()
{
    QTemporaryDir dir;
    const QStringList headers = {QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("职位")};
    Rows rows;
    for (int i = 1; i <= 1000; ++i)
        rows.append({QStringLiteral("员工%1").arg(i), QStringLiteral("部门%1").arg(i), QStringLiteral("职位%1").arg(i)});
    GenerateWorker worker(fixture::data_path(QStringLiteral("contract.docx")), headers, fixture::table_of(rows),
        dir.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_merge(true);
    const WorkerRun run = run_worker(worker);
    QCOMPARE(run.message, QStringLiteral("生成完成! 成功 1000 个"));
    const QString merged = dir.filePath(QStringLiteral("contract_合并.docx"));
    const QStringList faults = package_faults(
        fixture::read_file(merged), section_count(fixture::read_file(fixture::data_path(QStringLiteral("contract.docx")))));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    SKIP_WITHOUT(libreoffice_missing);
    const QString pdf = convert_to_pdf(merged, dir.path());
    QVERIFY(!pdf.isEmpty());
    QCOMPARE(pdf_page_count(pdf), 2000);
    const QStringList pages = pdf_pages(pdf);
    QCOMPARE(pages.size(), 2000);
    QVERIFY2(without_spaces(pages[0]).contains(QStringLiteral("员工1，身份证号码")), qPrintable(pages[0]));
    QVERIFY2(without_spaces(pages[1998]).contains(QStringLiteral("员工1000，身份证号码")), qPrintable(pages[1998]));
}

void TestMergedDocument::batchWritesOneFile_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("summary");
    // The test puts a 通知_合并.docx in the folder beforehand, so the new file has to take the suffix
    // _1, and the summary mentions it.
    QTest::newRow("docx") << OutputFormat::Docx << QStringList {QStringLiteral("通知_合并_1.docx")}
                          << QStringLiteral("生成完成! 成功 3 个（其中 1 个文件因重名加了序号）");
    // The name is taken for .docx but free for .pdf, so no suffix is added and the summary has no
    // remark.
    QTest::newRow("pdf") << OutputFormat::Pdf << QStringList {QStringLiteral("通知_合并.pdf")}
                         << QStringLiteral("生成完成! 成功 3 个");
    // The two files of one run share a number: the PDF becomes _1 although its plain name is free,
    // so that the pair stays recognisable. Both then count as renamed, while the success count
    // remains 3 rows.
    QTest::newRow("both") << OutputFormat::Both
                          << QStringList {QStringLiteral("通知_合并_1.docx"), QStringLiteral("通知_合并_1.pdf")}
                          << QStringLiteral("生成完成! 成功 3 个（其中 2 个文件因重名加了序号）");
}

void TestMergedDocument::batchWritesOneFile()
{
    QFETCH(OutputFormat, format);
    QFETCH(QStringList, written);
    if (format != OutputFormat::Docx)
        SKIP_WITHOUT(pdf_output_missing);
    QFETCH(QString, summary);
    QTemporaryDir source;
    QTemporaryDir output;
    // A merged document from before is never replaced.
    QVERIFY(!fixture::write_file(output, QStringLiteral("通知_合并.docx"), "mine").isEmpty());
    Rows rows = staff(3);
    rows[1] = QStringList {QStringLiteral("员工2")}; // a short row: its missing column is empty
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]（[部门]）")), kHeaders,
        fixture::table_of(rows), output.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_merge(true);
    worker.set_output_format(format);
    const WorkerRun run = run_worker(worker);
    QStringList expectedLog = {QStringLiteral("开始生成，共 3 个文档..."), QStringLiteral("已合并: 第 1 行"),
        QStringLiteral("已合并: 第 2 行"), QStringLiteral("已合并: 第 3 行")};
    // Each file by the name it was written under.
    for (const QString& name : written)
        expectedLog << QStringLiteral("已生成: %1").arg(name);
    expectedLog << summary;
    QCOMPARE(run.log, expectedLog);
    QVERIFY(run.success);
    QStringList files = written;
    files << QStringLiteral("通知_合并.docx");
    files.sort();
    QCOMPARE(QDir(output.path()).entryList(QDir::Files, QDir::Name), files);
    QCOMPARE(fixture::read_file(output.filePath(QStringLiteral("通知_合并.docx"))), QByteArray("mine"));
    for (const QString& name : written) {
        if (name.endsWith(QLatin1String(".pdf"))) {
            const QStringList pages = pdf_pages(output.filePath(name));
            QCOMPARE(pages.size(), 3);
            QCOMPARE(without_spaces(pages[1]), QStringLiteral("员工2（）"));
        } else {
            const auto document = docx::Document::open(output.filePath(name));
            QStringList texts;
            for (const docx::Paragraph& paragraph : document->paragraphs())
                texts << QString::fromStdString(paragraph.text());
            QCOMPARE(texts, (QStringList {QStringLiteral("员工1（部门1）"), QStringLiteral("员工2（）"),
                                QStringLiteral("员工3（部门3）")}));
        }
    }
}

void TestMergedDocument::stoppedMergeKeepsItsRows()
{
    QTemporaryDir source;
    QTemporaryDir output;
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]")), kHeaders,
        fixture::table_of(staff(10)), output.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_merge(true);
    // The direct connection runs the lambda inside the emission, before the worker goes on to the
    // next row. A queued one would wait for the event loop, and more rows, perhaps all ten, could
    // be merged before the stop arrived.
    connect(
        &worker, &GenerateWorker::progress_signal, &worker,
        [&worker](int current, int) {
            // Stopping on the fourth report leaves rows 1 to 4 merged and 5 to 10 untouched, which
            // the last checks rely on.
            if (current == 4)
                worker.stop();
        },
        Qt::DirectConnection);
    const WorkerRun run = run_worker(worker);
    // A stopped run does not count as a success even though it leaves a usable file behind.
    QVERIFY(!run.success);
    QCOMPARE(run.message, QStringLiteral("用户停止了生成"));
    // The file is finished and logged before the stop is, so the rows merged so far are written
    // out rather than thrown away.
    QCOMPARE(run.log.mid(run.log.size() - 2),
        (QStringList {QStringLiteral("已生成: 通知_合并.docx"), QStringLiteral("生成已停止")}));
    const auto document = docx::Document::open(output.filePath(QStringLiteral("通知_合并.docx")));
    // The template is a single paragraph, so the number of paragraphs equals the number of rows
    // kept.
    QCOMPARE(document->paragraphs().size(), size_t(4));
    QCOMPARE(QString::fromStdString(document->paragraphs().back().text()), QStringLiteral("员工4"));
}

// Makes a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp; it may precede the remaining test
// bodies, as they are already declared in the class.
QTEST_GUILESS_MAIN(TestMergedDocument)
#include "TestMergedDocument.moc"

void TestMergedDocument::bookmarksStayInTheirCopy_data()
{
    // The field column is XML put into the template. The target column is a pattern run on the raw
    // merged XML, and its one group must capture the name as the merge wrote it.
    QTest::addColumn<QString>("field");
    // How the merged copy's XML says the name the field points at.
    QTest::addColumn<QString>("target");
    // A simple field whose code is filled in for %1. The code lands inside an attribute, so quotes
    // in it have to be written as &quot;.
    const QString simple = QStringLiteral("<w:p><w:fldSimple w:instr=\"%1\"><w:r><w:t>域</w:t></w:r></w:fldSimple></w:p>");
    QTest::newRow("hyperlink anchor") << QStringLiteral(
        "<w:p><w:hyperlink w:anchor=\"Sec\"><w:r><w:t>链接</w:t></w:r></w:hyperlink></w:p>")
                                      << QStringLiteral("w:anchor=\"([^\"]+)\"");
    // The name is cut in two, "Se" and "c", so no single run contains it. The merge has to read
    // the field code across its runs before it can find and rename the bookmark.
    QTest::newRow("HYPERLINK \\l over two runs")
        << QStringLiteral("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                          "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \\l \"Se</w:instrText></w:r>"
                          "<w:r><w:instrText>c\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
                          "<w:r><w:t>跳转</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>")
        << QStringLiteral("HYPERLINK \\\\l \"([^\"]+)\"");
    QTest::newRow("REF") << simple.arg(QStringLiteral(" REF Sec \\h ")) << QStringLiteral("REF (\\S+)");
    // The template's bookmark is "Sec"; Word ignores case in bookmark names, so "sec" must follow
    // the same renaming.
    QTest::newRow("PAGEREF in another case") << simple.arg(QStringLiteral(" PAGEREF sec \\h "))
                                             << QStringLiteral("PAGEREF (\\S+)");
    // Points at the other bookmark, whose own name already looks like a renamed one.
    QTest::newRow("NOTEREF") << simple.arg(QStringLiteral(" NOTEREF Sec_2 ")) << QStringLiteral("NOTEREF (\\S+)");
    // The word after the name is the text shown for the button and must not be taken as part of
    // the bookmark.
    QTest::newRow("GOTOBUTTON") << simple.arg(QStringLiteral(" GOTOBUTTON Sec 前往 "))
                                << QStringLiteral("GOTOBUTTON (\\S+)");
    // The bookmark follows a switch instead of the field's type, and the quoted "1-3" before it
    // belongs to a different switch.
    QTest::newRow("TOC \\b") << simple.arg(QStringLiteral(" TOC \\o &quot;1-3&quot; \\b &quot;Sec&quot; "))
                              << QStringLiteral("\\\\b &quot;([^&]+)&quot;");
    // A field code made of just a bookmark name acts as a REF. named_bookmarks does not recognise
    // this form, so the case rests on this pattern and the comparison at the end of the test.
    QTest::newRow("a name alone") << simple.arg(QStringLiteral(" Sec ")) << QStringLiteral("w:instr=\" (\\S+) \"");
}

void TestMergedDocument::bookmarksStayInTheirCopy()
{
    QFETCH(QString, field);
    QFETCH(QString, target);
    using fixture::paragraph;
    using fixture::run;
    // Copy 2's "Sec" must not become the "Sec_2" that every copy already has.
    const QString body = QStringLiteral("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"Sec\"/>") + run(QStringLiteral("[姓名]"))
        + QStringLiteral("<w:bookmarkEnd w:id=\"0\"/></w:p><w:p><w:bookmarkStart w:id=\"1\" w:name=\"Sec_2\"/>")
        + run(QStringLiteral("二")) + QStringLiteral("<w:bookmarkEnd w:id=\"1\"/></w:p>") + field
        + paragraph(run(QStringLiteral("完"))) + fixture::section({});
    // Two bookmarks in three copies have to become six different names. Simply adding the copy's
    // number would turn copy 2's "Sec" into "Sec_2", which package_faults reports as a repeated
    // name if another copy still uses it.
    const QByteArray merged = merge(fixture::make_docx(body), staff(3));
    const QStringList faults = package_faults(merged, 1);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    // Each copy ends with its section's properties (in its last paragraph, a
    // plain one here, so the split below falls after the field); what it names
    // is a bookmark of that copy and of no other.
    const QString xml = QString::fromUtf8(fixture::entry(merged, QStringLiteral("word/document.xml")));
    QStringList copies = xml.split(QStringLiteral("</w:sectPr>"));
    // Splitting at three closing tags gives four pieces; the last is just the end of the body and
    // document.
    copies.removeLast();
    QCOMPARE(copies.size(), 3);
    // [^>]* keeps the match inside one tag, so a name cannot be picked up from a later element.
    const QRegularExpression bookmark(QStringLiteral("<w:bookmarkStart[^>]*w:name=\"([^\"]+)\""));
    QList<QSet<QString>> names;
    for (const QString& copy : copies) {
        QSet<QString> own;
        for (auto match = bookmark.globalMatch(copy); match.hasNext();)
            own.insert(match.next().captured(1).toLower());
        // Both bookmarks must survive in the copy and still differ once case is ignored.
        QCOMPARE(own.size(), 2);
        names << own;
    }
    for (int k = 0; k < copies.size(); ++k) {
        // A field code spread over runs is read as one.
        QString code = copies[k];
        // Deletes the tags between one instrText and the next, so "Se" and "c" read as "Sec"
        // again. Codes held in a single run or attribute are not affected.
        code.remove(QRegularExpression(QStringLiteral("</w:instrText></w:r><w:r><w:instrText[^>]*>")));
        const QRegularExpressionMatch pointed = QRegularExpression(target).match(code);
        QVERIFY2(pointed.hasMatch(), qPrintable(copies[k]));
        const QString name = pointed.captured(1).toLower();
        // Checks both directions at once: the name must be in the copy's own set and absent from
        // the other two. Being found somewhere in the document is not enough, as a link in copy 3
        // could still jump to copy 1.
        for (int other = 0; other < copies.size(); ++other)
            QVERIFY2(names[other].contains(name) == (other == k), qPrintable(QStringLiteral("copy %1 points at %2").arg(k + 1).arg(name)));
    }
}

void TestMergedDocument::notesStartAgainPerCopy_data()
{
    // The template: a footnote and an endnote (unless `notes` is false) in the
    // first of one or two sections, the sections' own extra properties and the
    // settings' content (a null string: no settings part).
    QTest::addColumn<bool>("notes");
    QTest::addColumn<QStringList>("sectionExtras");
    QTest::addColumn<QString>("settings");
    // Expected in the merged document: the numbering rule of the first section
    // of every copy after the first ("" for none of its own), the endnotes'
    // position in the settings, and whether a copy's earlier sections pass
    // their endnotes on to its last.
    QTest::addColumn<QString>("footnoteRule");
    QTest::addColumn<QString>("endnoteRule");
    QTest::addColumn<QString>("endnotePosition");
    QTest::addColumn<bool>("passedOn");
    // Restarting on each page already restarts for a new copy, since a copy begins on a new page.
    // A section with this rule therefore keeps it instead of getting eachSect.
    const QString restartPerPage = QStringLiteral("<w:footnotePr><w:numRestart w:val=\"eachPage\"/></w:footnotePr>");
    // The null settings string means the template has no settings part, so the merge must add one
    // to hold the endnotes' position.
    QTest::newRow("one section, no settings part")
        << true << QStringList {QString()} << QString() << "eachSect" << "eachSect" << "sectEnd" << false;
    // With endnotes at the document's end, those of all rows would gather behind the last copy.
    // The position has to become sectEnd, and the first of the two sections has to pass its
    // endnotes on so that they appear at the end of the copy. The elements around endnotePr are
    // there for the order check.
    QTest::newRow("two sections, endnotes at the document's end")
        << true << QStringList {QString(), QString()}
        << QStringLiteral("<w:defaultTabStop w:val=\"420\"/><w:endnotePr><w:pos w:val=\"docEnd\"/></w:endnotePr><w:compat/>")
        << "eachSect" << "eachSect" << "sectEnd" << true;
    // Both document-wide rules already start the numbering again at a new copy, so no section
    // needs a rule of its own and "" is expected. The position is still added, next to the
    // numRestart that is already there.
    QTest::newRow("the document restarts per page and per section")
        << true << QStringList {QString(), QString()}
        << QStringLiteral("<w:footnotePr><w:numRestart w:val=\"eachPage\"/></w:footnotePr>"
                          "<w:endnotePr><w:numRestart w:val=\"eachSect\"/></w:endnotePr><w:compat/><w14:docId w14:val=\"1\"/>")
        << "" << "" << "sectEnd" << true;
    QTest::newRow("the first section restarts per page") << true << QStringList {restartPerPage} << QString()
                                                         << "eachPage" << "eachSect" << "sectEnd" << false;
    // Both sections suppress their endnotes, in two spellings. In the merged document the mark
    // must stay on the first section and go from the last, or the copy's endnotes would have no
    // place to be printed.
    QTest::newRow("endnotes already at each section's end")
        << true << QStringList {QStringLiteral("<w:noEndnote/>"), QStringLiteral("<w:noEndnote w:val=\"1\"/>")}
        << QStringLiteral("<w:endnotePr><w:pos w:val=\"sectEnd\"/></w:endnotePr>") << "eachSect" << "eachSect"
        << "sectEnd" << true;
    // Without notes there is nothing to restart, and the settings must come through untouched.
    QTest::newRow("no notes") << false << QStringList {QString(), QString()}
                              << QStringLiteral("<w:defaultTabStop w:val=\"420\"/>") << "" << "" << "" << false;
}

void TestMergedDocument::notesStartAgainPerCopy()
{
    QFETCH(bool, notes);
    QFETCH(QStringList, sectionExtras);
    QFETCH(QString, settings);
    QFETCH(QString, footnoteRule);
    QFETCH(QString, endnoteRule);
    QFETCH(QString, endnotePosition);
    QFETCH(bool, passedOn);
    using fixture::paragraph;
    using fixture::run;
    // The children of a section's properties in the schema's order.
    const QStringList sectionOrder = {QStringLiteral("headerReference|footerReference"), QStringLiteral("footnotePr"),
        QStringLiteral("endnotePr"), QStringLiteral("type"), QStringLiteral("pgSz"), QStringLiteral("pgMar"),
        QStringLiteral("pgNumType"), QStringLiteral("cols"), QStringLiteral("noEndnote"), QStringLiteral("titlePg"),
        QStringLiteral("docGrid")};
    // Builds a section's properties with the extra in its proper place. Both footnotePr and
    // endnotePr contain "notePr" and go before the page size; noEndnote does not contain it and
    // goes after.
    const auto section = [&](const QString& extra) {
        // Extras before the page size or after it, as the schema puts them.
        const bool early = extra.contains(QLatin1String("notePr"));
        return QStringLiteral("<w:sectPr>%1<w:pgSz w:w=\"11906\" w:h=\"16838\"/>%2<w:docGrid w:linePitch=\"312\"/></w:sectPr>")
            .arg(early ? extra : QString(), early ? QString() : extra);
    };
    QString body = paragraph(run(QStringLiteral("[姓名]"))
        + (notes ? QStringLiteral("<w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:endnoteReference w:id=\"1\"/></w:r>")
                 : QString()));
    // All sections but the last end in a paragraph that carries their properties; the last one's
    // stand directly in the body. With one section the loop does not run. The notes are in the
    // opening paragraph, so they belong to the first section.
    for (int i = 0; i + 1 < sectionExtras.size(); ++i)
        body += QStringLiteral("<w:p><w:pPr>%1</w:pPr>%2</w:p>").arg(section(sectionExtras[i]), run(QStringLiteral("节")));
    body += paragraph(run(QStringLiteral("完"))) + section(sectionExtras.last());
    // The separator is a special note with the fixed id -1 that no text refers to. It must stay
    // single in the merged part: copied along with each row's notes, its id would repeat and
    // package_faults would report it.
    const QString separator = QStringLiteral("<w:%1 w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:%1>");
    // The note parts are in the template in each case, also for "no notes", where just the
    // references in the body are left out.
    QList<fixture::StoryPart> parts = {
        {QStringLiteral("rFn"), QStringLiteral("footnotes"),
            separator.arg(QStringLiteral("footnote")) + fixture::note(QStringLiteral("footnote"), 1, paragraph(run(QStringLiteral("脚注[姓名]"))))},
        {QStringLiteral("rEn"), QStringLiteral("endnotes"),
            separator.arg(QStringLiteral("endnote")) + fixture::note(QStringLiteral("endnote"), 1, paragraph(run(QStringLiteral("尾注[姓名]"))))},
    };
    // Null and empty differ here: a null string leaves the part out, while an empty one would
    // still make a settings part without content.
    if (!settings.isNull())
        parts.append({QStringLiteral("rS"), QStringLiteral("settings"), settings});
    QByteArray templateBytes = fixture::make_docx(body, parts);
    // Word's extensions come last in the settings, in their own namespace.
    QList<QPair<QString, QByteArray>> entries = fixture::entries(templateBytes);
    // The settings are the third part in the list, hence the name settings3.xml. Without the
    // declaration added to the root element, the w14: prefix used in one of the cases would be
    // unbound. When there is no settings part, nothing matches.
    for (auto& entry : entries) {
        if (entry.first == QLatin1String("word/settings3.xml"))
            entry.second.replace("<w:settings ", "<w:settings xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" ");
    }
    templateBytes = fixture::zip(entries);
    const QByteArray merged = merge(templateBytes, staff(3));
    const QStringList faults = package_faults(merged, sectionExtras.size());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    pugi::xml_document document;
    const QByteArray main = fixture::entry(merged, QStringLiteral("word/document.xml"));
    QVERIFY(document.load_buffer(main.constData(), size_t(main.size())));
    // The nodes are handles into the parsed document, so it has to stay alive as long as they are
    // used. Section i of a copy is at copy * perCopy + i: with two sections per copy, the second
    // copy starts at index 2.
    QList<pugi::xml_node> sections;
    for (const pugi::xpath_node& found : document.select_nodes("//w:sectPr"))
        sections << found.node();
    const int perCopy = sectionExtras.size();
    QCOMPARE(sections.size(), 3 * perCopy);
    // pugixml returns null nodes for absent children and an empty value for their attributes, so a
    // section without a rule yields "", the same value the data uses for none.
    const auto rule = [](pugi::xml_node sectPr, const char* properties) {
        return QString::fromUtf8(sectPr.child(properties).child("w:numRestart").attribute("w:val").value());
    };
    for (int copy = 0; copy < 3; ++copy) {
        const QString where = QStringLiteral("copy %1: ").arg(copy + 1);
        const pugi::xml_node first = sections[copy * perCopy];
        // The first copy has nothing before it to start again from, so its rule is left open.
        if (copy > 0) {
            QCOMPARE(rule(first, "w:footnotePr"), footnoteRule);
            QCOMPARE(rule(first, "w:endnotePr"), endnoteRule);
        }
        for (int i = 0; i < perCopy; ++i) {
            const pugi::xml_node sectPr = sections[copy * perCopy + i];
            const bool last = i + 1 == perCopy;
            // Within a copy the earlier sections hold their endnotes back and the last prints
            // them, so the mark is expected on all but the last, and nowhere when passedOn is
            // false.
            QVERIFY2(bool(sectPr.child("w:noEndnote")) == (passedOn && !last),
                qPrintable(where + QStringLiteral("section %1").arg(i + 1)));
            // The position in sectionOrder only moves forward. An element that belongs earlier is
            // not found from there on and drives it to the end, so pgSz after docGrid fails. A
            // match does not advance it, so several header and footer references in a row are
            // allowed.
            int at = 0;
            for (pugi::xml_node node = sectPr.first_child(); node; node = node.next_sibling()) {
                const QString name = local(node.name());
                while (at < sectionOrder.size() && !sectionOrder[at].split(QLatin1Char('|')).contains(name))
                    ++at;
                QVERIFY2(at < sectionOrder.size(), qPrintable(where + name + QStringLiteral(" out of order")));
            }
        }
    }

    // The template's settings part, or the one the merge adds.
    const QByteArray settingsXml = fixture::entry(merged, QStringLiteral("word/settings3.xml"))
        + fixture::entry(merged, QStringLiteral("word/settings.xml"));
    // Compared byte for byte with the template's settings, and the test ends here because the
    // endnote position checked below is not expected in this case.
    if (!notes) {
        QCOMPARE(settingsXml, fixture::entry(templateBytes, QStringLiteral("word/settings3.xml")));
        return;
    }
    pugi::xml_document settingsPart;
    QVERIFY(settingsPart.load_buffer(settingsXml.constData(), size_t(settingsXml.size())));
    const pugi::xml_node root = settingsPart.document_element();
    QCOMPARE(QString::fromUtf8(root.child("w:endnotePr").child("w:pos").attribute("w:val").value()), endnotePosition);
    // The schema wants the position before the numbering rule, so it has to be put first even when
    // endnotePr already had a numRestart child.
    QCOMPARE(root.child("w:endnotePr").first_child().name(), "w:pos");
    // The settings keep their order: w:endnotePr before w:compat and the extensions.
    bool seenEndnotes = false;
    // Meeting w:compat or a w14: element before w:endnotePr means the new element was put too
    // late. Settings with neither of these pass without a comparison.
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        seenEndnotes = seenEndnotes || std::strcmp(node.name(), "w:endnotePr") == 0;
        if (!std::strcmp(node.name(), "w:compat") || !std::strncmp(node.name(), "w14:", 4))
            QVERIFY2(seenEndnotes, node.name());
    }
}

void TestMergedDocument::copiesLayOutAlone_data()
{
    using namespace fixture;
    QTest::addColumn<QByteArray>("templateBytes");
    QTest::addColumn<QString>("why"); // empty when the copies lay out alone
    const QString name = paragraph(run(QStringLiteral("[姓名]")));
    const auto with_field = [&](const QString& code) {
        return paragraph(QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>")
            + code + QStringLiteral("</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"));
    };
    QTest::newRow("plain") << make_docx(name + section({})) << QString();
    QTest::newRow("page number") << make_docx(name + with_field(QStringLiteral(" PAGE ")) + section({})) << QString();
    QTest::newRow("simple date field")
        << make_docx(name + paragraph(QStringLiteral("<w:fldSimple w:instr=\" DATE \\@ yyyy \"/>"))) << QString();
    QTest::newRow("contract") << read_file(data_path(QStringLiteral("contract.docx"))) << QString();
    QTest::newRow("two sections")
        << make_docx(paragraph(QStringLiteral("<w:pPr>%1</w:pPr>").arg(section({})) + run(QStringLiteral("[姓名]")))
            + section({}))
        << QStringLiteral("模板有多个节");
    QTest::newRow("odd page")
        << make_docx(name + QStringLiteral("<w:sectPr><w:type w:val=\"oddPage\"/></w:sectPr>"))
        << QStringLiteral("节从奇数页或偶数页开始");
    QTest::newRow("numbered from 5")
        << make_docx(name + QStringLiteral("<w:sectPr><w:pgNumType w:start=\"5\"/></w:sectPr>"))
        << QStringLiteral("页码不从 1 开始");
    QTest::newRow("numbered from 1")
        << make_docx(name + QStringLiteral("<w:sectPr><w:pgNumType w:start=\"1\"/></w:sectPr>")) << QString();
    QTest::newRow("line numbers")
        << make_docx(name + QStringLiteral("<w:sectPr><w:lnNumType w:countBy=\"1\"/></w:sectPr>"))
        << QStringLiteral("行号跨页连续编号");
    QTest::newRow("sequence")
        << make_docx(name + with_field(QStringLiteral(" SEQ 表 \\* ARABIC "))) << QStringLiteral("含有跨文档计数的域（SEQ）");
    // A page count as a plain number, its code in pieces; in capital letters it is not.
    QTest::newRow("page count in pieces")
        << make_docx(name
            + paragraph(QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> </w:instrText></w:r>"
                                       "<w:r><w:instrText>NUMPAGES</w:instrText></w:r><w:r><w:instrText> \\* Arabic \\* MERGEFORMAT</w:instrText></w:r>"
                                       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")))
        << QString();
    // Rewritten piece by piece, a name split between pieces would stay.
    QTest::newRow("page count's name in two pieces")
        << make_docx(name
            + paragraph(QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> NUM</w:instrText></w:r>"
                                       "<w:r><w:instrText>PAGES </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")))
        << QStringLiteral("含有跨文档计数的域（NUMPAGES）");
    // A field inside another's code is judged on its own code.
    QTest::newRow("sequence inside a condition")
        << make_docx(name
            + paragraph(QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> IF </w:instrText></w:r>"
                                       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> SEQ 表 </w:instrText></w:r>"
                                       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
                                       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:instrText> = 1 \"一\" \"多\" </w:instrText></w:r>"
                                       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")))
        << QStringLiteral("含有跨文档计数的域（SEQ）");
    QTest::newRow("a bookmark's end after the last paragraph")
        << make_docx(paragraph(QStringLiteral("<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/>") + run(QStringLiteral("[姓名]")))
            + QStringLiteral("<w:bookmarkEnd w:id=\"0\"/>") + section({}))
        << QString();
    QTest::newRow("ends with a table")
        << make_docx(name + table({{paragraph(run(QStringLiteral("[部门]")))}})) << QStringLiteral("正文不以段落结束");
    QTest::newRow("page count in letters")
        << make_docx(name + with_field(QStringLiteral(" NUMPAGES \\* ALPHABETIC "))) << QStringLiteral("含有跨文档计数的域（NUMPAGES）");
    QTest::newRow("pages in Roman numerals")
        << make_docx(name + QStringLiteral("<w:sectPr><w:pgNumType w:fmt=\"lowerRoman\"/></w:sectPr>"))
        << QStringLiteral("页码不是阿拉伯数字");
    QTest::newRow("section number in the footer")
        << make_docx(name + section({reference(QStringLiteral("footer"), QStringLiteral("default"), QStringLiteral("rIdF"))}),
               {{QStringLiteral("rIdF"), QStringLiteral("footer"),
                   paragraph(QStringLiteral("<w:fldSimple w:instr=\"SECTION\"/>"))}})
        << QStringLiteral("含有跨文档计数的域（SECTION）");
    QTest::newRow("footnote")
        << make_docx(paragraph(run(QStringLiteral("[姓名]")) + QStringLiteral("<w:r><w:footnoteReference w:id=\"1\"/></w:r>")),
               {{QStringLiteral("rIdN"), QStringLiteral("footnotes"),
                   note(QStringLiteral("footnote"), 1, paragraph(run(QStringLiteral("注"))))}})
        << QStringLiteral("含有脚注或尾注");
    QTest::newRow("not a document") << QByteArray("PK nothing") << QStringLiteral("模板无法读取");
}

void TestMergedDocument::copiesLayOutAlone()
{
    QFETCH(QByteArray, templateBytes);
    QFETCH(QString, why);
    QString said = QStringLiteral("untouched");
    QCOMPARE(docx::copies_lay_out_alone(templateBytes, &said), why.isEmpty());
    if (!why.isEmpty())
        QCOMPARE(said, why);
}

void TestMergedDocument::copiesMarked_data()
{
    using namespace fixture;
    QTest::addColumn<QByteArray>("templateBytes");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("paragraphs") << make_docx(paragraph(run(QStringLiteral("[姓名]"))) + section({}))
                                << QStringLiteral("_RqCopy");
    // The first paragraph is in the table's first cell; the last element is
    // a table, so the section break gets a paragraph of its own.
    QTest::newRow("tables") << make_docx(table({{paragraph(run(QStringLiteral("[姓名]"))), paragraph(run(QStringLiteral("[部门]")))}}))
                            << QStringLiteral("_RqCopy");
    // A template that holds the prefix already: the marks take another.
    QTest::newRow("prefix taken")
        << make_docx(paragraph(QStringLiteral("<w:bookmarkStart w:id=\"0\" w:name=\"_RqCopyS2\"/>") + run(QStringLiteral("[姓名]"))
            + QStringLiteral("<w:bookmarkEnd w:id=\"0\"/>")))
        << QStringLiteral("_RqCopyx");
    // The end goes in the last paragraph, not after the bookmark's end that follows it.
    QTest::newRow("a bookmark's end last")
        << make_docx(paragraph(QStringLiteral("<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/>") + run(QStringLiteral("[姓名]")))
            + QStringLiteral("<w:bookmarkEnd w:id=\"0\"/>") + section({}))
        << QStringLiteral("_RqCopy");
    QTest::newRow("prefix taken in capitals")
        << make_docx(paragraph(QStringLiteral("<w:bookmarkStart w:id=\"0\" w:name=\"_RQCOPYE1\"/>") + run(QStringLiteral("[姓名]"))
            + QStringLiteral("<w:bookmarkEnd w:id=\"0\"/>")))
        << QStringLiteral("_RqCopyx");
}

void TestMergedDocument::copiesMarked()
{
    QFETCH(QByteArray, templateBytes);
    QFETCH(QString, prefix);
    QString marks;
    const QByteArray bytes = merge(templateBytes, staff(3), FillPlaces::Default, &marks);
    QCOMPARE(marks, prefix);
    const QStringList faults = package_faults(bytes, 1);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    // Each copy's start mark comes before its row's text, its end mark after
    // it, with no text after it before the next copy's start.
    const QString main = QString::fromUtf8(fixture::entry(bytes, QStringLiteral("word/document.xml")));
    int at = 0;
    for (int copy = 1; copy <= 3; ++copy) {
        const int start = main.indexOf(QStringLiteral("w:name=\"%1S%2\"").arg(prefix).arg(copy));
        const int row = main.indexOf(QStringLiteral("员工%1").arg(copy));
        const int end = main.indexOf(QStringLiteral("w:name=\"%1E%2\"").arg(prefix).arg(copy));
        QVERIFY2(start >= at && start < row && end > row, qPrintable(main));
        QCOMPARE(main.count(QStringLiteral("w:name=\"%1E%2\"").arg(prefix).arg(copy)), 1);
        const int next = copy < 3 ? main.indexOf(QStringLiteral("w:name=\"%1S%2\"").arg(prefix).arg(copy + 1)) : main.size();
        static const QRegularExpression text(QStringLiteral("<w:t[ >]"));
        QVERIFY2(next > end && !main.mid(end, next - end).contains(text), qPrintable(main));
        at = end;
    }
}

void TestMergedDocument::markedCopiesCountTheirPages()
{
    using namespace fixture;
    const QString count = QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                                         "<w:r><w:instrText xml:space=\"preserve\"> NUMPAGES \\* MERGEFORMAT </w:instrText></w:r>"
                                         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>");
    const QByteArray templateBytes = make_docx(paragraph(run(QStringLiteral("[姓名]"))) + paragraph(count)
            + section({reference(QStringLiteral("footer"), QStringLiteral("default"), QStringLiteral("rIdF"))}),
        {{QStringLiteral("rIdF"), QStringLiteral("footer"),
            paragraph(QStringLiteral("<w:fldSimple w:instr=\" SECTIONPAGES \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"))}});
    QString prefix;
    const QByteArray bytes = merge(templateBytes, staff(2), FillPlaces::Default, &prefix);
    const QStringList faults = package_faults(bytes, 1);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    // In the body and in each copy's own footer, each copy counts to its own end.
    const QByteArray main = fixture::entry(bytes, QStringLiteral("word/document.xml"));
    QByteArray footers;
    for (const QPair<QString, QByteArray>& part : fixture::entries(bytes)) {
        if (part.first.startsWith(QStringLiteral("word/footer")))
            footers += part.second;
    }
    for (int copy = 1; copy <= 2; ++copy) {
        const QByteArray code = QStringLiteral("PAGEREF %1E%2").arg(prefix).arg(copy).toUtf8();
        QVERIFY2(main.contains(" " + code + " \\* MERGEFORMAT "), main.constData());
        QVERIFY2(footers.contains("\" " + code + " \""), footers.constData());
    }
    QVERIFY(!(main + footers).contains("NUMPAGES"));
    QVERIFY(!(main + footers).contains("SECTIONPAGES"));
}

void TestMergedDocument::compiledCopiesMatchTheModel_data()
{
    QTest::addColumn<QByteArray>("templateBytes");
    QTest::addColumn<FillPlaces>("places");
    QTest::addColumn<bool>("compiles");
    const auto data = [](const char* name) { return fixture::read_file(fixture::data_path(QString::fromUtf8(name))); };
    using fixture::paragraph;
    using fixture::run;
    QTest::newRow("picture, bookmark, list, footnote, text box") << data("merge.docx") << FillPlaces::Default << true;
    QTest::newRow("every place filled") << data("merge.docx") << FillPlaces::Every << true;
    QTest::newRow("contract: a header per company") << data("contract.docx") << FillPlaces::Default << true;
    QTest::newRow("first-page header") << data("notice.docx") << FillPlaces::Every << true;
    QTest::newRow("endnotes, comments, nested table, first and even pages")
        << fixture::every_place_docx() << FillPlaces::Every << true;
    QTest::newRow("several sections") << data("thirdparty/oxsdk__table_2007_zh.docx") << FillPlaces::Default << true;
    // Bookmarks a copy renames, and the fields and links that follow them.
    const QString bookmarks = QStringLiteral("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"Sec\"/>") + run(QStringLiteral("[姓名]"))
        + QStringLiteral("<w:bookmarkEnd w:id=\"0\"/></w:p><w:p><w:bookmarkStart w:id=\"1\" w:name=\"Sec_2\"/>")
        + run(QStringLiteral("[部门]")) + QStringLiteral("<w:bookmarkEnd w:id=\"1\"/></w:p>")
        + QStringLiteral("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                         "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \\l \"Se</w:instrText></w:r>"
                         "<w:r><w:instrText>c\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
                         "<w:r><w:t>跳转</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>")
        + QStringLiteral("<w:p><w:fldSimple w:instr=\" PAGEREF sec_2 \\h \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"
                         "<w:hyperlink w:anchor=\"Sec\"><w:r><w:t>链接</w:t></w:r></w:hyperlink></w:p>");
    const QList<fixture::StoryPart> headerWithBookmark = {{QStringLiteral("rH"), QStringLiteral("header"),
        QStringLiteral("<w:p><w:bookmarkStart w:id=\"5\" w:name=\"Top\"/>") + run(QStringLiteral("页眉[部门]"))
            + QStringLiteral("<w:bookmarkEnd w:id=\"5\"/></w:p>")}};
    QTest::newRow("bookmarks, fields and links; a header with a bookmark")
        << fixture::make_docx(bookmarks + paragraph(run(QStringLiteral("共 ")) + QStringLiteral(
                                  "<w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"))
                + fixture::section({fixture::reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH"))}),
               headerWithBookmark)
        << FillPlaces::Default << true;
    // A copy that ends with a table gets a paragraph for its section break;
    // a later section without a header shows an empty one.
    QTest::newRow("a table last, two sections")
        << fixture::make_docx(paragraph(run(QStringLiteral("[姓名]"))
                                  + QStringLiteral("<w:pPr>%1</w:pPr>").arg(fixture::section({fixture::reference(
                                      QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH"))})))
                + fixture::table({{paragraph(run(QStringLiteral("[部门]")))}}) + fixture::section({}),
               headerWithBookmark)
        << FillPlaces::Default << true;
    // Values at the ends of a w:t, runs of values alone, a value beside fixed text.
    QTest::newRow("runs of values")
        << fixture::make_docx(paragraph(QStringLiteral("<w:r><w:t>[姓名]</w:t><w:t>[部门]</w:t></w:r>"))
                + paragraph(QStringLiteral("<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">[姓名] 与 [部门]</w:t></w:r>"))
                + fixture::content_control(paragraph(run(QStringLiteral("控件[姓名]")))) + fixture::section({}))
        << FillPlaces::Every << true;
    // One version of the header in each copy, whichever pages show it.
    QTest::newRow("one header for two kinds of page")
        << fixture::make_docx(paragraph(run(QStringLiteral("[姓名]")))
                + fixture::section({fixture::reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH")),
                    fixture::reference(QStringLiteral("header"), QStringLiteral("first"), QStringLiteral("rH")),
                    QStringLiteral("<w:titlePg/>")}),
               headerWithBookmark)
        << FillPlaces::Default << true;
    // What the compiled copy leaves to the document model.
    QTest::newRow("a value in a w:t that keeps no spaces")
        << fixture::make_docx(paragraph(QStringLiteral("<w:r><w:t xml:space=\"default\">[姓名]</w:t></w:r>")) + fixture::section({}))
        << FillPlaces::Default << false;
    QTest::newRow("a bookmark name with a quote")
        << fixture::make_docx(QStringLiteral("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"A&amp;B\"/>") + run(QStringLiteral("[姓名]"))
                + QStringLiteral("<w:bookmarkEnd w:id=\"0\"/></w:p>") + fixture::section({}))
        << FillPlaces::Default << false;
}

void TestMergedDocument::compiledCopiesMatchTheModel()
{
    QFETCH(QByteArray, templateBytes);
    QFETCH(FillPlaces, places);
    QFETCH(bool, compiles);
    const QStringList keys = keys_of(templateBytes);
    QVERIFY(!keys.isEmpty());
    constexpr int kRows = 17; // every kind of value twice
    const QByteArray model = merge_rows(templateBytes, keys, kRows, places, false);
    bool compiled = false;
    int taken = 0;
    const QByteArray fast = merge_rows(templateBytes, keys, kRows, places, true, &compiled, &taken);
    if (compiled != compiles) {
        QString why;
        docx::MergedDocument(templateBytes, 1).compile_copies(keys, places, &why);
        QFAIL(qPrintable(QStringLiteral("compiled: %1 (%2)").arg(compiled).arg(why)));
    }
    // Rows with a bracket or a line break, and the first, are filled through the model.
    QCOMPARE(taken, compiles ? kRows - 1 - 4 : 0);
    if (fast != model) {
        const auto modelEntries = fixture::entries(model);
        const auto fastEntries = fixture::entries(fast);
        QCOMPARE(fastEntries.size(), modelEntries.size());
        for (int k = 0; k < modelEntries.size(); ++k) {
            QCOMPARE(fastEntries[k].first, modelEntries[k].first);
            const QByteArray& a = fastEntries[k].second;
            const QByteArray& b = modelEntries[k].second;
            int at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at])
                ++at;
            QVERIFY2(a == b, qPrintable(QStringLiteral("%1 differs at %2:\ncompiled %3\nmodel    %4")
                                            .arg(fastEntries[k].first)
                                            .arg(at)
                                            .arg(QString::fromUtf8(a.mid(std::max(0, at - 80), 240)),
                                                QString::fromUtf8(b.mid(std::max(0, at - 80), 240)))));
        }
        QFAIL("the archives differ");
    }
    const QStringList faults = package_faults(fast, section_count(templateBytes));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

