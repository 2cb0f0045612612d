#include "WorkerRun.h"

#include "batch/GenerateWorker.h"

#include <QSignalSpy>

WorkerRun run_worker(GenerateWorker& worker)
{
    QSignalSpy log(&worker, &GenerateWorker::log_signal);
    QSignalSpy progress(&worker, &GenerateWorker::progress_signal);
    QSignalSpy finished(&worker, &GenerateWorker::finished_signal);
    // The spies record on the worker's thread as the signals are sent, so once
    // the thread has ended every signal is in them.
    worker.start();
    worker.wait();
    WorkerRun run;
    for (const QList<QVariant>& arguments : log)
        run.log << arguments.at(0).toString();
    for (const QList<QVariant>& arguments : progress)
        run.progress.append({arguments.at(0).toInt(), arguments.at(1).toInt()});
    run.finishedCount = finished.size();
    if (!finished.isEmpty()) {
        run.success = finished.last().at(0).toBool();
        run.message = finished.last().at(1).toString();
    }
    return run;
}
