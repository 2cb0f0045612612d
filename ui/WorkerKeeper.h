#pragma once

class GenerateWorker;

// A thread must not be destroyed while it runs: a batch still running when
// its window lets go of it waits here until the application ends.
namespace worker_keeper {

// Takes ownership.
void keep(GenerateWorker* worker);
// Called after the event loop: waits for every kept worker, then deletes it.
void wait_for_all();

} // namespace worker_keeper
