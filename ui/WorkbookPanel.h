#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The spreadsheet group: the loaded workbook's path, its sheets, the row the
// headers are in and a preview of the current sheet's first rows.
class WorkbookPanel : public QGroupBox {
    Q_OBJECT

public:
    // How many data rows the preview shows.
    static constexpr int kPreviewRows = 20;
    // The preview is never shorter than this many rows.
    static constexpr int kMinVisibleRows = 10;

    explicit WorkbookPanel(QWidget* parent = nullptr);

    QLineEdit* path_edit() const { return m_path; }
    QPushButton* browse_button() const { return m_browse; }
    QComboBox* sheet_combo() const { return m_sheets; }
    QSpinBox* header_row_spin() const { return m_headerRow; }
    QTableWidget* preview_table() const { return m_preview; }
    QLabel* stats_label() const { return m_stats; }
    QLabel* number_hint_label() const { return m_numberHint; }

    QString path() const;
    // A workbook just loaded: its path and sheets, the first of them (already
    // loaded) chosen without a sheet change being signalled.
    void show_workbook(const QString& path, const QStringList& sheets);
    // Sets the header row without announcing it, as when a change is taken back.
    void set_header_row(int row);
    // The current sheet: the titles of the columns shown (blank ones too), its
    // first rows as the cells of those columns, how many data rows it has and,
    // when it has none, why.
    void show_preview(
        const QStringList& titles, const QList<QStringList>& rows, int row_count, const QString& no_data_reason);
    // Which rows a batch takes: the preview greys the others, and the
    // statistics say how many documents there will be (when rows are chosen
    // at all: `chosen` below 0 for every row).
    void show_chosen_rows(const std::vector<bool>& preview_rows_chosen, int chosen);
    // The data row selected in the preview (from 0), or -1.
    int selected_row() const;
    // Whether to point out that legacy .xls numbers show as 15000.0.
    void show_number_hint(bool shown);
    void clear();

signals:
    void browse_clicked();
    void sheet_chosen(const QString& sheet_name);
    void header_row_chosen(int row);

private:
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_sheets = nullptr;
    QSpinBox* m_headerRow = nullptr;
    QTableWidget* m_preview = nullptr;
    QLabel* m_stats = nullptr;
    QLabel* m_numberHint = nullptr;
    // What the statistics are made of.
    int m_rowCount = 0;
    int m_previewCount = 0;
    QString m_noDataReason;
    int m_chosen = -1; // documents of the chosen rows; below 0 when every row is taken

    void show_stats();
};
