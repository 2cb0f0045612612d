#pragma once

#include "batch/OutputSettings.h"

#include <QGroupBox>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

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
    // The naming pattern, shown with the naming rule that uses it, and the
    // name it gives the first chosen row (or why it cannot) under it.
    QLineEdit* name_pattern_edit() const { return m_namePattern; }
    QLabel* name_sample_label() const { return m_nameSample; }
    // Which rows: all, by number, or by a condition on a column.
    QComboBox* range_combo() const { return m_range; }
    QLineEdit* range_rows_edit() const { return m_rangeRows; }
    QComboBox* filter_column_combo() const { return m_filterColumn; }
    QComboBox* filter_operator_combo() const { return m_filterOperator; }
    QLineEdit* filter_value_edit() const { return m_filterValue; }
    QLabel* range_error_label() const { return m_rangeError; }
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
    // The non-empty headers to name files by and to choose rows by; the
    // first is chosen for naming, the condition's column kept when it is
    // still there.
    void set_naming_columns(const QStringList& headers);
    // What the choice of rows and the naming pattern come to: why the row
    // numbers cannot be read (empty when they can), and the first chosen
    // row's file name or why the pattern names none.
    void show_choice(const QString& range_error, const QString& sample_name, const QString& pattern_error);
    // Sets the box without announcing it, as when a change is taken back.
    void set_displayed_text(bool on);
    // Enables the naming choices that apply to the current rule and merge choice.
    void update_naming_choices();

signals:
    void browse_clicked();
    void displayed_text_toggled(bool on);
    // The rows chosen, the naming rule or its pattern changed.
    void choice_changed();

private:
    // Shows the fields of the range choice and of the naming rule in use.
    void show_choice_fields();

    QLineEdit* m_outputDir = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_naming = nullptr;
    QComboBox* m_namingColumn = nullptr;
    QWidget* m_patternRow = nullptr;
    QLineEdit* m_namePattern = nullptr;
    QLabel* m_nameSample = nullptr;
    QComboBox* m_range = nullptr;
    QWidget* m_rangeRowsRow = nullptr;
    QLineEdit* m_rangeRows = nullptr;
    QWidget* m_filterRow = nullptr;
    QComboBox* m_filterColumn = nullptr;
    QComboBox* m_filterOperator = nullptr;
    QLineEdit* m_filterValue = nullptr;
    QLabel* m_rangeError = nullptr;
    QComboBox* m_format = nullptr;
    QCheckBox* m_merge = nullptr;
    QCheckBox* m_fillAll = nullptr;
    QCheckBox* m_displayedText = nullptr;
    bool m_outputDirIsDefault = true; // the field is empty or shows the folder beside the template
};
