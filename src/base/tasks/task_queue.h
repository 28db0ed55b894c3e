#pragma once

#include "tasks/task_record.h"

#include <QMutex>
#include <QQueue>
#include <QWaitCondition>

#include <optional>

// First-in, first-out queue of task records without a size limit.
// Thread-safe: the interface thread puts, the worker thread takes.
class TaskQueue
{
public:
    // Never blocks and never fails.
    void put(const TaskRecord &record);

    // Takes the oldest record, waiting at most timeout_ms for one to arrive.
    std::optional<TaskRecord> take(int timeout_ms);

    bool empty() const;
    int size() const;

    // Wakes a taker that waits, so that it can look at its keep-running flag.
    void wake_all();

private:
    mutable QMutex _mutex;
    QWaitCondition _not_empty;
    QQueue<TaskRecord> _records;
};
