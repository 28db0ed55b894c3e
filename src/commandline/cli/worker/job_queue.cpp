/*
 * Hands jobs from one thread to another under a mutex, with take() sleeping until put() or close()
 * wakes it.
 */
#include "cli/worker/job_queue.h"

void JobQueue::put(const WorkerJob &job)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _jobs.push_back(job);
    }
    _changed.notify_one();
}

void JobQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
    }
    _changed.notify_one();
}

std::optional<WorkerJob> JobQueue::take()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _closed || !_jobs.empty(); });
    // Closing drops nothing: jobs still queued are handed out first.
    if (_jobs.empty())
        return std::nullopt;
    WorkerJob job = _jobs.front();
    _jobs.pop_front();
    return job;
}
