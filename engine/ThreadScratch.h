#pragma once

// Buffers a thread keeps from one call to the next, freed when the thread
// ends: `static ThreadScratch<std::vector<T>> s_buffer;` then
// `s_buffer.localData()`. Not `thread_local` objects with destructors: MinGW's
// GCC runs those after the thread's own storage has gone, so every thread
// that used one crashed as it ended (GCC bug 80816). Qt's thread storage
// frees them itself, on every compiler, for std::thread threads too.
#include <QThreadStorage>

template <typename T> using ThreadScratch = QThreadStorage<T>;
