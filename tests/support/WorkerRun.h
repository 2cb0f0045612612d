#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class GenerateWorker;

// What a batch sent through its signals, gathered as it ran.
struct WorkerRun {
    QStringList log;
    QList<QPair<int, int>> progress; // current, total
    bool success = false; // of the last finish
    QString message;
    int finishedCount = 0;
};

// Starts the worker and waits for its thread to end.
WorkerRun run_worker(GenerateWorker& worker);
