#include "OutputPanel.h"

#include "PanelWidgets.h"
#include "convert/PdfConverter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// Each choice with the value it stands for, kept as the item's data: the
// order is written here and nowhere else.
template <typename Value>
struct Choice {
    const char* text;
    Value value;
};

constexpr Choice<NamingRule> kNamingChoices[] = {
    {"按列值命名", NamingRule::Column},
    {"按序号命名", NamingRule::Sequence},
    {"列值 + 序号", NamingRule::ColumnSequence},
};

constexpr Choice<OutputFormat> kFormatChoices[] = {
    {"Word 文档 (.docx)", OutputFormat::Docx},
    {"PDF 文档 (.pdf)", OutputFormat::Pdf},
    {"Word 和 PDF", OutputFormat::Both},
};

template <typename Value, size_t N>
void add_choices(QComboBox* combo, const Choice<Value> (&choices)[N])
{
    for (const Choice<Value>& choice : choices)
        combo->addItem(QString::fromUtf8(choice.text), static_cast<int>(choice.value));
    combo->setCurrentIndex(0);
}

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

// Shown but not choosable, so the user learns PDF exists and what it takes.
void offer_pdf_unavailable(QComboBox* format)
{
    const QString missing = pdf_output_missing_text();
    auto* model = qobject_cast<QStandardItemModel*>(format->model());
    for (int row = 0; row < format->count(); ++row) {
        if (static_cast<OutputFormat>(format->itemData(row).toInt()) == OutputFormat::Docx)
            continue;
        model->item(row)->setEnabled(false);
        model->item(row)->setToolTip(missing);
    }
    format->setToolTip(missing);
}

} // namespace

OutputPanel::OutputPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("输出设置"), parent)
{
    QVBoxLayout* layout = panel_widgets::settings_layout(this);
    layout->addLayout(panel_widgets::path_row(&m_outputDir, QStringLiteral("选择输出目录..."), &m_browse));
    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("文件命名:"), 65, &m_naming));
    add_choices(m_naming, kNamingChoices);
    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("命名列:"), 65, &m_namingColumn));
    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("输出格式:"), 65, &m_format));
    add_choices(m_format, kFormatChoices);
    if (!pdf_output_available())
        offer_pdf_unavailable(m_format);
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
}

OutputSettings OutputPanel::settings() const
{
    OutputSettings settings;
    // A folder filled in for the user is worked out again beside the template.
    settings.output_dir = m_outputDirIsDefault ? QString() : m_outputDir->text();
    settings.naming_rule = chosen<NamingRule>(m_naming);
    settings.naming_column = m_namingColumn->count() > 0 ? m_namingColumn->currentText() : QString();
    settings.output_format = chosen<OutputFormat>(m_format);
    settings.merge = m_merge->isChecked();
    settings.fill_places = m_fillAll->isChecked() ? FillPlaces::Every : FillPlaces::Default;
    return settings;
}

void OutputPanel::set_output_dir(const QString& folder)
{
    m_outputDir->setText(folder);
    m_outputDirIsDefault = false;
}

void OutputPanel::show_default_output_dir(const QString& folder)
{
    m_outputDir->setText(folder);
    m_outputDirIsDefault = true;
}

void OutputPanel::set_naming_columns(const QStringList& headers)
{
    m_namingColumn->clear();
    m_namingColumn->addItems(headers);
    if (m_namingColumn->count() > 0)
        m_namingColumn->setCurrentIndex(0);
}

void OutputPanel::set_displayed_text(bool on)
{
    const QSignalBlocker blocker(m_displayedText);
    m_displayedText->setChecked(on);
}

void OutputPanel::update_naming_choices()
{
    // One merged document has no per-row names to choose.
    const bool merging = m_merge->isChecked();
    m_naming->setEnabled(!merging);
    m_namingColumn->setEnabled(!merging && chosen<NamingRule>(m_naming) != NamingRule::Sequence);
}
