#include "tasks/process_thread.h"

#include "logs/logger.h"
#include "secrets/secret_text.h"

#include <exception>

ProcessThread::ProcessThread(TaskQueue *task_queue)
    : QThread(nullptr), _task_queue(task_queue), _running(true)
{ }

void ProcessThread::stop()
{
    _running = false;
    _task_queue->wake_all();
}

void ProcessThread::run()
{
    while (_running) {
        // Without a time limit: a record or stop()'s wake ends the wait. The
        // queue reads the flag again under its lock before it waits, so a stop
        // that came just after the look above is not missed, and a close
        // never waits out a sleep.
        std::optional<TaskRecord> record = _task_queue->take(TaskQueue::NO_TIME_LIMIT, &_running);
        if (!record)
            continue;
        // Stopped while the record was being taken: it is dropped unrun, unannounced.
        if (!_running)
            return;
        // The window never queues an empty record; one that got here has nothing to
        // run and nothing to report.
        if (!record->task)
            continue;
        Q_EMIT in_process(true);
        call_task(*record);
        forget_values(*record);
        Q_EMIT in_process(false);
    }
}

void ProcessThread::forget_values(TaskRecord &record)
{
    // The values marked secret (the key), each wiped where the record alone
    // holds it: the window's field may still share it, and keeps its own.
    for (const QVariant &value : qAsConst(record.args))
        wipe_secret_value(value);
    record.args.clear();
}

void ProcessThread::call_task(const TaskRecord &record)
{
    // The device operations report their own outcome and do not throw; this is
    // for the failure that one of them does not report itself.
    try {
        record.task(record.args);
    } catch (const std::exception &error) {
        log_error(QStringLiteral("Fail: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        log_error(QStringLiteral("Fail"));
    }
}
