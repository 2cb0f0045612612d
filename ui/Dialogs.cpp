#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QQueue>
#include <QStringList>

namespace dialogs {

bool run_reported(QWidget* parent, const QString& failure_line, const std::function<void()>& action,
    QString (*reason)(const std::exception&), QString* failure)
{
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        const QString why = reason(error);
        if (failure)
            *failure = why;
        critical(parent, QStringLiteral("错误"), failure_line + QLatin1Char('\n') + why);
        return false;
    }
}

namespace {

struct TestState {
    bool enabled = false;
    QQueue<bool> questions;
    QQueue<QString> files;
    QList<testing::Prompt> prompts;
    QStringList problems;
};

TestState& state()
{
    static TestState test;
    return test;
}

bool record(const QString& kind, const QString& title, const QString& text, const QString& directory = QString())
{
    if (!state().enabled)
        return false;
    state().prompts.append({kind, title, text, directory});
    return true;
}

QString next_file(const QString& kind, const QString& title)
{
    if (state().files.isEmpty()) {
        state().problems << QStringLiteral("unanswered %1 chooser: %2").arg(kind, title);
        return {};
    }
    return state().files.dequeue();
}

} // namespace

void information(QWidget* parent, const QString& title, const QString& text)
{
    if (!record(QStringLiteral("information"), title, text))
        QMessageBox::information(parent, title, text);
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    if (!record(QStringLiteral("warning"), title, text))
        QMessageBox::warning(parent, title, text);
}

void critical(QWidget* parent, const QString& title, const QString& text)
{
    if (!record(QStringLiteral("critical"), title, text))
        QMessageBox::critical(parent, title, text);
}

bool question(QWidget* parent, const QString& title, const QString& text)
{
    if (record(QStringLiteral("question"), title, text)) {
        if (state().questions.isEmpty()) {
            state().problems << QStringLiteral("unanswered question: %1").arg(text);
            return false;
        }
        return state().questions.dequeue();
    }
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

QString open_file_name(QWidget* parent, const QString& title, const QString& filter, const QString& directory)
{
    if (record(QStringLiteral("file"), title, filter, directory))
        return next_file(QStringLiteral("file"), title);
    return QFileDialog::getOpenFileName(parent, title, directory, filter);
}

QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter, const QString& directory)
{
    if (record(QStringLiteral("files"), title, filter, directory)) {
        const QString answer = next_file(QStringLiteral("files"), title);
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
    state() = TestState();
    state().enabled = true;
}

void disable()
{
    state() = TestState();
}

void answer_question(bool yes)
{
    state().questions.enqueue(yes);
}

void answer_file(const QString& path)
{
    state().files.enqueue(path);
}

QList<Prompt> take_prompts()
{
    return std::exchange(state().prompts, {});
}

QStringList take_problems()
{
    QStringList problems = std::exchange(state().problems, {});
    for (const bool yes : state().questions)
        problems << QStringLiteral("question answer never asked for: %1")
                        .arg(yes ? QStringLiteral("Yes") : QStringLiteral("No"));
    for (const QString& file : state().files)
        problems << QStringLiteral("file answer never asked for: %1").arg(file);
    state().questions.clear();
    state().files.clear();
    return problems;
}

} // namespace testing
} // namespace dialogs
