#include "Cli.h"
#include "Console.h"
#include "convert/PdfWorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <csignal>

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
    // What a crashed or killed Rowquill left in the temporary folder.
    remove_leftover_pdf_work_folders(QDir::tempPath());

    // Ctrl-C and SIGTERM stop a batch the way the stop button does.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    CliIo io {out, err};
    io.in = stdin_is_terminal() ? &in : nullptr;
    io.progress = stderr_is_terminal();
    return run_cli(QCoreApplication::arguments().mid(1), io);
}
