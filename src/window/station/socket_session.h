#pragma once

#include "station/station_file.h"
#include "station/worker_event.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class WorkerProcess;

// What a socket's tile shows.
struct SocketView
{
    enum class State { Waiting, Writing, Ok, Fail };
    State state = State::Waiting;
    // Waiting: what the socket waits for; writing: the step it is at.
    QString note;
    // Writing: since the write began; the rest only with an earlier pace.
    double elapsed = 0;
    std::optional<double> percent;
    std::optional<double> seconds_left;
    // Writing and OK: the number reserved and written (identity write).
    std::optional<quint64> serial_number;
    // FAIL: why, in one line, and what to look at on the port.
    QString reason;
    QString port_hint;
    bool can_start = false;
};

// One job's line in the station run's table (station/station_run.h).
struct JobResult
{
    QString finished_utc;
    QString socket;
    QString port; // the port the job ran on, else the socket's
    std::optional<qint64> row; // the record's row, once reserved
    std::optional<quint64> serial_number;
    // "written", "failed", "cancelled" as the worker ended it; "refused"
    // when nothing was sent; "reserved" when the worker never said how it
    // ended (its row stays reserved until an engineer resolves it).
    QString outcome;
    std::optional<qint64> result_code;
    double seconds = 0;
    QString reason;
};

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

// One socket: its worker, the job it runs there, and what its tile shows.
// Everything the worker says arrives here as events; a worker that crashes,
// hangs or cannot start fails this socket alone and, once it has run, is
// started again for the next device. Interface thread only.
class SocketSession : public QObject
{
    Q_OBJECT
public:
    SocketSession(const StationSocket &socket, const StationJob &job, const QString &station_run,
                  const WorkerCommand &command, const WorkerBounds &bounds,
                  QObject *parent = nullptr);

    const StationSocket &socket() const { return _socket; }
    const SocketView &view() const { return _view; }
    bool writing() const { return _phase == Phase::Busy; }
    // The worker's process id while it runs, else 0 (for the logs and tests).
    qint64 worker_pid() const;

    // Starts the worker.
    void begin();
    // Starts the job on the device in the socket; false when the socket
    // cannot start now (writing, or the station stopped).
    bool start();
    // From the port watcher: whether the socket's port is there.
    void set_port_present(bool present);
    // Asks whether the port is there now, for a write that failed: its port
    // may have gone a moment before the watcher would have looked.
    void set_port_check(std::function<bool()> check) { _port_check = std::move(check); }
    // No new job starts from now on (the record cannot be used).
    void stop_new_starts();
    // Ends the worker at the end of its input, waiting up to milliseconds
    // before it is killed. For the station's close, with no write running.
    void close_input();
    bool wait_for_end(int milliseconds);

Q_SIGNALS:
    void changed();
    // A job's end, OK or FAIL, in the words a screen reader speaks.
    void result(const QString &announcement);
    void job_ended(const JobResult &result);
    // A number reserved for a device (identity write).
    void number_used(quint64 serial_number);
    // The record cannot be used: every socket stops starting jobs.
    void record_unusable(const QString &reason);
    void log_line(const QString &line);

private:
    enum class Phase { Stopped, Starting, Ready, Busy, Ending };

    void launch();
    void send_job();
    void on_event(const WorkerEvent &event);
    void on_ended(const QString &how);
    void on_hang();
    void on_vanish_grace();
    // Ends the job in progress with outcome, the tile showing FAIL for reason.
    void end_job(const QString &outcome, const QString &reason, const QString &port_hint);
    void show_ok();
    void show_waiting(const QString &note);
    void update_can_start();
    void note(const QString &text);
    QString waiting_note() const;

    StationSocket _socket;
    StationJob _job;
    QString _station_run;
    WorkerCommand _command;
    WorkerBounds _bounds;
    WorkerProcess *_worker;
    Phase _phase = Phase::Stopped;
    bool _ever_ready = false;
    bool _start_when_ready = false;
    bool _stopped = false;
    std::optional<bool> _port_present;
    // The port went away during this job: the tile failed it already.
    bool _abandoned = false;
    // The window ended the worker itself (hung, or the port gone).
    QString _ended_by_window;
    int _jobs = 0;
    std::optional<JobResult> _current;
    SocketView _view;
    QTimer _watch; // hang and ready bounds
    QTimer _restart;
    QTimer _vanish_grace;
    std::function<bool()> _port_check;
};
