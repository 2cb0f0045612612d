#include "Cli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

void on_stop_signal(int signal_number)
{
    request_stop(signal_number);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    in.setCodec("UTF-8");

    // Ctrl-C and SIGTERM stop a batch the way the stop button does.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    CliIo io {out, err};
    io.in = isatty(fileno(stdin)) ? &in : nullptr;
    io.progress = isatty(fileno(stderr));
    return run_cli(QCoreApplication::arguments().mid(1), io);
}
