#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The spreadsheet group: the loaded workbook's path, its sheets and a
// preview of the current sheet's first rows.
class WorkbookPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit WorkbookPanel(QWidget* parent = nullptr);

    QLineEdit* path_edit() const { return m_path; }
    QPushButton* browse_button() const { return m_browse; }
    QComboBox* sheet_combo() const { return m_sheets; }
    QTableWidget* preview_table() const { return m_preview; }
    QLabel* stats_label() const { return m_stats; }

    QString path() const;
    // A workbook just loaded: its path and sheets, the first of them (already
    // loaded) chosen without a sheet change being signalled.
    void show_workbook(const QString& path, const QStringList& sheets);
    // The current sheet: its non-empty headers, its first rows and how many data rows it has.
    void show_preview(const QStringList& headers, const QList<QStringList>& rows, int row_count);
    void clear();

signals:
    void browse_clicked();
    void sheet_chosen(const QString& sheet_name);

private:
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_sheets = nullptr;
    QTableWidget* m_preview = nullptr;
    QLabel* m_stats = nullptr;
};
