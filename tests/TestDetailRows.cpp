// Detail rows: a table row repeated for each row of another sheet that
// belongs to the document, through the batch as the window and the command
// line run it.
#include "Peers.h"
#include "DocxFixture.h"
#include "PdfText.h"
#include "TestConfig.h"
#include "WorkbookFixture.h"
#include "WorkerRun.h"
#include "XlsFixture.h"

#include "batch/BatchPlan.h"
#include "batch/DetailSheets.h"
#include "batch/GenerateWorker.h"
#include "docx/CompiledTemplate.h"
#include "docx/DetailRows.h"
#include "convert/WordHandler.h"
#include "docx/DocxDocument.h"
#include "sheet/ExcelHandler.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <variant>

using Rows = QList<QStringList>;

Q_DECLARE_METATYPE(QList<fixture::TextSheet>)

namespace {

// Texts written as literals.
QStringList texts(std::initializer_list<const char*> literals)
{
    QStringList list;
    for (const char* literal : literals)
        list << QString::fromUtf8(literal);
    return list;
}

using fixture::paragraph;
using fixture::run;

// A table cell holding one paragraph of text.
QString cell(const QString& text, const QString& properties = QString())
{
    return QStringLiteral("<w:tc>%1%2</w:tc>")
        .arg(properties.isEmpty() ? QString() : QStringLiteral("<w:tcPr>%1</w:tcPr>").arg(properties),
            paragraph(run(text)));
}

QString row(const QStringList& cells, const QString& properties = QString())
{
    return QStringLiteral("<w:tr>%1%2</w:tr>")
        .arg(properties.isEmpty() ? QString() : QStringLiteral("<w:trPr>%1</w:trPr>").arg(properties), cells.join(QString()));
}

QString table(const QStringList& rows)
{
    return QStringLiteral("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>%1</w:tbl>").arg(rows.join(QString()));
}

// Every table of a document's body: each row's cells' texts joined by "|",
// the tables apart by "--".
QStringList table_texts(const QString& path)
{
    const std::unique_ptr<docx::Document> document = docx::Document::open(path);
    QStringList texts;
    for (const docx::Table& table : document->tables()) {
        if (!texts.isEmpty())
            texts << QStringLiteral("--");
        for (const std::vector<docx::Cell>& cells : table.rows()) {
            QStringList shown;
            for (const docx::Cell& cell : cells) {
                QStringList lines;
                for (const docx::Paragraph& p : cell.paragraphs())
                    lines << QString::fromStdString(p.text());
                shown << lines.join(QLatin1Char('/'));
            }
            texts << shown.join(QLatin1Char('|'));
        }
    }
    return texts;
}

const QStringList kOrderHeaders = {QStringLiteral("订单号"), QStringLiteral("客户")};
const QStringList kLineHeaders = {QStringLiteral("订单号"), QStringLiteral("品名"), QStringLiteral("数量")};

// 订单 (1001 张三, 1002 李四, 1003 王五) and 订单明细: two lines of 1001,
// one of 1002, none of 1003, and a line of an order that is not there.
QList<fixture::TextSheet> orders()
{
    return {{QStringLiteral("订单"),
                {kOrderHeaders, {QStringLiteral("1001"), QStringLiteral("张三")}, {QStringLiteral("1002"), QStringLiteral("李四")},
                    {QStringLiteral("1003"), QStringLiteral("王五")}}},
        {QStringLiteral("订单明细"),
            {kLineHeaders, {QStringLiteral("1001"), QStringLiteral("钢笔"), QStringLiteral("2")},
                {QStringLiteral("1002"), QStringLiteral("墨水"), QStringLiteral("1")},
                {QStringLiteral("1009"), QStringLiteral("纸"), QStringLiteral("5")},
                {QStringLiteral("1001"), QStringLiteral("笔记本"), QStringLiteral("3")}}}};
}

// Runs a batch of the template over the workbook's first sheet as the
// window does, each document named by `naming`. The tables of each document
// by its name, or the refusal's message under "refused".
std::map<QString, QStringList> run_batch(const QTemporaryDir& dir, const QString& workbook, const QByteArray& templateBytes,
    const std::map<QString, QString>& links = {}, const QString& naming = QStringLiteral("订单号"), bool merge = false)
{
    ExcelHandler excel;
    excel.load(workbook);
    WordHandler word;
    word.load_template(fixture::write_file(dir, QStringLiteral("订单.docx"), templateBytes));
    OutputSettings settings;
    settings.naming_column = naming;
    settings.output_dir = dir.filePath(QStringLiteral("out"));
    settings.detail_links = links;
    settings.merge = merge;
    const Preflight result =
        preflight(excel, word, settings, [](const PreflightQuestion&) { return PreflightAnswer::GoAhead; });
    if (const auto* refused = std::get_if<PreflightRefusal>(&result))
        return {{QStringLiteral("refused"), {refused->message}}};
    const std::unique_ptr<GenerateWorker> worker = make_worker(std::get<BatchPlan>(result));
    const WorkerRun ran = run_worker(*worker);
    std::map<QString, QStringList> documents;
    if (!ran.success)
        return {{QStringLiteral("failed"), ran.log}};
    for (const QFileInfo& file : QDir(settings.output_dir).entryInfoList({QStringLiteral("*.docx")}, QDir::Files))
        documents[file.completeBaseName()] = table_texts(file.filePath());
    return documents;
}

} // namespace

class TestDetailRows : public QObject {
    Q_OBJECT

private slots:
    void detailPlaceholders_data();
    void detailPlaceholders();
    void rowsRepeatPerDocument_data();
    void rowsRepeatPerDocument();
    void refusedBeforeTheBatch_data();
    void refusedBeforeTheBatch();
    void legacyWorkbookLinksNumbers();
    void quotationAcrossTwoPages();
    void mergedCopiesTakeTheirOwnRows();
    void compiledAsTheModel_data();
    void compiledAsTheModel();
    void rowsThatDoNotRepeat();
    void copiesStayUnique();
};

void TestDetailRows::detailPlaceholders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sheet"); // empty: not a detail placeholder
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("format");
    QTest::newRow("sheet and column") << "订单明细.品名" << "订单明细" << "品名" << "";
    QTest::newRow("with a format") << "订单明细.金额:#,##0.00" << "订单明细" << "金额" << "#,##0.00";
    // The "." that makes both exist: a sheet whose name holds one.
    QTest::newRow("a dot in the sheet's name") << "2024.明细.品名" << "2024.明细" << "品名" << "";
    QTest::newRow("a dot in the column's name") << "订单明细.规格.型号" << "订单明细" << "规格.型号" << "";
    // A main header with the whole name wins.
    QTest::newRow("a main header of that name") << "订单明细.备注" << "" << "" << "";
    QTest::newRow("no such column") << "订单明细.颜色" << "" << "" << "";
    QTest::newRow("no such sheet") << "其他.品名" << "" << "" << "";
    QTest::newRow("no dot") << "品名" << "" << "" << "";
}

void TestDetailRows::detailPlaceholders()
{
    QFETCH(QString, name);
    QFETCH(QString, sheet);
    QFETCH(QString, header);
    QFETCH(QString, format);
    const QStringList mainHeaders = {QStringLiteral("订单号"), QStringLiteral("订单明细.备注")};
    const std::map<QString, QStringList> sheets = {
        {QStringLiteral("订单明细"),
            {QStringLiteral("订单号"), QStringLiteral("品名"), QStringLiteral("金额"), QStringLiteral("备注"),
                QStringLiteral("规格.型号")}},
        {QStringLiteral("2024.明细"), {QStringLiteral("品名")}}};
    const std::optional<DetailPlaceholder> detail = detail_placeholder(name, mainHeaders, sheets);
    QCOMPARE(detail.has_value(), !sheet.isEmpty());
    if (!detail)
        return;
    QCOMPARE(detail->sheet, sheet);
    QCOMPARE(detail->header, header);
    QCOMPARE(detail->format_text, format);
    QCOMPARE(detail->format.has_value(), !format.isEmpty());
}

void TestDetailRows::rowsRepeatPerDocument_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QList<fixture::TextSheet>>("sheets");
    QTest::addColumn<QStringList>("first"); // 1001's tables
    QTest::addColumn<QStringList>("third"); // 1003's, which has no lines
    const QString header = row({cell(QStringLiteral("品名")), cell(QStringLiteral("数量"))});
    const QString total = row({cell(QStringLiteral("客户")), cell(QStringLiteral("[客户]"))});
    const QString lines = row({cell(QStringLiteral("[订单明细.品名]")), cell(QStringLiteral("[订单明细.数量]"))});
    QTest::newRow("one repeated row")
        << table({header, lines, total}) + fixture::section({}) << orders()
        << texts({"品名|数量", "钢笔|2", "笔记本|3", "客户|张三"}) << texts({"品名|数量", "客户|王五"});
    // A bookmark in the row stays in its first copy alone.
    QTest::newRow("a main placeholder and a bookmark in the repeated row")
        << table({row({QStringLiteral("<w:tc><w:p><w:bookmarkStart w:id=\"7\" w:name=\"行\"/>%1<w:bookmarkEnd w:id=\"7\"/></w:p></w:tc>")
                                .arg(run(QStringLiteral("[客户]：[订单明细.品名]"))),
               cell(QStringLiteral("×[订单明细.数量]"))})})
            + fixture::section({})
        << orders() << texts({"张三：钢笔|×2", "张三：笔记本|×3"}) << QStringList();
    QList<fixture::TextSheet> withPayments = orders();
    withPayments.append({QStringLiteral("付款"),
        {{QStringLiteral("订单号"), QStringLiteral("日期")}, {QStringLiteral("1003"), QStringLiteral("2026-01-02")},
            {QStringLiteral("1001"), QStringLiteral("2026-01-05")}}});
    QTest::newRow("two tables from two sheets")
        << table({header, lines}) + paragraph(run(QStringLiteral("付款："))) + table({row({cell(QStringLiteral("[付款.日期]"))})})
            + fixture::section({})
        << withPayments << texts({"品名|数量", "钢笔|2", "笔记本|3", "--", "2026-01-05"})
        << texts({"品名|数量", "--", "2026-01-02"});
    QTest::newRow("cells merged across columns")
        << table({row({cell(QStringLiteral("[订单明细.品名]（[订单明细.数量] 件）"), QStringLiteral("<w:gridSpan w:val=\"2\"/>"))}),
               total})
            + fixture::section({})
        << orders() << texts({"钢笔（2 件）", "笔记本（3 件）", "客户|张三"}) << texts({"客户|王五"});
    // Two rows joined by a cell merged down: they repeat together.
    const QString merged = row({cell(QStringLiteral("[订单明细.品名]"), QStringLiteral("<w:vMerge w:val=\"restart\"/>")),
                               cell(QStringLiteral("数量 [订单明细.数量]"))})
        + row({cell(QString(), QStringLiteral("<w:vMerge/>")), cell(QStringLiteral("订单 [订单号]"))});
    QTest::newRow("rows merged down")
        << table({header, merged, total}) + fixture::section({}) << orders()
        << texts({"品名|数量", "钢笔|数量 2", "|订单 1001", "笔记本|数量 3", "|订单 1001", "客户|张三"})
        << texts({"品名|数量", "客户|王五"});
    // Cell text rules apply to both sides: a link cell with spaces around matches.
    QList<fixture::TextSheet> spaced = orders();
    spaced[1].rows[1][0] = QStringLiteral(" 1001 ");
    QTest::newRow("a link cell with spaces around")
        << table({lines}) + fixture::section({}) << spaced << texts({"钢笔|2", "笔记本|3"}) << QStringList();
    // Two rows of the sheet, each repeating on its own, are the table's only
    // rows: with no lines the table goes.
    QTest::newRow("two repeated rows, the table's only rows")
        << table({row({cell(QStringLiteral("[订单明细.品名]"))}), row({cell(QStringLiteral("[订单明细.数量]"))})})
            + fixture::section({})
        << orders() << texts({"钢笔", "笔记本", "2", "3"}) << QStringList();
    // Placeholders outside the repeated row are the main sheet's as ever.
    QTest::newRow("a detail column's name as a main header")
        << paragraph(run(QStringLiteral("[订单明细.品名]"))) + table({lines}) + fixture::section({}) << orders()
        << texts({"钢笔|2", "笔记本|3"}) << QStringList();
}

void TestDetailRows::rowsRepeatPerDocument()
{
    QFETCH(QString, body);
    QFETCH(QList<fixture::TextSheet>, sheets);
    QFETCH(QStringList, first);
    QFETCH(QStringList, third);
    QTemporaryDir dir;
    const QString workbook = fixture::write_xlsx(dir, QStringLiteral("订单.xlsx"), sheets);
    const std::map<QString, QStringList> documents = run_batch(dir, workbook, fixture::make_docx(body));
    QVERIFY2(!documents.count(QStringLiteral("refused")) && !documents.count(QStringLiteral("failed")),
        qPrintable(documents.begin()->second.join(QLatin1Char('\n'))));
    QCOMPARE(documents.size(), std::size_t(3));
    QCOMPARE(documents.at(QStringLiteral("1001")), first);
    QCOMPARE(documents.at(QStringLiteral("1003")), third);
}

void TestDetailRows::refusedBeforeTheBatch_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("link"); // chosen for 订单明细; empty: the first shared header
    QTest::addColumn<bool>("shared"); // whether the sheets share 订单号
    QTest::addColumn<QString>("refusal"); // a part of the message; empty: not refused
    const QString lines = row({cell(QStringLiteral("[订单明细.品名]")), cell(QStringLiteral("[订单明细.数量]"))});
    QTest::newRow("no shared header") << table({lines}) + fixture::section({}) << "" << false << "没有相同的列名";
    QTest::newRow("a link the detail sheet lacks") << table({lines}) + fixture::section({}) << "客户" << true
                                                   << "明细表「订单明细」中没有列「客户」";
    QTest::newRow("the repeated row is a header row")
        << table({row({cell(QStringLiteral("[订单明细.品名]"))}, QStringLiteral("<w:tblHeader/>"))}) + fixture::section({}) << ""
        << true << "标题行";
    QTest::newRow("a header row above the repeated row")
        << table({row({cell(QStringLiteral("品名"))}, QStringLiteral("<w:tblHeader/>")), lines}) + fixture::section({}) << ""
        << true << "";
}

void TestDetailRows::refusedBeforeTheBatch()
{
    QFETCH(QString, body);
    QFETCH(QString, link);
    QFETCH(bool, shared);
    QFETCH(QString, refusal);
    QList<fixture::TextSheet> sheets = orders();
    if (!shared)
        sheets[1].rows[0][0] = QStringLiteral("编号");
    QTemporaryDir dir;
    const QString workbook = fixture::write_xlsx(dir, QStringLiteral("订单.xlsx"), sheets);
    std::map<QString, QString> links;
    if (!link.isEmpty())
        links[QStringLiteral("订单明细")] = link;
    const std::map<QString, QStringList> documents = run_batch(dir, workbook, fixture::make_docx(body), links);
    if (refusal.isEmpty()) {
        QVERIFY(!documents.count(QStringLiteral("refused")));
        QCOMPARE(documents.at(QStringLiteral("1001")), texts({"品名", "钢笔|2", "笔记本|3"}));
        return;
    }
    QVERIFY(documents.count(QStringLiteral("refused")));
    const QString message = documents.at(QStringLiteral("refused")).join(QString());
    QVERIFY2(message.contains(refusal), qPrintable(message));
    // Both sheets are named.
    if (!shared)
        QVERIFY2(message.contains(QStringLiteral("「订单明细」")) && message.contains(QStringLiteral("「订单」")), qPrintable(message));
    QVERIFY(!QDir(dir.filePath(QStringLiteral("out"))).exists());
}

void TestDetailRows::legacyWorkbookLinksNumbers()
{
    // In a legacy workbook every number is a floating one: 1001 shows as
    // "1001.0" in both sheets alike, so numbers link to numbers. Text "1001"
    // in one sheet and the number 1001 in the other do not.
    xls::Workbook book;
    xls::Sheet& main = book.sheet(QStringLiteral("订单"));
    main.label(0, 0, QStringLiteral("订单号"));
    main.label(0, 1, QStringLiteral("客户"));
    main.number(1, 0, 1001);
    main.label(1, 1, QStringLiteral("张三"));
    main.label(2, 0, QStringLiteral("1002"));
    main.label(2, 1, QStringLiteral("李四"));
    xls::Sheet& lines = book.sheet(QStringLiteral("订单明细"));
    lines.label(0, 0, QStringLiteral("订单号"));
    lines.label(0, 1, QStringLiteral("品名"));
    lines.number(1, 0, 1001);
    lines.label(1, 1, QStringLiteral("钢笔"));
    lines.number(2, 0, 1002);
    lines.label(2, 1, QStringLiteral("墨水"));
    QTemporaryDir dir;
    const QString workbook = fixture::write_file(dir, QStringLiteral("订单.xls"), book.file());
    const std::map<QString, QStringList> documents = run_batch(
        dir, workbook, fixture::make_docx(table({row({cell(QStringLiteral("[订单明细.品名]"))})}) + fixture::section({})));
    QVERIFY2(!documents.count(QStringLiteral("refused")), qPrintable(documents.begin()->second.join(QString())));
    QCOMPARE(documents.at(QStringLiteral("1001.0")), texts({"钢笔"}));
    QCOMPARE(documents.at(QStringLiteral("1002")), QStringList());
}

void TestDetailRows::quotationAcrossTwoPages()
{
    // The example, as LibreOffice wrote it: quotation BJ-2026-002 has 30
    // lines, under a header row that repeats on every page.
    QTemporaryDir dir;
    const QString examples = QStringLiteral(ROWQUILL_EXAMPLES_DIR);
    const std::map<QString, QStringList> documents = run_batch(dir, QDir(examples).filePath(QStringLiteral("报价单.xlsx")),
        fixture::read_file(QDir(examples).filePath(QStringLiteral("报价单模板.docx"))), {}, QStringLiteral("报价单号"));
    QVERIFY2(documents.size() == 3 && documents.count(QStringLiteral("BJ-2026-002")),
        qPrintable(documents.begin()->first + documents.begin()->second.join(QLatin1Char('\n'))));
    const QStringList rows = documents.at(QStringLiteral("BJ-2026-002"));
    QCOMPARE(rows.size(), 31);
    QCOMPARE(rows[1], QStringLiteral("A4 复印纸（箱）|120.00|1"));
    QCOMPARE(documents.at(QStringLiteral("BJ-2026-003")),
        texts({"品名|单价（元）|数量", "打印机硒鼓|480.00|1", "文件夹（包）|18.00|1"}));
    SKIP_WITHOUT(libreoffice_missing);
    const QString pdf = convert_to_pdf(dir.filePath(QStringLiteral("out/BJ-2026-002.docx")), dir.path());
    QVERIFY(!pdf.isEmpty());
    const QStringList pages = pdf_pages(pdf);
    QCOMPARE(pages.size(), 2);
    // The header row again at the top of page 2's table, the last line on it.
    const QString second = without_spaces(pages[1]);
    QVERIFY2(second.contains(QStringLiteral("品名单价（元）数量")), qPrintable(second));
    QVERIFY2(second.contains(QStringLiteral("会议记录本12.005")), qPrintable(second));
}

void TestDetailRows::mergedCopiesTakeTheirOwnRows()
{
    QTemporaryDir dir;
    const QString workbook = fixture::write_xlsx(dir, QStringLiteral("订单.xlsx"), orders());
    const QString lines = row({cell(QStringLiteral("[订单号] [订单明细.品名]")), cell(QStringLiteral("[订单明细.数量]"))});
    const std::map<QString, QStringList> documents =
        run_batch(dir, workbook, fixture::make_docx(table({lines}) + fixture::section({})), {}, QStringLiteral("订单号"), true);
    QCOMPARE(documents.size(), std::size_t(1));
    // Each copy's table, one after another: 1002's one line, none of 1003's.
    QCOMPARE(documents.begin()->second, texts({"1001 钢笔|2", "1001 笔记本|3", "--", "1002 墨水|1"}));
}

void TestDetailRows::compiledAsTheModel_data()
{
    rowsRepeatPerDocument_data();
}

void TestDetailRows::compiledAsTheModel()
{
    // Every document the compiled template writes is the document model's,
    // byte for byte, with detail values that keep their spaces or are empty.
    QFETCH(QString, body);
    QFETCH(QList<fixture::TextSheet>, sheets);
    const QByteArray templateBytes = fixture::make_docx(body);
    const std::unique_ptr<docx::Document> original = docx::Document::open_bytes(templateBytes);
    const QStringList placeholders = find_placeholders(*original);
    std::map<QString, QStringList> names;
    for (int k = 1; k < sheets.size(); ++k) {
        for (const QString& name : placeholders) {
            if (name.startsWith(sheets[k].name + QLatin1Char('.')))
                names[sheets[k].name] << name;
        }
    }
    QVERIFY(!names.empty());
    QString why;
    const std::unique_ptr<docx::CompiledTemplate> compiled =
        docx::CompiledTemplate::compile(templateBytes, kOrderHeaders, FillPlaces::Default, &why, names);
    QVERIFY2(compiled, qPrintable(why));
    int written = 0;
    for (int row = 1; row < sheets[0].rows.size(); ++row) {
        FieldMapping mapping;
        for (int c = 0; c < kOrderHeaders.size(); ++c)
            mapping.insert(kOrderHeaders[c], sheets[0].rows[row][c]);
        for (const QString& variant : {QString(), QStringLiteral(" 空格 "), QStringLiteral("E")}) {
            std::map<QString, docx::DetailRows> details;
            for (const auto& [sheet, sheetNames] : names) {
                docx::DetailRows& rows = details[sheet];
                rows.names.insert(sheetNames.begin(), sheetNames.end());
                const auto source = std::find_if(sheets.begin(), sheets.end(), [&](const fixture::TextSheet& t) { return t.name == sheet; });
                for (int line = 1; line < source->rows.size(); ++line) {
                    if (source->rows[line][0].trimmed() != mapping.value(QStringLiteral("订单号")))
                        continue;
                    FieldMapping values;
                    for (const QString& name : sheetNames) {
                        const int column = source->rows[0].indexOf(name.section(QLatin1Char('.'), 1));
                        // "E": every value empty; otherwise the cell, with the variant around it.
                        values.insert(name, variant == QLatin1String("E") ? QString() : variant + source->rows[line][column] + variant);
                    }
                    rows.rows.push_back(values);
                }
            }
            const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(templateBytes);
            docx::fill_detail_rows(*document, details, FillPlaces::Default);
            fill_placeholders(*document, mapping, FillPlaces::Default);
            const QByteArray model = document->save_to_bytes();
            const std::optional<QByteArray> fast = compiled->fill(mapping, {}, &details);
            if (!fast)
                continue; // a table left without rows: the model's
            ++written;
            const auto modelEntries = fixture::entries(model);
            const auto fastEntries = fixture::entries(*fast);
            QCOMPARE(fastEntries.size(), modelEntries.size());
            for (int k = 0; k < modelEntries.size(); ++k) {
                QCOMPARE(fastEntries[k].first, modelEntries[k].first);
                QCOMPARE(QString::fromUtf8(fastEntries[k].second), QString::fromUtf8(modelEntries[k].second));
            }
        }
    }
    QVERIFY(written > 0);
}

void TestDetailRows::rowsThatDoNotRepeat()
{
    // A row with two sheets' placeholders, and a detail placeholder outside
    // any table, stay as they are: near misses, asked about before a batch.
    QTemporaryDir dir;
    QList<fixture::TextSheet> sheets = orders();
    sheets.append({QStringLiteral("付款"), {{QStringLiteral("订单号"), QStringLiteral("日期")}, {QStringLiteral("1001"), QStringLiteral("2026-01-05")}}});
    ExcelHandler excel;
    excel.load(fixture::write_xlsx(dir, QStringLiteral("订单.xlsx"), sheets));
    WordHandler word;
    word.load_template(fixture::write_file(dir, QStringLiteral("订单.docx"),
        fixture::make_docx(table({row({cell(QStringLiteral("[订单明细.品名]")), cell(QStringLiteral("[付款.日期]"))})})
            + paragraph(run(QStringLiteral("合计 [订单明细.数量]"))) + fixture::section({}))));
    const auto planned = plan_details(excel, word, OutputSettings());
    QVERIFY(std::holds_alternative<DetailPlan>(planned));
    QStringList misses;
    for (const NearMiss& miss : std::get<DetailPlan>(planned).outside_rows)
        misses << miss.text + QLatin1Char(' ') + miss.reason;
    misses.sort();
    QCOMPARE(misses, (QStringList {QStringLiteral("[付款.日期] ") + detail_two_sheets_reason(),
                         QStringLiteral("[订单明细.品名] ") + detail_two_sheets_reason(),
                         QStringLiteral("[订单明细.数量] ") + detail_outside_row_reason()}));
}

void TestDetailRows::copiesStayUnique()
{
    // A picture in the repeated row takes an id no part holds (the header's
    // drawing has the next one); a comment's range stays in the first copy;
    // a header left without its only table keeps a paragraph.
    const QString drawing = QStringLiteral("<w:r><w:drawing><wp:inline><wp:extent cx=\"10\" cy=\"10\"/>"
                                           "<wp:docPr id=\"%1\" name=\"图%1\"/></wp:inline></w:drawing></w:r>");
    const QString commented = QStringLiteral("<w:commentRangeStart w:id=\"0\"/>%1<w:commentRangeEnd w:id=\"0\"/>"
                                             "<w:r><w:commentReference w:id=\"0\"/></w:r>")
                                  .arg(run(QStringLiteral("[订单明细.品名]")));
    const QString body = table({row({QStringLiteral("<w:tc><w:p>%1%2</w:p></w:tc>").arg(commented, drawing.arg(101))})})
        + fixture::section({fixture::reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rH")),
            fixture::reference(QStringLiteral("footer"), QStringLiteral("default"), QStringLiteral("rF"))});
    const QByteArray templateBytes = fixture::make_docx(body,
        {{QStringLiteral("rH"), QStringLiteral("header"), paragraph(drawing.arg(102))},
            {QStringLiteral("rF"), QStringLiteral("footer"), table({row({cell(QStringLiteral("[订单明细.数量]"))})})},
            {QStringLiteral("rC"), QStringLiteral("comments"),
                fixture::note(QStringLiteral("comment"), 0, paragraph(run(QStringLiteral("批注"))))}});
    const auto filled = [&](int lines) {
        std::map<QString, docx::DetailRows> details;
        docx::DetailRows& rows = details[QStringLiteral("订单明细")];
        rows.names = {QStringLiteral("订单明细.品名"), QStringLiteral("订单明细.数量")};
        for (int k = 0; k < lines; ++k) {
            FieldMapping values;
            values.insert(QStringLiteral("订单明细.品名"), QStringLiteral("品%1").arg(k));
            values.insert(QStringLiteral("订单明细.数量"), QString::number(k));
            rows.rows.push_back(values);
        }
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(templateBytes);
        docx::fill_detail_rows(*document, details, FillPlaces::Default);
        return document->save_to_bytes();
    };
    const QByteArray three = filled(3);
    const QString main = QString::fromUtf8(fixture::entry(three, QStringLiteral("word/document.xml")));
    QStringList ids;
    for (auto match = QRegularExpression(QStringLiteral("docPr id=\"(\\d+)\"")).globalMatch(main); match.hasNext();)
        ids << match.next().captured(1);
    QCOMPARE(ids, (QStringList {QStringLiteral("101"), QStringLiteral("103"), QStringLiteral("104")}));
    QCOMPARE(main.count(QStringLiteral("<w:commentRangeStart")), 1);
    QCOMPARE(main.count(QStringLiteral("<w:commentReference")), 1);
    const QByteArray none = filled(0);
    const QByteArray footer = fixture::entry(none, QStringLiteral("word/footer2.xml"));
    QVERIFY2(!footer.contains("<w:tbl") && footer.contains("<w:p"), footer.constData());
}

QTEST_GUILESS_MAIN(TestDetailRows)
#include "TestDetailRows.moc"
