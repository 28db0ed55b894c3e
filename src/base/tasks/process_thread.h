#pragma once

#include "tasks/task_queue.h"

#include <QThread>

#include <atomic>

// The worker: the one thread that runs the window's tasks. It takes task
// records from the queue one at a time and runs each to its end, away from the
// interface thread. It is not the only thread besides that one: the firmware
// details' digest runs on QtConcurrent's pool, and a task that reads a large
// image starts helper threads that read it in parts.
//
// Thread contract: construct, connect, start() and stop() on the interface
// thread; run() is the thread body. in_process is emitted on the worker thread,
// so receivers on the interface thread get it queued, in the order emitted, after
// the log lines of the task it frames.
class ProcessThread : public QThread
{
    Q_OBJECT
public:
    // Keeps the queue (shared, not owned) and sets the keep-running flag; starts nothing.
    explicit ProcessThread(TaskQueue *task_queue);

    // Clears the keep-running flag and wakes a worker waiting on an empty queue, so an
    // idle worker ends at once and a busy one after its task has returned. The caller
    // then waits with wait().
    void stop();

Q_SIGNALS:
    // true just before a task runs, false just after it has returned; always in pairs.
    void in_process(bool running);

protected:
    void run() override;

private:
    // Runs one task; nothing it throws gets past here, so in_process(false) still
    // follows and the worker stays ready for the next record.
    static void call_task(const TaskRecord &record);
    // Wipes the values the task was given marked secret (the key,
    // secrets/secret_text.h) once it has run, and drops the others.
    static void forget_values(TaskRecord &record);

    TaskQueue *_task_queue;
    std::atomic_bool _running;
};
