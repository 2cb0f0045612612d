#include "WorkbookPanel.h"

#include "PanelWidgets.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

WorkbookPanel::WorkbookPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Excel 数据源"), parent)
{
    QVBoxLayout* layout = panel_widgets::settings_layout(this);
    layout->addLayout(panel_widgets::path_row(
        &m_path, QStringLiteral("点击左侧添加或点击浏览选择Excel文件..."), &m_browse));
    layout->addLayout(panel_widgets::labelled_combo(QStringLiteral("工作表:"), 55, &m_sheets));
    layout->addWidget(new QLabel(QStringLiteral("数据预览 (前20行):")));
    m_preview = new QTableWidget;
    m_preview->setObjectName(QStringLiteral("previewTable"));
    m_preview->setMaximumHeight(200);
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->setAlternatingRowColors(true);
    m_preview->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_preview->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_preview);
    m_stats = new QLabel;
    m_stats->setObjectName(QStringLiteral("statsLabel"));
    layout->addWidget(m_stats);

    connect(m_browse, &QPushButton::clicked, this, &WorkbookPanel::browse_clicked);
    connect(m_sheets, &QComboBox::currentTextChanged, this, &WorkbookPanel::sheet_chosen);
}

QString WorkbookPanel::path() const
{
    return m_path->text();
}

void WorkbookPanel::show_workbook(const QString& path, const QStringList& sheets)
{
    m_path->setText(path);
    const QSignalBlocker blocker(m_sheets);
    m_sheets->clear();
    m_sheets->addItems(sheets);
}

void WorkbookPanel::show_preview(const QStringList& headers, const QList<QStringList>& rows, int row_count)
{
    m_preview->clear();
    m_preview->setColumnCount(headers.size());
    m_preview->setHorizontalHeaderLabels(headers);
    m_preview->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        // A cell keeps its position in the row; with a blank header before it,
        // it shows under the next title and the last ones fall off the end.
        for (int j = 0; j < rows[i].size() && j < headers.size(); ++j) {
            auto* item = new QTableWidgetItem(rows[i][j]);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            m_preview->setItem(i, j, item);
        }
    }
    m_preview->resizeColumnsToContents();
    // Sizing to contents also sizes the last column, and the header only
    // stretches it again when its own width or column count changes: a sheet
    // with as many columns as the one before would leave a grey strip beside
    // narrow columns. Asking for the stretch anew recomputes it.
    QHeaderView* header = m_preview->horizontalHeader();
    header->setStretchLastSection(false);
    header->setStretchLastSection(true);
    m_stats->setText(QStringLiteral("共 %1 行数据，当前预览 %2 行").arg(row_count).arg(rows.size()));
}

void WorkbookPanel::clear()
{
    m_path->clear();
    m_sheets->clear();
    m_preview->clear();
    m_preview->setRowCount(0);
    m_preview->setColumnCount(0);
    m_stats->clear();
}
