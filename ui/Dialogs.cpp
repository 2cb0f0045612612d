/*
 * Shows message boxes, questions and file choosers, or in test mode notes them down and answers
 * from queues. Before anything appears on screen, record() is asked: when testing is enabled it
 * stores a prompt and returns true, and the caller then takes its answer from TestState instead of
 * running a real dialog. A test calls enable(), queues its answers before the tested code asks,
 * and afterwards collects take_prompts() and take_problems(). All of this shares one state without
 * a lock, so it belongs on a single thread.
 */
#include "Dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QQueue>
#include <QStringList>
#include <QUrl>

namespace dialogs {

bool run_reported(QWidget* parent, const QString& failure_line, const std::function<void()>& action,
    QString (*reason)(const std::exception&), QString* failure)
{
    // Only exceptions derived from std::exception are reported; others pass through to the caller.
    // On success *failure keeps its old value.
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        const QString why = reason(error);
        // Stored before the box opens, because critical() blocks until the user closes it.
        if (failure)
            *failure = why;
        critical(parent, QStringLiteral("错误"), failure_line + QLatin1Char('\n') + why);
        return false;
    }
}

namespace {

struct TestState {
    bool enabled = false;
    // Taken in the order queued, one for each question asked.
    QQueue<Answer> questions;
    // Shared by all three kinds of chooser, so answers must be queued in the order the choosers
    // open, whatever their kind.
    QQueue<QString> files;
    int actions = 0; // message boxes to answer with their button beside OK
    QList<testing::Prompt> prompts;
    QStringList problems;
};

TestState& state()
{
    // Created on first use, so it doesn't depend on the order in which static objects are set up.
    static TestState test;
    return test;
}

// True means that no dialog may be shown and the caller must produce the answer itself.
bool record(const QString& kind, const QString& title, const QString& text, const QString& directory = QString(),
    const QString& action = QString())
{
    if (!state().enabled)
        return false;
    state().prompts.append({kind, title, text, directory, action});
    return true;
}

QString kind_name(Severity severity)
{
    switch (severity) {
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Critical:
        return QStringLiteral("critical");
    case Severity::Information:
        // Leaves the switch for the return below, which also gives a value outside the enum a
        // result.
        break;
    }
    return QStringLiteral("information");
}

QMessageBox::Icon icon(Severity severity)
{
    switch (severity) {
    case Severity::Warning:
        return QMessageBox::Warning;
    case Severity::Critical:
        return QMessageBox::Critical;
    case Severity::Information:
        break;
    }
    return QMessageBox::Information;
}

QString next_file(const QString& kind, const QString& title)
{
    if (state().files.isEmpty()) {
        // A missing answer is noted and then acts like a cancelled chooser, so the test goes on
        // rather than blocking on a dialog.
        state().problems << QStringLiteral("unanswered %1 chooser: %2").arg(kind, title);
        return {};
    }
    return state().files.dequeue();
}

} // namespace

void information(QWidget* parent, const QString& title, const QString& text)
{
    message(parent, Severity::Information, title, text, QString());
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    message(parent, Severity::Warning, title, text, QString());
}

void critical(QWidget* parent, const QString& title, const QString& text)
{
    message(parent, Severity::Critical, title, text, QString());
}

// Returns true only when the action button was chosen; OK or closing the box gives false.
bool message(QWidget* parent, Severity severity, const QString& title, const QString& text, const QString& action)
{
    if (record(kind_name(severity), title, text, QString(), action)) {
        // Boxes without an action don't use up the count. With actions at 2, such a box leaves 2,
        // and the next one offering an action returns true and leaves 1.
        if (action.isEmpty() || state().actions == 0)
            return false;
        --state().actions;
        return true;
    }
    QMessageBox box(icon(severity), title, text, QMessageBox::Ok, parent);
    QPushButton* chosen = action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // Compared while the box still exists, as it owns its buttons. The null check covers boxes
    // without an action.
    return chosen && box.clickedButton() == chosen;
}

void show_folder(const QString& folder)
{
    // The path is made absolute because a relative one would give a URL without a full location.
    // In test mode it is stored in the prompt's directory field.
    if (!record(QStringLiteral("folder"), QString(), QString(), folder))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
}

void open_file(const QString& path)
{
    if (!record(QStringLiteral("opened"), QString(), QString(), path))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

namespace {

// The next queued answer to a question in test mode; No when none is queued
// or when it is the third button of a question without one.
Answer next_answer(const QString& text, bool has_choice)
{
    if (state().questions.isEmpty()) {
        state().problems << QStringLiteral("unanswered question: %1").arg(text);
        return Answer::No;
    }
    const Answer answer = state().questions.dequeue();
    // The unsuitable answer is already off the queue, so later questions still get the answers
    // meant for them.
    if (answer == Answer::Choice && !has_choice) {
        state().problems << QStringLiteral("third button chosen for a question without one: %1").arg(text);
        return Answer::No;
    }
    return answer;
}

} // namespace

bool question(QWidget* parent, const QString& title, const QString& text)
{
    if (record(QStringLiteral("question"), title, text))
        return next_answer(text, false) == Answer::Yes;
    // No is the default button, so pressing Enter by reflex doesn't confirm.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

Answer question(QWidget* parent, const QString& title, const QString& text, const QString& choice)
{
    if (record(QStringLiteral("question"), title, text, QString(), choice))
        return next_answer(text, true);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    QPushButton* third = box.addButton(choice, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::No);
    box.exec();
    if (box.clickedButton() == third)
        return Answer::Choice;
    // Only a click on Yes counts as Yes; closing the box in another way falls to No.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? Answer::Yes : Answer::No;
}

QString open_file_name(QWidget* parent, const QString& title, const QString& filter, const QString& directory)
{
    // The filter is stored as the prompt's text, so a test can check which file types were
    // offered.
    if (record(QStringLiteral("file"), title, filter, directory))
        return next_file(QStringLiteral("file"), title);
    return QFileDialog::getOpenFileName(parent, title, directory, filter);
}

QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter, const QString& directory)
{
    if (record(QStringLiteral("files"), title, filter, directory)) {
        const QString answer = next_file(QStringLiteral("files"), title);
        // One queued answer holds all the paths, separated by line breaks: "a.xls\nb.xls" gives
        // two. Empty is handled apart because split() would return a list with one empty path.
        return answer.isEmpty() ? QStringList() : answer.split(QLatin1Char('\n'));
    }
    return QFileDialog::getOpenFileNames(parent, title, directory, filter);
}

QString existing_directory(QWidget* parent, const QString& title, const QString& directory)
{
    if (record(QStringLiteral("directory"), title, QString(), directory))
        return next_file(QStringLiteral("directory"), title);
    return QFileDialog::getExistingDirectory(parent, title, directory);
}

namespace testing {

void enable()
{
    // Starts from a fresh state, so answers and prompts left by an earlier test can't leak into
    // this one.
    state() = TestState();
    state().enabled = true;
}

void disable()
{
    // Also discards prompts and problems not yet collected, so take them first.
    state() = TestState();
}

void answer_question(bool yes)
{
    state().questions.enqueue(yes ? Answer::Yes : Answer::No);
}

void answer_choice()
{
    state().questions.enqueue(Answer::Choice);
}

void answer_file(const QString& path)
{
    state().files.enqueue(path);
}

void choose_action()
{
    // Counted rather than queued, as the only thing to decide is whether the next box with an
    // action has it chosen.
    ++state().actions;
}

QList<Prompt> take_prompts()
{
    // Leaves an empty list behind, so a second call returns only what was recorded since.
    return std::exchange(state().prompts, {});
}

QStringList take_problems()
{
    // Adds the answers nobody asked for to the problems met on the way. With two answers queued
    // and one question asked, the second is reported here.
    QStringList problems = std::exchange(state().problems, {});
    for (const Answer answer : state().questions)
        problems << QStringLiteral("question answer never asked for: %1")
                        .arg(answer == Answer::Yes ? QStringLiteral("Yes")
                                : answer == Answer::No ? QStringLiteral("No")
                                                       : QStringLiteral("third button"));
    for (const QString& file : state().files)
        problems << QStringLiteral("file answer never asked for: %1").arg(file);
    if (state().actions > 0)
        problems << QStringLiteral("message box action chosen %1 more time(s) than offered").arg(state().actions);
    // Leftovers are dropped once reported, so they can't answer a later question or be reported
    // twice. Test mode and the recorded prompts stay as they are.
    state().questions.clear();
    state().files.clear();
    state().actions = 0;
    return problems;
}

} // namespace testing
} // namespace dialogs
