#include "tasks/task_queue.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

void TaskQueue::put(const TaskRecord &record)
{
    QMutexLocker lock(&_mutex);
    // QQueue copies; the record's list is shared, not duplicated.
    _records.enqueue(record);
    _not_empty.wakeOne();
}

std::optional<TaskRecord> TaskQueue::take(int timeout_ms, const std::atomic_bool *keep_waiting)
{
    QMutexLocker lock(&_mutex);
    // One wait only: a wake without a record (wake_all) returns at once, so
    // the caller can look at its keep-running flag. A negative time is no
    // limit for QDeadlineTimer.
    if (_records.isEmpty() && (keep_waiting == nullptr || *keep_waiting))
        _not_empty.wait(&_mutex, QDeadlineTimer(timeout_ms));
    if (_records.isEmpty())
        return std::nullopt;
    return _records.dequeue();
}

bool TaskQueue::empty() const
{
    QMutexLocker lock(&_mutex);
    return _records.isEmpty();
}

int TaskQueue::size() const
{
    QMutexLocker lock(&_mutex);
    return _records.size();
}

void TaskQueue::wake_all()
{
    QMutexLocker lock(&_mutex);
    _not_empty.wakeAll();
}
