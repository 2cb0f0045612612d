#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

// Every modal interaction of the window goes through these functions, so the
// tests can answer them. Outside test mode they are the Qt dialogs.
namespace dialogs {

void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);

enum class Severity {
    Information,
    Warning,
    Critical,
};
// A message box with OK and, unless `action` is empty, a button of that text
// beside it. True when the user chose `action`.
bool message(QWidget* parent, Severity severity, const QString& title, const QString& text, const QString& action);
// Shows `folder` in the system's file manager.
void show_folder(const QString& folder);
// Opens a file with the system's program for its kind.
void open_file(const QString& path);

// Runs a user action. Whatever it raises, the engine's errors, running out of
// memory or a library's exception, ends in the box "错误" with the action's own
// failure line and the reason `reason` gives; nothing escapes to the event
// loop. True when the action succeeded; else `failure`, when given, holds the reason.
bool run_reported(QWidget* parent, const QString& failure_line, const std::function<void()>& action,
    QString (*reason)(const std::exception&), QString* failure = nullptr);
// Yes and No buttons, No the default. True for Yes.
bool question(QWidget* parent, const QString& title, const QString& text);
enum class Answer {
    No,
    Yes,
    Choice,
};
// Yes and No buttons (No the default) and a third button, `choice`.
Answer question(QWidget* parent, const QString& title, const QString& text, const QString& choice);
// Empty when the user cancels. The chooser starts in `directory`, or in the
// toolkit's default folder when that is empty.
QString open_file_name(QWidget* parent, const QString& title, const QString& filter, const QString& directory);
// Several files at once; empty when the user cancels.
QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter, const QString& directory);
QString existing_directory(QWidget* parent, const QString& title, const QString& directory);

// Test mode: nothing is shown and no folder opened. Message boxes and shown
// folders are recorded; questions and choosers take the answers queued
// beforehand, in order. A prompt with no answer queued is recorded as
// unexpected and answered No / cancelled; a message box needs none and is
// answered OK.
namespace testing {

struct Prompt {
    QString kind; // "information", "warning", "critical", "question", "file", "directory", "folder" (shown), "opened" (a file)
    QString title;
    QString text; // the message, or the file filter
    QString directory; // where a chooser starts; the folder shown; the file opened
    QString action; // a message box's button beside OK, or a question's third button, if any
};

void enable();
void disable();
void answer_question(bool yes);
// The next question is answered with its third button.
void answer_choice();
// The next chooser's answer; for a chooser of several files, several paths
// separated by '\n'.
void answer_file(const QString& path);
// The next message box with a button beside OK is answered with that button.
void choose_action();
// Everything shown or asked since the last take_prompts().
QList<Prompt> take_prompts();
// Problems a test must fail on: answers never asked for, prompts nobody answered.
QStringList take_problems();

} // namespace testing
} // namespace dialogs
