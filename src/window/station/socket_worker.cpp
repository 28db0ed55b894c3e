/*
 * Drives one worker process through its phases and turns its events into signals. launch() starts
 * the process, a Ready event marks it ready for send_job(), and the job's Ended or Refused event
 * makes it Ready again. One timer, _watch, serves the ready, start and hang bounds in turn, so the
 * phase and _has_row tell which one ran out. A kill is followed up when the process's end arrives,
 * with _stopped_because set beforehand to say why; nothing is restarted until restart_if_it_ran()
 * is called.
 */
#include "station/socket_worker.h"

#include "station/worker_process.h"

SocketWorker::SocketWorker(const WorkerCommand &command, const WorkerBounds &bounds,
                           QObject *parent)
    : QObject(parent), _command(command), _bounds(bounds), _process(new WorkerProcess(this))
{
    _watch.setSingleShot(true);
    _restart.setSingleShot(true);
    _grace.setSingleShot(true);
    connect(&_watch, &QTimer::timeout, this, &SocketWorker::on_watch);
    connect(&_restart, &QTimer::timeout, this, &SocketWorker::launch);
    connect(&_grace, &QTimer::timeout, this, &SocketWorker::on_grace);
    connect(_process, &WorkerProcess::event_received, this, &SocketWorker::on_event);
    connect(_process, &WorkerProcess::ended, this, &SocketWorker::on_process_ended);
    connect(_process, &WorkerProcess::log_line, this, &SocketWorker::log_line);
}

qint64 SocketWorker::pid() const
{
    return _process->pid();
}

void SocketWorker::launch()
{
    if (!_may_start)
        return;
    _phase = Phase::Starting;
    // Cleared for each start, or this process's end would be reported with the reason an earlier
    // one was killed for.
    _stopped_because.clear();
    Q_EMIT note(
        QStringLiteral("Starting %1 %2").arg(_command.program, _command.arguments.join(' ')));
    _process->start(_command.program, _command.arguments);
    _watch.start(_bounds.ready_ms);
    Q_EMIT launched();
}

bool SocketWorker::send_job(const StationJob &job, const QString &id, const QString &station_run)
{
    Q_EMIT note(QStringLiteral("Job %1 sent").arg(id));
    // The phase and the watch change only once the process has taken the line; a failed send
    // leaves both as they were.
    if (!_process->send(job_line(job, id, station_run)))
        return false;
    _phase = Phase::Busy;
    _has_row = false;
    _watch.start(_bounds.start_ms);
    return true;
}

void SocketWorker::on_event(const WorkerEvent &event)
{
    using Kind = WorkerEvent::Kind;
    // Each event during a job winds the watch up again. Started itself already gets the hang
    // bound, although _has_row is set further down: with the defaults the wait drops from 60000 ms
    // to 15000 ms.
    if (_phase == Phase::Busy) {
        const bool writing = _has_row || event.kind == Kind::Started;
        _watch.start(writing ? _bounds.hang_ms : _bounds.start_ms);
    }
    switch (event.kind) {
    case Kind::Ready:
        _watch.stop();
        _phase = Phase::Ready;
        _ever_ready = true;
        Q_EMIT note(QStringLiteral("Worker ready on %1").arg(event.port));
        Q_EMIT ready(event);
        return;
    case Kind::Fatal:
        // During a start the phase stays Starting and the watch runs on, so a worker that reports
        // this but does not exit is killed at the ready bound.
        Q_EMIT note(QStringLiteral("Worker cannot start: %1").arg(event.reason));
        Q_EMIT fatal(event);
        return;
    default:
        break;
    }
    if (_phase != Phase::Busy)
        return; // a job the window no longer waits for
    note_job_event(event);
    switch (event.kind) {
    case Kind::Started:
        _has_row = event.row.has_value();
        break;
    case Kind::Refused:
        _phase = Phase::Ready;
        break;
    case Kind::Ended:
        // Ready is set before job_event goes out, so a slot called by it sees the new phase. The
        // grace stops here because on_grace() checks only for Busy and could otherwise kill a
        // following job.
        _phase = Phase::Ready;
        _grace.stop();
        _watch.stop();
        break;
    default:
        break;
    }
    Q_EMIT job_event(event);
}

void SocketWorker::note_job_event(const WorkerEvent &event)
{
    switch (event.kind) {
    case WorkerEvent::Kind::Accepted:
        Q_EMIT note(QStringLiteral("Job %1 accepted").arg(event.id));
        break;
    case WorkerEvent::Kind::Refused:
        Q_EMIT note(QStringLiteral("Job %1 refused: %2").arg(event.id, event.reason));
        break;
    case WorkerEvent::Kind::Started:
        Q_EMIT note(QStringLiteral("Job %1 started on %2, row %3%4")
                        .arg(event.id, event.port,
                             event.row ? QString::number(*event.row) : QStringLiteral("-"),
                             event.serial_number
                                 ? QStringLiteral(", serial number %1").arg(*event.serial_number)
                                 : QString()));
        break;
    case WorkerEvent::Kind::Ended:
        // The values go in through one arg() call, which fills all places in a single pass: a
        // reason that holds "%3" is copied as it stands.
        Q_EMIT note(
            QStringLiteral("Job %1 ended %2 (result code %3) in %4 s%5")
                .arg(event.id, event.outcome,
                     event.result_code ? QString::number(*event.result_code) : QStringLiteral("-"),
                     QString::number(event.seconds, 'f', 2),
                     event.reason.isEmpty() ? QString() : QStringLiteral(": ") + event.reason));
        break;
    default:
        break;
    }
}

void SocketWorker::on_process_ended(const QString &how)
{
    _watch.stop();
    _grace.stop();
    // Kept before the phase is overwritten: restart_if_it_ran() needs the phase the process ended
    // in, not Stopped.
    _ended_in = _phase;
    _phase = Phase::Stopped;
    Q_EMIT note(QStringLiteral("Worker %1").arg(how));
    Q_EMIT ended(how, _ended_in, _stopped_because);
}

void SocketWorker::restart_if_it_ran()
{
    // An end in Ending was asked for through close_input() and brings no restart; a crash while
    // Busy does, after 1000 ms by default.
    if (_ever_ready && _may_start && _ended_in != Phase::Starting && _ended_in != Phase::Ending)
        _restart.start(_bounds.restart_ms);
}

void SocketWorker::stop_starts()
{
    _may_start = false;
    _restart.stop();
}

void SocketWorker::on_watch()
{
    if (_phase == Phase::Starting) {
        Q_EMIT note(
            QStringLiteral("Worker not ready after %1 s: stopped").arg(_bounds.ready_ms / 1000.0));
        _stopped_because =
            QStringLiteral("The worker was not ready after %1 s").arg(_bounds.ready_ms / 1000.0);
        _process->kill();
        Q_EMIT not_ready(_stopped_because);
        return;
    }
    if (_phase != Phase::Busy)
        return;
    _stopped_because = _has_row
        ? QStringLiteral("No word from the worker for %1 s during the write; it was stopped")
              .arg(_bounds.hang_ms / 1000.0)
        : QStringLiteral("The worker did not start the job within %1 s; it was stopped")
              .arg(_bounds.start_ms / 1000.0);
    Q_EMIT note(_stopped_because);
    _process->kill();
}

void SocketWorker::stop_unless_ended(const QString &reason)
{
    _grace_reason = reason;
    _grace.start(_bounds.vanish_grace_ms);
}

void SocketWorker::on_grace()
{
    if (_phase != Phase::Busy)
        return;
    _stopped_because = _grace_reason;
    Q_EMIT note(QStringLiteral("Worker still writing %1 s after the port went away: stopped")
                    .arg(_bounds.vanish_grace_ms / 1000.0));
    _process->kill();
}

void SocketWorker::close_input()
{
    _restart.stop();
    _watch.stop();
    if (_phase == Phase::Stopped)
        return;
    // Marks the coming end as wanted. Job events that still arrive are dropped, as the phase is no
    // longer Busy, and on_grace() does nothing for the same reason.
    _phase = Phase::Ending;
    _process->close_input();
}

bool SocketWorker::wait_for_end(int milliseconds)
{
    if (_process->wait_for_end(milliseconds))
        return true;
    // The kill gets one second more, so the call can block for milliseconds + 1000; false means no
    // end was seen even then.
    _process->kill();
    return _process->wait_for_end(1000);
}
