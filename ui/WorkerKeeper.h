#pragma once

class GenerateWorker;

// Batches still running when their window is gone. A thread must not be
// destroyed while it runs, so such a worker is kept here and the application
// waits for it after its event loop ends.
namespace worker_keeper {

// Takes ownership; the worker is deleted once it has finished.
void keep(GenerateWorker* worker);
// Waits for every kept worker to finish and deletes them.
void wait_for_all();

} // namespace worker_keeper
