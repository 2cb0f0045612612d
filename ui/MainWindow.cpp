#include "MainWindow.h"

#include "AppInfo.h"
#include "BusyNotice.h"
#include "Dialogs.h"
#include "EngineError.h"
#include "InfoDialogs.h"
#include "RememberedFolders.h"
#include "Theme.h"
#include "WorkerKeeper.h"
#include "batch/BatchPlan.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

constexpr int kLeftPaneMinWidth = 260;
constexpr int kLeftPaneMaxWidth = 420;
// Milliseconds closeEvent waits for a stopping worker. One that needs longer is handed to
// worker_keeper by the destructor.
constexpr int kCloseWaitMs = 3000;
const char kReadyMessage[] = "就绪  |  占位符格式: [列名]";
// The kind stored with each list entry. Code that tests for kExcel treats every other kind as
// Word.
const QString kExcel = QStringLiteral("excel");
const QString kWord = QStringLiteral("word");

// The scroll area takes ownership of content, but has no parent itself, so the caller must put it
// into a layout or splitter. With no horizontal bar, the content has to follow the width of the
// area, which setWidgetResizable makes it do.
QScrollArea* make_scroll_area(QWidget* content, const QString& objectName)
{
    auto* area = new QScrollArea;
    area->setObjectName(objectName);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    return area;
}

} // namespace

// Returns the geometry without the frame, centred in available. For a 1366x768 area at (0, 0) and
// a 900x600 minimum, the frame leaves room for 1350x728, so the window becomes 1200x728. Framed,
// that is 1216x768 with its top left at (75, 0), and the result starts at (83, 32).
QRect first_window_geometry(const QRect& available, const QSize& minimum)
{
    // The frame the window system adds: a title bar above, thin borders.
    const QMargins frame(8, 32, 8, 8);
    const QSize room = available.marginsRemoved(frame).size();
    // The minimum wins over the room: an 800x600 area leaves 784x560, yet a 900x600 minimum still
    // gives 900x600. The window then runs over the right and bottom edges, since the top left
    // corner is held inside the area.
    const QSize size = QSize(std::min(1200, room.width()), std::min(900, room.height())).expandedTo(minimum);
    QRect framed(QPoint(), size.grownBy(frame));
    framed.moveCenter(available.center());
    // Never above or left of the area: the title bar stays reachable.
    framed.moveTopLeft(QPoint(std::max(framed.left(), available.left()), std::max(framed.top(), available.top())));
    return framed.marginsRemoved(frame);
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    _init_ui();
    _apply_styles();
}

// Neither worker is waited for here. One that still runs is cut off from this window, so that no
// signal reaches a half-destroyed object, and worker_keeper takes it over. A running preview is
// also told to stop, as nobody will look at its result.
MainWindow::~MainWindow()
{
    release_worker();
    if (preview_worker && preview_worker->isRunning()) {
        preview_worker->disconnect(this);
        preview_worker->stop();
        worker_keeper::keep(preview_worker.release());
    }
}

// Lets go of the batch worker whether or not it has ended. A running one is disconnected and its
// ownership passes to worker_keeper; a finished one is deleted by the reset, which does nothing
// after a release.
void MainWindow::release_worker()
{
    if (worker && worker->isRunning()) {
        worker->disconnect(this);
        worker_keeper::keep(worker.release());
    }
    worker.reset();
}

// The panels must all exist before _connect_panels, which takes their child widgets and connects
// their signals. The remembered folders are filled in after that, and the ready message comes
// last.
void MainWindow::_init_ui()
{
    setWindowTitle(QString::fromUtf8(APP_NAME));
    setWindowIcon(APP_ICON);
    setMinimumSize(900, 600);
    resize(1200, 900);

    _init_menu_bar();

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_files = new FileListPanel;
    left_scroll = make_scroll_area(m_files, QStringLiteral("leftScroll"));
    left_scroll->setMinimumWidth(kLeftPaneMinWidth);
    left_scroll->setMaximumWidth(kLeftPaneMaxWidth);
    right_scroll = make_scroll_area(_create_right_panel(), QStringLiteral("rightScroll"));
    // The batch controls and the log sit under the settings, outside their
    // scroll area: Start, Stop and the progress are in sight at any height.
    auto* right = new QWidget;
    right->setObjectName(QStringLiteral("rightPane"));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(right_scroll, 1);
    m_generation = new GenerationPanel;
    rightLayout->addWidget(m_generation);

    splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(left_scroll);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    // The two widths add up to the 1200 set by resize, and 280 lies within the left pane's limits
    // of 260 to 420.
    splitter->setSizes({280, 920});
    splitter->setHandleWidth(1);
    // A 1-px handle dragged to the edge must not hide a pane behind it.
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    setCentralWidget(central);
    _connect_panels();
    // Ctrl+Enter starts a batch and Esc stops one, wherever the focus is.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // A shortcut does not go through the button, so the button's enabled state is checked here
        // to give the keys the same limits as a click.
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] {
            if (btn_generate->isEnabled())
                _start_generate();
        });
    }
    // Esc needs no such check, because _stop_generate does nothing unless a batch is running.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &MainWindow::_stop_generate);
    setAcceptDrops(true);
    m_files->watch_drops(this);
    // Where the user last chose, in an earlier run too.
    last_folder = remembered_folders::chooser_folder();
    const QString output = remembered_folders::output_folder();
    if (!output.isEmpty())
        m_output->set_output_dir(output);
    statusBar()->showMessage(QString::fromUtf8(kReadyMessage));
}

// Creates the workbook, template and output panels as a side effect. The returned widget has no
// parent yet; make_scroll_area hands it to its scroll area.
QWidget* MainWindow::_create_right_panel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("rightPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 16, 20, 8);
    layout->setSpacing(10);
    m_workbook = new WorkbookPanel;
    m_template = new TemplatePanel;
    m_output = new OutputPanel;
    // The workbook's preview takes what height is left.
    layout->addWidget(m_workbook, 1);
    layout->addWidget(m_template);
    layout->addWidget(m_output);
    return panel;
}

void MainWindow::_connect_panels()
{
    file_list = m_files->list();
    btn_add_excel = m_files->add_excel_button();
    btn_add_word = m_files->add_word_button();
    btn_delete = m_files->delete_button();
    btn_clear = m_files->clear_button();
    file_count_label = m_files->count_label();
    connect(m_files, &FileListPanel::add_excel_clicked, this, &MainWindow::_add_excel_file);
    connect(m_files, &FileListPanel::add_word_clicked, this, &MainWindow::_add_word_file);
    connect(m_files, &FileListPanel::delete_requested, this, &MainWindow::_delete_selected);
    connect(m_files, &FileListPanel::clear_clicked, this, &MainWindow::_clear_list);
    connect(m_files, &FileListPanel::entry_double_clicked, this, &MainWindow::_on_file_double_clicked);
    connect(m_files, &FileListPanel::files_dropped, this, &MainWindow::_add_dropped_files);

    excel_path_edit = m_workbook->path_edit();
    btn_browse_excel = m_workbook->browse_button();
    sheet_combo = m_workbook->sheet_combo();
    header_row_spin = m_workbook->header_row_spin();
    preview_table = m_workbook->preview_table();
    data_stats_label = m_workbook->stats_label();
    number_hint_label = m_workbook->number_hint_label();
    connect(m_workbook, &WorkbookPanel::browse_clicked, this, &MainWindow::_browse_excel);
    connect(m_workbook, &WorkbookPanel::sheet_chosen, this, &MainWindow::_on_sheet_changed);
    connect(m_workbook, &WorkbookPanel::header_row_chosen, this, &MainWindow::_on_header_row_changed);

    word_path_edit = m_template->path_edit();
    btn_browse_word = m_template->browse_button();
    placeholder_count_label = m_template->count_label();
    placeholder_list = m_template->placeholder_list();
    match_label = m_template->match_label();
    check_label = m_template->check_label();
    connect(m_template, &TemplatePanel::browse_clicked, this, &MainWindow::_browse_word);
    connect(m_template, &TemplatePanel::link_chosen, this, [this](const QString& sheet, const QString& link) {
        m_detail_links[sheet] = link;
        // Shown again once the choice has finished telling of its change.
        QTimer::singleShot(0, this, &MainWindow::_update_match_status);
    });

    output_dir_edit = m_output->output_dir_edit();
    btn_browse_output = m_output->browse_button();
    naming_combo = m_output->naming_combo();
    naming_column_combo = m_output->naming_column_combo();
    format_combo = m_output->format_combo();
    merge_check = m_output->merge_check();
    fill_all_check = m_output->fill_all_check();
    displayed_text_check = m_output->displayed_text_check();
    connect(m_output, &OutputPanel::browse_clicked, this, &MainWindow::_browse_output_dir);
    connect(m_output, &OutputPanel::displayed_text_toggled, this, &MainWindow::_on_displayed_text_changed);
    connect(fill_all_check, &QCheckBox::toggled, this, &MainWindow::_update_match_status);
    name_pattern_edit = m_output->name_pattern_edit();
    range_combo = m_output->range_combo();
    range_rows_edit = m_output->range_rows_edit();
    filter_column_combo = m_output->filter_column_combo();
    filter_operator_combo = m_output->filter_operator_combo();
    filter_value_edit = m_output->filter_value_edit();
    connect(m_output, &OutputPanel::choice_changed, this, &MainWindow::_update_choice);

    btn_generate = m_generation->generate_button();
    btn_preview = m_generation->preview_button();
    connect(m_generation, &GenerationPanel::preview_clicked, this, &MainWindow::_preview_row);
    btn_stop = m_generation->stop_button();
    progress_bar = m_generation->progress_bar();
    log_text = m_generation->log_view();
    connect(m_generation, &GenerationPanel::generate_clicked, this, &MainWindow::_start_generate);
    connect(m_generation, &GenerationPanel::stop_clicked, this, &MainWindow::_stop_generate);
}

bool MainWindow::event(QEvent* event)
{
    // Menus and actions send a status tip, an empty one too, whenever the
    // mouse passes over them. None of ours has a tip, and the window's message
    // stays until the next message replaces it.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

// Puts the progress and the status bar back to their idle state after a loaded file has been taken
// away.
void MainWindow::_show_ready()
{
    // A running batch keeps its progress and its status message.
    if (worker && worker->isRunning())
        return;
    m_generation->reset_progress();
    statusBar()->showMessage(QString::fromUtf8(kReadyMessage));
}

void MainWindow::_init_menu_bar()
{
    add_help_menus(menuBar(), [this] { _on_usage_guide(); }, [this] { _on_about_us(); });
}

void MainWindow::_on_usage_guide()
{
    // The temporary unique_ptr lives until the end of the statement, so the dialog exists until
    // exec returns and is destroyed right after.
    make_usage_guide(this)->exec();
}

void MainWindow::_on_about_us()
{
    make_about_box(this)->exec();
}

void MainWindow::_apply_styles()
{
    init_theme_resources();
    setStyleSheet(main_window_style_sheet());
}

// ---------------------------------------------------------------- file list

void MainWindow::_mark_loaded()
{
    m_files->mark_loaded(m_workbook->path(), m_template->path());
}

// Returns an empty list when nothing was chosen and then leaves the remembered folder alone.
// Otherwise the folder of the last path becomes the start of the next chooser, in this run and in
// later ones.
QStringList MainWindow::_choose_files(const QString& title, const QString& filter)
{
    const QStringList paths = dialogs::open_file_names(this, title, filter, last_folder);
    if (!paths.isEmpty()) {
        last_folder = QFileInfo(paths.last()).absolutePath();
        remembered_folders::set_chooser_folder(last_folder);
    }
    return paths;
}

// Either path may be empty, and both files may be loaded from one drop. The note on ignored files
// comes last so that the messages of the loads do not replace it.
void MainWindow::_add_dropped_files(const QString& workbook, const QString& template_path, int ignored)
{
    if (!workbook.isEmpty())
        _load_excel(workbook);
    if (!template_path.isEmpty())
        _load_word(template_path);
    if (ignored > 0) {
        statusBar()->showMessage(
            QStringLiteral("已忽略 %1 个不支持的文件（支持 .xlsx、.xls、.docx、.doc）").arg(ignored));
    }
}

// Entries are added before the load, so the chosen file is already in the list when the load marks
// it as loaded or failed. Choosing a, b and c.xlsx adds three entries and loads c.
void MainWindow::_add_chosen_file(const QString& kind, const QString& filter)
{
    const bool excel = kind == kExcel;
    const QStringList paths =
        _choose_files(excel ? QStringLiteral("选择Excel文件") : QStringLiteral("选择Word模板文件"), filter);
    if (paths.isEmpty())
        return;
    // Every file chosen goes into the list; the last is loaded, as with a drop.
    for (const QString& path : paths)
        _add_file_item(path, kind);
    excel ? _load_excel(paths.last()) : _load_word(paths.last());
}

void MainWindow::_add_excel_file()
{
    _add_chosen_file(kExcel, QStringLiteral("Excel文件 (*.xlsx *.xls);;所有文件 (*.*)"));
}

void MainWindow::_add_word_file()
{
    _add_chosen_file(kWord, QStringLiteral("Word文件 (*.docx *.doc);;所有文件 (*.*)"));
}

void MainWindow::_on_file_double_clicked(QListWidgetItem* item)
{
    const QString path = item->data(FileListPanel::kPathRole).toString();
    if (item->data(FileListPanel::kKindRole).toString() == kExcel)
        _load_excel(path);
    else
        _load_word(path);
}

// Clears the panel, the handler and the naming columns together, so that none of them goes on
// showing the old workbook. The list marks and the status bar are left to the caller.
void MainWindow::_unload_excel()
{
    m_workbook->clear();
    excel_handler.unload();
    m_output->set_naming_columns({});
}

// An output folder that was only derived from the template goes with it; one the user chose stays.
// The placeholders and the check result are emptied too, because the match and the preflight read
// them from word_handler.
void MainWindow::_unload_word()
{
    m_template->clear();
    if (m_output->output_dir_is_default())
        m_output->show_default_output_dir(QString());
    word_handler.template_path.clear();
    word_handler.placeholders.clear();
    word_handler.picture_placeholders.clear();
    word_handler.template_check = TemplateCheck();
}

void MainWindow::_delete_selected()
{
    if (file_list->selectedItems().isEmpty()) {
        dialogs::information(this, QStringLiteral("提示"), QStringLiteral("请先选择要删除的文件"));
        return;
    }
    bool unloaded = false;
    // take_selected removes the entries and returns them. Kind and path must both equal those of
    // the loaded file before it is unloaded, so deleting other entries leaves the loaded files,
    // the progress and the status message as they are.
    for (const FileListPanel::Entry& entry : m_files->take_selected()) {
        if (entry.kind == kExcel && entry.path == m_workbook->path()) {
            _unload_excel();
            unloaded = true;
        } else if (entry.kind == kWord && entry.path == m_template->path()) {
            _unload_word();
            unloaded = true;
        }
    }
    _mark_loaded();
    _update_match_status();
    if (unloaded)
        _show_ready();
}

void MainWindow::_clear_list()
{
    if (m_files->is_empty())
        return;
    if (!dialogs::question(this, QStringLiteral("确认"), QStringLiteral("确定清空所有文件吗？")))
        return;
    m_files->clear_entries();
    _unload_excel();
    _unload_word();
    _mark_loaded();
    _show_ready();
}

// ---------------------------------------------------------------- settings

void MainWindow::_browse_word()
{
    // Unlike the add button's, this chooser offers .docx alone.
    _add_chosen_file(kWord, QStringLiteral("Word文件 (*.docx);;所有文件 (*.*)"));
}

bool MainWindow::_load_excel(const QString& path)
{
    QString failure;
    const bool loaded = dialogs::run_reported(this, QStringLiteral("加载Excel失败:"), [&] {
        excel_handler.load(path);
        m_detail_links.clear(); // another workbook's sheets link as they come
        m_workbookFile.read(path);
        m_workbook->show_workbook(path, excel_handler.sheet_names);
        _show_sheet();
        _mark_loaded();
        statusBar()->showMessage(QStringLiteral("已加载Excel: %1 (%2行数据)")
                                     .arg(QFileInfo(path).fileName())
                                     .arg(excel_handler.get_data().row_count()));
    }, load_error_message, &failure);
    if (!loaded)
        m_files->mark_failed(path, failure);
    return loaded;
}

// An empty name stands for no sheet and is ignored.
void MainWindow::_on_sheet_changed(const QString& sheet_name)
{
    if (sheet_name.isEmpty())
        return;
    dialogs::run_reported(this, QStringLiteral("加载工作表失败:"), [&] {
        excel_handler.load_sheet(sheet_name);
        _show_sheet();
    }, load_error_message);
}

// If the sheet cannot be read with the new header row, the control goes back to the row the
// handler holds, so the two do not disagree.
void MainWindow::_on_header_row_changed(int row)
{
    _reread_sheet(
        [&] { excel_handler.set_header_row(row); }, [this] { m_workbook->set_header_row(excel_handler.header_row); });
}

// Runs change and, if it fails, take_back, which resets the control the user touched. Without a
// workbook the change still reaches the handler, but there is no sheet to redraw.
void MainWindow::_reread_sheet(const std::function<void()>& change, const std::function<void()>& take_back)
{
    // The preview, the naming columns and the match all follow.
    if (!dialogs::run_reported(this, QStringLiteral("加载工作表失败:"), change, load_error_message))
        take_back();
    else if (excel_handler.workbook)
        _show_sheet();
}

// The naming columns are refreshed before _update_choice, because that reads the output panel's
// settings and builds the sample name from them.
void MainWindow::_show_sheet()
{
    _update_preview();
    _update_naming_columns();
    _update_match_status();
    _update_choice();
}

// Shows the effect of the row choice and the naming settings before a batch is started. With ten
// rows and the indices 2, 3 and 4 chosen, those rows are flagged in the preview, count is 3 and
// the sample name is made from row 2.
void MainWindow::_update_choice()
{
    const OutputSettings settings = m_output->settings();
    const SheetTable& data = excel_handler.get_data();
    // Holds either the zero-based row indices or the text of an error. On an error no row is
    // flagged, count stays -1, and the sample still uses row 0 if the sheet has data.
    const auto chosen = choose_rows(settings.rows, excel_handler.headers, data);
    const QString* rangeError = std::get_if<QString>(&chosen);
    std::vector<bool> previewChosen;
    // -1 means there is no count to show: either every row is taken or the choice is in error. An
    // empty selection gives 0 instead.
    int count = -1;
    int first = data.empty() ? -1 : 0;
    if (const auto* rows = std::get_if<std::vector<int>>(&chosen)) {
        previewChosen.assign(static_cast<std::size_t>(std::min(data.row_count(), int(WorkbookPanel::kPreviewRows))), false);
        // The flags cover only the rows in the preview. Chosen rows further down are skipped here
        // but still counted below.
        for (const int row : *rows) {
            if (static_cast<std::size_t>(row) < previewChosen.size())
                previewChosen[static_cast<std::size_t>(row)] = true;
        }
        if (!settings.rows.everything())
            count = static_cast<int>(rows->size());
        first = rows->empty() ? -1 : rows->front();
    }
    m_workbook->show_chosen_rows(previewChosen, count);

    QString patternError;
    QString sample;
    if (!data.empty()) {
        // A refused pattern takes the place of the sample. A sample is made only for the pattern
        // rule, without merging, and with a row to take values from. The template's name goes in
        // without its last suffix: offer.v2.docx gives offer.v2.
        if (const std::optional<QString> refused = naming_pattern_refusal(excel_handler, settings))
            patternError = *refused;
        else if (first >= 0 && settings.naming_rule == NamingRule::Pattern && !settings.merge)
            sample = planned_file_name(excel_handler, QFileInfo(word_handler.template_path).completeBaseName(), settings, first);
    }
    m_output->show_choice(rangeError ? *rangeError : QString(), sample, patternError);
}

void MainWindow::_update_preview()
{
    // Indices into the sheet's columns, which may leave some out. Titles and cells are picked by
    // the same indices so that they stay aligned.
    const QList<int> columns = excel_handler.shown_columns();
    QStringList titles;
    for (const int column : columns)
        titles << excel_handler.headers.at(column);
    QList<QStringList> rows;
    for (const QStringList& row : excel_handler.get_preview(WorkbookPanel::kPreviewRows)) {
        QStringList cells;
        for (const int column : columns)
            cells << row.value(column);
        rows << cells;
    }
    m_workbook->show_preview(titles, rows, excel_handler.get_data().row_count(), excel_handler.no_data_reason());
    m_workbook->show_number_hint(excel_handler.has_whole_numbers_with_point());
}

// Follows the same pattern as _load_excel: the handler first, then the panel and all that depends
// on the template, with a failure skipping the remaining steps. Returns false after the error has
// been shown and the list entry marked.
bool MainWindow::_load_word(const QString& path)
{
    QString failure;
    const bool loaded = dialogs::run_reported(this, QStringLiteral("加载Word模板失败:"), [&] {
        // Gone before an error box: the earlier message is back under it.
        std::optional<BusyNotice> converting;
        if (WordHandler::needs_conversion(path))
            converting.emplace(statusBar(), QStringLiteral("正在转换.doc模板..."));
        word_handler.load_template(path);
        // Ends the notice once the conversion is over, before the later steps put their own
        // message in the status bar.
        if (converting)
            converting->done();
        m_templateFile.read(path);
        m_template->show_template(path, word_handler.placeholders, word_handler.picture_placeholders);
        // The sample file name can contain the template's name, so it is rebuilt for the new
        // template.
        _update_choice();
        // An output folder filled in beside the last template moves beside this one.
        if (m_output->output_dir_is_default() && !m_output->output_dir_edit()->text().isEmpty())
            m_output->show_default_output_dir(default_output_dir(path));
        _update_match_status();
        _mark_loaded();
        statusBar()->showMessage(QStringLiteral("已加载Word模板: %1 (%2个占位符)")
                                     .arg(QFileInfo(path).fileName())
                                     .arg(word_handler.placeholders.size() + word_handler.picture_placeholders.size()));
    }, load_error_message, &failure);
    if (!loaded)
        m_files->mark_failed(path, failure);
    return loaded;
}

// Looks at the loaded workbook and then the template, and reads again what has changed. With
// before_batch set, a missing or unreadable file is a reason to return false; otherwise the check
// is only informative and goes on to the next file.
bool MainWindow::_reload_changed_files(bool before_batch)
{
    // A dialog opened below runs its own event loop, and closing it can activate the window and
    // ask for another check. The flag turns that nested call away.
    if (m_checkingFiles)
        return false;
    m_checkingFiles = true;
    bool ready = true;
    const struct {
        QString path;
        WatchedFile* file;
        bool workbook;
    } loaded[] = {{m_workbook->path(), &m_workbookFile, true}, {m_template->path(), &m_templateFile, false}};
    for (const auto& [path, file, workbook] : loaded) {
        if (path.isEmpty() || !ready)
            continue;
        const WatchedFile::State state = file->look(path, before_batch);
        if (state == WatchedFile::State::Gone) {
            const QString gone = QStringLiteral("文件已不存在：%1").arg(QDir::toNativeSeparators(path));
            // Outside a batch start the missing file is announced once, not at each return to the
            // window. Before a batch the warning appears each time, since the batch cannot go
            // ahead.
            const bool first = file->first_seen_gone();
            if (before_batch) {
                dialogs::warning(this, QStringLiteral("提示"), gone);
                ready = false;
            } else if (first) {
                statusBar()->showMessage(gone);
            }
            continue;
        }
        file->seen_present();
        if (state == WatchedFile::State::Unchanged)
            continue;
        // Taken before the reload, which may land on another sheet. If sheet B was shown, the
        // reload selects A and B still exists, B is chosen again through the combo box.
        const QString sheet = excel_handler.current_sheet;
        if (!(workbook ? _load_excel(path) : _load_word(path))) {
            // Records the failed attempt. ready becomes false only before a batch, which also
            // makes the loop skip the remaining file.
            file->read_failed(path);
            ready = !before_batch;
            continue;
        }
        if (workbook && sheet != excel_handler.current_sheet && excel_handler.sheet_names.contains(sheet))
            sheet_combo->setCurrentText(sheet);
        // Set after the reload so that it replaces the message of an ordinary load.
        statusBar()->showMessage(QStringLiteral("已重新读取 %1（文件已更改）").arg(QFileInfo(path).fileName()));
    }
    m_checkingFiles = false;
    return ready;
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Back from editing the workbook or template elsewhere: show what the files hold now.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !_batch_running()) {
        // The check can open dialogs, so it waits until this event has been handled. A batch may
        // start in between, hence the second test inside.
        QTimer::singleShot(0, this, [this] {
            if (!_batch_running())
                _reload_changed_files(false);
        });
    }
}

void MainWindow::_update_match_status()
{
    const QStringList headers = excel_handler.get_headers();
    const OutputSettings settings = _batch_settings();
    const FillPlaces places = settings.fill_places;
    std::vector<TemplatePanel::DetailView> views;
    std::vector<NearMiss> outside;
    QString refusal;
    std::variant<DetailPlan, PreflightRefusal> details;
    if (!headers.isEmpty() && !word_handler.template_path.isEmpty()) {
        details = plan_details(excel_handler, word_handler, settings);
        if (const auto* refused = std::get_if<PreflightRefusal>(&details))
            refusal = refused->message;
        else
            outside = std::get<DetailPlan>(details).outside_rows;
    }
    m_template->show_check(word_handler.template_check, headers, places, outside);
    // Asked to fill every place, the placeholders there use their columns too.
    m_template->show_match(filled_placeholders(word_handler, places), headers, word_handler.picture_placeholders);
    if (const auto* plan = std::get_if<DetailPlan>(&details)) {
        for (const DetailSheet& sheet : plan->sheets) {
            TemplatePanel::DetailView view {sheet.sheet, sheet.link, {}, sheet.names, sheet.data.row_count()};
            for (const QString& header : headers) {
                if (sheet.headers.contains(header) && !view.shared.contains(header))
                    view.shared << header;
            }
            views.push_back(view);
        }
    }
    m_template->show_details(views, refusal);
}

OutputSettings MainWindow::_batch_settings() const
{
    OutputSettings settings = m_output->settings();
    settings.detail_links = m_detail_links;
    return settings;
}

// The chosen folder is stored twice: as the start of the next file chooser and as the output
// folder to restore in the next run.
void MainWindow::_browse_output_dir()
{
    const QString folder = dialogs::existing_directory(this, QStringLiteral("选择输出目录"), last_folder);
    if (folder.isEmpty())
        return;
    last_folder = folder;
    m_output->set_output_dir(folder);
    remembered_folders::set_chooser_folder(folder);
    remembered_folders::set_output_folder(folder);
}

void MainWindow::_on_displayed_text_changed(bool on)
{
    _reread_sheet([&] { excel_handler.set_displayed_text(on); },
        [this] { m_output->set_displayed_text(excel_handler.displayed_text); });
}

// ---------------------------------------------------------------- generation

std::optional<BatchPlan> MainWindow::_checked_plan(
    const OutputSettings& settings, const Asker& ask, const QString& failure_line)
{
    // Holds either a refusal or a plan. Trouble during the preflight itself is reported under
    // failure_line, and a refusal of some other kind than warning or critical ends without a
    // dialog. The caller gets nullopt in all these cases and need not tell the user anything more.
    Preflight checked;
    if (!dialogs::run_reported(this, failure_line, [&] {
            checked = preflight(excel_handler, word_handler, settings, ask);
        }, unexpected_error_message))
        return std::nullopt;
    if (const auto* refusal = std::get_if<PreflightRefusal>(&checked)) {
        if (refusal->kind == PreflightRefusal::Kind::Warning)
            dialogs::warning(this, refusal->title, refusal->message);
        else if (refusal->kind == PreflightRefusal::Kind::Critical)
            dialogs::critical(this, refusal->title, refusal->message);
        return std::nullopt;
    }
    return std::get<BatchPlan>(std::move(checked));
}

void MainWindow::_start_generate()
{
    if (_batch_running() || _previewing() || !_reload_changed_files(true))
        return;
    const auto ask = [this](const PreflightQuestion& question) {
        if (!question.offers_fill_everywhere)
            return dialogs::question(this, question.title, question.text) ? PreflightAnswer::GoAhead
                                                                          : PreflightAnswer::Decline;
        switch (dialogs::question(this, question.title, question.text, QStringLiteral("一并填写"))) {
        case dialogs::Answer::Yes:
            return PreflightAnswer::GoAhead;
        case dialogs::Answer::Choice:
            return PreflightAnswer::FillEverywhere;
        case dialogs::Answer::No:
            break;
        }
        return PreflightAnswer::Decline;
    };
    const std::optional<BatchPlan> checked = _checked_plan(_batch_settings(), ask, QStringLiteral("无法开始生成:"));
    if (!checked)
        return;
    const BatchPlan& plan = *checked;
    if (plan.output_dir_is_default())
        m_output->show_default_output_dir(plan.output_dir);
    // Answered "一并填写": the box says so from now on.
    if (plan.settings.fill_places == FillPlaces::Every)
        fill_all_check->setChecked(true);

    m_generation->begin_batch(plan.data.row_count());
    release_worker();
    worker = make_worker(plan);
    connect(worker.get(), &GenerateWorker::progress_signal, this, &MainWindow::_on_progress);
    connect(worker.get(), &GenerateWorker::log_line_signal, this, &MainWindow::_on_log);
    connect(worker.get(), &GenerateWorker::finished_signal, this, &MainWindow::_on_generate_finished);
    statusBar()->showMessage(QStringLiteral("正在生成..."));
    _set_inputs_enabled(false);
    worker->start();
}

void MainWindow::_preview_row()
{
    if (_previewing() || _batch_running() || !_reload_changed_files(true))
        return;
    OutputSettings settings = _batch_settings();
    int row = m_workbook->selected_row();
    if (row < 0) {
        const auto chosen = chosen_rows(excel_handler, settings);
        if (const auto* rows = std::get_if<std::vector<int>>(&chosen))
            row = rows->empty() ? -1 : rows->front();
    }
    // One row of a workbook that has some: any trouble with the choice or
    // the inputs is said below as a batch would say it.
    if (row >= 0)
        settings.rows = RowChoice {true, QString::number(row + 1), {}};
    settings.merge = false;
    if (settings.output_format == OutputFormat::Both)
        settings.output_format = OutputFormat::Docx;
    if (!preview_folder || !preview_folder->isValid())
        preview_folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("rowquill-preview-XXXXXX")));
    settings.output_dir = preview_folder->filePath(QString::number(QDateTime::currentMSecsSinceEpoch()));
    // A look at one row asks nothing: what the questions would name shows in the document.
    const auto goAhead = [](const PreflightQuestion&) { return PreflightAnswer::GoAhead; };
    const std::optional<BatchPlan> checked = _checked_plan(settings, goAhead, QStringLiteral("无法预览:"));
    if (!checked)
        return;
    preview_worker = make_worker(*checked);
    auto failure = std::make_shared<QString>();
    connect(preview_worker.get(), &GenerateWorker::log_line_signal, this, [failure](const QString& line, bool failed) {
        if (failed)
            *failure = line;
    });
    connect(preview_worker.get(), &GenerateWorker::finished_signal, this, [this, failure](bool success, const QString& message) {
        m_previewing = false;
        m_generation->set_previewing(false);
        if (!success || preview_worker->failed_rows() > 0) {
            statusBar()->clearMessage();
            dialogs::warning(this, QStringLiteral("预览失败"), failure->isEmpty() ? message : *failure);
            return;
        }
        _on_preview_finished();
    });
    // One thing at a time: neither a batch nor another look until this one is shown.
    m_previewing = true;
    m_generation->set_previewing(true);
    statusBar()->showMessage(QStringLiteral("正在生成预览..."));
    preview_worker->start();
}

// Reads the format from the worker rather than from the panel, whose settings may have changed
// while the preview was being made.
void MainWindow::_on_preview_finished()
{
    const QString extension = preview_worker->output_format() == OutputFormat::Pdf ? QStringLiteral("*.pdf")
                                                                                   : QStringLiteral("*.docx");
    const QFileInfoList files = QDir(preview_worker->output_dir).entryInfoList({extension}, QDir::Files);
    if (files.isEmpty())
        return;
    statusBar()->showMessage(QStringLiteral("已打开预览: %1").arg(files.first().fileName()));
    dialogs::open_file(files.first().filePath());
}

// The generation panel is left out on purpose: its Stop button has to work while the inputs are
// locked.
void MainWindow::_set_inputs_enabled(bool enabled)
{
    for (QWidget* panel : std::initializer_list<QWidget*> {m_files, m_workbook, m_template, m_output})
        panel->setEnabled(enabled);
}

// Only asks the batch to stop and does not wait. The inputs are unlocked later, when
// finished_signal reaches _on_generate_finished. A preview is not affected.
void MainWindow::_stop_generate()
{
    if (worker && worker->isRunning()) {
        worker->stop();
        m_generation->set_stopping();
        statusBar()->showMessage(QStringLiteral("正在停止..."));
    }
}

void MainWindow::_on_generate_finished(bool success, const QString& message)
{
    // Inputs and buttons are restored first, ahead of the early return, so a stopped batch leaves
    // the window usable too.
    _set_inputs_enabled(true);
    m_generation->end_batch();
    statusBar()->showMessage(message);
    // A stopped or broken-off batch has said so in the status bar and the log.
    if (!success)
        return;
    // success says that the batch ran to its end, not that every row worked. Of 10 rows, 0 failed
    // gives Information, 3 give Warning and all 10 give Critical.
    const int failed = worker->failed_rows();
    const dialogs::Severity severity = failed == 0 ? dialogs::Severity::Information
        : failed < worker->data.row_count()        ? dialogs::Severity::Warning
                                                   : dialogs::Severity::Critical;
    const QString title = failed == 0 ? QStringLiteral("完成") : QStringLiteral("生成结束（有失败）");
    // The offer to open the folder is made only if at least one file was written.
    const QString open = worker->written_files() > 0 ? QStringLiteral("打开输出文件夹") : QString();
    if (dialogs::message(this, severity, title, message, open))
        dialogs::show_folder(worker->output_dir);
}

// Declining the question keeps the window open and the batch running. Otherwise the waits block
// the window for a limited time, giving the workers a chance to finish before the folder and the
// handlers are closed below.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (worker && worker->isRunning()) {
        if (!dialogs::question(this, QStringLiteral("确认退出"), QStringLiteral("正在生成文档，确定退出吗？"))) {
            event->ignore();
            return;
        }
        worker->stop();
        worker->wait(kCloseWaitMs);
    }
    if (preview_worker && preview_worker->isRunning()) {
        preview_worker->disconnect(this); // nothing to show once the window is gone
        preview_worker->stop();
        preview_worker->wait(kCloseWaitMs);
    }
    preview_folder.reset(); // the rows looked at go with the window
    excel_handler.close();
    // A .doc template's converted copy goes with the window, loaded or not.
    word_handler.close();
    event->accept();
}
