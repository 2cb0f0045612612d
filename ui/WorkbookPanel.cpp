#include "WorkbookPanel.h"

#include "PanelWidgets.h"
#include "sheet/ExcelHandler.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kColumnRoom = 12; // pixels beside a column's widest text

// The preview: kMinVisibleRows rows high (a short sheet's rows), taller when
// the pane has height to spare, and Shift with the wheel moves it sideways as
// spreadsheets do.
class PreviewTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    // The pane lays out its groups at their preferred heights (its labels
    // wrap), so the preferred height is the least one too: any more would
    // push the other groups down for good.
    QSize minimumSizeHint() const override
    {
        // A short sheet takes no more room than its rows (and a few empty
        // ones before any is loaded).
        const int rows = std::clamp(rowCount(), kFewestRows, WorkbookPanel::kMinVisibleRows);
        return {QTableWidget::minimumSizeHint().width(), height_for_rows(rows)};
    }

    QSize sizeHint() const override { return {QTableWidget::sizeHint().width(), minimumSizeHint().height()}; }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (!(event->modifiers() & Qt::ShiftModifier)) {
            QTableWidget::wheelEvent(event);
            return;
        }
        // Without Shift, which a scroll bar takes as "a page at a time", and
        // as a turn of the wheel, which a horizontal bar takes as sideways.
        // Taken here even when the columns cannot move: never the page's.
        const auto turn = [](QPoint delta) { return QPoint(0, delta.y() != 0 ? delta.y() : delta.x()); };
        QWheelEvent sideways(event->position(), event->globalPosition(), turn(event->pixelDelta()),
            turn(event->angleDelta()), event->buttons(), event->modifiers() & ~Qt::ShiftModifier, event->phase(),
            event->inverted(), event->source());
        QApplication::sendEvent(horizontalScrollBar(), &sideways);
        event->accept();
    }

private:
    static constexpr int kFewestRows = 3;

    int height_for_rows(int rows) const
    {
        // An empty header has no height of its own yet; it is about a row's.
        const int row = verticalHeader()->defaultSectionSize();
        const int header = std::max(horizontalHeader()->sizeHint().height(), row);
        return 2 * frameWidth() + header + rows * row + horizontalScrollBar()->sizeHint().height();
    }
};

} // namespace

WorkbookPanel::WorkbookPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Excel 数据源"), parent)
{
    QVBoxLayout* layout = panel_widgets::settings_layout(this);
    layout->addLayout(panel_widgets::path_row(
        &m_path, QStringLiteral("点击左侧添加或点击浏览选择Excel文件..."), &m_browse));
    QHBoxLayout* sheetRow = panel_widgets::labelled_combo(QStringLiteral("工作表:"), 55, &m_sheets);
    m_headerRow = new QSpinBox;
    m_headerRow->setObjectName(QStringLiteral("headerRowSpin"));
    m_headerRow->setRange(1, kMaxHeaderRow);
    m_headerRow->setValue(1);
    // One reload when the number is complete, not one per digit typed.
    m_headerRow->setKeyboardTracking(false);
    m_headerRow->setToolTip(QStringLiteral("列名所在的行：其上的行（如合并的标题）不读取，其下各行为数据"));
    panel_widgets::wheel_needs_focus(m_headerRow);
    sheetRow->addSpacing(12);
    sheetRow->addWidget(new QLabel(QStringLiteral("表头所在行:")));
    sheetRow->addWidget(m_headerRow);
    layout->addLayout(sheetRow);
    layout->addWidget(new QLabel(QStringLiteral("数据预览 (前%1行):").arg(kPreviewRows)));
    m_preview = new PreviewTable;
    m_preview->setObjectName(QStringLiteral("previewTable"));
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->setAlternatingRowColors(true);
    m_preview->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_preview->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_preview->horizontalHeader()->setStretchLastSection(true);
    // The preview takes the height the pane has to spare.
    layout->addWidget(m_preview, 1);
    m_stats = new QLabel;
    m_stats->setObjectName(QStringLiteral("statsLabel"));
    layout->addWidget(m_stats);
    m_numberHint = new QLabel(QStringLiteral("旧版 .xls 的数字带 .0；勾选「按 Excel 中显示的格式填写」可按表格显示"));
    m_numberHint->setObjectName(QStringLiteral("numberHint"));
    m_numberHint->setWordWrap(true);
    m_numberHint->setVisible(false);
    layout->addWidget(m_numberHint);

    connect(m_browse, &QPushButton::clicked, this, &WorkbookPanel::browse_clicked);
    connect(m_sheets, &QComboBox::currentTextChanged, this, &WorkbookPanel::sheet_chosen);
    connect(m_headerRow, qOverload<int>(&QSpinBox::valueChanged), this, &WorkbookPanel::header_row_chosen);
}

QString WorkbookPanel::path() const
{
    // Shown as the system writes paths (backslashes on Windows), kept in Qt's form.
    return QDir::fromNativeSeparators(m_path->text());
}

void WorkbookPanel::show_workbook(const QString& path, const QStringList& sheets)
{
    m_path->setText(QDir::toNativeSeparators(path));
    const QSignalBlocker blocker(m_sheets);
    m_sheets->clear();
    m_sheets->addItems(sheets);
}

void WorkbookPanel::set_header_row(int row)
{
    const QSignalBlocker blocker(m_headerRow);
    m_headerRow->setValue(row);
}

void WorkbookPanel::show_preview(
    const QStringList& titles, const QList<QStringList>& rows, int row_count, const QString& no_data_reason)
{
    m_preview->clear();
    m_preview->setColumnCount(titles.size());
    m_preview->setHorizontalHeaderLabels(titles);
    m_preview->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        for (int j = 0; j < rows[i].size() && j < titles.size(); ++j) {
            auto* item = new QTableWidgetItem(rows[i][j]);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            m_preview->setItem(i, j, item);
        }
    }
    m_preview->resizeColumnsToContents();
    // Room around each column's text. (Padding in the style sheet would also
    // move a selected row's text, which the style pads alone.)
    // The last column takes what width is left anyway.
    for (int column = 0; column + 1 < m_preview->columnCount(); ++column)
        m_preview->setColumnWidth(column, m_preview->columnWidth(column) + kColumnRoom);
    // Sizing to contents also sizes the last column, and the header only
    // stretches it again when its own width or column count changes: a sheet
    // with as many columns as the one before would leave a grey strip beside
    // narrow columns. Asking for the stretch anew recomputes it.
    QHeaderView* header = m_preview->horizontalHeader();
    header->setStretchLastSection(false);
    header->setStretchLastSection(true);
    // The header's height counts in the preview's: it has one now.
    m_preview->updateGeometry();
    m_rowCount = row_count;
    m_previewCount = rows.size();
    m_noDataReason = no_data_reason;
    show_stats();
}

void WorkbookPanel::show_stats()
{
    if (!m_noDataReason.isEmpty())
        m_stats->setText(m_noDataReason);
    else if (m_chosen < 0)
        m_stats->setText(QStringLiteral("共 %1 行数据，当前预览 %2 行").arg(m_rowCount).arg(m_previewCount));
    else
        m_stats->setText(QStringLiteral("共 %1 行数据，将生成 %2 份，当前预览 %3 行")
                             .arg(m_rowCount)
                             .arg(m_chosen)
                             .arg(m_previewCount));
}

void WorkbookPanel::show_chosen_rows(const std::vector<bool>& preview_rows_chosen, int chosen)
{
    // The grey of the style's disabled fields: the row is there, but not taken.
    const QColor left(0xA0, 0xA7, 0xB0);
    for (int row = 0; row < m_preview->rowCount(); ++row) {
        const bool kept = static_cast<std::size_t>(row) >= preview_rows_chosen.size()
            || preview_rows_chosen[static_cast<std::size_t>(row)];
        for (int column = 0; column < m_preview->columnCount(); ++column) {
            if (QTableWidgetItem* item = m_preview->item(row, column)) {
                item->setForeground(kept ? QBrush() : QBrush(left));
                item->setToolTip(kept ? QString() : QStringLiteral("不在生成范围内"));
            }
        }
    }
    m_chosen = chosen;
    if (m_rowCount > 0)
        show_stats();
}

int WorkbookPanel::selected_row() const
{
    const QItemSelectionModel* selection = m_preview->selectionModel();
    if (!selection)
        return -1;
    // The row the user is on, when it is among those selected; else the first selected.
    const QModelIndexList rows = selection->selectedRows();
    for (const QModelIndex& index : rows) {
        if (index.row() == m_preview->currentRow())
            return index.row();
    }
    return rows.isEmpty() ? -1 : rows.first().row();
}

void WorkbookPanel::show_number_hint(bool shown)
{
    m_numberHint->setVisible(shown);
}

void WorkbookPanel::clear()
{
    m_path->clear();
    m_sheets->clear();
    m_preview->clear();
    m_preview->setRowCount(0);
    m_preview->updateGeometry();
    m_preview->setColumnCount(0);
    m_stats->clear();
    m_rowCount = 0;
    m_previewCount = 0;
    m_noDataReason.clear();
    m_numberHint->setVisible(false);
}
