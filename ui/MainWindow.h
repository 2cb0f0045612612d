#pragma once

#include "batch/GenerateWorker.h"
#include "docx/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QElapsedTimer>
#include <QPair>
#include <QMainWindow>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTableWidget;
class QPlainTextEdit;

// The only window: the file list on the left; the spreadsheet, template and
// output settings and the generation controls on the right.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The user data roles of a file list entry.
    static constexpr int kPathRole = Qt::UserRole;
    static constexpr int kKindRole = Qt::UserRole + 1;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    ExcelHandler excel_handler;
    WordHandler word_handler;
    // The latest batch; replaced by the next one, never cleared.
    std::unique_ptr<GenerateWorker> worker;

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
    QTableWidget* preview_table = nullptr;
    QLabel* data_stats_label = nullptr;
    // Template group.
    QLineEdit* word_path_edit = nullptr;
    QPushButton* btn_browse_word = nullptr;
    QLabel* placeholder_count_label = nullptr;
    QListWidget* placeholder_list = nullptr;
    QLabel* match_label = nullptr;
    // What the template check found: placeholders filling skips by default
    // and near misses; hidden when it found nothing.
    QLabel* check_label = nullptr;
    // Output group.
    QLineEdit* output_dir_edit = nullptr;
    QPushButton* btn_browse_output = nullptr;
    QComboBox* naming_combo = nullptr;
    QComboBox* naming_column_combo = nullptr;
    // Word, PDF or both; the PDF choices are disabled when nothing here converts to PDF.
    QComboBox* format_combo = nullptr;
    // All rows into one document; the naming choices are disabled while it is on.
    QCheckBox* merge_check = nullptr;
    QCheckBox* fill_all_check = nullptr;
    QCheckBox* displayed_text_check = nullptr;
    // Generation control.
    QPushButton* btn_generate = nullptr;
    QPushButton* btn_stop = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPlainTextEdit* log_text = nullptr;

    // The folder the file choosers start in: where the last one chose, in this run.
    QString last_folder;

    QScrollArea* left_scroll = nullptr;
    QScrollArea* right_scroll = nullptr;
    QSplitter* splitter = nullptr;

    // File list.
    void _add_file_item(const QString& path, const QString& kind);
    void _add_excel_file();
    void _add_word_file();
    void _delete_selected();
    void _clear_list();
    void _on_file_double_clicked(QListWidgetItem* item);
    void _update_file_count();
    // Entry texts (a folder after names that appear twice) and the bold of loaded entries.
    void _refresh_entries();
    void _add_dropped_files(const QStringList& paths);
    // Settings.
    void _browse_excel();
    void _browse_word();
    void _load_excel(const QString& path);
    void _load_word(const QString& path);
    void _on_sheet_changed(const QString& sheet_name);
    void _update_preview();
    void _update_match_status();
    void _update_template_check();
    // The check's findings in full, for the tooltip and the details box.
    QString _template_check_details() const;
    void _browse_output_dir();
    void _on_naming_changed(int index);
    void _update_naming_columns();
    void _on_displayed_text_changed(bool on);
    // Generation.
    void _start_generate();
    void _stop_generate();
    void _on_progress(int current, int total);
    void _on_log(const QString& message);
    void _on_generate_finished(bool success, const QString& message);
    // Menus.
    void _on_usage_guide();
    void _on_about_us();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _init_ui();
    void _init_menu_bar();
    QWidget* _create_left_panel();
    QWidget* _create_right_panel();
    QWidget* _create_excel_group();
    QWidget* _create_word_group();
    QWidget* _create_output_group();
    void _create_generate_controls(class QVBoxLayout* layout);
    void _apply_styles();
    void _unload_excel();
    void _unload_word();
    // The status bar's ready text and an empty progress bar, unless a batch runs.
    void _show_ready();
    QString _choose_file(const QString& title, const QString& filter);
    // Hands a still-running worker over so it is never destroyed while it runs.
    void release_worker();
    // Shows the log lines and the progress waiting to be shown.
    void _flush_log();
    // Shows them now, or when the log last showed them kLogIntervalMs ago.
    void _show_pending(bool now);

    // A batch sends a line per row: lines that come close together wait here
    // and are shown together, so the window does not lay out the log per row.
    QStringList m_pending_log; // each line's time stamp, then its text
    qint64 m_log_stamp_second = -1;
    QString m_log_stamp; // the time stamp of that second
    class QTimer* m_log_timer = nullptr;
    QElapsedTimer m_log_shown; // since the log last showed its waiting lines
    QPair<int, int> m_pending_progress; // current and total not yet shown; total 0 when none
};
