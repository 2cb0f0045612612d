#pragma once

#include <QStringList>
#include <QStringView>

#include <functional>

class QTextStream;

// Where rowquill-cli talks to: standard streams in the program, buffers in tests.
struct CliIo {
    QTextStream& out;
    QTextStream& err;
    // Answers to questions; null when standard input is not a terminal.
    QTextStream* in = nullptr;
    // Draw a progress bar on `err` (standard error is a terminal).
    bool progress = false;
};

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // a load failed, a row failed, no data, or the batch stopped
constexpr int kExitUsage = 2;
constexpr int kExitDeclined = 3; // unmatched placeholders and no go-ahead

// rowquill-cli; `arguments` excludes the program name. A batch stopped by a
// signal exits with 128 + its number (130 for Ctrl-C), as shells report it.
int run_cli(const QStringList& arguments, CliIo& io);
int run_cli(const QStringList& arguments, QTextStream& out, QTextStream& err);

// Acts like the stop button for a running batch. Safe to call from a signal
// handler; the batch notices within a fraction of a second.
void request_stop(int signal_number);

// Where the command line meets the engine: whatever an engine call raises
// (ours, running out of memory on a huge workbook, anything else) becomes a
// message for the user instead of ending the program.
// Runs `load`; when it raises, writes `failure_line` and the reason on `err` and returns false.
bool load_reported(QTextStream& err, const QString& failure_line, const std::function<void()>& load);
// Runs a command; when it raises, writes the reason on `err` and returns kExitFailure.
int command_reported(QTextStream& err, const std::function<int()>& command);

// A JSON string literal for text.
QString json_quote(const QString& text);
// The same, appended to `out`.
void append_json_quoted(QString& out, QStringView text);
