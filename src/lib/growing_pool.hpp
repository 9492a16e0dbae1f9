// An executor for tasks that block for long stretches (a sync run waiting on
// the backend, a migration waiting for that run): a task never waits for
// another task to free a thread, so such tasks keep off the worker pool that
// serves the page's quick commands. Threads are started when every one is
// busy and stay for later tasks; the destructor finishes queued tasks and
// joins. Thread-safe.
#pragma once

#include <memory>

#include "lib/dispatcher.hpp"

namespace kolvex {

std::unique_ptr<Executor> make_growing_pool();

}  // namespace kolvex
