#include "station/socket_session.h"

#include "record/production_record.h"
#include "station/worker_process.h"

#include <QDateTime>
#include <QTime>

namespace {

QString tile_detail_suffix(const SocketView &view)
{
    return view.serial_number ? QStringLiteral(", serial number %1").arg(*view.serial_number)
                              : QString();
}

} // namespace

SocketSession::SocketSession(const StationSocket &socket, const StationJob &job,
                             const QString &station_run, const WorkerCommand &command,
                             const WorkerBounds &bounds, QObject *parent)
    : QObject(parent),
      _socket(socket),
      _job(job),
      _station_run(station_run),
      _command(command),
      _bounds(bounds),
      _worker(new WorkerProcess(this))
{
    _watch.setSingleShot(true);
    _restart.setSingleShot(true);
    _vanish_grace.setSingleShot(true);
    connect(&_watch, &QTimer::timeout, this, &SocketSession::on_hang);
    connect(&_restart, &QTimer::timeout, this, &SocketSession::launch);
    connect(&_vanish_grace, &QTimer::timeout, this, &SocketSession::on_vanish_grace);
    connect(_worker, &WorkerProcess::event_received, this, &SocketSession::on_event);
    connect(_worker, &WorkerProcess::ended, this, &SocketSession::on_ended);
    connect(_worker, &WorkerProcess::log_line, this, &SocketSession::log_line);
    _view.note = QStringLiteral("Starting the worker");
}

qint64 SocketSession::worker_pid() const
{
    return _worker->pid();
}

void SocketSession::begin()
{
    launch();
}

void SocketSession::launch()
{
    if (_stopped)
        return;
    _phase = Phase::Starting;
    _ended_by_window.clear();
    note(QStringLiteral("Starting %1 %2").arg(_command.program, _command.arguments.join(' ')));
    _worker->start(_command.program, _command.arguments);
    _watch.start(_bounds.ready_ms);
    if (_view.state == SocketView::State::Waiting)
        show_waiting(QStringLiteral("Starting the worker"));
    update_can_start();
}

bool SocketSession::start()
{
    if (!_view.can_start)
        return false;
    _view = SocketView {};
    _view.state = SocketView::State::Writing;
    if (_phase == Phase::Ready) {
        send_job();
    } else {
        // A worker that could not start is tried again for this device.
        _start_when_ready = true;
        _view.note = QStringLiteral("Starting the worker");
        if (_phase == Phase::Stopped)
            launch();
    }
    update_can_start();
    return true;
}

void SocketSession::send_job()
{
    _start_when_ready = false;
    const QString id = QString::number(++_jobs);
    _current = JobResult {};
    _current->socket = _socket.label;
    _current->port = _socket.port;
    _abandoned = false;
    note(QStringLiteral("Job %1 sent").arg(id));
    if (!_worker->send(job_line(_job, id, _station_run))) {
        end_job(QStringLiteral("refused"), QStringLiteral("The worker did not take the job"),
                QString());
        return;
    }
    _phase = Phase::Busy;
    _view = SocketView {};
    _view.state = SocketView::State::Writing;
    _view.note = QStringLiteral("Waiting for the worker");
    _watch.start(_bounds.start_ms);
    Q_EMIT changed();
}

void SocketSession::on_event(const WorkerEvent &event)
{
    using Kind = WorkerEvent::Kind;
    if (_phase == Phase::Busy) {
        const bool writing = (_current && _current->row) || event.kind == Kind::Started;
        _watch.start(writing ? _bounds.hang_ms : _bounds.start_ms);
    }
    switch (event.kind) {
    case Kind::Ready:
        _watch.stop();
        _phase = Phase::Ready;
        _ever_ready = true;
        note(QStringLiteral("Worker ready on %1").arg(event.port));
        if (_start_when_ready && !_stopped) {
            send_job();
        } else {
            _start_when_ready = false;
            // Waiting, or a start that the station's stop called off.
            if (_view.state == SocketView::State::Waiting
                || _view.state == SocketView::State::Writing)
                show_waiting(waiting_note());
            update_can_start();
        }
        return;
    case Kind::Fatal:
        note(QStringLiteral("Worker cannot start: %1").arg(event.reason));
        _start_when_ready = false;
        _view = SocketView {};
        _view.state = SocketView::State::Fail;
        _view.reason = QStringLiteral("The worker cannot start: %1").arg(event.reason);
        if (stops_the_station(event))
            Q_EMIT record_unusable(event.reason);
        Q_EMIT result(QStringLiteral("%1: FAIL, %2").arg(_socket.label, _view.reason));
        update_can_start();
        return;
    default:
        break;
    }
    if (_phase != Phase::Busy || !_current)
        return; // a job the window no longer waits for
    switch (event.kind) {
    case Kind::Accepted:
        note(QStringLiteral("Job %1 accepted").arg(event.id));
        _view.note = QStringLiteral("Accepted");
        break;
    case Kind::Refused:
        note(QStringLiteral("Job %1 refused: %2").arg(event.id, event.reason));
        _phase = Phase::Ready;
        end_job(QStringLiteral("refused"), event.reason, QString());
        if (stops_the_station(event))
            Q_EMIT record_unusable(event.reason);
        return;
    case Kind::Started:
        _current->row = event.row;
        _current->serial_number = event.serial_number;
        if (!event.port.isEmpty())
            _current->port = event.port;
        note(QStringLiteral("Job %1 started on %2, row %3%4")
                 .arg(event.id, event.port,
                      event.row ? QString::number(*event.row) : QStringLiteral("-"),
                      event.serial_number
                          ? QStringLiteral(", serial number %1").arg(*event.serial_number)
                          : QString()));
        if (event.serial_number)
            Q_EMIT number_used(*event.serial_number);
        if (_abandoned)
            return;
        _view.serial_number = event.serial_number;
        _view.note = QStringLiteral("Writing");
        break;
    case Kind::Progress:
        if (_abandoned)
            return;
        _view.elapsed = event.elapsed;
        _view.percent = event.percent;
        _view.seconds_left = event.seconds_left;
        break;
    case Kind::Ended: {
        note(QStringLiteral("Job %1 ended %2 (result code %3) in %4 s%5")
                 .arg(event.id, event.outcome,
                      event.result_code ? QString::number(*event.result_code) : QStringLiteral("-"),
                      QString::number(event.seconds, 'f', 2),
                      event.reason.isEmpty() ? QString() : QStringLiteral(": ") + event.reason));
        _phase = Phase::Ready;
        _vanish_grace.stop();
        _watch.stop();
        _current->result_code = event.result_code;
        _current->seconds = event.seconds;
        if (event.serial_number)
            _current->serial_number = event.serial_number;
        if (event.written()) {
            // The worker's end is what the device holds, even when the port
            // went away just after the write.
            _abandoned = false;
            _current->outcome = event.outcome;
            show_ok();
        } else {
            QString reason = event.reason;
            if (reason.isEmpty())
                reason = QStringLiteral("The device operation failed");
            if (event.exit_status == 5 && event.serial_number)
                reason += QStringLiteral(" (the record still holds the row as reserved)");
            QString hint = event.port_hint;
            if (!_abandoned && _port_check && !_port_check()) {
                // Looked at now, ahead of the watcher: the device went as it
                // was written (the watcher's news then finds the job ended).
                hint = QStringLiteral("The port went away during the write")
                    + (hint.isEmpty() ? QString() : QLatin1Char('\n') + hint);
            }
            end_job(event.outcome, reason, hint);
        }
        if (stops_the_station(event))
            Q_EMIT record_unusable(event.reason);
        return;
    }
    default:
        break;
    }
    Q_EMIT changed();
}

void SocketSession::show_ok()
{
    JobResult done = *_current;
    _current.reset();
    done.finished_utc = record_time_now();
    _view = SocketView {};
    _view.state = SocketView::State::Ok;
    _view.serial_number = done.serial_number;
    update_can_start();
    Q_EMIT job_ended(done);
    Q_EMIT result(
        done.serial_number
            ? QStringLiteral("%1: OK, serial number %2").arg(_socket.label).arg(*done.serial_number)
            : QStringLiteral("%1: OK").arg(_socket.label));
}

void SocketSession::end_job(const QString &outcome, const QString &reason, const QString &port_hint)
{
    if (!_current)
        return;
    JobResult done = *_current;
    _current.reset();
    done.finished_utc = record_time_now();
    if (done.outcome.isEmpty())
        done.outcome = outcome;
    done.reason = reason;
    const bool already_failed = _abandoned;
    _abandoned = false;
    if (already_failed) {
        // The tile failed the job when the port went; the worker's word is
        // the row's.
        done.reason = _view.reason + QStringLiteral(" (") + reason + QLatin1Char(')');
        update_can_start();
        Q_EMIT job_ended(done);
        return;
    }
    _view = SocketView {};
    _view.state = SocketView::State::Fail;
    _view.reason = reason;
    _view.port_hint = port_hint;
    update_can_start();
    Q_EMIT job_ended(done);
    Q_EMIT result(QStringLiteral("%1: FAIL, %2").arg(_socket.label, reason));
}

void SocketSession::on_ended(const QString &how)
{
    _watch.stop();
    _vanish_grace.stop();
    const Phase was = _phase;
    _phase = Phase::Stopped;
    note(QStringLiteral("Worker %1").arg(how));
    if (was == Phase::Ending) {
        update_can_start();
        return;
    }
    const bool by_window = !_ended_by_window.isEmpty();
    if (was == Phase::Busy && _current) {
        const QString reason = by_window
            ? _ended_by_window
            : QStringLiteral("The worker %1 during the write").arg(how);
        const QString row = _current->row
            ? QStringLiteral("; row %1 stays reserved until an engineer resolves it")
                  .arg(*_current->row)
            : QString();
        // Without an end from the worker, nothing says what the device holds.
        _current->outcome = _current->row ? QStringLiteral("reserved") : QStringLiteral("failed");
        end_job(_current->outcome, reason + row, QString());
    } else if (was == Phase::Starting && _view.state != SocketView::State::Fail) {
        _start_when_ready = false;
        _view = SocketView {};
        _view.state = SocketView::State::Fail;
        _view.reason = QStringLiteral("The worker %1 before it was ready").arg(how);
        Q_EMIT result(QStringLiteral("%1: FAIL, %2").arg(_socket.label, _view.reason));
    } else if (was == Phase::Ready && !by_window) {
        _view = SocketView {};
        _view.state = SocketView::State::Fail;
        _view.reason = QStringLiteral("The worker %1").arg(how);
        Q_EMIT result(QStringLiteral("%1: FAIL, %2").arg(_socket.label, _view.reason));
    }
    // A worker that has run once is started again for the next device; one
    // that never got ready would fail the same way at once, so it is tried
    // again only when the operator starts the socket.
    if (_ever_ready && !_stopped && was != Phase::Starting)
        _restart.start(_bounds.restart_ms);
    update_can_start();
}

void SocketSession::on_hang()
{
    if (_phase == Phase::Starting) {
        note(QStringLiteral("Worker not ready after %1 s: stopped").arg(_bounds.ready_ms / 1000.0));
        _view = SocketView {};
        _view.state = SocketView::State::Fail;
        _view.reason =
            QStringLiteral("The worker was not ready after %1 s").arg(_bounds.ready_ms / 1000.0);
        _start_when_ready = false;
        _ended_by_window = _view.reason;
        Q_EMIT result(QStringLiteral("%1: FAIL, %2").arg(_socket.label, _view.reason));
        _worker->kill();
        update_can_start();
        return;
    }
    if (_phase != Phase::Busy)
        return;
    const bool started = _current && _current->row;
    _ended_by_window = started
        ? QStringLiteral("No word from the worker for %1 s during the write; it was stopped")
              .arg(_bounds.hang_ms / 1000.0)
        : QStringLiteral("The worker did not start the job within %1 s; it was stopped")
              .arg(_bounds.start_ms / 1000.0);
    note(_ended_by_window);
    _worker->kill();
}

void SocketSession::on_vanish_grace()
{
    if (_phase != Phase::Busy)
        return;
    _ended_by_window = _view.reason;
    note(QStringLiteral("Worker still writing %1 s after the port went away: stopped")
             .arg(_bounds.vanish_grace_ms / 1000.0));
    _worker->kill();
}

void SocketSession::set_port_present(bool present)
{
    const std::optional<bool> was = _port_present;
    _port_present = present;
    if (was == present)
        return;
    note(present ? QStringLiteral("Port %1 is there").arg(_socket.port)
                 : QStringLiteral("Port %1 went away").arg(_socket.port));
    if (!present && _phase == Phase::Busy && _current && !_abandoned) {
        // Failed here and now; the worker's own end follows, or it is stopped.
        _abandoned = true;
        _view = SocketView {};
        _view.state = SocketView::State::Fail;
        _view.reason = QStringLiteral("The port went away during the write");
        _vanish_grace.start(_bounds.vanish_grace_ms);
        update_can_start();
        Q_EMIT result(QStringLiteral("%1: FAIL, %2").arg(_socket.label, _view.reason));
        return;
    }
    if (!present && _phase != Phase::Busy) {
        _start_when_ready = false;
        if (_view.state == SocketView::State::Waiting) {
            show_waiting(waiting_note());
        } else if (_socket.start_on_plug) {
            // The device was taken off: the socket waits for the next one,
            // and says how the last one went, which may have ended only as
            // its port went.
            const QString last = _view.state == SocketView::State::Ok
                ? QStringLiteral("Last device: OK") + tile_detail_suffix(_view)
                : QStringLiteral("Last device: FAIL, ") + _view.reason;
            show_waiting(waiting_note() + QLatin1Char('\n') + last);
        } else {
            // Started by the operator only: the result stays until the next
            // start, so a device that failed as it was pulled out still shows.
            Q_EMIT changed();
        }
        return;
    }
    // Only an appearance starts a socket: a device left in its socket when
    // the station starts (after a power cut, its row reserved) is not
    // written again unasked.
    if (present && was.has_value() && _socket.start_on_plug && _phase != Phase::Busy && !_stopped) {
        note(QStringLiteral("Started on plug-in"));
        if (_phase == Phase::Starting) {
            _start_when_ready = true;
            show_waiting(QStringLiteral("Starting the worker"));
        } else if (!start()) {
            show_waiting(waiting_note());
        }
        return;
    }
    if (_view.state == SocketView::State::Waiting)
        show_waiting(waiting_note());
}

void SocketSession::stop_new_starts()
{
    _stopped = true;
    _start_when_ready = false;
    _restart.stop();
    if (_phase != Phase::Busy
        && (_view.state == SocketView::State::Waiting
            || _view.state == SocketView::State::Writing)) {
        _view = SocketView {};
        _view.note = QStringLiteral("Stopped");
    }
    update_can_start();
}

void SocketSession::close_input()
{
    _restart.stop();
    _watch.stop();
    if (_phase == Phase::Stopped)
        return;
    _phase = Phase::Ending;
    _worker->close_input();
}

bool SocketSession::wait_for_end(int milliseconds)
{
    if (_worker->wait_for_end(milliseconds))
        return true;
    _worker->kill();
    return _worker->wait_for_end(1000);
}

void SocketSession::show_waiting(const QString &note)
{
    if (_phase == Phase::Busy)
        return;
    _view = SocketView {};
    _view.note = note;
    update_can_start();
}

QString SocketSession::waiting_note() const
{
    if (_stopped)
        return QStringLiteral("Stopped");
    if (_phase == Phase::Starting)
        return QStringLiteral("Starting the worker");
    if (_port_present == false)
        return _socket.start_on_plug ? QStringLiteral("Plug a device in to start")
                                     : QStringLiteral("No device");
    return QStringLiteral("Ready");
}

void SocketSession::update_can_start()
{
    // Start is offered while the socket can take a device: its worker ready,
    // or not running (it is started for the device), never mid-write.
    _view.can_start = !_stopped && _view.state != SocketView::State::Writing
        && (_phase == Phase::Ready || (_phase == Phase::Stopped && !_restart.isActive()));
    Q_EMIT changed();
}

void SocketSession::note(const QString &text)
{
    Q_EMIT log_line(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))
                    + QStringLiteral(" STATION - ") + text);
}
