#pragma once

#include "station/station_file.h"
#include "station/worker_event.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class WorkerProcess;

// The bounds on a worker, in milliseconds.
struct WorkerBounds
{
    // No event at all for this long during a write (progress comes every
    // second): the worker hangs.
    int hang_ms = 15000;
    // From the job sent to its start: the record on a server keeps trying a
    // lost connection for 30 s before the worker says it is unreachable.
    int start_ms = 60000;
    // From the start to "ready" (the library loaded, the record opened).
    int ready_ms = 60000;
    // Before a worker that ended mid-run is started again.
    int restart_ms = 1000;
    // After the port went away during a write, for the worker's own end.
    int vanish_grace_ms = 10000;
};

// How to start a socket's worker: the program and its arguments.
struct WorkerCommand
{
    QString program;
    QStringList arguments;
};

// A socket's worker process as its socket sees it: started from its command,
// held to its bounds (ready in time, each job started in time, never silent
// for long during a write), stopped by the window when it overruns one, with
// why, and started again after an end once it has been ready. Its events are
// written to the socket's log as they come, and handed on sorted: ready,
// fatal, and those of the job it runs. What they mean for the socket's tile
// is the session's (station/socket_session.h). Interface thread only.
class SocketWorker : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Stopped, Starting, Ready, Busy, Ending };

    SocketWorker(const WorkerCommand &command, const WorkerBounds &bounds,
                 QObject *parent = nullptr);

    Phase phase() const { return _phase; }
    // Waiting to be started again after an end.
    bool restarting() const { return _restart.isActive(); }
    // The process's id while it runs, else 0.
    qint64 pid() const;

    // Starts the process, which then has the ready bound to get ready;
    // nothing once starts are stopped.
    void launch();
    // Sends the job with id; false when the process did not take it. The job
    // runs until its end or refusal comes, under the start and hang bounds.
    bool send_job(const StationJob &job, const QString &id, const QString &station_run);
    // From the end of the process: started again after the pause when it has
    // been ready and got past its start. One that never got ready would fail
    // the same way at once; it is tried again when the operator starts the
    // socket.
    void restart_if_it_ran();
    // Starts no process from now on, asked or after an end (the station has
    // stopped); one running goes on.
    void stop_starts();
    // The port went away during the job: unless the job ends within the
    // grace, the process is stopped with reason.
    void stop_unless_ended(const QString &reason);
    // Ends the process at the end of its input; wait_for_end kills it after
    // milliseconds.
    void close_input();
    bool wait_for_end(int milliseconds);

Q_SIGNALS:
    // Started by launch() or by itself, now in the starting phase.
    void launched();
    void ready(const WorkerEvent &event);
    void fatal(const WorkerEvent &event);
    // An event of the job sent, while it runs; after its end or refusal the
    // worker is ready again.
    void job_event(const WorkerEvent &event);
    // Not ready within its bound, so stopped: why, in the tile's words.
    void not_ready(const QString &reason);
    // The process has ended; was, its phase then; stopped_because, why the
    // window stopped it, empty when it did not.
    void ended(const QString &how, SocketWorker::Phase was, const QString &stopped_because);
    // What the socket's log says of it.
    void note(const QString &text);
    void log_line(const QString &line);

private:
    void on_event(const WorkerEvent &event);
    void note_job_event(const WorkerEvent &event);
    void on_process_ended(const QString &how);
    void on_watch();
    void on_grace();

    WorkerCommand _command;
    WorkerBounds _bounds;
    WorkerProcess *_process;
    Phase _phase = Phase::Stopped;
    Phase _ended_in = Phase::Stopped;
    bool _ever_ready = false;
    bool _may_start = true;
    // The job's start gave its row: it is writing.
    bool _has_row = false;
    QString _stopped_because;
    QString _grace_reason;
    QTimer _watch; // the ready, start and hang bounds
    QTimer _restart;
    QTimer _grace;
};
