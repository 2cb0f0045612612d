#pragma once

#include <QElapsedTimer>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// The progress bar's text during a batch: "1234 / 3000", and once the batch
// has run a few seconds, the time the rest will take at the pace so far.
QString progress_text(int current, int total, qint64 elapsed_ms);

// The batch controls: start and stop, the progress bar and the log. A batch
// sends a line per row, thousands a second: lines and progress that come
// close together wait and are shown together, so the window does not lay out
// the log or repaint the bar per row.
class GenerationPanel : public QWidget {
    Q_OBJECT

public:
    explicit GenerationPanel(QWidget* parent = nullptr);

    QPushButton* generate_button() const { return m_generate; }
    // Fills one row into a temporary folder and opens it.
    QPushButton* preview_button() const { return m_preview; }
    QPushButton* stop_button() const { return m_stop; }
    QProgressBar* progress_bar() const { return m_progress; }
    QPlainTextEdit* log_view() const { return m_log; }

    // A batch of `total` rows starts: an empty log, an empty bar, only Stop usable.
    void begin_batch(int total);
    // Stop was asked for: neither button is usable until the batch ends.
    void set_stopping();
    // The batch has ended: everything it sent is shown, Start usable again.
    void end_batch();
    // A look at one row is being made: neither Start nor another look until it is shown.
    void set_previewing(bool on);
    // The bar back to an empty 0-100, as before any batch.
    void reset_progress();
    // A log line, stamped with the local time it arrived; a failure's text is red.
    void add_log_line(const QString& message, bool failure = false);
    void set_progress(int current, int total);

signals:
    void generate_clicked();
    void preview_clicked();
    void stop_clicked();

private:
    // Shows what is waiting now, or when the log last showed it kLogIntervalMs ago.
    void show_pending(bool now);
    void flush();

    QPushButton* m_generate = nullptr;
    QPushButton* m_preview = nullptr;
    QPushButton* m_stop = nullptr;
    QProgressBar* m_progress = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QTimer* m_timer = nullptr;
    struct PendingLine {
        QString stamp;
        QString text;
        bool failure = false;
    };
    QVector<PendingLine> m_pendingLog;
    qint64 m_stampSecond = -1;
    QString m_stamp; // the time stamp of that second
    QElapsedTimer m_shown; // since the log last showed its waiting lines
    QElapsedTimer m_batchClock; // since the batch began
    QPair<int, int> m_pendingProgress; // current and total not yet shown; total 0 when none
};
