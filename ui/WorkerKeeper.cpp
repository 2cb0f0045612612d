/*
 * Parks batch threads in one shared list until they are joined and freed.
 */
#include "WorkerKeeper.h"

#include "batch/GenerateWorker.h"

#include <QList>

namespace worker_keeper {

namespace {

QList<GenerateWorker*>& kept()
{
    static QList<GenerateWorker*> workers;
    return workers;
}

} // namespace

void keep(GenerateWorker* worker)
{
    // Otherwise the parent's destructor would delete the worker too.
    worker->setParent(nullptr);
    kept().append(worker);
}

void wait_for_all()
{
    for (GenerateWorker* worker : kept()) {
        worker->wait();
        delete worker;
    }
    // Drops the now dangling pointers, so a second call finds nothing.
    kept().clear();
}

} // namespace worker_keeper
