// A batch run from the window, headless: how long it takes and the longest the
// GUI thread went without turning its event loop while the log filled.
// bench_window WORKBOOK TEMPLATE OUTPUT_DIR
// prints: seconds from the click to the finish, milliseconds of the longest
// stall, and seconds before the click (the window built, both files loaded).
#include "Dialogs.h"
#include "MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_window WORKBOOK TEMPLATE OUTPUT_DIR\n");
        return 2;
    }
    dialogs::testing::enable(); // the "完成" box would wait for a click
    // The output folder is chosen as a user chooses it, which the window
    // remembers: in a settings folder of the run's own, not the user's.
    QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    QElapsedTimer total;
    total.start();
    MainWindow window;
    window.show();
    window._load_excel(QString::fromLocal8Bit(argv[1]));
    window._load_word(QString::fromLocal8Bit(argv[2]));
    // Chosen through the chooser, so the batch writes there and not into a
    // folder beside the template that earlier runs have filled.
    dialogs::testing::answer_file(QString::fromLocal8Bit(argv[3]));
    window._browse_output_dir();

    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    const qint64 setup = total.nsecsElapsed();
    QElapsedTimer batch;
    batch.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&]() { longestStall = std::max(longestStall, sinceTick.restart()); });
    window._start_generate();
    sinceTick.start();
    ticker.start(5);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (window.btn_generate->isEnabled())
            app.quit();
    });
    poll.start(1);
    app.exec();
    std::printf("%.3f %lld %.3f\n", batch.nsecsElapsed() / 1e9, static_cast<long long>(longestStall), setup / 1e9);
    return 0;
}
