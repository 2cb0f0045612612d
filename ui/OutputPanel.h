#pragma once

#include "batch/OutputSettings.h"

#include <QGroupBox>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// The output group: folder, naming, format and the options. The only place
// that knows which choice of its widgets stands for which engine value.
class OutputPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit OutputPanel(QWidget* parent = nullptr);

    QLineEdit* output_dir_edit() const { return m_outputDir; }
    QPushButton* browse_button() const { return m_browse; }
    QComboBox* naming_combo() const { return m_naming; }
    QComboBox* naming_column_combo() const { return m_namingColumn; }
    // Word, PDF or both; the PDF choices are disabled when nothing here converts to PDF.
    QComboBox* format_combo() const { return m_format; }
    // All rows into one document; the naming choices are disabled while it is on.
    QCheckBox* merge_check() const { return m_merge; }
    QCheckBox* fill_all_check() const { return m_fillAll; }
    QCheckBox* displayed_text_check() const { return m_displayedText; }

    OutputSettings settings() const;
    // The folder the user chose: it stays whatever template is loaded.
    void set_output_dir(const QString& folder);
    // The folder beside the template, filled in for the user ("" for none): it
    // moves when another template is loaded.
    void show_default_output_dir(const QString& folder);
    bool output_dir_is_default() const { return m_outputDirIsDefault; }
    // The non-empty headers to name files by; the first is chosen.
    void set_naming_columns(const QStringList& headers);
    // Sets the box without announcing it, as when a change is taken back.
    void set_displayed_text(bool on);
    // Enables the naming choices that apply to the current rule and merge choice.
    void update_naming_choices();

signals:
    void browse_clicked();
    void displayed_text_toggled(bool on);

private:
    QLineEdit* m_outputDir = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_naming = nullptr;
    QComboBox* m_namingColumn = nullptr;
    QComboBox* m_format = nullptr;
    QCheckBox* m_merge = nullptr;
    QCheckBox* m_fillAll = nullptr;
    QCheckBox* m_displayedText = nullptr;
    bool m_outputDirIsDefault = true; // the field is empty or shows the folder beside the template
};
