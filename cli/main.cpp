#include "Cli.h"
#include "Console.h"
#include "convert/PdfWorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QIODevice>
#include <QTextStream>

#include <csignal>

namespace {

void on_stop_signal(int signal_number)
{
    request_stop(signal_number);
}

// Standard output or error as a device for QTextStream, written in UTF-8
// through write_utf8(), which suits the console it is.
class ConsoleDevice : public QIODevice {
public:
    explicit ConsoleDevice(ConsoleStream stream)
        : m_stream(stream)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        return write_utf8(m_stream, data, static_cast<std::size_t>(size)) ? size : -1;
    }

private:
    ConsoleStream m_stream;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ConsoleDevice output(ConsoleStream::Output);
    ConsoleDevice error(ConsoleStream::Error);
    QTextStream out(&output);
    QTextStream err(&error);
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
