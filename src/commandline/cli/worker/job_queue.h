#pragma once

#include "cli/worker/worker_job.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// The jobs read from standard input and not yet run, in their order: the
// input's thread puts, the job's thread takes. Any thread.
class JobQueue
{
public:
    void put(const WorkerJob &job);
    // No more jobs will come.
    void close();
    // The next job, waiting for one; none once closed and empty.
    std::optional<WorkerJob> take();

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<WorkerJob> _jobs; // guarded by _mutex
    bool _closed = false; // guarded by _mutex
};
