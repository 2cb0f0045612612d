#include "OutputPanel.h"

#include "PanelWidgets.h"
#include "convert/PdfConverter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// Each choice with the value it stands for, kept as the item's data: the
// order is written here and nowhere else.
template <typename Value>
struct Choice {
    // UTF-8 bytes, decoded with fromUtf8 when the combo is filled.
    const char* text;
    // Goes through int on its way into the item data and back, so a type used here must survive
    // both casts.
    Value value;
};

// The first entry is the choice a new panel starts with, here naming by column.
constexpr Choice<NamingRule> kNamingChoices[] = {
    {"按列值命名", NamingRule::Column},
    {"按序号命名", NamingRule::Sequence},
    {"列值 + 序号", NamingRule::ColumnSequence},
    {"按模式命名", NamingRule::Pattern},
};

// Which rows a batch takes.
enum class RangeMode {
    // Adds nothing to the settings: settings() leaves their rows member as constructed.
    All,
    Numbers,
    Filter,
};

// Starts on the entry for all rows, so a new panel shows neither the row numbers nor the
// condition.
constexpr Choice<RangeMode> kRangeChoices[] = {
    {"全部", RangeMode::All},
    {"行号", RangeMode::Numbers},
    {"筛选", RangeMode::Filter},
};

// The value answers "must the cell equal the text?"; it is stored as 1 or 0 and read back with
// chosen<bool>().
constexpr Choice<bool> kOperatorChoices[] = {
    {"=", true},
    {"≠", false},
};

// The width of the captions before the rows' fields, so the fields line up.
constexpr int kCaptionWidth = 65;

QComboBox* make_combo(const QString& object_name, const QString& accessible_name)
{
    // Created without a parent; the layout it is added to hands it to the row's widget, which then
    // owns it.
    auto* combo = new QComboBox;
    combo->setObjectName(object_name);
    combo->setAccessibleName(accessible_name);
    panel_widgets::wheel_needs_focus(combo);
    return combo;
}

// A line of text under a row that wraps: a sample or what is wrong.
QLabel* make_note(const QString& object_name)
{
    auto* label = new QLabel;
    label->setObjectName(object_name);
    label->setWordWrap(true);
    return label;
}

QLineEdit* make_edit(const QString& placeholder, const QString& object_name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(object_name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// A row of widgets without margins of its own, to show and hide as one.
QWidget* row_of(QHBoxLayout** layout)
{
    auto* row = new QWidget;
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return row;
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setFixedWidth(kCaptionWidth);
    return label;
}

// Marks a field as holding something that cannot be used (a red frame).
void mark_invalid(QWidget* widget, bool invalid)
{
    // A property never set reads as false, so marking a fresh widget valid does nothing, and
    // repeated calls with the same state skip the restyling below.
    if (widget->property("invalid").toBool() == invalid)
        return;
    widget->setProperty("invalid", invalid);
    // Qt does not reapply a style sheet when a dynamic property changes; taking the style off and
    // putting it on again makes selectors on "invalid" take effect.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

constexpr Choice<OutputFormat> kFormatChoices[] = {
    {"Word 文档 (.docx)", OutputFormat::Docx},
    {"PDF 文档 (.pdf)", OutputFormat::Pdf},
    {"Word 和 PDF", OutputFormat::Both},
};

// The array is taken by reference so its length N is deduced and a table can grow without a count
// to update. The constructor calls this before connecting signals, so filling a combo announces
// nothing.
template <typename Value, size_t N>
void add_choices(QComboBox* combo, const Choice<Value> (&choices)[N])
{
    for (const Choice<Value>& choice : choices)
        combo->addItem(QString::fromUtf8(choice.text), static_cast<int>(choice.value));
    combo->setCurrentIndex(0);
}

// Value must be the type the combo was filled with, since nothing checks it: the stored int is
// simply cast. With no current item the data reads as 0, which casts to whatever has that value,
// such as RangeMode::All.
template <typename Value>
Value chosen(const QComboBox* combo)
{
    return static_cast<Value>(combo->currentData().toInt());
}

QCheckBox* make_check(const QString& text, const QString& object_name)
{
    auto* check = new QCheckBox(text);
    check->setObjectName(object_name);
    check->setCursor(Qt::PointingHandCursor);
    return check;
}

// The choices that make PDFs.
QList<QStandardItem*> pdf_items(QComboBox* format)
{
    QList<QStandardItem*> items;
    auto* model = qobject_cast<QStandardItemModel*>(format->model());
    for (int row = 0; row < format->count(); ++row) {
        if (static_cast<OutputFormat>(format->itemData(row).toInt()) != OutputFormat::Docx)
            items << model->item(row);
    }
    return items;
}

// Shown but not choosable, so the user learns PDF exists and what it takes.
void offer_pdf_unavailable(QComboBox* format)
{
    const QString missing = pdf_output_missing_text();
    for (QStandardItem* item : pdf_items(format)) {
        item->setEnabled(false);
        item->setToolTip(missing);
    }
    format->setToolTip(missing);
}

// Where PDFs could be made by more than one office, the choices say which does.
void name_pdf_converter(QComboBox* format)
{
    const QString via = pdf_output_via_text();
    if (via.isEmpty())
        return;
    for (QStandardItem* item : pdf_items(format))
        item->setToolTip(via);
}

} // namespace

OutputPanel::OutputPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("输出设置"), parent)
{
    QVBoxLayout* layout = panel_widgets::settings_layout(this);
    layout->addLayout(panel_widgets::path_row(&m_outputDir, QStringLiteral("选择输出目录..."), &m_browse));
    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("文件命名:"), kCaptionWidth, &m_naming));
    add_choices(m_naming, kNamingChoices);
    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("命名列:"), kCaptionWidth, &m_namingColumn));
    QHBoxLayout* patternLayout = nullptr;
    m_patternRow = row_of(&patternLayout);
    m_namePattern = make_edit(QStringLiteral("如 {部门}-{姓名}，{序号} 为行号，{模板} 为模板名"), QStringLiteral("namePatternEdit"));
    patternLayout->addWidget(caption(QStringLiteral("命名模式:")));
    patternLayout->addWidget(m_namePattern);
    layout->addWidget(m_patternRow);
    m_nameSample = make_note(QStringLiteral("nameSampleLabel"));
    layout->addWidget(m_nameSample);

    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("生成范围:"), kCaptionWidth, &m_range));
    m_range->setObjectName(QStringLiteral("rangeCombo"));
    add_choices(m_range, kRangeChoices);
    QHBoxLayout* rowsLayout = nullptr;
    m_rangeRowsRow = row_of(&rowsLayout);
    m_rangeRows = make_edit(QStringLiteral("如 2-5,9,12-（第一行数据为 1）"), QStringLiteral("rangeRowsEdit"));
    rowsLayout->addWidget(caption(QString()));
    rowsLayout->addWidget(m_rangeRows);
    layout->addWidget(m_rangeRowsRow);
    QHBoxLayout* filterLayout = nullptr;
    m_filterRow = row_of(&filterLayout);
    m_filterColumn = make_combo(QStringLiteral("filterColumnCombo"), QStringLiteral("筛选的列"));
    m_filterOperator = make_combo(QStringLiteral("filterOperatorCombo"), QStringLiteral("等于或不等于"));
    add_choices(m_filterOperator, kOperatorChoices);
    m_filterValue = make_edit(QStringLiteral("值"), QStringLiteral("filterValueEdit"));
    filterLayout->addWidget(caption(QString()));
    filterLayout->addWidget(m_filterColumn, 2);
    filterLayout->addWidget(m_filterOperator);
    filterLayout->addWidget(m_filterValue, 3);
    layout->addWidget(m_filterRow);
    m_rangeError = make_note(QStringLiteral("rangeErrorLabel"));
    layout->addWidget(m_rangeError);
    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("输出格式:"), kCaptionWidth, &m_format));
    add_choices(m_format, kFormatChoices);
    if (!pdf_output_available())
        offer_pdf_unavailable(m_format);
    else
        name_pdf_converter(m_format);
    m_merge = make_check(QStringLiteral("合并为一个文档（便于打印）"), QStringLiteral("mergeCheck"));
    m_fillAll = make_check(
        QStringLiteral("同时填写文本框、首页/偶数页页眉页脚、脚注和尾注"), QStringLiteral("fillAllCheck"));
    m_displayedText = make_check(QStringLiteral("按 Excel 中显示的格式填写（如 15,000.00、2026年3月2日）"),
        QStringLiteral("displayedTextCheck"));
    layout->addWidget(m_merge);
    layout->addWidget(m_fillAll);
    layout->addWidget(m_displayedText);

    connect(m_browse, &QPushButton::clicked, this, &OutputPanel::browse_clicked);
    connect(m_naming, qOverload<int>(&QComboBox::currentIndexChanged), this, &OutputPanel::update_naming_choices);
    connect(m_merge, &QCheckBox::toggled, this, &OutputPanel::update_naming_choices);
    connect(m_displayedText, &QCheckBox::toggled, this, &OutputPanel::displayed_text_toggled);
    for (QComboBox* combo : {m_naming, m_namingColumn, m_range, m_filterColumn, m_filterOperator})
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &OutputPanel::choice_changed);
    for (QLineEdit* edit : {m_namePattern, m_rangeRows, m_filterValue})
        connect(edit, &QLineEdit::textChanged, this, &OutputPanel::choice_changed);
    connect(m_merge, &QCheckBox::toggled, this, &OutputPanel::choice_changed);
    connect(m_range, qOverload<int>(&QComboBox::currentIndexChanged), this, &OutputPanel::show_choice_fields);
    show_choice_fields();
}

// Hiding a field leaves its text in place, so switching from row numbers to all and back brings
// the typed numbers back. The rows already have a parent when the constructor calls this;
// setVisible(true) on a parentless widget would open it as a window of its own.
void OutputPanel::show_choice_fields()
{
    const RangeMode mode = chosen<RangeMode>(m_range);
    m_rangeRowsRow->setVisible(mode == RangeMode::Numbers);
    m_filterRow->setVisible(mode == RangeMode::Filter);
    const bool pattern = chosen<NamingRule>(m_naming) == NamingRule::Pattern;
    m_patternRow->setVisible(pattern);
    // An empty sample is hidden too, so it takes no space under the pattern.
    m_nameSample->setVisible(pattern && !m_nameSample->text().isEmpty());
}

// The range message is shown in whatever mode it arrives, but the red frame goes to the field
// behind it: the row numbers in Numbers mode, the column in Filter mode, neither for all rows.
void OutputPanel::show_choice(const QString& range_error, const QString& sample_name, const QString& pattern_error)
{
    m_rangeError->setText(range_error);
    m_rangeError->setVisible(!range_error.isEmpty());
    const RangeMode mode = chosen<RangeMode>(m_range);
    mark_invalid(m_rangeRows, mode == RangeMode::Numbers && !range_error.isEmpty());
    mark_invalid(m_filterColumn, mode == RangeMode::Filter && !range_error.isEmpty());
    const bool pattern = chosen<NamingRule>(m_naming) == NamingRule::Pattern;
    mark_invalid(m_namePattern, pattern && !pattern_error.isEmpty());
    mark_invalid(m_nameSample, !pattern_error.isEmpty());
    // An error takes precedence over a sample name, and with neither the label is emptied.
    m_nameSample->setText(!pattern_error.isEmpty() ? pattern_error
            : sample_name.isEmpty()                ? QString()
                                                   : QStringLiteral("第一份文件名：%1").arg(sample_name));
    // Has to follow setText(), because the sample's visibility depends on the text just written.
    show_choice_fields();
}

OutputSettings OutputPanel::settings() const
{
    OutputSettings settings;
    // A folder filled in for the user is worked out again beside the template.
    settings.output_dir = m_outputDirIsDefault ? QString() : QDir::fromNativeSeparators(m_outputDir->text());
    settings.naming_rule = chosen<NamingRule>(m_naming);
    settings.naming_column = m_namingColumn->count() > 0 ? m_namingColumn->currentText() : QString();
    settings.name_pattern = m_namePattern->text();
    switch (chosen<RangeMode>(m_range)) {
    case RangeMode::All:
        break;
    case RangeMode::Numbers:
        settings.rows.by_number = true;
        settings.rows.ranges = m_rangeRows->text();
        break;
    case RangeMode::Filter:
        settings.rows.conditions.push_back(
            {m_filterColumn->currentText(), chosen<bool>(m_filterOperator), m_filterValue->text()});
        break;
    }
    settings.output_format = chosen<OutputFormat>(m_format);
    settings.merge = m_merge->isChecked();
    settings.fill_places = m_fillAll->isChecked() ? FillPlaces::Every : FillPlaces::Default;
    return settings;
}

void OutputPanel::set_output_dir(const QString& folder)
{
    m_outputDir->setText(QDir::toNativeSeparators(folder));
    m_outputDirIsDefault = false;
}

void OutputPanel::show_default_output_dir(const QString& folder)
{
    m_outputDir->setText(QDir::toNativeSeparators(folder));
    m_outputDirIsDefault = true;
}

// Both combos are refilled from the same headers, but the naming column returns to the first while
// the filter column is looked up again by its text.
void OutputPanel::set_naming_columns(const QStringList& headers)
{
    {
        // One change for the whole list, announced once below.
        const QSignalBlocker naming(m_namingColumn);
        const QSignalBlocker filter(m_filterColumn);
        m_namingColumn->clear();
        m_namingColumn->addItems(headers);
        if (m_namingColumn->count() > 0)
            m_namingColumn->setCurrentIndex(0);
        // The condition's column stays chosen; once chosen and gone, none is
        // (rather than quietly another).
        const QString column = m_filterColumn->currentText();
        // Clearing also drops the current text, which is why it was copied first.
        m_filterColumn->clear();
        m_filterColumn->addItems(headers);
        // If 姓名 was chosen and the new headers are 部门, 姓名, indexOf gives 1 and it stays chosen; if
        // it is missing, -1 undoes the selection of the first item that addItems() makes in an
        // empty combo. With nothing chosen before, the first header is taken.
        m_filterColumn->setCurrentIndex(column.isEmpty() ? 0 : static_cast<int>(headers.indexOf(column)));
    }
    // Sent even if the selections look the same, since the blocked combos could not report that
    // the headers behind them changed.
    emit choice_changed();
}

void OutputPanel::set_displayed_text(bool on)
{
    // The box's toggled signal is forwarded as displayed_text_toggled, so without the blocker
    // taking a change back would be announced as a new one.
    const QSignalBlocker blocker(m_displayedText);
    m_displayedText->setChecked(on);
}

// Disabling leaves the selections alone, so unticking merge restores the earlier naming, and
// settings() still reports the rule meanwhile. The constructor need not call this: its starting
// state, naming by column without merging, has these fields enabled, as new widgets are.
void OutputPanel::update_naming_choices()
{
    // One merged document has no per-row names to choose.
    const bool merging = m_merge->isChecked();
    m_naming->setEnabled(!merging);
    const NamingRule rule = chosen<NamingRule>(m_naming);
    m_namingColumn->setEnabled(!merging && (rule == NamingRule::Column || rule == NamingRule::ColumnSequence));
    m_namePattern->setEnabled(!merging);
    // The rule may have just changed to or from the pattern, whose row is shown for that rule
    // alone.
    show_choice_fields();
}
