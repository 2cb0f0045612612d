#pragma once

#include <QList>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The left pane: the workbooks and templates the user has added, each entry
// once by its full path, with the buttons that add and remove them. Entries
// of the loaded files are bold; a name that appears twice is followed by the
// folders that tell the two apart. Files dropped on the window it watches
// become entries too.
class FileListPanel : public QWidget {
    Q_OBJECT

public:
    // The user data roles of an entry.
    static constexpr int kPathRole = Qt::UserRole;
    static constexpr int kKindRole = Qt::UserRole + 1;

    struct Entry {
        QString path;
        QString kind; // "excel" or "word"
    };

    explicit FileListPanel(QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QPushButton* add_excel_button() const { return m_addExcel; }
    QPushButton* add_word_button() const { return m_addWord; }
    QPushButton* delete_button() const { return m_delete; }
    QPushButton* clear_button() const { return m_clear; }
    QLabel* count_label() const { return m_count; }

    // Appends an entry unless one has the same path; false when one had.
    bool add_entry(const QString& path, const QString& kind);
    // Removes the selected entries and returns them, in list order.
    QList<Entry> take_selected();
    void clear_entries();
    bool is_empty() const;
    // Shows which files are loaded: their entries are bold.
    void mark_loaded(const QString& workbook, const QString& template_path);
    // The entry of `path` failed to load: shown in red, `error` in its tooltip,
    // until it loads.
    void mark_failed(const QString& path, const QString& error);
    void update_count();
    // Takes files dropped anywhere on `window` (which must accept drops).
    void watch_drops(QWidget* window);

signals:
    void add_excel_clicked();
    void add_word_clicked();
    void delete_requested();
    void clear_clicked();
    void entry_double_clicked(QListWidgetItem* item);
    // Files dropped and added; the last of each kind is to be loaded, as if
    // they had been added one by one. `ignored` counts what no entry can hold.
    void files_dropped(const QString& workbook, const QString& template_path, int ignored);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh_entries();
    // Files dragged over the window would go into the list: it says so.
    void show_drop_target(bool on);
    void add_dropped_files(const QStringList& paths);

    QListWidget* m_list = nullptr;
    QPushButton* m_addExcel = nullptr;
    QPushButton* m_addWord = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_dropTarget = nullptr;
    QString m_loadedWorkbook;
    QString m_loadedTemplate;
    QHash<QString, QString> m_failed; // path -> why it did not load
};
