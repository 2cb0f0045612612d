// Loads a workbook the way the window does and reports the time and the
// process's peak memory: bench_load WORKBOOK [ROUNDS] [--displayed]
// (--displayed: the cells as Excel shows them, under their number formats)
#include "sheet/ExcelHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_load WORKBOOK [ROUNDS] [--displayed]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool displayed = argc > 3 && std::strcmp(argv[3], "--displayed") == 0;
    std::vector<double> seconds;
    int rows = 0;
    double firstPeakMb = 0;
    for (int i = 0; i < rounds; ++i) {
        ExcelHandler handler;
        handler.displayed_text = displayed;
        QElapsedTimer timer;
        timer.start();
        handler.load(path);
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        rows = handler.get_data().row_count();
        if (i == 0) {
            rusage usage {};
            getrusage(RUSAGE_SELF, &usage);
            firstPeakMb = usage.ru_maxrss / 1024.0;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-40s rows %7d  median %.3f s  best %.3f s  peak RSS of one load %.1f MB\n", argv[1], rows,
        seconds[seconds.size() / 2], seconds.front(), firstPeakMb);
    return 0;
}
