#pragma once

#include "tasks/task_record.h"

#include <QMutex>
#include <QQueue>
#include <QWaitCondition>

#include <atomic>
#include <optional>

// First-in, first-out queue of task records without a size limit.
// Thread-safe: the interface thread puts, the worker thread takes.
class TaskQueue
{
public:
    // Never blocks and never fails.
    void put(const TaskRecord &record);

    // For take(): wait until a record comes or a wake_all().
    static constexpr int NO_TIME_LIMIT = -1;

    // Takes the oldest record, waiting at most timeout_ms (or NO_TIME_LIMIT) for
    // one to arrive, and not at all when keep_waiting is given and false. The
    // flag is read under the queue's lock, so a wake_all() after clearing it
    // can never fall between that look and the wait and be missed.
    std::optional<TaskRecord> take(int timeout_ms, const std::atomic_bool *keep_waiting = nullptr);

    bool empty() const;
    int size() const;

    // Wakes a taker that waits, so that it can look at its keep-running flag
    // (the keep_waiting of take()), which is to be cleared before this call.
    void wake_all();

private:
    mutable QMutex _mutex;
    QWaitCondition _not_empty;
    QQueue<TaskRecord> _records;
};
