#pragma once

#include "station/socket_worker.h"
#include "station/station_file.h"
#include "station/worker_event.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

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

// One socket: its worker, the job it runs there, and what its tile shows.
// Everything the worker says arrives here as events; a worker that crashes,
// hangs or cannot start fails this socket alone and, once it has run, is
// started again for the next device. Keeping the process to its bounds is
// SocketWorker's; what each turn means for the device, its row and its tile
// is decided here. Interface thread only.
class SocketSession : public QObject
{
    Q_OBJECT
public:
    SocketSession(const StationSocket &socket, const StationJob &job, const QString &station_run,
                  const WorkerCommand &command, const WorkerBounds &bounds,
                  QObject *parent = nullptr);

    const StationSocket &socket() const { return _socket; }
    const SocketView &view() const { return _view; }
    bool writing() const;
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
    // may have gone a moment before the watcher would have looked. The check
    // answers on the interface thread, at once or after a look of its own
    // (PortWatcher::check), and not at all once context is gone.
    using PortCheck =
        std::function<void(QObject *context, std::function<void(bool present)> answer)>;
    void set_port_check(PortCheck check) { _port_check = std::move(check); }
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
    using Phase = SocketWorker::Phase;

    void on_launched();
    void send_job();
    void on_ready();
    void on_fatal(const WorkerEvent &event);
    void on_job_event(const WorkerEvent &event);
    void on_not_ready(const QString &reason);
    void on_ended(const QString &how, Phase was, const QString &stopped_because);
    // Ends the job in progress with outcome, the tile showing FAIL for reason.
    void end_job(const QString &outcome, const QString &reason, const QString &port_hint);
    void show_ok();
    // The tile shows FAIL for reason; announce_fail() then says so.
    void show_fail(const QString &reason, const QString &port_hint = QString());
    // After a failed write: the tile's hint says so if its port has gone.
    void check_whether_the_port_went();
    void announce_fail();
    void show_waiting(const QString &note);
    void update_can_start();
    void note(const QString &text);
    QString waiting_note() const;

    StationSocket _socket;
    StationJob _job;
    QString _station_run;
    SocketWorker *_worker;
    bool _start_when_ready = false;
    bool _stopped = false;
    std::optional<bool> _port_present;
    // The port went away during this job: the tile failed it already.
    bool _abandoned = false;
    int _jobs = 0;
    std::optional<JobResult> _current;
    SocketView _view;
    // Counts the failures shown, so that a late answer finds its own.
    quint64 _failures_shown = 0;
    PortCheck _port_check;
};
