#include "GenerationPanel.h"

#include "PanelWidgets.h"

#include <QColor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the log shows the lines a batch sent meanwhile.
constexpr qint64 kLogIntervalMs = 100;
// How long a batch runs before its pace says how long the rest will take.
constexpr qint64 kEstimateAfterMs = 3000;
const QString kPercent = QStringLiteral("%p%");
const QColor kStampColour(0x6C, 0x70, 0x86);
const QColor kFailureColour(0xE7, 0x4C, 0x3C);

} // namespace

QString progress_text(int current, int total, qint64 elapsed_ms)
{
    QString text = QStringLiteral("%1 / %2").arg(current).arg(total);
    if (current <= 0 || current >= total || elapsed_ms < kEstimateAfterMs)
        return text;
    const qint64 left = (elapsed_ms * (total - current) / current + 999) / 1000; // seconds, rounded up
    if (left < 60)
        return text + QStringLiteral("，剩余约 %1 秒").arg(left);
    const qint64 minutes = (left + 59) / 60;
    if (minutes < 60)
        return text + QStringLiteral("，剩余约 %1 分钟").arg(minutes);
    return text + QStringLiteral("，剩余约 %1 小时 %2 分钟").arg(minutes / 60).arg(minutes % 60);
}

GenerationPanel::GenerationPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("generationBar"));
    // Styled as a pane of its own (its background and top rule).
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 12);
    layout->setSpacing(8);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    m_generate = panel_widgets::make_button(QStringLiteral("开始生成"), QStringLiteral("btnGenerate"));
    m_generate->setMinimumHeight(42);
    m_preview = panel_widgets::make_button(QStringLiteral("预览"), QStringLiteral("btnPreview"));
    m_preview->setMinimumHeight(42);
    m_preview->setToolTip(QStringLiteral("按当前设置生成预览中选中的一行（未选中时为第一行），并用系统程序打开"));
    m_stop = panel_widgets::make_button(QStringLiteral("停止"), QStringLiteral("btnStop"));
    m_stop->setMinimumHeight(42);
    m_stop->setEnabled(false);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    bar->addWidget(m_generate);
    bar->addWidget(m_preview);
    bar->addWidget(m_stop);
    bar->addWidget(m_progress, 1);
    layout->addLayout(bar);

    layout->addWidget(new QLabel(QStringLiteral("生成日志:")));
    // A plain-text view lays out only the lines in sight (a rich-text one lays
    // out every line it is given); the time stamps keep their colour as
    // character formats.
    m_log = new QPlainTextEdit;
    m_log->setObjectName(QStringLiteral("logText"));
    m_log->setReadOnly(true);
    m_log->setMaximumHeight(130);
    layout->addWidget(m_log);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &GenerationPanel::flush);

    connect(m_generate, &QPushButton::clicked, this, &GenerationPanel::generate_clicked);
    connect(m_preview, &QPushButton::clicked, this, &GenerationPanel::preview_clicked);
    connect(m_stop, &QPushButton::clicked, this, &GenerationPanel::stop_clicked);
}

void GenerationPanel::begin_batch(int total)
{
    m_pendingLog.clear();
    m_pendingProgress = {};
    m_log->clear();
    m_batchClock.start();
    m_progress->setValue(0);
    m_progress->setMaximum(total);
    m_progress->setFormat(progress_text(0, total, 0));
    m_generate->setEnabled(false);
    m_preview->setEnabled(false);
    m_stop->setEnabled(true);
}

void GenerationPanel::set_stopping()
{
    m_stop->setEnabled(false);
}

void GenerationPanel::end_batch()
{
    flush();
    m_generate->setEnabled(true);
    m_preview->setEnabled(true);
    m_stop->setEnabled(false);
}

void GenerationPanel::set_previewing(bool on)
{
    m_generate->setEnabled(!on);
    m_preview->setEnabled(!on);
}

void GenerationPanel::reset_progress()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(kPercent);
}

void GenerationPanel::set_progress(int current, int total)
{
    // The bar repaints itself at once whenever its value shows a change:
    // rows that come close together move it once, with the log.
    m_pendingProgress = {current, total};
    show_pending(current == total);
}

void GenerationPanel::add_log_line(const QString& message, bool failure)
{
    // The clock is read as text once a second.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_stampSecond) {
        m_stampSecond = second;
        m_stamp = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(']');
    }
    m_pendingLog.append({m_stamp, message, failure});
    show_pending(false);
}

void GenerationPanel::show_pending(bool now)
{
    if (now || !m_shown.isValid() || m_shown.elapsed() >= kLogIntervalMs)
        flush();
    else if (!m_timer->isActive())
        m_timer->start(static_cast<int>(kLogIntervalMs - m_shown.elapsed()));
}

void GenerationPanel::flush()
{
    m_timer->stop();
    m_shown.start();
    if (m_pendingProgress.second > 0) {
        m_progress->setMaximum(m_pendingProgress.second);
        m_progress->setValue(m_pendingProgress.first);
        m_progress->setFormat(
            progress_text(m_pendingProgress.first, m_pendingProgress.second,
                m_batchClock.isValid() ? m_batchClock.elapsed() : 0));
        m_pendingProgress = {};
    }
    if (m_pendingLog.isEmpty())
        return;
    // One paragraph per line, written as text: file names and error texts are
    // shown as written, never read as markup, and nothing is parsed.
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat stampFormat;
    stampFormat.setForeground(kStampColour);
    const QTextCharFormat textFormat;
    QTextCharFormat failureFormat;
    failureFormat.setForeground(kFailureColour);
    for (const PendingLine& line : qAsConst(m_pendingLog)) {
        if (cursor.position() > 0)
            cursor.insertBlock(QTextBlockFormat(), textFormat);
        cursor.insertText(line.stamp, stampFormat);
        cursor.insertText(QLatin1Char(' ') + line.text, line.failure ? failureFormat : textFormat);
    }
    cursor.endEditBlock();
    m_pendingLog.clear();
    QScrollBar* bar = m_log->verticalScrollBar();
    bar->setValue(bar->maximum());
}
