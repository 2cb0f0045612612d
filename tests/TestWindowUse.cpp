// The window as a user works it: controls in reach at every screen size, the
// keyboard alone, files and settings locked while a batch runs, and loaded
// files that change on disk read again.
#include "Dialogs.h"
#include "DocxFixture.h"
#include "FileListPanel.h"
#include "GenerationPanel.h"
#include "MainWindow.h"
#include "OffscreenFonts.h"
#include "RememberedFolders.h"
#include "UserSettings.h"
#include "WorkbookFixture.h"
#include "docx/DocxDocument.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using Prompt = dialogs::testing::Prompt;
using fixture::write_template;

namespace {

QString write_workbook(const QTemporaryDir& dir, int rows, const QString& name = QStringLiteral("名单.xlsx"),
    const QString& first = QStringLiteral("员工"))
{
    QList<QStringList> staff = {{QStringLiteral("姓名"), QStringLiteral("部门")}};
    for (int r = 1; r <= rows; ++r)
        staff << QStringList {first + QString::number(r), QStringLiteral("技术部")};
    return fixture::write_xlsx(dir, name, {{QStringLiteral("员工"), staff}, {QStringLiteral("其他"), staff}});
}

// Makes the file look changed by its time alone (a rewrite within the same
// second, of the same size, is what an editor's save can look like).
void touch_later(const QString& path)
{
    const QDateTime later = QFileInfo(path).lastModified().addSecs(5);
    // Opened for writing (Windows sets a file's times through such a handle
    // only), nothing written.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(QFileInfo(path).lastModified(), later);
}

bool fully_shown(const QWidget* widget)
{
    return widget->isVisible() && widget->visibleRegion() == QRegion(widget->rect());
}

// 员工1 .. 员工N, the odd ones in 技术部, the even ones in 财务部.
QString write_departments(const QTemporaryDir& dir, int rows)
{
    QList<QStringList> staff = {{QStringLiteral("姓名"), QStringLiteral("部门")}};
    for (int r = 1; r <= rows; ++r)
        staff << QStringList {QStringLiteral("员工%1").arg(r), r % 2 ? QStringLiteral("技术部") : QStringLiteral("财务部")};
    return fixture::write_xlsx(dir, QStringLiteral("名单.xlsx"), {{QStringLiteral("员工"), staff}});
}

// The preview rows a user sees as left out (greyed, with a tip saying so), by number.
QList<int> greyed_rows(const QTableWidget* table)
{
    QList<int> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, 0);
        if (item && item->toolTip() == QStringLiteral("不在生成范围内") && item->foreground() != QBrush())
            rows << row + 1;
    }
    return rows;
}

QStringList prompt_texts(const QList<Prompt>& prompts)
{
    QStringList texts;
    for (const Prompt& prompt : prompts)
        texts << prompt.kind + QLatin1Char(':') + prompt.title + QLatin1Char(':') + prompt.text;
    return texts;
}

} // namespace

class TestWindowUse : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(fixture::use_offscreen_fonts(), "no fonts to draw the window's text with"); }
    void init();
    void cleanup();
    void firstWindowFitsTheScreen_data();
    void firstWindowFitsTheScreen();
    void controlsInReach_data();
    void controlsInReach();
    void progressText_data();
    void progressText();
    void keyboardAlone();
    void inputsLockedDuringBatch();
    void changedFilesReadAgain();
    void goneFileReportedOnce();
    void defaultFolderFollowsTemplate();
    void failedLoadMarked();
    void severalFilesChosen();
    void templateWithoutPlaceholders();
    void foldersRemembered();
    void testsKeepTheirFolders();
    void rowsChosen();
    void namingPattern();
    void previewOpensOneRow();
    void detailRowsShownAndLinked();

private:
    QTemporaryDir* m_dir = nullptr;
    MainWindow* m_window = nullptr;
};

void TestWindowUse::init()
{
    dialogs::testing::enable();
    fixture::use_private_user_settings();
    m_dir = new QTemporaryDir;
    m_window = new MainWindow;
}

void TestWindowUse::cleanup()
{
    if (m_window && m_window->worker)
        m_window->worker->wait();
    delete m_window;
    m_window = nullptr;
    delete m_dir;
    const QStringList problems = dialogs::testing::take_problems();
    dialogs::testing::disable();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestWindowUse::firstWindowFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("expected");
    // Room for 1200 × 900 and its frame: that size, centred.
    QTest::newRow("1920×1080") << QRect(0, 0, 1920, 1040) << QSize(1200, 900);
    // Less room: what there is, less the frame.
    QTest::newRow("1366×768") << QRect(0, 0, 1366, 728) << QSize(1200, 688);
    QTest::newRow("1280×720, panel on the left") << QRect(60, 0, 1220, 720) << QSize(1200, 680);
    // Never below the window's minimum.
    QTest::newRow("800×600") << QRect(0, 0, 800, 600) << QSize(900, 600);
}

void TestWindowUse::firstWindowFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QSize, expected);
    const QRect geometry = first_window_geometry(available, m_window->minimumSize());
    QCOMPARE(geometry.size(), expected);
    // Centred, the title bar (above the client area) never off the top or left.
    QVERIFY(geometry.top() >= available.top() + 32);
    QVERIFY(geometry.left() >= available.left());
    if (expected.width() + 16 <= available.width())
        QVERIFY(qAbs(geometry.center().x() - available.center().x()) <= 1);
    if (expected.height() + 40 <= available.height())
        QVERIFY(geometry.bottom() + 8 <= available.bottom());
}

void TestWindowUse::controlsInReach_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("first window") << QSize(1200, 900);
    QTest::newRow("1366×768 screen") << QSize(1200, 688);
    QTest::newRow("1280×720 screen") << QSize(1200, 640);
    QTest::newRow("smallest") << QSize(900, 600);
}

void TestWindowUse::controlsInReach()
{
    QFETCH(QSize, size);
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 30));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    w.resize(size);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Start, Stop and the progress are in sight without scrolling, the
    // settings above them scroll, and the log shows below them.
    for (const QWidget* control : {static_cast<QWidget*>(w.btn_generate), static_cast<QWidget*>(w.btn_stop),
             static_cast<QWidget*>(w.progress_bar)}) {
        QVERIFY2(fully_shown(control), control->metaObject()->className());
        QVERIFY(!w.right_scroll->isAncestorOf(control));
    }
    QVERIFY(w.right_scroll->isAncestorOf(w.preview_table));
    QVERIFY(w.log_text->isVisible() && w.log_text->height() >= 60);
    QVERIFY(w.log_text->mapTo(&w, QPoint()).y() > w.btn_generate->mapTo(&w, QPoint()).y());
    // The left pane's buttons and the status bar too.
    for (const QWidget* control : {static_cast<QWidget*>(w.btn_clear), static_cast<QWidget*>(w.statusBar())})
        QVERIFY(control->mapTo(&w, QPoint(0, control->height())).y() <= w.height());
}

void TestWindowUse::progressText_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0 << 3000 << qint64(0) << QStringLiteral("0 / 3000");
    QTest::newRow("too early to tell") << 1234 << 3000 << qint64(2000) << QStringLiteral("1234 / 3000");
    QTest::newRow("seconds") << 1500 << 3000 << qint64(10000) << QStringLiteral("1500 / 3000，剩余约 10 秒");
    QTest::newRow("rounded up") << 2999 << 3000 << qint64(5000) << QStringLiteral("2999 / 3000，剩余约 1 秒");
    QTest::newRow("minutes") << 100 << 3000 << qint64(60000) << QStringLiteral("100 / 3000，剩余约 29 分钟");
    QTest::newRow("hours") << 10 << 3000 << qint64(60000) << QStringLiteral("10 / 3000，剩余约 4 小时 59 分钟");
    QTest::newRow("done") << 3000 << 3000 << qint64(60000) << QStringLiteral("3000 / 3000");
}

void TestWindowUse::progressText()
{
    QFETCH(int, current);
    QFETCH(int, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    QCOMPARE(progress_text(current, total, elapsed), text);
}

void TestWindowUse::keyboardAlone()
{
    MainWindow& w = *m_window;
    const QString workbook = write_workbook(*m_dir, 3);
    w._add_file_item(workbook, QStringLiteral("excel"));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // Enter on a file list entry loads it.
    w.file_list->setFocus();
    w.file_list->setCurrentRow(0);
    QTest::keyClick(w.file_list, Qt::Key_Return);
    QCOMPARE(w.excel_path_edit->text(), QDir::toNativeSeparators(workbook));

    // The read-only path fields are passed by Tab; buttons are not.
    for (const QLineEdit* field : {w.excel_path_edit, w.word_path_edit, w.output_dir_edit})
        QVERIFY(!(field->focusPolicy() & Qt::TabFocus));
    QVERIFY(w.btn_browse_excel->focusPolicy() & Qt::TabFocus);

    // Enter presses the focused button (here the one that asks first).
    w.btn_clear->setFocus();
    dialogs::testing::answer_question(false);
    QTest::keyClick(w.btn_clear, Qt::Key_Enter, Qt::KeypadModifier);
    QStringList asked;
    QTRY_VERIFY(!(asked += prompt_texts(dialogs::testing::take_prompts())).isEmpty());
    QCOMPARE(asked, QStringList {QStringLiteral("question:确认:确定清空所有文件吗？")});
    QCOMPARE(w.file_list->count(), 1);

    // Ctrl+Enter starts a batch from anywhere; Esc stops it. Long enough to be
    // running still when Esc comes.
    w._load_excel(write_workbook(*m_dir, 5000, QStringLiteral("大名单.xlsx")));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]") + QChar(0xFDEF), QStringLiteral("慢.docx")));
    w.preview_table->setFocus();
    QTest::keyClick(w.preview_table, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(w.worker && !w.btn_generate->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.progress_bar->value() >= 1, 30000);
    QTest::keyClick(w.log_text, Qt::Key_Escape);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("正在停止..."));
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("用户停止了生成"));

    // F1 opens the guide.
    QString shown;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&shown] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            shown = dialog->windowTitle();
            dialog->close();
        }
    });
    closer.start(20);
    QTest::keyClick(w.log_text, Qt::Key_F1);
    closer.stop();
    QCOMPARE(shown, QStringLiteral("使用说明"));
    dialogs::testing::take_prompts();
}

void TestWindowUse::inputsLockedDuringBatch()
{
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 5000));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]") + QChar(0xFDEF)));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.progress_bar->value() >= 1, 30000);

    // The files, the loads and the settings wait; Stop, the log and the menus do not.
    for (const QWidget* locked : {static_cast<QWidget*>(w.file_list), static_cast<QWidget*>(w.btn_clear),
             static_cast<QWidget*>(w.btn_add_excel), static_cast<QWidget*>(w.btn_browse_excel),
             static_cast<QWidget*>(w.sheet_combo), static_cast<QWidget*>(w.btn_browse_word),
             static_cast<QWidget*>(w.btn_browse_output), static_cast<QWidget*>(w.naming_combo),
             static_cast<QWidget*>(w.format_combo), static_cast<QWidget*>(w.fill_all_check)})
        QVERIFY2(!locked->isEnabled(), locked->metaObject()->className());
    QVERIFY(w.btn_stop->isEnabled());
    QVERIFY(w.log_text->isEnabled());
    QVERIFY(w.menuBar()->isEnabled());
    // Files dragged onto the window are refused.
    const QString other = write_workbook(*m_dir, 2, QStringLiteral("另一个.xlsx"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(other)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(!enter.isAccepted());

    QTest::mouseClick(w.btn_stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QVERIFY(w.file_list->isEnabled() && w.sheet_combo->isEnabled() && w.naming_combo->isEnabled());
    QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &again);
    QVERIFY(again.isAccepted());
    dialogs::testing::take_prompts();
}

void TestWindowUse::changedFilesReadAgain()
{
    MainWindow& w = *m_window;
    const QString workbook = write_workbook(*m_dir, 3);
    const QString templatePath = write_template(*m_dir, QStringLiteral("[姓名]"));
    w._load_excel(workbook);
    w._load_word(templatePath);
    w.sheet_combo->setCurrentText(QStringLiteral("其他"));

    // Fixed elsewhere and saved: read again on coming back to the window,
    // keeping the sheet, with the status bar saying why.
    QVERIFY(QFile::remove(workbook));
    QCOMPARE(write_workbook(*m_dir, 4, QStringLiteral("名单.xlsx"), QStringLiteral("张三丰")), workbook);
    touch_later(workbook);
    QVERIFY(w._reload_changed_files(false));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("已重新读取 名单.xlsx（文件已更改）"));
    QCOMPARE(w.excel_handler.current_sheet, QStringLiteral("其他"));
    QCOMPARE(w.excel_handler.get_data().row_count(), 4);
    QCOMPARE(w.preview_table->item(0, 0)->text(), QStringLiteral("张三丰1"));
    // Unchanged since: nothing is read.
    w.statusBar()->showMessage(QStringLiteral("未动"));
    QVERIFY(w._reload_changed_files(false));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("未动"));

    // The template too, and a batch starts from what the files hold now.
    QFile::remove(templatePath);
    QCOMPARE(write_template(*m_dir, QStringLiteral("[姓名]在[部门]")), templatePath);
    touch_later(templatePath);
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QCOMPARE(w.word_handler.placeholders, (QStringList {QStringLiteral("姓名"), QStringLiteral("部门")}));
    const QString output = QFileInfo(templatePath).dir().filePath(QStringLiteral("output"));
    QVERIFY(QFileInfo::exists(output + QStringLiteral("/张三丰1.docx")));
    dialogs::testing::take_prompts();
}

void TestWindowUse::goneFileReportedOnce()
{
    MainWindow& w = *m_window;
    const QString workbook = write_workbook(*m_dir, 3);
    w._load_excel(workbook);
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    QVERIFY(QFile::remove(workbook));
    const QString gone = QStringLiteral("文件已不存在：%1").arg(QDir::toNativeSeparators(workbook));

    // Coming back to the window: said once in the status bar, no box.
    QVERIFY(w._reload_changed_files(false));
    QCOMPARE(w.statusBar()->currentMessage(), gone);
    w.statusBar()->showMessage(QStringLiteral("之后"));
    QVERIFY(w._reload_changed_files(false));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("之后"));
    QVERIFY(dialogs::testing::take_prompts().isEmpty());

    // Before a batch: one box, no batch.
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QCOMPARE(prompt_texts(dialogs::testing::take_prompts()), QStringList {QStringLiteral("warning:提示:") + gone});
    QVERIFY(!w.worker);
}

void TestWindowUse::defaultFolderFollowsTemplate()
{
    MainWindow& w = *m_window;
    QTemporaryDir first(m_dir->filePath(QStringLiteral("甲XXXXXX")));
    QTemporaryDir second(m_dir->filePath(QStringLiteral("乙XXXXXX")));
    w._load_excel(write_workbook(*m_dir, 2));

    // A question declined leaves no folder behind.
    w._load_word(write_template(first, QStringLiteral("[姓名][没有这列]"), QStringLiteral("问.docx")));
    dialogs::testing::answer_question(false);
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QVERIFY(!w.worker);
    QVERIFY(!QFileInfo::exists(first.filePath(QStringLiteral("output"))));
    QCOMPARE(w.output_dir_edit->text(), QString());

    w._load_word(write_template(first, QStringLiteral("[姓名]")));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QCOMPARE(w.output_dir_edit->text(), QDir::toNativeSeparators(first.filePath(QStringLiteral("output"))));

    // Filled in for the user: it moves with the template, and the batch writes there.
    w._load_word(write_template(second, QStringLiteral("[姓名]")));
    QCOMPARE(w.output_dir_edit->text(), QDir::toNativeSeparators(second.filePath(QStringLiteral("output"))));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QVERIFY(QFileInfo::exists(second.filePath(QStringLiteral("output/员工1.docx"))));

    // Chosen by the user: it stays.
    const QString chosen = m_dir->filePath(QStringLiteral("选定"));
    QVERIFY(QDir().mkpath(chosen));
    dialogs::testing::answer_file(chosen);
    QTest::mouseClick(w.btn_browse_output, Qt::LeftButton);
    w._load_word(write_template(first, QStringLiteral("[姓名]"), QStringLiteral("再一个.docx")));
    QCOMPARE(w.output_dir_edit->text(), QDir::toNativeSeparators(chosen));
    dialogs::testing::take_prompts();
}

void TestWindowUse::failedLoadMarked()
{
    MainWindow& w = *m_window;
    const QString broken = fixture::write_file(*m_dir, QStringLiteral("坏.xlsx"), QByteArray("not a workbook"));
    const QString good = write_workbook(*m_dir, 2);
    dialogs::testing::answer_file(broken);
    QTest::mouseClick(w.btn_add_excel, Qt::LeftButton);
    const QList<Prompt> prompts = dialogs::testing::take_prompts();
    QCOMPARE(prompts.last().kind, QStringLiteral("critical"));
    QListWidgetItem* entry = w.file_list->item(0);
    QCOMPARE(entry->foreground().color(), QColor(QStringLiteral("#E74C3C")));
    // The reason under the pointer, after the path: the box's second line.
    QCOMPARE(entry->toolTip(),
        QDir::toNativeSeparators(broken) + QLatin1Char('\n') + prompts.last().text.section(QLatin1Char('\n'), 1));

    // Loaded fine once written properly: the mark goes.
    QVERIFY(QFile::remove(broken));
    QVERIFY(QFile::copy(good, broken));
    w._on_file_double_clicked(entry);
    QCOMPARE(entry->foreground().color(), QColor(QStringLiteral("#27AE60")));
    QCOMPARE(entry->toolTip(), QDir::toNativeSeparators(broken));
}

void TestWindowUse::severalFilesChosen()
{
    MainWindow& w = *m_window;
    const QString one = write_workbook(*m_dir, 2, QStringLiteral("一.xlsx"));
    const QString two = write_workbook(*m_dir, 3, QStringLiteral("二.xlsx"));
    dialogs::testing::answer_file(one + QLatin1Char('\n') + two);
    QTest::mouseClick(w.btn_add_excel, Qt::LeftButton);
    QCOMPARE(w.file_list->count(), 2);
    QCOMPARE(w.excel_path_edit->text(), QDir::toNativeSeparators(two));
    QCOMPARE(w.file_count_label->text(), QStringLiteral("共 2 个文件"));
    dialogs::testing::take_prompts();
}

void TestWindowUse::templateWithoutPlaceholders()
{
    MainWindow& w = *m_window;
    w._load_excel(write_workbook(*m_dir, 2));
    w._load_word(write_template(*m_dir, QStringLiteral("没有要填的地方")));
    QVERIFY(w.match_label->text().contains(QStringLiteral("模板中没有占位符，生成的文档都会相同")));
    // Generating asks once; no, and nothing starts.
    dialogs::testing::answer_question(false);
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QCOMPARE(prompt_texts(dialogs::testing::take_prompts()),
        QStringList {QStringLiteral("question:模板中没有占位符:模板中没有占位符，生成的文档都会相同。\n\n是否继续生成？")});
    QVERIFY(!w.worker);
    // No template, nothing to say.
    w._add_file_item(w.word_handler.template_path, QStringLiteral("word"));
    w.file_list->setCurrentRow(0);
    w._delete_selected();
    QCOMPARE(w.match_label->text(), QString());
}

void TestWindowUse::foldersRemembered()
{
    const QString chosen = m_dir->filePath(QStringLiteral("结果"));
    QVERIFY(QDir().mkpath(chosen));
    const QString workbook = write_workbook(*m_dir, 2);
    dialogs::testing::answer_file(workbook);
    QTest::mouseClick(m_window->btn_add_excel, Qt::LeftButton);
    dialogs::testing::answer_file(chosen);
    QTest::mouseClick(m_window->btn_browse_output, Qt::LeftButton);
    dialogs::testing::take_prompts();

    // The next run starts where this one chose: the choosers in the output
    // folder (chosen last), which is chosen already.
    delete m_window;
    m_window = new MainWindow;
    QCOMPARE(m_window->last_folder, QDir::cleanPath(chosen));
    QCOMPARE(m_window->output_dir_edit->text(), QDir::toNativeSeparators(QDir::cleanPath(chosen)));
    QVERIFY(m_window->excel_path_edit->text().isEmpty()); // nothing else is kept
    dialogs::testing::answer_file(QString());
    QTest::mouseClick(m_window->btn_add_word, Qt::LeftButton);
    QCOMPARE(dialogs::testing::take_prompts().value(0).directory, QDir::cleanPath(chosen));

    // A folder gone since is not offered.
    QVERIFY(QDir(chosen).removeRecursively());
    delete m_window;
    m_window = new MainWindow;
    QVERIFY(m_window->last_folder.isEmpty());
    QVERIFY(m_window->output_dir_edit->text().isEmpty());
}

void TestWindowUse::testsKeepTheirFolders()
{
    // What one test chose is gone for the next, which starts as a first run
    // would (on Windows too, where the system's own place is the registry).
    remembered_folders::set_output_folder(m_dir->path());
    remembered_folders::set_chooser_folder(m_dir->path());
    QCOMPARE(remembered_folders::output_folder(), QDir::cleanPath(m_dir->path()));
    fixture::use_private_user_settings();
    QVERIFY(remembered_folders::output_folder().isEmpty());
    QVERIFY(remembered_folders::chooser_folder().isEmpty());
    const MainWindow next;
    QVERIFY(next.output_dir_edit->text().isEmpty());
    QVERIFY(next.last_folder.isEmpty());
}

void TestWindowUse::rowsChosen()
{
    MainWindow& w = *m_window;
    w.show();
    w._load_excel(write_departments(*m_dir, 5));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 5 行数据，当前预览 5 行"));
    QCOMPARE(greyed_rows(w.preview_table), QList<int>());
    QVERIFY(!w.range_rows_edit->isVisible());

    w.range_combo->setCurrentIndex(1); // 行号
    QVERIFY(w.range_rows_edit->isVisible());
    QTest::keyClicks(w.range_rows_edit, QStringLiteral("2-3"));
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 5 行数据，将生成 2 份，当前预览 5 行"));
    QCOMPARE(greyed_rows(w.preview_table), (QList<int> {1, 4, 5}));
    w.range_rows_edit->setText(QStringLiteral("3-1"));
    const QLabel* error = w.findChild<QLabel*>(QStringLiteral("rangeErrorLabel"));
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("行号范围「3-1」无效（行号从 1 开始，例如 2-5,9,12-）"));
    QVERIFY(w.range_rows_edit->property("invalid").toBool());

    w.range_combo->setCurrentIndex(2); // 筛选
    QVERIFY(!w.range_rows_edit->isVisible());
    QVERIFY(!error->isVisible());
    QCOMPARE(w.filter_column_combo->currentText(), QStringLiteral("姓名"));
    w.filter_column_combo->setCurrentText(QStringLiteral("部门"));
    w.filter_operator_combo->setCurrentIndex(1); // ≠
    w.filter_value_edit->setText(QStringLiteral("技术部")); // typed through an input method
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 5 行数据，将生成 2 份，当前预览 5 行"));
    QCOMPARE(greyed_rows(w.preview_table), (QList<int> {1, 3, 5}));

    // The batch takes those rows, named and logged by their own numbers.
    w.naming_combo->setCurrentIndex(1); // 按序号命名
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QCOMPARE(w.progress_bar->maximum(), 2);
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("output"))).entryList(QDir::Files),
        (QStringList {QStringLiteral("通知_2.docx"), QStringLiteral("通知_4.docx")}));
    dialogs::testing::take_prompts();

    // Nothing chosen: said instead of starting.
    w.filter_value_edit->setText(QStringLiteral("人事部"));
    w.filter_operator_combo->setCurrentIndex(0);
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 5 行数据，将生成 0 份，当前预览 5 行"));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QCOMPARE(prompt_texts(dialogs::testing::take_prompts()),
        QStringList {QStringLiteral("warning:提示:没有符合生成范围的数据行，没有可生成的文档")});

    // A sheet without the condition's column: no other column is taken for it.
    w._load_excel(fixture::write_xlsx(*m_dir, QStringLiteral("职位.xlsx"),
        {{QStringLiteral("职位"), {{QStringLiteral("姓名"), QStringLiteral("职位")}, {QStringLiteral("员工1"), QStringLiteral("经理")}}}}));
    QCOMPARE(w.filter_column_combo->currentIndex(), -1);
    QCOMPARE(error->text(), QStringLiteral("请选择筛选的列"));
    QVERIFY(error->isVisible());
    w._load_excel(write_departments(*m_dir, 5));
    w.filter_column_combo->setCurrentText(QStringLiteral("部门"));

    // Back to every row: the statistics and the preview as before.
    w.range_combo->setCurrentIndex(0);
    QCOMPARE(w.data_stats_label->text(), QStringLiteral("共 5 行数据，当前预览 5 行"));
    QCOMPARE(greyed_rows(w.preview_table), QList<int>());
}

void TestWindowUse::namingPattern()
{
    MainWindow& w = *m_window;
    w.show();
    w._load_excel(write_departments(*m_dir, 3));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]")));
    QVERIFY(!w.name_pattern_edit->isVisible());
    const QLabel* sample = w.findChild<QLabel*>(QStringLiteral("nameSampleLabel"));
    w.naming_combo->setCurrentIndex(3); // 按模式命名
    QVERIFY(w.name_pattern_edit->isVisible());
    QVERIFY(!w.naming_column_combo->isEnabled());
    w.name_pattern_edit->setText(QStringLiteral("{部门}-{姓名}"));
    QVERIFY(sample->isVisible());
    QCOMPARE(sample->text(), QStringLiteral("第一份文件名：技术部-员工1.docx"));
    QVERIFY(!w.name_pattern_edit->property("invalid").toBool());
    // The first chosen row names the sample.
    w.range_combo->setCurrentIndex(1);
    QTest::keyClicks(w.range_rows_edit, QStringLiteral("2-"));
    QCOMPARE(sample->text(), QStringLiteral("第一份文件名：财务部-员工2.docx"));

    w.name_pattern_edit->setText(QStringLiteral("{工号}-{姓名}"));
    QCOMPARE(sample->text(), QStringLiteral("命名模式中的列「工号」在Excel中不存在"));
    QVERIFY(w.name_pattern_edit->property("invalid").toBool());
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QCOMPARE(prompt_texts(dialogs::testing::take_prompts()),
        QStringList {QStringLiteral("warning:提示:命名模式中的列「工号」在Excel中不存在")});
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("output"))));

    // A merged document is named on its own: the pattern is not looked at.
    w.merge_check->setChecked(true);
    QVERIFY(!w.name_pattern_edit->property("invalid").toBool());
    QVERIFY(!sample->isVisible());
    w.merge_check->setChecked(false);
    QVERIFY(w.name_pattern_edit->property("invalid").toBool());

    w.name_pattern_edit->setText(QStringLiteral("{序号}.{姓名}"));
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("output"))).entryList(QDir::Files),
        (QStringList {QStringLiteral("2.员工2.docx"), QStringLiteral("3.员工3.docx")}));
}

void TestWindowUse::previewOpensOneRow()
{
    MainWindow& w = *m_window;
    w.show();
    w._load_excel(write_departments(*m_dir, 4));
    w._load_word(write_template(*m_dir, QStringLiteral("[姓名]，[部门]，[没有这列]")));
    QString folder;
    // The row selected in the preview; else the first chosen one. No question
    // is asked for a look at one row.
    for (const auto& [selected, expected] : {std::pair<int, QString>(2, QStringLiteral("员工3.docx")),
             std::pair<int, QString>(-1, QStringLiteral("员工2.docx"))}) {
        if (selected >= 0) {
            w.preview_table->selectRow(selected);
        } else {
            w.preview_table->clearSelection();
            w.range_combo->setCurrentIndex(2);
            w.filter_column_combo->setCurrentText(QStringLiteral("部门"));
            w.filter_value_edit->setText(QStringLiteral("财务部"));
        }
        QTest::mouseClick(w.btn_preview, Qt::LeftButton);
        // One thing at a time: no batch, and no other look, until this one is open.
        QVERIFY(!w.btn_generate->isEnabled());
        QVERIFY(!w.btn_preview->isEnabled());
        QList<Prompt> prompts;
        QTRY_VERIFY_WITH_TIMEOUT(!(prompts += dialogs::testing::take_prompts()).isEmpty(), 30000);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first().kind, QStringLiteral("opened"));
        const QFileInfo opened(prompts.first().directory);
        QCOMPARE(opened.fileName(), expected);
        QVERIFY(opened.isFile());
        QVERIFY(!opened.absoluteFilePath().startsWith(m_dir->path())); // nothing beside the template
        folder = opened.absolutePath();
        QVERIFY(w.btn_preview->isEnabled());
        QVERIFY(w.btn_generate->isEnabled());
    }
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("output"))));
    w.close();
    QVERIFY(!QFileInfo::exists(folder)); // the looks go with the window
}


void TestWindowUse::detailRowsShownAndLinked()
{
    // 订单 1001 and 1002 are both 甲's; 明细 lists 1001's two lines and 1002's one.
    MainWindow& w = *m_window;
    w.show();
    w._load_excel(fixture::write_xlsx(*m_dir, QStringLiteral("订单.xlsx"),
        {{QStringLiteral("订单"), {{QStringLiteral("订单号"), QStringLiteral("客户")}, {QStringLiteral("1001"), QStringLiteral("甲")},
                                      {QStringLiteral("1002"), QStringLiteral("甲")}}},
            {QStringLiteral("明细"), {{QStringLiteral("客户"), QStringLiteral("订单号"), QStringLiteral("品名")},
                                       {QStringLiteral("甲"), QStringLiteral("1001"), QStringLiteral("钢笔")},
                                       {QStringLiteral("甲"), QStringLiteral("1002"), QStringLiteral("墨水")},
                                       {QStringLiteral("甲"), QStringLiteral("1001"), QStringLiteral("纸")}}}}));
    w._load_word(fixture::write_file(*m_dir, QStringLiteral("订单.docx"),
        fixture::make_docx(QStringLiteral("<w:tbl><w:tr><w:tc>%1</w:tc></w:tr></w:tbl>")
                               .arg(fixture::paragraph(fixture::run(QStringLiteral("[明细.品名]"))))
            + fixture::paragraph(fixture::run(QStringLiteral("[明细.品名]"))) + fixture::section({}))));
    // The same placeholder outside the table stays as it is, which the check says.
    QVERIFY2(w.findChild<QLabel*>(QStringLiteral("checkLabel"))->text().contains(QStringLiteral("明细占位符需放在表格的一行中")),
        qPrintable(w.findChild<QLabel*>(QStringLiteral("checkLabel"))->text()));
    const QListWidget* list = w.findChild<QListWidget*>(QStringLiteral("placeholderList"));
    QCOMPARE(list->item(0)->text(), QStringLiteral("[明细.品名]（明细）"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("matchLabel"))->text().contains(QStringLiteral("已匹配 1 个占位符")), true);
    // The sheets share 订单号 and 客户: the first is the link, the other a choice.
    QComboBox* link = w.findChild<QComboBox*>(QStringLiteral("detailLink"));
    QVERIFY(link);
    QCOMPARE(link->currentText(), QStringLiteral("订单号"));
    QCOMPARE(link->count(), 2);
    QVERIFY(link->isVisible());
    // Tab from the placeholder list reaches it next, as it stands below the list.
    QWidget* next = const_cast<QListWidget*>(list)->nextInFocusChain();
    while (next != list && (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible()))
        next = next->nextInFocusChain();
    QCOMPARE(next, static_cast<QWidget*>(link));
    const auto lines_of = [&](const QString& name) {
        const std::unique_ptr<docx::Document> document =
            docx::Document::open(QDir(m_dir->filePath(QStringLiteral("output"))).filePath(name));
        QStringList lines;
        for (const docx::Table& table : document->tables()) {
            for (const std::vector<docx::Cell>& cells : table.rows())
                lines << QString::fromStdString(cells.front().paragraphs().front().text());
        }
        return lines;
    };
    dialogs::testing::answer_question(true); // go ahead, the placeholder outside the table left as it is
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    QVERIFY(prompt_texts(dialogs::testing::take_prompts()).join(QString()).contains(QStringLiteral("明细占位符不会填写")));
    QCOMPARE(lines_of(QStringLiteral("1001.docx")), (QStringList {QStringLiteral("钢笔"), QStringLiteral("纸")}));

    // Linked by 客户, each order gets all of 甲's lines; chosen with the keyboard.
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Down);
    QTRY_COMPARE(w.findChild<QComboBox*>(QStringLiteral("detailLink"))->currentText(), QStringLiteral("客户"));
    dialogs::testing::answer_question(true);
    QTest::mouseClick(w.btn_generate, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_generate->isEnabled(), 30000);
    dialogs::testing::take_prompts();
    QCOMPARE(lines_of(QStringLiteral("1002_1.docx")),
        (QStringList {QStringLiteral("钢笔"), QStringLiteral("墨水"), QStringLiteral("纸")}));
}

QTEST_MAIN(TestWindowUse)
#include "TestWindowUse.moc"
