#pragma once

#include "FileListPanel.h"
#include "GenerationPanel.h"
#include "OutputPanel.h"
#include "TemplatePanel.h"
#include "WatchedFile.h"
#include "WorkbookPanel.h"
#include "batch/BatchPlan.h"
#include "batch/GenerateWorker.h"
#include "convert/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QMainWindow>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTableWidget;

// The first window's frame on a screen with this available area: 1200 × 900
// where it fits, else the area less the window's frame (never below
// `minimum`), centred in it.
QRect first_window_geometry(const QRect& available, const QSize& minimum);

// The only window: the file list on the left; the spreadsheet, template and
// output settings and the generation controls on the right, each a panel of
// its own. The window owns the engine objects and the batch, and carries out
// what the panels ask for.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    ExcelHandler excel_handler;
    WordHandler word_handler;
    // The latest batch; replaced by the next one, never cleared.
    std::unique_ptr<GenerateWorker> worker;
    // The latest look at one row, and the folder such looks go to until the
    // window closes.
    std::unique_ptr<GenerateWorker> preview_worker;
    std::unique_ptr<QTemporaryDir> preview_folder;

    // The panels' widgets, by the names the window has always given them.
    // Left pane.
    QListWidget* file_list = nullptr;
    QPushButton* btn_add_excel = nullptr;
    QPushButton* btn_add_word = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_clear = nullptr;
    QLabel* file_count_label = nullptr;
    // Spreadsheet group.
    QLineEdit* excel_path_edit = nullptr;
    QPushButton* btn_browse_excel = nullptr;
    QComboBox* sheet_combo = nullptr;
    QSpinBox* header_row_spin = nullptr;
    QTableWidget* preview_table = nullptr;
    QLabel* data_stats_label = nullptr;
    QLabel* number_hint_label = nullptr;
    // Template group.
    QLineEdit* word_path_edit = nullptr;
    QPushButton* btn_browse_word = nullptr;
    QLabel* placeholder_count_label = nullptr;
    QListWidget* placeholder_list = nullptr;
    QLabel* match_label = nullptr;
    QLabel* check_label = nullptr;
    // Output group.
    QLineEdit* output_dir_edit = nullptr;
    QPushButton* btn_browse_output = nullptr;
    QComboBox* naming_combo = nullptr;
    QComboBox* naming_column_combo = nullptr;
    QComboBox* format_combo = nullptr;
    QCheckBox* merge_check = nullptr;
    QCheckBox* fill_all_check = nullptr;
    QCheckBox* displayed_text_check = nullptr;
    QLineEdit* name_pattern_edit = nullptr;
    QComboBox* range_combo = nullptr;
    QLineEdit* range_rows_edit = nullptr;
    QComboBox* filter_column_combo = nullptr;
    QComboBox* filter_operator_combo = nullptr;
    QLineEdit* filter_value_edit = nullptr;
    // Generation control.
    QPushButton* btn_generate = nullptr;
    QPushButton* btn_preview = nullptr;
    QPushButton* btn_stop = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPlainTextEdit* log_text = nullptr;

    // The folder the file choosers start in: where the last one chose, in this
    // run or an earlier one.
    QString last_folder;

    QScrollArea* left_scroll = nullptr;
    QScrollArea* right_scroll = nullptr;
    QSplitter* splitter = nullptr;

    // File list.
    void _add_file_item(const QString& path, const QString& kind) { m_files->add_entry(path, kind); }
    void _add_excel_file();
    void _add_word_file();
    void _delete_selected();
    void _clear_list();
    void _on_file_double_clicked(QListWidgetItem* item);
    void _update_file_count() { m_files->update_count(); }
    // Settings.
    void _browse_excel() { _add_excel_file(); }
    void _browse_word();
    // True when the file loaded; a failure is shown and marked in the file list.
    bool _load_excel(const QString& path);
    bool _load_word(const QString& path);
    // Reads a loaded workbook or template again when its file changed on
    // disk. Before a batch (`before_batch`), a file that has gone is reported
    // and false returned, as when a changed file cannot be read.
    bool _reload_changed_files(bool before_batch);
    void _on_sheet_changed(const QString& sheet_name);
    void _on_header_row_changed(int row);
    void _update_preview();
    void _update_match_status();
    // The output panel's settings with the detail sheets' chosen links: what a batch runs with.
    OutputSettings _batch_settings() const;
    void _browse_output_dir();
    void _on_naming_changed(int) { m_output->update_naming_choices(); }
    void _update_naming_columns() { m_output->set_naming_columns(excel_handler.get_headers()); }
    void _on_displayed_text_changed(bool on);
    // Generation.
    void _start_generate();
    void _stop_generate();
    // The plan for a batch with these settings, or nothing when the preflight
    // refused it (said in a box, with `failure_line` for an unexpected error)
    // or the user declined.
    std::optional<BatchPlan> _checked_plan(const OutputSettings& settings, const Asker& ask, const QString& failure_line);
    // The rows chosen and the naming pattern as they stand: the preview's
    // grey rows, the count of documents, the first file name or what is wrong.
    void _update_choice();
    // Fills one row (the one selected in the preview, else the first chosen)
    // with the current settings into a temporary folder and opens it.
    void _preview_row();
    void _on_preview_finished();
    // A look at one row is being made; it ends when its file is shown.
    bool _previewing() const { return m_previewing; }
    void _on_progress(int current, int total) { m_generation->set_progress(current, total); }
    void _on_log(const QString& message, bool failure = false) { m_generation->add_log_line(message, failure); }
    void _on_generate_finished(bool success, const QString& message);
    // Menus.
    void _on_usage_guide();
    void _on_about_us();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _init_ui();
    void _init_menu_bar();
    QWidget* _create_right_panel();
    void _connect_panels();
    void _apply_styles();
    void _unload_excel();
    void _unload_word();
    // The current sheet everywhere it shows: preview, naming columns, match.
    void _show_sheet();
    // Changes how the sheet is read and shows it read so; when it cannot be
    // read, says why and has `take_back` show the choice as it still is.
    void _reread_sheet(const std::function<void()>& change, const std::function<void()>& take_back);
    // The status bar's ready text and an empty progress bar, unless a batch runs.
    void _show_ready();
    // Marks the loaded files' entries.
    void _mark_loaded();
    void _add_dropped_files(const QString& workbook, const QString& template_path, int ignored);
    QStringList _choose_files(const QString& title, const QString& filter);
    // Adds the files the user chooses with `filter` to the list and loads the last.
    void _add_chosen_file(const QString& kind, const QString& filter);
    // Hands a still-running worker over so it is never destroyed while it runs.
    void release_worker();
    bool _batch_running() const { return worker && worker->isRunning(); }
    // While a batch runs the files and settings cannot be changed.
    void _set_inputs_enabled(bool enabled);

    WatchedFile m_workbookFile;
    WatchedFile m_templateFile;
    bool m_checkingFiles = false;
    // The link column the user chose for a detail sheet, by sheet.
    std::map<QString, QString> m_detail_links;

    FileListPanel* m_files = nullptr;
    WorkbookPanel* m_workbook = nullptr;
    TemplatePanel* m_template = nullptr;
    OutputPanel* m_output = nullptr;
    GenerationPanel* m_generation = nullptr;
    bool m_previewing = false;
};
