#include "Dialogs.h"
#include "DocxFixture.h"
#include "EngineError.h"
#include "FileListPanel.h"
#include "Limits.h"
#include "MainWindow.h"
#include "OffscreenFonts.h"
#include "OutputPanel.h"
#include "Peers.h"
#include "TestConfig.h"
#include "UserSettings.h"
#include "WorkbookFixture.h"
#include "WorkerKeeper.h"
#include "XlsFixture.h"
#include "convert/PdfConverter.h"
#include "docx/DocxDocument.h"
#include "sheet/ExcelHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QPlainTextEdit>
#include <QtTest>

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Prompt = dialogs::testing::Prompt;

using fixture::write_template;

namespace {

// 姓名 | (blank) | 部门 | 职位, `rows` data rows; a second sheet whose first row is blank.
QString write_workbook(const QTemporaryDir& dir, int rows, const QString& name = QStringLiteral("名单.xlsx"))
{
    // The last list fills columns 1 to 3 of each data row, while the first column gets numbered
    // names: 员工1, 员工2 and so on. Many tests rely on these names, since the first column also names
    // the output files.
    QList<QStringList> staff =
        fixture::staff_rows({QStringLiteral("姓名"), QString(), QStringLiteral("部门"), QStringLiteral("职位")}, rows,
            {QString(), QStringLiteral("技术部"), QStringLiteral("工程师")});
    // Starts at 1 because row 0 holds the headers. The column with the blank header gets a
    // different text in each row (备注1, 备注2, ...), so a test can tell that its data is shown
    // although it has no title.
    for (int r = 1; r <= rows; ++r)
        staff[r][1] = QStringLiteral("备注%1").arg(r);
    // The empty list is the blank first row of the second sheet. Read with header row 1, that
    // sheet has no headers and two data rows, a and b, which switchSheets() counts on.
    return fixture::write_xlsx(dir, name,
        {{QStringLiteral("员工"), staff},
            {QStringLiteral("空首行"), {{}, {QStringLiteral("a")}, {QStringLiteral("b")}}}});
}

// Needs a header item on every column, blank titles included, since horizontalHeaderItem() returns
// null for a column without one.
QStringList column_titles(const QTableWidget* table)
{
    QStringList titles;
    for (int c = 0; c < table->columnCount(); ++c)
        titles << table->horizontalHeaderItem(c)->text();
    return titles;
}

QStringList list_texts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Blank lines are dropped here, so this list cannot show whether the log has empty paragraphs.
// generateSmallBatch() compares it with the document's block count to find out.
QStringList log_lines(const QPlainTextEdit* log)
{
    return log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The log's lines without their time stamps.
QStringList log_messages(const QPlainTextEdit* log)
{
    QStringList messages;
    // Cuts at the first space and keeps everything after it: "[12:00:00] 已生成: 张三.docx" becomes
    // "已生成: 张三.docx". Later spaces in the message stay, which the expected texts need.
    for (const QString& line : log_lines(log))
        messages << line.section(QLatin1Char(' '), 1);
    return messages;
}

// The colour each log line's text has of its own (its time stamp aside);
// invalid for a line in the view's colour.
QList<QColor> message_colours(const QPlainTextEdit* log)
{
    QList<QColor> colours;
    // Walks the document by block, so an empty paragraph gets an entry too. finishBox() first
    // checks that there are as many colours as messages before it pairs them by index.
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        QColor colour;
        // Each fragment overwrites the colour, so the last fragment of the line decides. The time
        // stamp comes first and its colour is lost this way, leaving the colour of the message.
        for (QTextBlock::iterator piece = block.begin(); !piece.atEnd(); ++piece) {
            // Asks for the property itself, because foreground() also returns a brush when none
            // was set. Without the test, a line in the view's own colour could not be told from
            // one that was painted black.
            const QTextCharFormat format = piece.fragment().charFormat();
            colour = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
        }
        colours << colour;
    }
    return colours;
}

// Kind, title and text must all match exactly, while directory and action are not compared. Other
// prompts in the list do no harm, so a match does not prove that the prompt was the only one;
// tests that care also check the list's size or emptiness.
bool has_prompt(const QList<Prompt>& prompts, const QString& kind, const QString& title, const QString& text)
{
    for (const Prompt& prompt : prompts) {
        if (prompt.kind == kind && prompt.title == title && prompt.text == text)
            return true;
    }
    return false;
}

// HSL lightness, halfway between the largest and the smallest channel. The grey #7F8C8D gives (141
// + 127) / 2 = 134 and #C0C4CC gives (204 + 192) / 2 = 198. Neither counts as dark under the limit
// of 100 used below, so a grey arrow alone cannot pass for dark text.
int lightness(QRgb pixel)
{
    return QColor(pixel).lightness();
}

// The darkest pixel of `area` in `image`, as lightness 0-255.
int darkest(const QImage& image, const QRect& area)
{
    // Starts at the lightest value, so an empty area yields 255: a check for dark ink then fails,
    // and a check for its absence passes. The area must lie inside the image; callers clip it with
    // intersected() where scaling could push it over the edge.
    int result = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            result = std::min(result, lightness(image.pixel(x, y)));
    }
    return result;
}

// Whether some pixel of `area` is `colour`, give or take `slack` per channel.
bool shows_colour(const QImage& image, const QRect& area, const QColor& colour, int slack)
{
    // Stops at the first hit, and the slack is inclusive on each channel. With slack 24, #7F8C8D
    // accepts red from 103 to 151, which leaves room for smoothed edges. An empty area gives
    // false.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (std::abs(pixel.red() - colour.red()) <= slack && std::abs(pixel.green() - colour.green()) <= slack
                && std::abs(pixel.blue() - colour.blue()) <= slack)
                return true;
        }
    }
    return false;
}

// Positive steps turn the wheel towards the user, which scrolls down, and negative ones scroll up.
// One step is 120 units, a usual wheel notch. The delta stays vertical whatever the modifiers, so
// with Shift held it is the receiving side that has to turn it sideways.
void send_wheel(QWidget* widget, int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(centre, widget->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, -120 * steps), Qt::NoButton,
        modifiers, Qt::NoScrollPhase, false);
    // As from the mouse (sendEvent() would make it a program's own event,
    // which goes to the widget alone, never on to its parents).
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // notify() delivers the event with the mark set above; sendEvent() would clear it first.
    QApplication::instance()->notify(widget, &wheel);
}

// The caller owns the result and must keep it alive while a drag event that points to it is in
// use. A string containing "://" is taken as a full URL, anything else as a local path, so one
// list can mix web addresses and files.
QMimeData* file_urls(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << (path.contains(QStringLiteral("://")) ? QUrl(path) : QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(fixture::use_offscreen_fonts(), "no fonts to draw the window's text with"); }
    void init();
    void cleanup();
    void addWorkbookAndTemplate();
    void switchSheets();
    void headerRowChoice();
    void headerRowOfAnUnreadableSheet();
    void emptySheetsSayWhy_data();
    void emptySheetsSayWhy();
    void previewShowsTenRows();
    void shiftWheelScrollsPreviewSideways();
    void legacyNumbersHint_data();
    void legacyNumbersHint();
    void previewLastColumnStretches();
    void statusTipsKeepTheMessage();
    void comboBoxLooks_data();
    void comboBoxLooks();
    void wheelNeedsFocus();
    void selectedRowKeepsDarkText();
    void docConversionShowsBusy_data();
    void docConversionShowsBusy();
    void fileListEntries();
    void dropFiles();
    void choosersStartInLastFolder();
    void staleTextsReset();
    void templateCheckSummary();
    void formatsInTheMatch();
    void picturePlaceholdersListedAndMatched();
    void generateAsksAboutUnfilledPlaces_data();
    void generateAsksAboutUnfilledPlaces();
    void displayedCellText();
    void matchSummary_data();
    void matchSummary();
    void deleteEntries();
    void clearList();
    void failedLoadsKeepThePane();
    void namingChoice();
    void actionsReportEveryException_data();
    void actionsReportEveryException();
    void outputSettings_data();
    void outputSettings();
    void outputFormatChoice();
    void pdfBatch();
    void mergedBatch();
    void generateChecks_data();
    void generateChecks();
    void generateSmallBatch();
    void logNamesFilesAsWritten();
    void finishBox_data();
    void finishBox();
    void finishBoxButtons_data();
    void finishBoxButtons();
    void outputFolderTakesNoFiles_data();
    void outputFolderTakesNoFiles();
    void stopLongerBatch();
    void closeDuringBatch();
    void logShowsTextLiterally();
    void windowGoneWhileBatchRuns();
    void examplesBatch();

private:
    // Made anew by init() and deleted by cleanup(), after the window. With no output folder
    // chosen, batches also write below it, since the default is "output" beside the template.
    QTemporaryDir* m_dir = nullptr;
    // Null once a test has deleted the window itself, as windowGoneWhileBatchRuns() does;
    // cleanup() tests for that before it touches the worker.
    MainWindow* m_window = nullptr;
};

// The dialog test mode and the test settings are switched on before the window is built, so its
// constructor already runs under them. With the order reversed, whatever the constructor reads or
// asks would come from outside the test.
void TestMainWindow::init()
{
    dialogs::testing::enable();
    fixture::use_private_user_settings();
    m_dir = new QTemporaryDir;
    m_window = new MainWindow;
}

void TestMainWindow::cleanup()
{
    // A running batch must finish before the window goes.
    if (m_window && m_window->worker)
        m_window->worker->wait();
    // The window goes before the folder, since it may still have a workbook or template from there
    // loaded. Deleting null is harmless, so this also works after a test that removed the window
    // itself.
    delete m_window;
    m_window = nullptr;
    delete m_dir;
    // Collected before the test mode is switched off, but checked only on the last line: a failing
    // QVERIFY2 returns at once, and by then everything has been released and reset for the next
    // test.
    const QStringList problems = dialogs::testing::take_problems();
    dialogs::testing::disable();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestMainWindow::addWorkbookAndTemplate()
{
    MainWindow& w = *m_window;
    const QString workbook = write_workbook(*m_dir, 25);
    dialogs::testing::answer_file(workbook);
    QTest::mouseClick(w.btn_add_excel, Qt::LeftButton);

    QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts[0].title, QStringLiteral("选择Excel文件"));
    QCOMPARE(prompts[0].text, QStringLiteral("Excel文件 (*.xlsx *.xls);;所有文件 (*.*)"));
    QCOMPARE(w.file_list->count(), 1);
    QListWidgetItem* entry = w.file_list->item(0);
    QCOMPARE(entry->text(), QStringLiteral("[Excel]  名单.xlsx"));
    QCOMPARE(entry->foreground().color(), QColor(QStringLiteral("#27AE60")));
    QCOMPARE(entry->data(FileListPanel::kPathRole).toString(), workbook);
    QCOMPARE(entry->data(FileListPanel::kKindRole).toString(), QStringLiteral("excel"));
    QCOMPARE(entry->toolTip(), QDir::toNativeSeparators(workbook));
    QCOMPARE(w.file_count_label->text(), QStringLiteral("共 1 个文件"));
    QCOMPARE(w.excel_path_edit->text(), QDir::toNativeSeparators(workbook));
    QCOMPARE(w.sheet_combo->count(), 2);
    QCOMPARE(w.sheet_combo->currentText(), QStringLiteral("员工"));

    // 20 of 25 rows; the blank-headed column shows its data under a blank title.
    QCOMPARE(w.preview_table->rowCount(), 20);
    QCOMPARE(column_titles(w.preview_table),
        (QStringList {QStringLiteral("姓名"), QString(), QStringLiteral("部门"), QStringLiteral("职位")}));
    QCOMPARE(w.preview_table->item(0, 0)->text(), QStringLiteral("员工1"));
    QCOMPARE(w.preview_table->item(0, 1)->text(), QStringLiteral("备注1"));
    QCOMPARE(w.preview_table->item(19, 2)->text(), QStringLiteral("技术部"));
    QCOMPARE(w.preview_table->item(19, 3)->text(), QStringLiteral("工程师"));
    QCOMPARE(w.preview_table->item(0, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 25 行数据，当前预览 20 行"));
    QCOMPARE(w.naming_column_combo->currentText(), QStringLiteral("姓名"));
    QCOMPARE(w.naming_column_combo->count(), 3);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("已加载Excel: 名单.xlsx (25行数据)"));

    const QString templatePath = write_template(*m_dir, QStringLiteral("[姓名]在[部门]，编号[编号]"));
    dialogs::testing::answer_file(templatePath);
    QTest::mouseClick(w.btn_add_word, Qt::LeftButton);
    prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts[0].title, QStringLiteral("选择Word模板文件"));
    QCOMPARE(prompts[0].text, QStringLiteral("Word文件 (*.docx *.doc);;所有文件 (*.*)"));
    QCOMPARE(w.file_list->item(1)->text(), QStringLiteral("[Word]   通知.docx"));
    QCOMPARE(w.file_list->item(1)->foreground().color(), QColor(QStringLiteral("#3498DB")));
    QCOMPARE(w.word_path_edit->text(), QDir::toNativeSeparators(templatePath));
    QCOMPARE(list_texts(w.placeholder_list),
        (QStringList {QStringLiteral("[姓名]"), QStringLiteral("[编号]"), QStringLiteral("[部门]")}));
    QCOMPARE(w.placeholder_count_label->text(), QStringLiteral("共 3 个"));
    QCOMPARE(w.match_label->text(),
        QStringLiteral("<span style=\"color:#27AE60;\">已匹配 2 个占位符</span>&nbsp;&nbsp;|&nbsp;&nbsp;"
                       "<span style=\"color:#E74C3C;\">未匹配的占位符: 编号</span>&nbsp;&nbsp;|&nbsp;&nbsp;"
                       "<span style=\"color:#F39C12;\">未使用的列: 职位</span>"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("已加载Word模板: 通知.docx (3个占位符)"));

    // The same file again: one entry, loaded again. The template Browse offers .docx only.
    dialogs::testing::answer_file(workbook);
    w._add_excel_file();
    QCOMPARE(w.file_list->count(), 2);
    dialogs::testing::answer_file(templatePath);
    QTest::mouseClick(w.btn_browse_word, Qt::LeftButton);
    prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.last().text, QStringLiteral("Word文件 (*.docx);;所有文件 (*.*)"));
    QCOMPARE(w.file_count_label->text(), QStringLiteral("共 2 个文件"));

    // A workbook added through Browse gets its entry too; double-click loads an entry.
    const QString other = write_workbook(*m_dir, 3, QStringLiteral("另一个.xlsx"));
    dialogs::testing::answer_file(other);
    QTest::mouseClick(w.btn_browse_excel, Qt::LeftButton);
    QCOMPARE(w.file_list->count(), 3);
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 3 行数据，当前预览 3 行"));
    w._on_file_double_clicked(w.file_list->item(0));
    QCOMPARE(w.excel_path_edit->text(), QDir::toNativeSeparators(workbook));
    dialogs::testing::take_prompts();
}

void TestMainWindow::switchSheets()
{
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 4));
    // Changing the box switches the sheet through its signal, within this call, so the handler and
    // the preview can be checked straight away without running the event loop.
    w.sheet_combo->setCurrentText(QStringLiteral("空首行"));
    QCOMPARE(w.excel_handler.current_sheet, QStringLiteral("空首行"));
    // No headers, so nothing to name files by; the data still shows.
    QCOMPARE(column_titles(w.preview_table), QStringList {QString()});
    QCOMPARE(w.preview_table->item(1, 0)->text(), QStringLiteral("b"));
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 2 行数据，当前预览 2 行"));
    QCOMPARE(w.naming_column_combo->count(), 0);
    w.sheet_combo->setCurrentText(QStringLiteral("员工"));
    QCOMPARE(w.naming_column_combo->currentText(), QStringLiteral("姓名"));
    QCOMPARE(w.preview_table->rowCount(), 4);
}

void TestMainWindow::headerRowChoice()
{
    MainWindow& w = *m_window;
    QCOMPARE(w.header_row_spin->value(), 1);
    QCOMPARE(w.header_row_spin->maximum(), kMaxHeaderRow);
    // A WPS report: a title merged across the table in row 1, the headers in row 3.
    w._load_excel(fixture::data_path(QStringLiteral("thirdparty/poi__stress020_wps_cn.xlsx")));
    w._load_word(write_template(*m_dir, QStringLiteral("[时间]（[单位]）")));
    const QString title = QStringLiteral("2019年泰州市7月份银行业金融机构存贷款情况");
    const QStringList titled = column_titles(w.preview_table);
    QCOMPARE(titled.size(), 14);
    QCOMPARE(titled.first(), title);
    // The merged title stands only in the first of the 14 columns, and the other 13 titles are
    // blank. That is why just one column can name files until the header row is moved.
    QVERIFY(std::all_of(titled.begin() + 1, titled.end(), [](const QString& text) { return text.isEmpty(); }));
    QCOMPARE(w.naming_column_combo->count(), 1);
    QVERIFY2(w.match_label->text().contains(QStringLiteral("未匹配的占位符: 单位, 时间")),
        qPrintable(w.match_label->text()));

    // The headers from row 3: preview, count, naming columns and match follow.
    w.header_row_spin->setValue(3);
    QCOMPARE(w.excel_handler.header_row, 3);
    QCOMPARE(column_titles(w.preview_table).mid(0, 4),
        (QStringList {QStringLiteral("时间"), QStringLiteral("单位"), QStringLiteral("1月"), QStringLiteral("2月")}));
    QCOMPARE(w.preview_table->item(0, 0)->text(), QStringLiteral("来源项目"));
    QCOMPARE(w.preview_table->item(1, 1)->text(), QStringLiteral("亿元"));
    // The number of rows is read from the handler, because it depends on the sample file. More
    // than 20 are needed, or the label would not show the preview stopping at its limit.
    const int rows = w.excel_handler.get_data().row_count();
    QVERIFY(rows > 20);
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 %1 行数据，当前预览 20 行").arg(rows));
    QCOMPARE(w.naming_column_combo->currentText(), QStringLiteral("时间"));
    QCOMPARE(w.naming_column_combo->count(), 14);
    QVERIFY2(
        w.match_label->text().startsWith(QStringLiteral("<span style=\"color:#27AE60;\">已匹配 2 个占位符</span>")),
        qPrintable(w.match_label->text()));

    // Another workbook is read from the same row; back to 1, it reads as before.
    w._load_excel(write_workbook(*m_dir, 4));
    // The chosen row outlives the workbook it was chosen for. In the new one, row 1 holds the
    // headers, row 2 员工1 and row 3 员工2, so 员工2 becomes the first title and two data rows remain,
    // 员工3 and 员工4.
    QCOMPARE(w.header_row_spin->value(), 3);
    QCOMPARE(w.naming_column_combo->currentText(), QStringLiteral("员工2"));
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 2 行数据，当前预览 2 行"));
    w.header_row_spin->setValue(1);
    QCOMPARE(w.naming_column_combo->currentText(), QStringLiteral("姓名"));
    QCOMPARE(w.preview_table->rowCount(), 4);
    QVERIFY(dialogs::testing::take_prompts().isEmpty());
}

void TestMainWindow::headerRowOfAnUnreadableSheet()
{
    // The second sheet is damaged: switching to it fails, and so does reading
    // it from another row; the pane and the row shown stay as they were.
    MainWindow& w = *m_window;
    const QByteArray good = fixture::read_file(write_workbook(*m_dir, 3));
    QList<QPair<QString, QByteArray>> parts = fixture::entries(good);
    // Only the second sheet's XML is replaced, by text whose cell reference lacks its closing
    // quote and so cannot be parsed. The other parts go back into the package as they were, so the
    // workbook still opens and its first sheet can be read.
    for (auto& part : parts) {
        if (part.first == QLatin1String("xl/worksheets/sheet2.xml"))
            part.second = "<worksheet><sheetData><row r=\"1\"><c r=\"A1></c></row>";
    }
    w._load_excel(fixture::write_file(*m_dir, QStringLiteral("半坏.xlsx"), fixture::zip(parts)));
    w.sheet_combo->setCurrentText(QStringLiteral("空首行"));
    QVERIFY(dialogs::testing::take_prompts().first().text.startsWith(QStringLiteral("加载工作表失败:\n")));

    // Exactly one prompt may come of this. The box is put back to 1 after the failure, and if that
    // change started another read, a second prompt or a different row would show it.
    w.header_row_spin->setValue(2);
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts.first().title, QStringLiteral("错误"));
    QVERIFY(prompts.first().text.startsWith(QStringLiteral("加载工作表失败:\n")));
    QCOMPARE(w.header_row_spin->value(), 1);
    QCOMPARE(w.excel_handler.header_row, 1);
    QCOMPARE(w.naming_column_combo->currentText(), QStringLiteral("姓名"));
    QCOMPARE(w.preview_table->rowCount(), 3);
}

void TestMainWindow::emptySheetsSayWhy_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<int>("headerRow");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("reason");
    const QStringList headers {QStringLiteral("姓名"), QStringLiteral("部门")};
    QTest::newRow("only the header row") << QList<QStringList> {headers} << 1 << headers
                                         << QStringLiteral("工作表「名单」只有表头，没有数据行");
    QTest::newRow("no cells") << QList<QStringList>() << 1 << QStringList() << QStringLiteral("工作表「名单」是空的");
    // The sheet has two rows and the header is looked for in row 3, past the end. It is not an
    // empty sheet, so the reason has to name the row; the user can then see that the choice of row
    // is the cause.
    QTest::newRow("nothing from the header row on") << QList<QStringList> {{QStringLiteral("标题")},
        headers} << 3 << QStringList() << QStringLiteral("工作表「名单」从第 3 行起没有内容");
}

void TestMainWindow::emptySheetsSayWhy()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, headerRow);
    QFETCH(QStringList, titles);
    QFETCH(QString, reason);
    MainWindow& w = *m_window;
    // Set before the workbook is loaded, so the first read already starts at this row. The box
    // must accept a value while there is no workbook to read.
    w.header_row_spin->setValue(headerRow);
    w._load_excel(fixture::write_xlsx(*m_dir, QStringLiteral("名单.xlsx"), {{QStringLiteral("名单"), rows}}));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    QCOMPARE(column_titles(w.preview_table), titles);
    QCOMPARE(w.preview_table->rowCount(), 0);
    QCOMPARE(w.data_stats_label->text(), reason);

    // The warning repeats the reason shown under the preview word for word, and no worker is made.
    // A template is loaded beforehand, so its absence cannot be what stops the batch.
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts.first().kind, QStringLiteral("warning"));
    QCOMPARE(prompts.first().title, QStringLiteral("提示"));
    QCOMPARE(prompts.first().text, reason);
    QVERIFY(!w.worker);
}

void TestMainWindow::previewShowsTenRows()
{
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 25));
    w.resize(1200, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableWidget* table = w.preview_table;
    int whole = 0;
    // Counts the rows that lie wholly inside the viewport. bottom() is the last pixel row of the
    // cell and belongs to it, so it has to be less than the height, not equal to it.
    for (int row = 0; row < table->rowCount(); ++row) {
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        if (cell.top() >= 0 && cell.bottom() < table->viewport()->height())
            ++whole;
    }
    QVERIFY2(whole >= 10, qPrintable(QStringLiteral("%1 whole rows in %2 pixels").arg(whole).arg(table->height())));

    // A short sheet takes the room of its rows, leaving it to the template group.
    const int tall = table->height();
    w._load_excel(write_workbook(*m_dir, 3, QStringLiteral("短.xlsx")));
    // The layout is redone while events are processed, so the new height is polled for. The
    // measurements after it rely on that having happened.
    QTRY_VERIFY(table->height() < tall);
    const QRect last = table->visualRect(table->model()->index(2, 0));
    QVERIFY(last.bottom() < table->viewport()->height());
    // The space under the last row must be less than two row heights. Together with the check
    // before it, this shows that the table has shrunk to its rows without cutting any off.
    QVERIFY(table->viewport()->height() - last.bottom() < 2 * last.height());
}

void TestMainWindow::shiftWheelScrollsPreviewSideways()
{
    // Twelve columns of long texts: far wider than the pane.
    QStringList headers;
    QStringList cells;
    for (int c = 1; c <= 12; ++c) {
        headers << QStringLiteral("第%1列").arg(c);
        // Thirty wide characters in each cell make twelve columns far too broad for a window of
        // 1200 pixels, which gives the horizontal bar something to scroll.
        cells << QString(30, QChar(0x6587));
    }
    MainWindow& w = *m_window;
    w._load_excel(
        fixture::write_xlsx(*m_dir, QStringLiteral("宽表.xlsx"), {{QStringLiteral("宽表"), {headers, cells, cells}}}));
    w.resize(1200, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QScrollBar* sideways = w.preview_table->horizontalScrollBar();
    QScrollBar* pane = w.right_scroll->verticalScrollBar();
    QVERIFY(sideways->maximum() > 0);
    // A bar the mouse can see and drag.
    QVERIFY(sideways->isVisible());
    QVERIFY2(sideways->height() >= 6, qPrintable(QString::number(sideways->height())));
    // Both bars need a range for this test to mean anything. If the pane could not scroll, its
    // value would stay 0 even when the wheel had gone to the wrong bar.
    QVERIFY(pane->maximum() > 0);
    pane->setValue(0);

    send_wheel(w.preview_table->viewport(), 1, Qt::ShiftModifier);
    QVERIFY(sideways->value() > 0);
    QCOMPARE(pane->value(), 0);
    // Turned back, the columns come back; the page stays.
    send_wheel(w.preview_table->viewport(), -1, Qt::ShiftModifier);
    QCOMPARE(sideways->value(), 0);
    QCOMPARE(pane->value(), 0);
}

void TestMainWindow::legacyNumbersHint_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("shown");
    QTest::newRow(".xls whole number") << QStringLiteral("工资.xls") << 15000.0 << true;
    // A fraction shows its decimal point in any case, so there is nothing to explain. The hint
    // concerns whole numbers from .xls files, where 15000 comes out as 15000.0, and not the same
    // number from an .xlsx file.
    QTest::newRow(".xls fraction") << QStringLiteral("工资.xls") << 2.5 << false;
    QTest::newRow(".xlsx whole number") << QStringLiteral("工资.xlsx") << 15000.0 << false;
}

void TestMainWindow::legacyNumbersHint()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(bool, shown);
    QString path;
    // The name decides which of the two writers is used. ".xlsx" does not end in ".xls", so the
    // test separates the formats properly.
    if (name.endsWith(QLatin1String(".xls"))) {
        xls::Workbook book;
        xls::Sheet& sheet = book.sheet(QStringLiteral("工资"));
        sheet.label(0, 0, QStringLiteral("姓名"));
        sheet.label(0, 1, QStringLiteral("月薪"));
        sheet.label(1, 0, QStringLiteral("张三"));
        sheet.number(1, 1, value);
        path = fixture::write_file(*m_dir, name, book.file());
    } else {
        path = fixture::write_formatted_xlsx(*m_dir, name, {QStringLiteral("月薪")}, {{{value, QString()}}});
    }
    MainWindow& w = *m_window;
    QLabel* hint = w.number_hint_label;
    // The window is never shown in this test, so isVisible() would be false throughout.
    // isVisibleTo() tells whether the label would be seen if the window were.
    QVERIFY(!hint->isVisibleTo(&w));
    w._load_excel(path);
    QCOMPARE(hint->isVisibleTo(&w), shown);
    QCOMPARE(hint->text(), QStringLiteral("旧版 .xls 的数字带 .0；勾选「按 Excel 中显示的格式填写」可按表格显示"));
    // Filled as Excel shows them, the numbers lose their point, and the hint goes.
    w.displayed_text_check->setChecked(true);
    QVERIFY(!hint->isVisibleTo(&w));
    w.displayed_text_check->setChecked(false);
    QCOMPARE(hint->isVisibleTo(&w), shown);
    dialogs::testing::answer_question(true);
    // The workbook was loaded without going through a chooser. It is listed here because clearing
    // an empty list does nothing, not even ask, as clearList() checks; with an entry, the clear
    // unloads the workbook and the hint goes with it.
    w._add_file_item(path, QStringLiteral("excel"));
    w._clear_list();
    QVERIFY(!hint->isVisibleTo(&w));
    dialogs::testing::take_prompts();
}

void TestMainWindow::previewLastColumnStretches()
{
    // Sheets of three shown columns each: one with a blank header over data,
    // one with a blank middle column, a long one with a scroll bar, and one
    // with none.
    QList<QStringList> blankHeader {{QStringLiteral("编号"), QString(), QStringLiteral("备注")}};
    QList<QStringList> blankColumn {{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}};
    for (int r = 0; r < 3; ++r) {
        blankHeader << QStringList {QStringLiteral("1"), QStringLiteral("x"), QStringLiteral("y")};
        blankColumn << QStringList {QStringLiteral("1"), QString(), QStringLiteral("3")};
    }
    const QString workbook = fixture::write_xlsx(*m_dir, QStringLiteral("多表.xlsx"),
        {{QStringLiteral("空表头"), blankHeader}, {QStringLiteral("空中列"), blankColumn},
            {QStringLiteral("员工"),
                fixture::staff_rows({QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("职位")}, 30,
                    {QStringLiteral("技术部"), QStringLiteral("工程师")})},
            {QStringLiteral("空首行"), {{}, {QStringLiteral("a")}}}});
    MainWindow& w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w._load_excel(workbook);
    // The sheets are visited in an order that returns to the one with the blank middle column
    // after sheets of other shapes. Column sizes or hidden columns left over from the sheet before
    // would then show up as a gap at the right.
    const QStringList sheets {QStringLiteral("空中列"), QStringLiteral("员工"), QStringLiteral("空表头"),
        QStringLiteral("空中列"), QStringLiteral("空首行"), QStringLiteral("空表头"), QStringLiteral("空中列")};
    for (const QString& sheet : sheets) {
        w.sheet_combo->setCurrentText(sheet);
        // Lets the header lay itself out for the new sheet before its sections are measured.
        QApplication::processEvents();
        const QHeaderView* header = w.preview_table->horizontalHeader();
        if (header->count() == 0)
            continue;
        const int last = header->logicalIndex(header->count() - 1);
        // The right edge of the column that stands last on screen, in viewport coordinates. It has
        // to reach the viewport's width or go past it, so columns that overflow into a scroll bar
        // pass as well.
        const int right = header->sectionViewportPosition(last) + header->sectionSize(last);
        QVERIFY2(right >= w.preview_table->viewport()->width(),
            qPrintable(QStringLiteral("%1: the columns end at %2 of %3")
                           .arg(sheet)
                           .arg(right)
                           .arg(w.preview_table->viewport()->width())));
    }
}

void TestMainWindow::statusTipsKeepTheMessage()
{
    // Qt sends every menu and action an empty status tip as the mouse passes.
    MainWindow& w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString ready = QStringLiteral("就绪  |  占位符格式: [列名]");
    QList<QAction*> actions = w.menuBar()->actions();
    // Each entry of the menu bar must be a menu, since menu() is null for a plain action. The
    // total of 4 is checked next, so that the loop after it cannot pass by having nothing to go
    // through.
    for (QAction* menu : w.menuBar()->actions())
        actions += menu->menu()->actions();
    QCOMPARE(actions.size(), 4);
    for (QAction* action : actions) {
        // Sends the action's status tip to the menu bar, as Qt does when the pointer passes. An
        // empty tip would normally clear the message, so the ready text has to survive this, the
        // hover signal and a real mouse move.
        action->showStatusText(w.menuBar());
        QCOMPARE(w.statusBar()->currentMessage(), ready);
        action->hover();
        QCOMPARE(w.statusBar()->currentMessage(), ready);
    }
    QTest::mouseMove(w.menuBar(), w.menuBar()->actionGeometry(actions.first()).center());
    QCOMPARE(w.statusBar()->currentMessage(), ready);
}

void TestMainWindow::comboBoxLooks_data()
{
    // The naming rule decides whether the naming-column box is usable.
    QTest::addColumn<int>("namingRule");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("chevron");
    // These are the two arrow greys. Their red channels, 127 and 192, are 65 apart, so with a
    // slack of 24 neither state can be mistaken for the other.
    QTest::newRow("enabled") << 0 << true << QColor(QStringLiteral("#7F8C8D"));
    QTest::newRow("disabled") << 1 << false << QColor(QStringLiteral("#C0C4CC"));
}

void TestMainWindow::comboBoxLooks()
{
    QFETCH(int, namingRule);
    QFETCH(bool, enabled);
    QFETCH(QColor, chevron);
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 2));
    w.naming_combo->setCurrentIndex(namingRule);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QComboBox* combo = w.naming_column_combo;
    QCOMPARE(combo->isEnabled(), enabled);
    // Grabs just this box, so no neighbouring widget can add dark pixels. The image may be larger
    // than the widget on a scaled screen, which is why the area below is worked out from the
    // image's width.
    const QImage image = combo->grab().toImage();
    const QRect whole(0, 0, image.width(), image.height());
    // Dark text when usable; greyed out, with no dark ink at all, when not.
    if (enabled)
        QVERIFY2(darkest(image, whole) < 100, qPrintable(QString::number(darkest(image, whole))));
    else
        QVERIFY2(darkest(image, whole) > 150, qPrintable(QString::number(darkest(image, whole))));
    // A chevron in the drop-down area, in the grey of its state.
    const int dropDown = 24 * image.width() / combo->width();
    // The drop-down is 24 widget pixels wide, scaled to the image: 24 on a plain screen, 48 at
    // double scale. Three pixels at the right, top and bottom are left out to keep the frame from
    // counting as the arrow. For an image 200 wide at scale 1, the area covers columns 176 to 196.
    const QRect arrowArea(image.width() - dropDown, 3, dropDown - 3, image.height() - 6);
    QVERIFY(shows_colour(image, arrowArea, chevron, 24));
}

void TestMainWindow::wheelNeedsFocus()
{
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 2));
    // Small on purpose, so that the right pane is taller than its view and has something to
    // scroll.
    w.resize(900, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QScrollBar* pane = w.right_scroll->verticalScrollBar();
    QVERIFY(pane->maximum() > 0);

    // Scrolling over the boxes scrolls the pane and changes nothing.
    for (QComboBox* combo : {w.sheet_combo, w.naming_combo}) {
        // Back to the top for each box. Otherwise the scroll left over from the first one would
        // satisfy the check for the second.
        pane->setValue(0);
        const int index = combo->currentIndex();
        send_wheel(combo, 1);
        QCOMPARE(combo->currentIndex(), index);
        QVERIFY(pane->value() > 0);
    }
    QCOMPARE(w.excel_handler.current_sheet, QStringLiteral("员工"));
    pane->setValue(0);
    // Turned upwards, which would raise the value from 1 to 2 if the box took the wheel. A turn
    // downwards could prove less, since the box already stands at the first row.
    send_wheel(w.header_row_spin, -1);
    QCOMPARE(w.header_row_spin->value(), 1);
    QCOMPARE(w.excel_handler.header_row, 1);

    // Clicked (focused), a box takes the wheel.
    QApplication::setActiveWindow(&w);
    // A widget has the focus only inside the active window, so the window is activated first.
    // Activation may take a moment, hence the polling before the wheel is turned.
    w.naming_combo->setFocus();
    QTRY_VERIFY(w.naming_combo->hasFocus());
    send_wheel(w.naming_combo, 1);
    // One notch down moves from entry 0 to entry 1, the same turn that changed nothing while the
    // box had no focus.
    QCOMPARE(w.naming_combo->currentIndex(), 1);
}

void TestMainWindow::selectedRowKeepsDarkText()
{
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 3));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The first cell's text: where its leftmost dark pixel is, selected or not.
    const auto textStart = [&](const QImage& image, const QRect& cell) {
        // Goes column by column, so the first dark pixel found is also the leftmost. The result is
        // an image column, or -1 when the cell has no pixel darker than 100.
        for (int x = cell.left(); x <= cell.right(); ++x) {
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                if (lightness(image.pixel(x, y)) < 100)
                    return x;
            }
        }
        return -1;
    };
    // Finds the first cell in the grabbed image. The cell is trimmed by 2 pixels on each side to
    // leave out grid lines and frames, then scaled from widget to image pixels, and clipped so
    // that pixel() is never asked for a point outside the image.
    const auto firstCell = [&](const QImage& image) {
        const qreal scale = image.width() / qreal(w.preview_table->viewport()->width());
        const QRect cell = w.preview_table->visualRect(w.preview_table->model()->index(0, 0)).adjusted(2, 2, -2, -2);
        return QRectF(QPointF(cell.topLeft()) * scale, QSizeF(cell.size()) * scale).toRect().intersected(image.rect());
    };
    const QImage plain = w.preview_table->viewport()->grab().toImage();
    const int plainStart = textStart(plain, firstCell(plain));
    // There has to be text to begin with: if nothing dark were found in either image, the
    // comparison at the end would hold as -1 equals -1.
    QVERIFY(plainStart >= 0);

    w.preview_table->selectRow(0);
    QVERIFY(w.preview_table->selectionModel()->isRowSelected(0, QModelIndex()));
    const QImage image = w.preview_table->viewport()->grab().toImage();
    const qreal scale = image.width() / qreal(w.preview_table->viewport()->width());
    QRect row = w.preview_table->visualRect(w.preview_table->model()->index(0, 0));
    // The selection covers the whole row, so the area is widened from the first cell to the
    // viewport's right edge before it is searched.
    row.setRight(w.preview_table->viewport()->width() - 1);
    const QRect pixels = QRectF(QPointF(row.topLeft()) * scale, QSizeF(row.size()) * scale).toRect();
    QVERIFY2(darkest(image, pixels.intersected(image.rect())) < 100, "the selected row's text is not dark");
    // Its text stays where it was.
    QCOMPARE(textStart(image, firstCell(image)), plainStart);
}

void TestMainWindow::docConversionShowsBusy_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("converted") << true;
    QTest::newRow("conversion fails") << false;
}

void TestMainWindow::docConversionShowsBusy()
{
    QFETCH(bool, exists);
    if (exists)
        SKIP_WITHOUT(doc_conversion_missing);
    MainWindow& w = *m_window;
    const QString doc = m_dir->filePath(QStringLiteral("合同.doc"));
    if (exists)
        QVERIFY(QFile::copy(QStringLiteral(ROWQUILL_TEST_DATA_DIR "/contract.doc"), doc));
    w.statusBar()->showMessage(QStringLiteral("之前的消息"));

    // What the status bar said, and whether the wait cursor was up as it did.
    QList<QPair<QString, bool>> shown;
    connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& message) {
        const QCursor* cursor = QApplication::overrideCursor();
        shown.append({message, cursor && cursor->shape() == Qt::WaitCursor});
    });
    // The converted copy goes to $TEMP/rowquill_tool: a folder of the test's own.
    const QByteArray savedTemp = qgetenv("TEMP");
    qputenv("TEMP", m_dir->path().toLocal8Bit());
    w._load_word(doc);
    qputenv("TEMP", savedTemp);

    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.first(), qMakePair(QStringLiteral("正在转换.doc模板..."), true));
    QVERIFY(!QApplication::overrideCursor());
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    if (exists) {
        QVERIFY2(prompts.isEmpty(), prompts.isEmpty() ? "" : qPrintable(prompts.first().text));
        QVERIFY(w.statusBar()->currentMessage().startsWith(QStringLiteral("已加载Word模板: 合同.doc (")));
        // Removed from the list, the template is unloaded; its converted copy
        // still goes when the window closes, no other template having replaced it.
        const QString copy = w.word_handler._docx_template_path;
        QVERIFY(copy != doc && QFileInfo::exists(copy));
        w._add_file_item(doc, QStringLiteral("word"));
        w.file_list->item(0)->setSelected(true);
        w._delete_selected();
        QVERIFY(w.word_path_edit->text().isEmpty());
        QVERIFY(w.close());
        QVERIFY(!QFileInfo::exists(copy));
    } else {
        QCOMPARE(prompts.size(), 1);
        QVERIFY(prompts.first().text.startsWith(QStringLiteral("加载Word模板失败:\n")));
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("之前的消息"));
    }
}

void TestMainWindow::fileListEntries()
{
    MainWindow& w = *m_window;
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("甲/表")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("乙/表")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("丙")));
    const QString first = write_workbook(*m_dir, 2, QStringLiteral("甲/表/名单.xlsx"));
    const QString second = write_workbook(*m_dir, 3, QStringLiteral("乙/表/名单.xlsx"));
    const QString third = write_workbook(*m_dir, 4, QStringLiteral("丙/名单.xlsx"));
    const QString longName = write_workbook(*m_dir, 2, QString(60, QChar(0x8868)) + QStringLiteral("_最后.xlsx"));
    const QString templatePath = write_template(*m_dir, QStringLiteral("[姓名]"));
    for (const QString& path : {first, second, third})
        w._add_file_item(path, QStringLiteral("excel"));
    w._add_file_item(templatePath, QStringLiteral("word"));
    w._add_file_item(longName, QStringLiteral("excel"));
    w._load_excel(second);
    w._load_word(templatePath);

    // Same names are told apart by as many folders as it takes, written as the system writes paths.
    QCOMPARE(list_texts(w.file_list).mid(0, 4),
        (QStringList {QStringLiteral("[Excel]  名单.xlsx（%1）").arg(QDir::toNativeSeparators(QStringLiteral("甲/表"))),
            QStringLiteral("[Excel]  名单.xlsx（%1）").arg(QDir::toNativeSeparators(QStringLiteral("乙/表"))),
            QStringLiteral("[Excel]  名单.xlsx（丙）"), QStringLiteral("[Word]   通知.docx")}));
    // The loaded workbook and template are bold, the others not.
    QList<bool> bold;
    for (int i = 0; i < w.file_list->count(); ++i)
        bold << w.file_list->item(i)->font().bold();
    QCOMPARE(bold, (QList<bool> {false, true, false, true, false}));
    w._on_file_double_clicked(w.file_list->item(0));
    QVERIFY(w.file_list->item(0)->font().bold());
    QVERIFY(!w.file_list->item(1)->font().bold());

    // A long name fits the list's width (elided, never scrolled sideways).
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect longEntry = w.file_list->visualItemRect(w.file_list->item(4));
    QVERIFY2(longEntry.right() < w.file_list->viewport()->width(), qPrintable(QStringLiteral("%1 of %2").arg(longEntry.right()).arg(w.file_list->viewport()->width())));

    // The Delete key removes the selection like the button; a name left alone loses its folder.
    w.file_list->clearSelection();
    w.file_list->item(1)->setSelected(true);
    w.file_list->item(2)->setSelected(true);
    QTest::keyClick(w.file_list, Qt::Key_Delete);
    QCOMPARE(list_texts(w.file_list).mid(0, 2),
        (QStringList {QStringLiteral("[Excel]  名单.xlsx"), QStringLiteral("[Word]   通知.docx")}));
    QCOMPARE(w.file_count_label->text(), QStringLiteral("共 3 个文件"));
    w.file_list->clearSelection();
    QTest::keyClick(w.file_list, Qt::Key_Delete);
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), QStringLiteral("information"), QStringLiteral("提示"),
        QStringLiteral("请先选择要删除的文件")));
}

void TestMainWindow::dropFiles()
{
    MainWindow& w = *m_window;
    const QString workbook = write_workbook(*m_dir, 2);
    const QString templatePath = write_template(*m_dir, QStringLiteral("[姓名]"));
    QFile text(m_dir->filePath(QStringLiteral("说明.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Dragged over a read-only path field, the files land on the window.
    QWidget* target = w.excel_path_edit;
    const QPoint at = target->rect().center();
    std::unique_ptr<QMimeData> web(file_urls({QStringLiteral("https://example.com/a.xlsx")}));
    QDragEnterEvent refused(at, Qt::CopyAction, web.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());

    // Offered as a move too (Shift held), the files are only ever copied: a
    // move would have the file manager delete them.
    std::unique_ptr<QMimeData> files(file_urls({text.fileName(), workbook, m_dir->path(), templatePath}));
    const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, copyOrMove, files.get(), Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, copyOrMove, files.get(), Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);

    // Loaded once the drop is over.
    QTRY_COMPARE(w.file_list->count(), 2);
    QCOMPARE(list_texts(w.file_list),
        (QStringList {QStringLiteral("[Excel]  名单.xlsx"), QStringLiteral("[Word]   通知.docx")}));
    QCOMPARE(w.excel_path_edit->text(), QDir::toNativeSeparators(workbook));
    QCOMPARE(w.word_path_edit->text(), QDir::toNativeSeparators(templatePath));
    QCOMPARE(w.statusBar()->currentMessage(),
        QStringLiteral("已忽略 2 个不支持的文件（支持 .xlsx、.xls、.docx、.doc）"));
    QVERIFY(dialogs::testing::take_prompts().isEmpty());
}

void TestMainWindow::choosersStartInLastFolder()
{
    MainWindow& w = *m_window;
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("数据")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("输出")));
    const QString workbook = write_workbook(*m_dir, 2, QStringLiteral("数据/名单.xlsx"));
    const QString output = m_dir->filePath(QStringLiteral("输出"));

    dialogs::testing::answer_file(workbook);
    QTest::mouseClick(w.btn_add_excel, Qt::LeftButton);
    dialogs::testing::answer_file(QString()); // cancelled: the folder stays
    QTest::mouseClick(w.btn_add_word, Qt::LeftButton);
    dialogs::testing::answer_file(output);
    QTest::mouseClick(w.btn_browse_output, Qt::LeftButton);
    dialogs::testing::answer_file(QString());
    QTest::mouseClick(w.btn_browse_word, Qt::LeftButton);

    QStringList starts;
    for (const Prompt& prompt : dialogs::testing::take_prompts())
        starts << prompt.directory;
    const QString data = QFileInfo(workbook).absolutePath();
    // The first chooser starts with no folder. The second and third start in the workbook's
    // folder, since the cancelled one between them changes nothing. The last starts in the output
    // folder, so choosing a folder counts as much as choosing a file.
    QCOMPARE(starts, (QStringList {QString(), data, data, output}));
}

void TestMainWindow::staleTextsReset()
{
    MainWindow& w = *m_window;
    const QString ready = QStringLiteral("就绪  |  占位符格式: [列名]");
    const QString workbook = write_workbook(*m_dir, 3);
    const QString templatePath = write_template(*m_dir, QStringLiteral("[姓名]"));
    // Lists and loads both files, then runs a batch to its end. A check that fails in here returns
    // from the lambda only; the test is marked as failed but goes on. The workbook is listed
    // first, so the template is entry 1, which the deletion below uses.
    auto loadAndRun = [&] {
        w._add_file_item(workbook, QStringLiteral("excel"));
        w._add_file_item(templatePath, QStringLiteral("word"));
        w._load_excel(workbook);
        w._load_word(templatePath);
        QTest::mouseClick(w.btn_generate, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
        QCOMPARE(w.progress_bar->value(), 3);
        dialogs::testing::take_prompts();
    };

    loadAndRun();
    dialogs::testing::answer_question(true);
    w._clear_list();
    QCOMPARE(w.progress_bar->value(), 0);
    QCOMPARE(w.progress_bar->text(), QStringLiteral("0%"));
    QVERIFY(w.placeholder_count_label->text().isEmpty());
    QCOMPARE(w.statusBar()->currentMessage(), ready);

    // Deleting the loaded template alone resets them too.
    loadAndRun();
    w.file_list->item(1)->setSelected(true);
    w._delete_selected();
    // The workbook is still loaded at this point. The progress and the messages belonged to a
    // batch that needed both files, so losing one is enough to reset them.
    QCOMPARE(w.progress_bar->value(), 0);
    QVERIFY(w.placeholder_count_label->text().isEmpty());
    QCOMPARE(w.statusBar()->currentMessage(), ready);

#ifdef Q_OS_UNIX
    // A running batch keeps its progress and message. The batch is held on
    // its first row: the template it reads is a pipe, open for writing (once
    // the batch waits at it) and closed only at the end.
    w._load_excel(workbook);
    w._load_word(templatePath);
    const QString gate = m_dir->filePath(QStringLiteral("gate.docx"));
    // The path is swapped for a named pipe after the template has been loaded, because the load
    // needs a real document. From here on, the batch is what reads the pipe.
    QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    w.word_handler._docx_template_path = gate;
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    // Opening for writing without waiting succeeds once the batch waits to read.
    int writer = -1;
    // Without a reader, opening a pipe this way fails at once instead of waiting, so the loop
    // tries every 10 ms for up to 30 seconds. The first success shows that the worker has opened
    // the pipe and is held there.
    for (QDeadlineTimer deadline(30000); writer < 0 && !deadline.hasExpired(); QTest::qWait(10))
        writer = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK);
    QVERIFY(writer >= 0);
    QVERIFY(w.worker->isRunning());
    dialogs::testing::answer_question(true);
    w._clear_list();
    // The list has been cleared, but the batch is still going. Its message and its range of 3 rows
    // must stay, where the earlier clears put both back.
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("正在生成..."));
    QCOMPARE(w.progress_bar->maximum(), 3);
    // The stop is asked for before the pipe is closed, so the request is already there when the
    // first row comes to its end, and the worker does not go on to the next.
    w._stop_generate();
    ::close(writer); // the row reads nothing and fails; the batch stops
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
#endif
    dialogs::testing::take_prompts();
}

namespace {

// 姓名 in the body, 部门 in a text box, 姓名 again in the first-page header,
// and a 【职位】 typed with the wrong brackets.
QString write_checked_template(const QTemporaryDir& dir)
{
    using fixture::paragraph;
    // The titlePg element switches on a separate header for the first page; without it, the header
    // of that type would not be used. The id rF ties the reference in the section to the header
    // part handed to make_docx() below.
    const QString body = paragraph(fixture::run(QStringLiteral("[姓名]，【职位】")))
        + paragraph(fixture::text_box(paragraph(fixture::run(QStringLiteral("[部门]")))))
        + fixture::section({fixture::reference(QStringLiteral("header"), QStringLiteral("first"), QStringLiteral("rF")),
            QStringLiteral("<w:titlePg/>")});
    return fixture::write_file(dir, QStringLiteral("检查.docx"),
        fixture::make_docx(body,
            {{QStringLiteral("rF"), QStringLiteral("header"), paragraph(fixture::run(QStringLiteral("致 [姓名]")))}}));
}

} // namespace

void TestMainWindow::templateCheckSummary()
{
    MainWindow& w = *m_window;
    // The window is shown because the checks use isVisible(), which is false for a label inside a
    // hidden window whatever its own state.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    QVERIFY(!w.check_label->isVisible()); // nothing found: nothing shown

    const QString checked = write_checked_template(*m_dir);
    w._add_file_item(checked, QStringLiteral("word"));
    w._load_word(checked);
    QVERIFY(w.check_label->isVisible());
    // The two places are 部门 in the text box and 姓名 in the first-page header. 姓名 counts although it
    // also stands in the body, since its copy in the header would be left as it is.
    QCOMPARE(w.check_label->text(),
        QStringLiteral("<span style=\"color:#F39C12;\">另有 2 处占位符位于文本框、首页页眉，默认不会填写</span><br>"
                       "<span style=\"color:#F39C12;\">可能写错的占位符: 【职位】</span> "
                       "<a href=\"details\" style=\"color:#3498DB;\">详情</a>"));
    QVERIFY(w.check_label->toolTip().contains(QStringLiteral("[部门] — 文本框")));

    // With a workbook the near miss names the column it probably means.
    w._load_excel(write_workbook(*m_dir, 2));
    QVERIFY(w.check_label->text().contains(QStringLiteral("【职位】（应为 [职位]）")));
    // Emits the label's signal as a click on its link would, without having to find the link's
    // position in the laid-out text.
    emit w.check_label->linkActivated(QStringLiteral("details"));
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts[0].title, QStringLiteral("模板检查"));
    QCOMPARE(prompts[0].text,
        QStringLiteral("以下占位符位于默认不会填写的位置:\n[部门] — 文本框\n[姓名] — 首页页眉\n"
                       "勾选「同时填写文本框、首页/偶数页页眉页脚、脚注和尾注」可一并填写（批注除外）。\n\n"
                       "可能写错的占位符:\n【职位】 — 正文，应为 [职位]"));

    // Asked to fill every place: the line says they will be, and their
    // columns are no longer unused.
    QVERIFY(w.match_label->text().contains(QStringLiteral("未使用的列: 部门")));
    // The box redraws both lines at once. 部门 stands only in the text box, so its column becomes
    // used when that place is filled; with 姓名 from the body this makes two matches.
    w.fill_all_check->setChecked(true);
    QVERIFY2(w.check_label->text().startsWith(
                 QStringLiteral("<span style=\"color:#27AE60;\">另有 2 处占位符位于文本框、首页页眉，将一并填写</span>")),
        qPrintable(w.check_label->text()));
    QVERIFY2(!w.match_label->text().contains(QStringLiteral("部门")), qPrintable(w.match_label->text()));
    QVERIFY(w.match_label->text().contains(QStringLiteral("已匹配 2 个占位符")));
    emit w.check_label->linkActivated(QStringLiteral("details"));
    // value(0) gives an empty prompt when none was shown, so a missing dialog fails the check
    // instead of reading past the end of the list.
    QVERIFY(dialogs::testing::take_prompts().value(0).text.startsWith(
        QStringLiteral("以下占位符位于默认不会填写的位置，将一并填写:\n[部门] — 文本框\n[姓名] — 首页页眉\n\n")));
    w.fill_all_check->setChecked(false);
    QVERIFY(w.match_label->text().contains(QStringLiteral("未使用的列: 部门")));

    // Gone with the template.
    dialogs::testing::answer_question(true);
    w._clear_list();
    QVERIFY(!w.check_label->isVisible());
    QVERIFY(w.check_label->text().isEmpty());
}

// A placeholder naming a column with a format counts as that column's; an
// unknown format is shown with the formats there are.
void TestMainWindow::formatsInTheMatch()
{
    MainWindow& w = *m_window;
    w.show();
    w._load_excel(write_workbook(*m_dir, 2));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名:小写][部门]")));
    // [姓名:小写] counts for the column 姓名 and [部门] for its own, which makes two. The check after it
    // makes sure that 姓名 turns up neither as unmatched, with its format, nor as unused.
    QVERIFY2(w.match_label->text().contains(QStringLiteral("已匹配 2 个占位符")), qPrintable(w.match_label->text()));
    QVERIFY2(!w.match_label->text().contains(QStringLiteral("姓名")), qPrintable(w.match_label->text()));
    QVERIFY(!w.check_label->isVisible());

    w._load_word(write_template(*m_dir, QStringLiteral("[姓名][部门:大写金额]"), QStringLiteral("二.docx")));
    // The column exists here, and it is the format that is unknown, so the check line reports it.
    // The text lists what can be written instead.
    QVERIFY2(w.check_label->text().contains(QStringLiteral(
                 "[部门:大写金额]（未知的格式「大写金额」，可用: 大写, 中文数字, 小写, 或 Excel 格式代码）")),
        qPrintable(w.check_label->text()));
    emit w.check_label->linkActivated(QStringLiteral("details"));
    QCOMPARE(dialogs::testing::take_prompts().value(0).text,
        QStringLiteral("可能写错的占位符:\n[部门:大写金额] — 正文，未知的格式「大写金额」，可用: 大写, 中文数字, 小写, 或 Excel 格式代码"));
}

// Pictures whose alternative text is a placeholder are listed after the text
// placeholders, marked, and matched by the column they show.
void TestMainWindow::picturePlaceholdersListedAndMatched()
{
    MainWindow& w = *m_window;
    w.show();
    w._load_excel(write_workbook(*m_dir, 2));
    w._load_word(fixture::write_file(*m_dir, QStringLiteral("工作证.docx"),
        fixture::with_sample_image(fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("[姓名]"))
            + fixture::picture(QStringLiteral("[照片]"), 900000, 1200000) + fixture::picture(QStringLiteral("[二维码:部门]"), 900000, 900000))))));
    // The text placeholder leads, then come the pictures in code point order, 二 (4E8C) before 照
    // (7167), although the photo stands first in the document. The added words 图片 and 二维码 tell an
    // image from a QR code.
    QCOMPARE(list_texts(w.placeholder_list),
        QStringList({QStringLiteral("[姓名]"), QStringLiteral("[二维码:部门]（二维码）"), QStringLiteral("[照片]（图片）")}));
    QCOMPARE(w.placeholder_count_label->text(), QStringLiteral("共 3 个"));
    // The two matches are 姓名 and 部门, the second through the QR code that shows it. 照片 has no
    // column in this workbook and stays unmatched.
    QVERIFY2(w.match_label->text().contains(QStringLiteral("已匹配 2 个占位符")), qPrintable(w.match_label->text()));
    QVERIFY2(w.match_label->text().contains(QStringLiteral("未匹配的占位符: 照片")), qPrintable(w.match_label->text()));
    QVERIFY2(!w.match_label->text().contains(QStringLiteral("未使用的列: 部门")), qPrintable(w.match_label->text()));
}

void TestMainWindow::generateAsksAboutUnfilledPlaces_data()
{
    QTest::addColumn<bool>("fillAll"); // the box ticked beforehand
    QTest::addColumn<QString>("answer"); // to the question: "no", "yes" or "一并填写"
    QTest::newRow("declined") << false << QStringLiteral("no");
    QTest::newRow("left unfilled") << false << QStringLiteral("yes");
    QTest::newRow("filled from the question") << false << QStringLiteral("一并填写");
    // No answer is given because no question is expected: with every place being filled, there is
    // nothing to warn about.
    QTest::newRow("every place filled") << true << QString();
}

void TestMainWindow::generateAsksAboutUnfilledPlaces()
{
    QFETCH(bool, fillAll);
    QFETCH(QString, answer);
    MainWindow& w = *m_window;
    QVERIFY(!w.fill_all_check->isChecked());
    w._load_excel(write_workbook(*m_dir, 1));
    w._load_word(write_checked_template(*m_dir));
    w.fill_all_check->setChecked(fillAll);
    const bool fillThemToo = answer == QStringLiteral("一并填写");
    // Each answer needs its own kind of queue entry: the third button is a choice, while yes and
    // no answer the question. Nothing is queued for the row in which no question comes.
    if (fillThemToo)
        dialogs::testing::answer_choice();
    else if (!answer.isEmpty())
        dialogs::testing::answer_question(answer == QLatin1String("yes"));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    // Looked up by kind and title, so its position among the prompts does not matter.
    const auto asked = std::find_if(prompts.begin(), prompts.end(), [](const Prompt& prompt) {
        return prompt.kind == QLatin1String("question") && prompt.title == QStringLiteral("部分占位符不会填写");
    });
    // The question must come exactly when the box was not ticked. A mismatch ends the test here,
    // so the iterator is used below only when it points to a prompt.
    QCOMPARE(asked != prompts.end(), !fillAll);
    if (!fillAll) {
        QCOMPARE(asked->text, QStringLiteral("以下占位符位于默认不会填写的位置，生成的文档中将保持原样:\n"
                                             "[部门]（文本框）, [姓名]（首页页眉）\n\n是否继续生成？"));
        // Its third button fills them and goes on.
        QCOMPARE(asked->action, QStringLiteral("一并填写"));
    }
    const bool goOn = answer != QLatin1String("no");
    // The worker tells whether a batch was started. A declined question must leave none, and the
    // test ends there since there is no output to look at.
    QCOMPARE(bool(w.worker), goOn);
    if (!goOn)
        return;
    const bool filled = fillAll || fillThemToo;
    // The box says what the batch does, and the check line with it.
    QCOMPARE(w.fill_all_check->isChecked(), filled);
    QCOMPARE(w.check_label->text().contains(QStringLiteral("将一并填写")), filled);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    // One row, named by the first column, in the default folder beside the template. The body with
    // the text box and the header are separate parts of the package, so each is read and checked
    // by itself.
    const QByteArray written = fixture::read_file(m_dir->filePath(QStringLiteral("output/员工1.docx")));
    const QString document = QString::fromUtf8(fixture::entry(written, QStringLiteral("word/document.xml")));
    const QString header = QString::fromUtf8(fixture::entry(written, QStringLiteral("word/header1.xml")));
    // Left unfilled, the placeholder stands in the text box as typed. The header must follow the
    // same choice, which shows that the answer covers both kinds of place.
    QCOMPARE(document.contains(QStringLiteral("[部门]")), !filled);
    QCOMPARE(header.contains(QStringLiteral("致 员工1")), filled);
    dialogs::testing::take_prompts();
}

void TestMainWindow::displayedCellText()
{
    MainWindow& w = *m_window;
    QVERIFY(!w.displayed_text_check->isChecked());
    // Three cells whose stored value differs from what a spreadsheet shows: 1 with a text prefix
    // shows as 员工1, 15000 as 15,000.00, and the day number 46083 as 2026年3月2日.
    const QString workbook = fixture::write_formatted_xlsx(*m_dir, QStringLiteral("工资.xlsx"),
        {QStringLiteral("姓名"), QStringLiteral("月薪"), QStringLiteral("入职")},
        {{{1, QStringLiteral("\"员工\"0")}, {15000, QStringLiteral("#,##0.00")}, {46083, QStringLiteral("yyyy年m月d日")}}});
    w._load_excel(workbook);
    auto previewRow = [&] {
        QStringList texts;
        for (int c = 0; c < w.preview_table->columnCount(); ++c)
            texts << w.preview_table->item(0, c)->text();
        return texts;
    };
    // With the option off, the number formats are not applied, but a date is still given as a
    // date, 2026-03-02, and not as the day number 46083.
    QCOMPARE(previewRow(), (QStringList {QStringLiteral("1"), QStringLiteral("15000"), QStringLiteral("2026-03-02")}));

    // On: the preview, the naming column and the batch use what Excel shows.
    w.displayed_text_check->setChecked(true);
    QCOMPARE(previewRow(),
        (QStringList {QStringLiteral("员工1"), QStringLiteral("15,000.00"), QStringLiteral("2026年3月2日")}));
    w._load_word(write_template(*m_dir, QStringLiteral("[月薪]元，[入职]入职")));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    // The file name is a check too. With plain cell text the first column would read 1, so finding
    // 员工1.docx shows that naming uses the displayed text.
    const auto letter = docx::Document::open(m_dir->filePath(QStringLiteral("output/员工1.docx")));
    QCOMPARE(QString::fromStdString(letter->paragraphs().at(0).text()), QStringLiteral("15,000.00元，2026年3月2日入职"));

    // Off again: the plain cell text.
    w.displayed_text_check->setChecked(false);
    QCOMPARE(previewRow().at(1), QStringLiteral("15000"));
    dialogs::testing::take_prompts();
}

void TestMainWindow::matchSummary_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("placeholders");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    const QString bar = QStringLiteral("&nbsp;&nbsp;|&nbsp;&nbsp;");
    QTest::newRow("matched, unmatched, unused")
        << QStringList {QStringLiteral("姓名"), QStringLiteral("职位")}
        << QStringList {QStringLiteral("姓名"), QStringLiteral("部门")}
        << QStringLiteral("<span style=\"color:#27AE60;\">已匹配 1 个占位符</span>") + bar
            + QStringLiteral("<span style=\"color:#E74C3C;\">未匹配的占位符: 部门</span>") + bar
            + QStringLiteral("<span style=\"color:#F39C12;\">未使用的列: 职位</span>")
        << false;
    QTest::newRow("all matched") << QStringList {QStringLiteral("a"), QStringLiteral("b")}
                                 << QStringList {QStringLiteral("a"), QStringLiteral("b")}
                                 << QStringLiteral("<span style=\"color:#27AE60;\">已匹配 2 个占位符</span>") << false;
    // Only the first five unused columns are listed, and 等 stands for the rest. With no match at
    // all, the green part is left out instead of showing a zero.
    QTest::newRow("seven unused") << QStringList {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
        QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")}
                                  << QStringList {QStringLiteral("x")}
                                  << QStringLiteral("<span style=\"color:#E74C3C;\">未匹配的占位符: x</span>") + bar
            + QStringLiteral("<span style=\"color:#F39C12;\">未使用的列: 1, 2, 3, 4, 5 等</span>")
                                  << false;
    // The label shows rich text, so names from the files must be escaped, or a column called
    // <b>列</b> would turn into bold type.
    QTest::newRow("names are text, not markup")
        << QStringList {QStringLiteral("<b>列</b>")} << QStringList {QStringLiteral("a&b")}
        << QStringLiteral("<span style=\"color:#E74C3C;\">未匹配的占位符: a&amp;b</span>") + bar
            + QStringLiteral("<span style=\"color:#F39C12;\">未使用的列: &lt;b&gt;列&lt;/b&gt;</span>")
        << false;
    // Without placeholders there is nothing to compare, so the summary is empty and the column is
    // not called unused.
    QTest::newRow("no placeholders") << QStringList {QStringLiteral("a")} << QStringList() << QString() << false;
    QTest::newRow("no spreadsheet") << QStringList() << QStringList {QStringLiteral("a")}
                                    << QStringLiteral("请先加载Excel文件以检测匹配状态") << true;
}

void TestMainWindow::matchSummary()
{
    QFETCH(QStringList, headers);
    QFETCH(QStringList, placeholders);
    QFETCH(QString, text);
    QFETCH(bool, red);
    MainWindow& w = *m_window;
    // The fields are set directly, with no files behind them, so each row can state just the two
    // lists that the summary is made from.
    w.excel_handler.headers = headers;
    w.word_handler.placeholders = placeholders;
    w._update_match_status();
    QCOMPARE(w.match_label->text(), text);
    // The red comes from the label's style sheet and not from the text. It is looked for there
    // because the red of unmatched names is written into the text itself.
    QCOMPARE(w.match_label->styleSheet().contains(QStringLiteral("#E74C3C")), red);
    if (red) {
        // The red stays for every later summary.
        w.excel_handler.headers = QStringList {QStringLiteral("a")};
        w._update_match_status();
        QVERIFY(w.match_label->styleSheet().contains(QStringLiteral("#E74C3C")));
    }
}

void TestMainWindow::deleteEntries()
{
    MainWindow& w = *m_window;
    w._delete_selected();
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), QStringLiteral("information"), QStringLiteral("提示"),
        QStringLiteral("请先选择要删除的文件")));

    const QString workbook = write_workbook(*m_dir, 5);
    const QString other = write_workbook(*m_dir, 2, QStringLiteral("另一个.xlsx"));
    const QString templatePath = write_template(*m_dir, QStringLiteral("[姓名]"));
    w._add_file_item(other, QStringLiteral("excel"));
    w._add_file_item(workbook, QStringLiteral("excel"));
    w._load_excel(workbook);
    w._add_file_item(templatePath, QStringLiteral("word"));
    w._load_word(templatePath);

    // An entry that is not the loaded workbook: the pane stays.
    w.file_list->item(0)->setSelected(true);
    w._delete_selected();
    QCOMPARE(w.file_list->count(), 2);
    QCOMPARE(w.excel_path_edit->text(), QDir::toNativeSeparators(workbook));

    // The loaded workbook: its pane empties and the summary asks for a workbook.
    w.file_list->item(0)->setSelected(true);
    w._delete_selected();
    QVERIFY(w.excel_path_edit->text().isEmpty());
    QCOMPARE(w.sheet_combo->count(), 0);
    QCOMPARE(w.preview_table->rowCount(), 0);
    QCOMPARE(w.preview_table->columnCount(), 0);
    QVERIFY(w.data_stats_label->text().isEmpty());
    QCOMPARE(w.naming_column_combo->count(), 0);
    QVERIFY(w.excel_handler.headers.isEmpty());
    QVERIFY(w.excel_handler.get_data().empty());
    QCOMPARE(w.match_label->text(), QStringLiteral("请先加载Excel文件以检测匹配状态"));
    QCOMPARE(w.file_count_label->text(), QStringLiteral("共 1 个文件"));
    w._start_generate();
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), QStringLiteral("warning"), QStringLiteral("提示"),
        QStringLiteral("请先加载Excel数据文件")));

    w.file_list->item(0)->setSelected(true);
    w._delete_selected();
    QVERIFY(w.word_path_edit->text().isEmpty());
    QCOMPARE(w.placeholder_list->count(), 0);
    QVERIFY(w.match_label->text().isEmpty());
    QVERIFY(w.word_handler.template_path.isEmpty());
    QVERIFY(w.word_handler.placeholders.isEmpty());
    // Nothing loaded: no count either.
    QVERIFY(w.placeholder_count_label->text().isEmpty());
}

void TestMainWindow::clearList()
{
    MainWindow& w = *m_window;
    w._clear_list(); // empty: no question
    QVERIFY(dialogs::testing::take_prompts().isEmpty());

    const QString workbook = write_workbook(*m_dir, 2);
    w._add_file_item(workbook, QStringLiteral("excel"));
    w._load_excel(workbook);
    // The same call is made twice, first declined and then accepted. The entry has to survive the
    // first, which shows that the question is asked before anything is removed.
    dialogs::testing::answer_question(false);
    w._clear_list();
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), QStringLiteral("question"), QStringLiteral("确认"),
        QStringLiteral("确定清空所有文件吗？")));
    QCOMPARE(w.file_list->count(), 1);
    dialogs::testing::answer_question(true);
    w._clear_list();
    QCOMPARE(w.file_list->count(), 0);
    QVERIFY(w.excel_path_edit->text().isEmpty());
    QCOMPARE(w.file_count_label->text(), QStringLiteral("共 0 个文件"));
    dialogs::testing::take_prompts();
}

void TestMainWindow::failedLoadsKeepThePane()
{
    MainWindow& w = *m_window;
    const QString workbook = write_workbook(*m_dir, 3);
    w._load_excel(workbook);
    QFile broken(m_dir->filePath(QStringLiteral("坏.xlsx")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a workbook");
    broken.close();
    w._load_excel(broken.fileName());
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts[0].kind, QStringLiteral("critical"));
    QCOMPARE(prompts[0].title, QStringLiteral("错误"));
    QVERIFY(prompts[0].text.startsWith(QStringLiteral("加载Excel失败:\n")));
    QCOMPARE(w.excel_path_edit->text(), QDir::toNativeSeparators(workbook));
    QCOMPARE(w.preview_table->rowCount(), 3);

    w._load_word(broken.fileName());
    QVERIFY(dialogs::testing::take_prompts().at(0).text.startsWith(QStringLiteral("加载Word模板失败:\n")));
    QVERIFY(w.word_path_edit->text().isEmpty());
}

void TestMainWindow::namingChoice()
{
    MainWindow& w = *m_window;
    QCOMPARE(w.naming_combo->currentIndex(), 0);
    w.naming_combo->setCurrentIndex(1);
    QVERIFY(!w.naming_column_combo->isEnabled());
    w.naming_combo->setCurrentIndex(2);
    QVERIFY(w.naming_column_combo->isEnabled());

    dialogs::testing::answer_file(m_dir->path());
    QTest::mouseClick(w.btn_browse_output, Qt::LeftButton);
    QCOMPARE(w.output_dir_edit->text(), QDir::toNativeSeparators(m_dir->path()));
    QCOMPARE(dialogs::testing::take_prompts().at(0).title, QStringLiteral("选择输出目录"));
}

void TestMainWindow::actionsReportEveryException_data()
{
    QTest::addColumn<int>("thrown");
    QTest::addColumn<QString>("text");
    QTest::newRow("ours") << 0 << QStringLiteral("加载Excel失败:\n文件不存在");
    QTest::newRow("out of memory") << 1 << QStringLiteral("加载Excel失败:\n内存不足，无法加载该文件");
    // An exception of neither special kind keeps its own text after a general introduction, so the
    // user has something to report.
    QTest::newRow("a library's") << 2 << QStringLiteral("加载Excel失败:\n发生意外错误: vector::reserve");
}

void TestMainWindow::actionsReportEveryException()
{
    QFETCH(int, thrown);
    QFETCH(QString, text);
    // The action throws one of three types, and run_reported() has to catch each: it shows one box
    // with the heading and the text from load_error_message, then returns false. An action that
    // ends normally returns true and shows nothing, as the last two checks say.
    const bool done = dialogs::run_reported(m_window, QStringLiteral("加载Excel失败:"), [thrown] {
        if (thrown == 0)
            throw EngineError(ErrorKind::NotFound, QStringLiteral("文件不存在"));
        if (thrown == 1)
            throw std::bad_alloc();
        throw std::length_error("vector::reserve");
    }, load_error_message);
    QVERIFY(!done);
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts.first().kind, QStringLiteral("critical"));
    QCOMPARE(prompts.first().title, QStringLiteral("错误"));
    QCOMPARE(prompts.first().text, text);
    QVERIFY(dialogs::run_reported(m_window, QStringLiteral("加载Excel失败:"), [] {}, load_error_message));
    QVERIFY(dialogs::testing::take_prompts().isEmpty());
}

void TestMainWindow::outputSettings_data()
{
    QTest::addColumn<QString>("naming");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("merge");
    QTest::addColumn<bool>("fillAll");
    // The enum values are carried as int, so they need no registration with Qt's type system to be
    // used in a data column.
    QTest::addColumn<int>("rule");
    QTest::addColumn<int>("outputFormat");
    QTest::newRow("by column, Word") << QStringLiteral("按列值命名") << QStringLiteral("Word 文档 (.docx)") << false
                                     << false << int(NamingRule::Column) << int(OutputFormat::Docx);
    QTest::newRow("by sequence, PDF, every place")
        << QStringLiteral("按序号命名") << QStringLiteral("PDF 文档 (.pdf)") << false << true
        << int(NamingRule::Sequence) << int(OutputFormat::Pdf);
    QTest::newRow("column and sequence, both, merged")
        << QStringLiteral("列值 + 序号") << QStringLiteral("Word 和 PDF") << true << false
        << int(NamingRule::ColumnSequence) << int(OutputFormat::Both);
}

void TestMainWindow::outputSettings()
{
    QFETCH(QString, naming);
    QFETCH(QString, format);
    QFETCH(bool, merge);
    QFETCH(bool, fillAll);
    MainWindow& w = *m_window;
    // Looks the panel up among the window's children, to compare the settings it hands over with
    // what was set in the widgets.
    auto* panel = w.findChild<OutputPanel*>();
    QVERIFY(panel);
    QVERIFY(panel->settings().naming_column.isEmpty());
    w._load_excel(write_workbook(*m_dir, 1));
    w.naming_combo->setCurrentText(naming);
    w.format_combo->setCurrentText(format);
    // On a box that cannot be edited, setCurrentText() ignores a text that is not in the list.
    // Reading it back catches a misspelt or renamed entry here, and not later as a puzzling
    // setting.
    QCOMPARE(w.naming_combo->currentText(), naming);
    QCOMPARE(w.format_combo->currentText(), format);
    w.merge_check->setChecked(merge);
    w.fill_all_check->setChecked(fillAll);
    w.naming_column_combo->setCurrentText(QStringLiteral("部门"));

    QFETCH(int, rule);
    QFETCH(int, outputFormat);
    const OutputSettings settings = panel->settings();
    QCOMPARE(int(settings.naming_rule), rule);
    QCOMPARE(int(settings.output_format), outputFormat);
    QCOMPARE(settings.merge, merge);
    QCOMPARE(settings.fill_places, fillAll ? FillPlaces::Every : FillPlaces::Default);
    QCOMPARE(settings.naming_column, QStringLiteral("部门"));
    // No folder was chosen, and the setting says so by being empty. The default is filled in when
    // a batch starts, as generateSmallBatch() shows.
    QVERIFY(settings.output_dir.isEmpty());
}

void TestMainWindow::outputFormatChoice()
{
    MainWindow& w = *m_window;
    const QStringList items = {
        QStringLiteral("Word 文档 (.docx)"), QStringLiteral("PDF 文档 (.pdf)"), QStringLiteral("Word 和 PDF")};
    const auto item_enabled = [](const QComboBox* combo, int row) {
        return bool(combo->model()->flags(combo->model()->index(row, 0)) & Qt::ItemIsEnabled);
    };
    QCOMPARE(w.format_combo->count(), items.size());
    for (int row = 0; row < items.size(); ++row)
        QCOMPARE(w.format_combo->itemText(row), items[row]);
    QCOMPARE(w.format_combo->currentIndex(), 0);
#ifdef Q_OS_WIN
    // Windows chooses its office once, at start-up, from what is installed:
    // this machine's choice is the one to see. With an office the PDF choices
    // say which one makes the PDFs; without, they stay in view, disabled,
    // saying what to install.
    const bool pdf = pdf_output_available();
    const QString tip = pdf ? pdf_output_via_text() : pdf_output_missing_text();
    QVERIFY(!tip.isEmpty());
    QVERIFY(item_enabled(w.format_combo, 0));
    QVERIFY(w.format_combo->itemData(0, Qt::ToolTipRole).toString().isEmpty());
    for (int row = 1; row < items.size(); ++row) {
        QCOMPARE(item_enabled(w.format_combo, row), pdf);
        QCOMPARE(w.format_combo->itemData(row, Qt::ToolTipRole).toString(), tip);
    }
    QCOMPARE(w.format_combo->toolTip(), pdf ? QString() : tip);
#else
    for (int row = 0; row < items.size(); ++row)
        QVERIFY(item_enabled(w.format_combo, row));
    QVERIFY(w.format_combo->toolTip().isEmpty());

    // Without LibreOffice the PDF choices stay in view, disabled, saying what to install.
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    MainWindow without;
    qputenv("PATH", path);
    const QString missing = QStringLiteral("输出 PDF 需要 LibreOffice，请先安装（sudo apt-get install libreoffice-writer）");
    QVERIFY(item_enabled(without.format_combo, 0));
    for (int row = 1; row < items.size(); ++row) {
        QVERIFY(!item_enabled(without.format_combo, row));
        QCOMPARE(without.format_combo->itemData(row, Qt::ToolTipRole).toString(), missing);
    }
    QCOMPARE(without.format_combo->toolTip(), missing);
#endif
}

void TestMainWindow::pdfBatch()
{
    SKIP_WITHOUT(pdf_output_missing);
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 2));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]，[部门]")));
    w.format_combo->setCurrentIndex(1);
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 120000);
    const QString output = m_dir->filePath(QStringLiteral("output"));
    QCOMPARE(QDir(output).entryList(QDir::Files, QDir::Name),
        (QStringList {QStringLiteral("员工1.pdf"), QStringLiteral("员工2.pdf")}));
    QVERIFY(fixture::read_file(output + QStringLiteral("/员工2.pdf")).startsWith("%PDF-"));
    QCOMPARE(w.progress_bar->value(), 2);
    const QStringList lines = log_lines(w.log_text);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(2).endsWith(QStringLiteral("] 已生成: 员工2.pdf")));
    QVERIFY(lines.last().endsWith(QStringLiteral("] 生成完成! 成功 2 个")));
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), QStringLiteral("information"), QStringLiteral("完成"),
        QStringLiteral("生成完成! 成功 2 个")));
}

void TestMainWindow::mergedBatch()
{
    MainWindow& w = *m_window;
    QVERIFY(!w.merge_check->isChecked());
    QCOMPARE(w.merge_check->text(), QStringLiteral("合并为一个文档（便于打印）"));
    // Merging disables both naming choices; unchecked, they come back as the rule says.
    w.naming_combo->setCurrentIndex(1);
    // Rule 1 has already switched the column box off. Unticking the merge must therefore give back
    // the rule box alone, and the column box returns only once the rule is set to 0.
    w.merge_check->setChecked(true);
    QVERIFY(!w.naming_combo->isEnabled());
    QVERIFY(!w.naming_column_combo->isEnabled());
    w.merge_check->setChecked(false);
    QVERIFY(w.naming_combo->isEnabled());
    QVERIFY(!w.naming_column_combo->isEnabled());
    w.naming_combo->setCurrentIndex(0);
    QVERIFY(w.naming_column_combo->isEnabled());

    w._load_excel(write_workbook(*m_dir, 3));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]，[部门]")));
    w.merge_check->click();
    QVERIFY(w.merge_check->isChecked());
    QVERIFY(!w.naming_combo->isEnabled());
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    const QString output = m_dir->filePath(QStringLiteral("output"));
    // One file for the whole batch, named after the template with _合并 added, since no single row
    // could give it a name.
    QCOMPARE(QDir(output).entryList(QDir::Files), QStringList {QStringLiteral("通知_合并.docx")});
    const QStringList lines = log_lines(w.log_text);
    // Six lines: the start, three rows merged, one file written, and the summary. The summary and
    // the progress count rows, so both say 3 although there is one file.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.at(1).endsWith(QStringLiteral("] 已合并: 第 1 行")));
    QVERIFY(lines.at(4).endsWith(QStringLiteral("] 已生成: 通知_合并.docx")));
    QVERIFY(lines.last().endsWith(QStringLiteral("] 生成完成! 成功 3 个")));
    QCOMPARE(w.progress_bar->value(), 3);
    const auto document = docx::Document::open(output + QStringLiteral("/通知_合并.docx"));
    // The template has one paragraph, so three rows give three. The third must hold the third
    // row's values, which shows that the rows were kept in order.
    QCOMPARE(document->paragraphs().size(), size_t(3));
    QCOMPARE(QString::fromStdString(document->paragraphs().at(2).text()), QStringLiteral("员工3，技术部"));
    dialogs::testing::take_prompts();
}

void TestMainWindow::generateChecks_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::addColumn<bool>("templateLoaded");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no workbook") << false << true << QStringLiteral("warning") << QStringLiteral("提示")
                                 << QStringLiteral("请先加载Excel数据文件");
    QTest::newRow("no template") << true << false << QStringLiteral("warning") << QStringLiteral("提示")
                                 << QStringLiteral("请先加载Word模板文件");
    // The template has 编号 before 工号, but the question lists them in code point order. 姓名 has a
    // column and is not mentioned.
    QTest::newRow("unmatched placeholders declined")
        << true << true << QStringLiteral("question") << QStringLiteral("占位符未完全匹配")
        << QStringLiteral("以下占位符在Excel中未找到对应列:\n工号, 编号\n\n是否继续生成？");
}

void TestMainWindow::generateChecks()
{
    QFETCH(bool, workbook);
    QFETCH(bool, templateLoaded);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    MainWindow& w = *m_window;
    if (workbook)
        w._load_excel(write_workbook(*m_dir, 2));
    if (templateLoaded)
        w._load_word(write_template(*m_dir, QStringLiteral("[姓名][编号][工号]")));
    // An answer is queued only in the row where a question comes; the two warnings have nothing to
    // choose.
    if (kind == QLatin1String("question"))
        dialogs::testing::answer_question(false);
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), kind, title, text));
    QVERIFY(!w.worker);
    QVERIFY(w.btn_generate->isEnabled());
    // Nothing is left behind: no default output folder beside the template, none shown.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("output"))));
    QVERIFY(w.output_dir_edit->text().isEmpty());
}

void TestMainWindow::generateSmallBatch()
{
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 3));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]，[部门]")));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QVERIFY(w.worker);
    QVERIFY(!w.btn_generate->isEnabled());
    QVERIFY(w.btn_stop->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);

    // No output folder chosen: "output" beside the template, shown in the field.
    const QString output = m_dir->filePath(QStringLiteral("output"));
    QCOMPARE(w.output_dir_edit->text(), QDir::toNativeSeparators(output));
    QCOMPARE(QDir(output).entryList(QDir::Files, QDir::Name),
        (QStringList {QStringLiteral("员工1.docx"), QStringLiteral("员工2.docx"), QStringLiteral("员工3.docx")}));
    QCOMPARE(w.progress_bar->maximum(), 3);
    QCOMPARE(w.progress_bar->value(), 3);
    const QStringList lines = log_lines(w.log_text);
    QCOMPARE(lines.size(), 5);
    QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] 开始生成，共 3 个文档\\.\\.\\.$"))
                .match(lines.first())
                .hasMatch());
    QVERIFY(lines.last().endsWith(QStringLiteral("] 生成完成! 成功 3 个")));
    QVERIFY(w.log_text->document()->toHtml().contains(QStringLiteral("#6c7086")));
    // Lines shown together are still a paragraph each, with no empty ones between.
    QCOMPARE(w.log_text->document()->blockCount(), lines.size());
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("生成完成! 成功 3 个"));
    QVERIFY(!w.btn_stop->isEnabled());
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), QStringLiteral("information"), QStringLiteral("完成"),
        QStringLiteral("生成完成! 成功 3 个")));

    // A second batch replaces the worker; the same names get counters.
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QCOMPARE(QDir(output).entryList(QDir::Files).size(), 6);
    QCOMPARE(log_lines(w.log_text).size(), 5); // the log starts afresh
    dialogs::testing::take_prompts();
}

void TestMainWindow::logNamesFilesAsWritten()
{
    MainWindow& w = *m_window;
    // Three rows share one name and differ only in the department, so the content of a document
    // tells which row it came from.
    dialogs::testing::answer_file(fixture::write_xlsx(*m_dir, QStringLiteral("同名.xlsx"),
        {{QStringLiteral("名单"),
            {{QStringLiteral("姓名"), QStringLiteral("部门")}, {QStringLiteral("张三"), QStringLiteral("甲部")},
                {QStringLiteral("张三"), QStringLiteral("乙部")}, {QStringLiteral("张三"), QStringLiteral("丙部")}}}}));
    QTest::mouseClick(w.btn_add_excel, Qt::LeftButton);
    dialogs::testing::answer_file(write_template(*m_dir, QStringLiteral("[姓名]，[部门]")));
    QTest::mouseClick(w.btn_add_word, Qt::LeftButton);
    const QString output = m_dir->filePath(QStringLiteral("结果"));
    QVERIFY(QDir().mkpath(output));
    dialogs::testing::answer_file(output);
    QTest::mouseClick(w.btn_browse_output, Qt::LeftButton);
    dialogs::testing::take_prompts();

    // Two batches into one folder: the second's names come after the first's files.
    const QList<QStringList> batches = {
        {QStringLiteral("张三.docx"), QStringLiteral("张三_1.docx"), QStringLiteral("张三_2.docx")},
        {QStringLiteral("张三_3.docx"), QStringLiteral("张三_4.docx"), QStringLiteral("张三_5.docx")}};
    // The number in brackets counts the files that did not get their plain name. In the first
    // batch 张三.docx is free and two rows need a number; in the second the plain name is taken as
    // well, so all three do.
    const QStringList summaries = {QStringLiteral("生成完成! 成功 3 个（其中 2 个文件因重名加了序号）"),
        QStringLiteral("生成完成! 成功 3 个（其中 3 个文件因重名加了序号）")};
    const QStringList departments = {QStringLiteral("甲部"), QStringLiteral("乙部"), QStringLiteral("丙部")};
    for (int batch = 0; batch < batches.size(); ++batch) {
        QTest::mouseClick(w.btn_generate, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
        QStringList expected = {QStringLiteral("开始生成，共 3 个文档...")};
        for (const QString& name : batches[batch])
            expected << QStringLiteral("已生成: ") + name;
        expected << summaries[batch];
        QCOMPARE(log_messages(w.log_text), expected);
        QCOMPARE(w.statusBar()->currentMessage(), summaries[batch]);
        QVERIFY(has_prompt(
            dialogs::testing::take_prompts(), QStringLiteral("information"), QStringLiteral("完成"), summaries[batch]));
        // Each name logged is the file its row went to.
        for (int row = 0; row < 3; ++row) {
            // A log that lists the right names in the wrong order would pass the text check above.
            // Opening each file and reading its department ties every name to its row.
            const auto document = docx::Document::open(output + QLatin1Char('/') + batches[batch][row]);
            QCOMPARE(QString::fromStdString(document->paragraphs().at(0).text()),
                QStringLiteral("张三，") + departments[row]);
        }
    }
    QCOMPARE(QDir(output).entryList(QDir::Files).size(), 6);
}

void TestMainWindow::finishBox_data()
{
    // The words are read by finishBox(): "large" anywhere means row 2 is too big, ending in "rows"
    // means every row is, and starting with "merge" makes one document of them all.
    QTest::addColumn<QString>("trouble"); // what goes wrong in the batch
    QTest::addColumn<QString>("kind"); // of the box at the end; empty for none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("offersFolder");
    QTest::addColumn<bool>("openFolder"); // the user's choice
    QTest::addColumn<int>("failureLines");
    const QString ended = QStringLiteral("生成结束（有失败）");
    QTest::newRow("nothing failed, folder opened")
        << QString() << QStringLiteral("information") << QStringLiteral("完成") << QStringLiteral("生成完成! 成功 3 个")
        << true << true << 0;
    QTest::newRow("nothing failed, OK") << QString() << QStringLiteral("information") << QStringLiteral("完成")
                                        << QStringLiteral("生成完成! 成功 3 个") << true << false << 0;
    QTest::newRow("one row too large") << QStringLiteral("large row") << QStringLiteral("warning") << ended
                                       << QStringLiteral("生成完成! 成功 2 个，失败 1 个") << true << true << 1;
    // Nothing written: nothing to open.
    QTest::newRow("every row failed") << QStringLiteral("large rows") << QStringLiteral("critical") << ended
                                      << QStringLiteral("生成完成! 成功 0 个，失败 3 个") << false << false << 3;
    // The batch's own error ends it unfinished: the status bar and the log say so, no box.
    QTest::newRow("batch broken off") << QStringLiteral("merge, large rows") << QString() << QString() << QString()
                                      << false << false << 1;
}

void TestMainWindow::finishBox()
{
    QFETCH(QString, trouble);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, offersFolder);
    QFETCH(bool, openFolder);
    QFETCH(int, failureLines);
    MainWindow& w = *m_window;
    // Documents that do not fit under the size cap: row 2's, or every row's.
    const bool large = trouble.contains(QLatin1String("large"));
    const bool allLarge = trouble.endsWith(QLatin1String("rows"));
    if (large && fixture::FileSizeLimit::unavailable())
        QSKIP(fixture::FileSizeLimit::unavailable());
    const auto content = [&](bool big) { return big ? fixture::incompressible(30000) : QStringLiteral("小"); };
    w._load_excel(fixture::write_xlsx(*m_dir, QStringLiteral("名单.xlsx"),
        {{QStringLiteral("名单"),
            {{QStringLiteral("姓名"), QStringLiteral("内容")}, {QStringLiteral("甲"), content(allLarge)},
                {QStringLiteral("乙"), content(large)}, {QStringLiteral("丙"), content(allLarge)}}}}));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名][内容]")));
    w.merge_check->setChecked(trouble.startsWith(QLatin1String("merge")));
    if (openFolder)
        dialogs::testing::choose_action();
    {
        // As on a full disk.
        std::optional<fixture::FileSizeLimit> limit;
        if (large)
            limit.emplace(32 * 1024);
        QTest::mouseClick(w.btn_generate, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    }

    const QString output = m_dir->filePath(QStringLiteral("output"));
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QList<Prompt> expected;
    if (!kind.isEmpty())
        expected.append({kind, title, message, QString(), offersFolder ? QStringLiteral("打开输出文件夹") : QString()});
    if (openFolder)
        expected.append({QStringLiteral("folder"), QString(), QString(), output, QString()});
    QCOMPARE(prompts.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(prompts[i].kind, expected[i].kind);
        QCOMPARE(prompts[i].title, expected[i].title);
        QCOMPARE(prompts[i].text, expected[i].text);
        QCOMPARE(prompts[i].directory, expected[i].directory);
        QCOMPARE(prompts[i].action, expected[i].action);
    }
    if (kind.isEmpty())
        QVERIFY2(w.statusBar()->currentMessage().startsWith(QStringLiteral("生成失败: ")),
            qPrintable(w.statusBar()->currentMessage()));

    // The failures' lines are red, every other line as before.
    const QStringList messages = log_messages(w.log_text);
    const QList<QColor> colours = message_colours(w.log_text);
    QCOMPARE(colours.size(), messages.size());
    const QRegularExpression failure(QStringLiteral("^(第 \\d+ 行生成失败|生成过程发生错误): "));
    int red = 0;
    for (int i = 0; i < messages.size(); ++i) {
        const bool failed = failure.match(messages[i]).hasMatch();
        red += failed ? 1 : 0;
        QCOMPARE(colours[i], failed ? QColor(0xE7, 0x4C, 0x3C) : QColor());
    }
    QCOMPARE(red, failureLines);
}

void TestMainWindow::finishBoxButtons_data()
{
    QTest::addColumn<bool>("openFolder");
    QTest::newRow("open folder") << true;
    QTest::newRow("OK") << false;
}

void TestMainWindow::finishBoxButtons()
{
    // The box itself, outside test mode: the button beside OK is there and
    // the answer says which of the two was pressed.
    QFETCH(bool, openFolder);
    // The real box blocks until it is answered, so the answer must come from inside: the timer
    // fires in the box's own event loop and presses a button there.
    dialogs::testing::disable();
    QString offered;
    bool bothThere = false;
    QTimer clicker;
    connect(&clicker, &QTimer::timeout, [&] {
        // Null until the box is up, and then the next tick, 10 ms later, tries again. The timer is
        // stopped before the click so that no further tick can find the box.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        clicker.stop();
        QAbstractButton* action = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole) {
                action = button;
                offered = button->text();
            }
        }
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        // Noted before the click, since the box may be gone after it. If the extra button were
        // missing, OK is pressed instead, so the box closes and the test fails on the check below
        // without hanging.
        bothThere = action && ok;
        (openFolder && action ? action : ok)->click();
    });
    clicker.start(10);
    const bool chosen = dialogs::message(m_window, dialogs::Severity::Warning, QStringLiteral("生成结束（有失败）"),
        QStringLiteral("生成完成! 成功 2 个，失败 1 个"), QStringLiteral("打开输出文件夹"));
    // Test mode is restored before the first check, as a failing check would return and leave real
    // dialogs to whatever runs next.
    dialogs::testing::enable();
    QVERIFY(bothThere);
    QCOMPARE(offered, QStringLiteral("打开输出文件夹"));
    QCOMPARE(chosen, openFolder);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMainWindow::outputFolderTakesNoFiles_data()
{
    // The chosen folder, under the test's own folder where relative; whether
    // it is there; what the box says of it, %1 standing for it as shown.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("text");
#ifndef Q_OS_WIN
    // Folders that refuse new files to every user, root included: devpts
    // makes none (no permission), and proc knows no names but its own (a
    // reason without a short word, said in full). Linux's own file systems:
    // Windows has no folder that refuses its administrators.
    QTest::newRow("no permission") << QStringLiteral("/dev/pts") << true
                                   << QStringLiteral("无法写入输出目录：%1（权限不足）");
    QTest::newRow("other reason") << QStringLiteral("/proc/self") << true
                                  << QStringLiteral("无法写入输出目录：%1（文件或文件夹不存在）");
#else
    // A folder on a drive that has gone since it was chosen (a USB stick
    // taken out): the first letter no drive has.
    QString gone;
    for (char letter = 'Z'; letter > 'C' && gone.isEmpty(); --letter) {
        const QString drive = QStringLiteral("%1:/").arg(QLatin1Char(letter));
        if (!QFileInfo::exists(drive))
            gone = drive + QStringLiteral("输出");
    }
    QTest::newRow("drive gone") << gone << false << QStringLiteral("创建输出目录失败:\n无法创建文件夹 %1");
#endif
    // A folder that cannot be made where a file has its name.
    QTest::newRow("file in the way") << QStringLiteral("名单.xlsx/输出") << false
                                     << QStringLiteral("创建输出目录失败:\n无法创建文件夹 %1");
}

void TestMainWindow::outputFolderTakesNoFiles()
{
    QFETCH(QString, chosen);
    QFETCH(bool, exists);
    QFETCH(QString, text);
    QVERIFY2(!chosen.isEmpty(), "every drive letter is taken");
    const QString folder = QDir(m_dir->path()).filePath(chosen);
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 3));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    QCOMPARE(QFileInfo(folder).isDir(), exists);
    dialogs::testing::answer_file(folder);
    QTest::mouseClick(w.btn_browse_output, Qt::LeftButton);
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    // Said once, before any row: no batch, no log.
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.size(), 2); // the folder chooser, then the box
    QCOMPARE(prompts[1].kind, QStringLiteral("critical"));
    QCOMPARE(prompts[1].title, QStringLiteral("错误"));
    QCOMPARE(prompts[1].text, text.arg(QDir::toNativeSeparators(folder)));
    QVERIFY(!w.worker);
    QVERIFY(w.btn_generate->isEnabled());
    QVERIFY(w.log_text->toPlainText().isEmpty());
}

void TestMainWindow::stopLongerBatch()
{
    MainWindow& w = *m_window;
    // Long enough that no machine finishes it before the stop arrives (see
    // closeDuringBatch).
    w._load_excel(write_workbook(*m_dir, 5000));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]") + QChar(0xFDEF)));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    // Waits until at least one row is done, so the stop meets a batch that is really at work and
    // not one that is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(w.progress_bar->value() >= 1, 30000);
    QTest::mouseClick(w.btn_stop, Qt::LeftButton);
    // Between the request and the end, both buttons are off: a second stop would add nothing, and
    // a new batch must not start while the old one is finishing its row.
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("正在停止..."));
    QVERIFY(!w.btn_stop->isEnabled());
    QVERIFY(!w.btn_generate->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("用户停止了生成"));
    QCOMPARE(log_lines(w.log_text).last().section(QLatin1Char(' '), 1), QStringLiteral("生成已停止"));
    QVERIFY(w.progress_bar->value() < 5000);
    // Progress shown together with the log still ends on the last row handled.
    const QStringList lines = log_lines(w.log_text);
    // Every row that was handled wrote one file, so the bar has to equal the number of 已生成 lines.
    // Updates are shown in groups, and a last group that got lost would leave the bar behind the
    // log.
    QCOMPARE(w.progress_bar->value(), static_cast<int>(std::count_if(lines.begin(), lines.end(),
        [](const QString& line) { return line.contains(QStringLiteral("] 已生成: ")); })));
    // A finish without success shows no box.
    QVERIFY(dialogs::testing::take_prompts().isEmpty());
}

void TestMainWindow::closeDuringBatch()
{
    MainWindow& w = *m_window;
    // Still running when the window is closed: a noncharacter in the template
    // (what compiled templates use as markers) keeps every row on the
    // document model, far slower than a compiled template.
    w._load_excel(write_workbook(*m_dir, 5000));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]") + QChar(0xFDEF)));
    w.show();
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.progress_bar->value() >= 1, 30000);

    // Declined first: the close must be refused, and asking must not have stopped the batch, which
    // is why the worker is checked as well as the window.
    dialogs::testing::answer_question(false);
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QVERIFY(w.worker->isRunning());
    QVERIFY(has_prompt(dialogs::testing::take_prompts(), QStringLiteral("question"), QStringLiteral("确认退出"),
        QStringLiteral("正在生成文档，确定退出吗？")));

    dialogs::testing::answer_question(true);
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    // Far more rows are left than 3 seconds allow, so the worker can end in that time only if
    // closing also told it to stop.
    QVERIFY(w.worker->wait(3000));
    // The workbook is let go of on closing, although the window object lives on until cleanup().
    QVERIFY(!w.excel_handler.workbook);
    dialogs::testing::take_prompts();
}

void TestMainWindow::logShowsTextLiterally()
{
    MainWindow& w = *m_window;
    // Read as markup, the tags would vanish and &amp; would become a plain ampersand. File names
    // may contain both, so the line has to come back exactly as it went in.
    w._on_log(QStringLiteral("已生成: <b>粗体</b>&amp;.docx"));
    QVERIFY(log_lines(w.log_text).first().endsWith(QStringLiteral("] 已生成: <b>粗体</b>&amp;.docx")));
}

void TestMainWindow::windowGoneWhileBatchRuns()
{
    // The window may go before its batch ends (the close wait ran out): the
    // worker is kept, not destroyed while running, and finishes its rows.
    m_window->_load_excel(write_workbook(*m_dir, 60));
    m_window->_load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    QTest::mouseClick(m_window->btn_generate, Qt::LeftButton);
    QVERIFY(m_window->worker && m_window->worker->isRunning());
    // Done here and not in cleanup(), while the batch is running. The pointer is then set to null,
    // so cleanup() neither asks the worker nor deletes the window a second time.
    delete m_window;
    m_window = nullptr;
    // The window is gone, and the worker can only be waited for through its keeper. This must come
    // before the count and before cleanup() removes the folder the rows are written to.
    worker_keeper::wait_for_all();
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("output"))).entryList(QDir::Files).size(), 60);
}

void TestMainWindow::examplesBatch()
{
    // The sample files, through the buttons, into a folder the user picks.
    MainWindow& w = *m_window;
    dialogs::testing::answer_file(QStringLiteral(ROWQUILL_EXAMPLES_DIR "/员工名单.xlsx"));
    QTest::mouseClick(w.btn_add_excel, Qt::LeftButton);
    dialogs::testing::answer_file(QStringLiteral(ROWQUILL_EXAMPLES_DIR "/录用通知模板.docx"));
    QTest::mouseClick(w.btn_add_word, Qt::LeftButton);
    dialogs::testing::answer_file(m_dir->path());
    QTest::mouseClick(w.btn_browse_output, Qt::LeftButton);
    // Only the green part is there, so the sample template has no placeholder without a column and
    // the sample workbook no column left unused.
    QCOMPARE(w.match_label->text(), QStringLiteral("<span style=\"color:#27AE60;\">已匹配 6 个占位符</span>"));
    w.naming_column_combo->setCurrentText(QStringLiteral("姓名"));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    // The chosen folder is the test's own and was empty before, so all five files come from the
    // batch, one for each row of the sample list.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 5);

    const auto letter = docx::Document::open(m_dir->filePath(QStringLiteral("王五.docx")));
    QCOMPARE(QString::fromStdString(letter->paragraphs().at(1).text()), QStringLiteral("尊敬的 王五 先生/女士："));
    // The cells alternate between label and value, so the first four show that placeholders inside
    // a table are filled as well.
    QCOMPARE(fixture::cell_texts(letter->tables().at(0)).mid(0, 4),
        (QStringList {
            QStringLiteral("姓名"), QStringLiteral("王五"), QStringLiteral("部门"), QStringLiteral("市场部")}));
    // The header and the footer belong to the section and not to the body. Both hold values of
    // this row, 市场部 and the number ending in 003, so they are filled for each document separately.
    const docx::Section section = letter->sections().back();
    QCOMPARE(QString::fromStdString(section.header()->paragraphs().at(0).text()),
        QStringLiteral("示例科技有限公司 · 人力资源部 · 市场部"));
    QVERIFY(QString::fromStdString(section.footer()->paragraphs().at(0).text())
                .startsWith(QStringLiteral("通知编号：HR-2026-003")));
    dialogs::testing::take_prompts();
}

// Supplies main() with a QApplication and runs every test slot. The class is declared in a source
// file, so the moc output has to be included after it; without that, the slots could not be found
// and the file would not link.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
