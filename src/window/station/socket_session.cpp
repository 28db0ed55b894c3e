#include "station/socket_session.h"

#include "record/production_record.h"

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
      _worker(new SocketWorker(command, bounds, this))
{
    connect(_worker, &SocketWorker::launched, this, &SocketSession::on_launched);
    connect(_worker, &SocketWorker::ready, this, &SocketSession::on_ready);
    connect(_worker, &SocketWorker::fatal, this, &SocketSession::on_fatal);
    connect(_worker, &SocketWorker::job_event, this, &SocketSession::on_job_event);
    connect(_worker, &SocketWorker::not_ready, this, &SocketSession::on_not_ready);
    connect(_worker, &SocketWorker::ended, this, &SocketSession::on_ended);
    connect(_worker, &SocketWorker::note, this, &SocketSession::note);
    connect(_worker, &SocketWorker::log_line, this, &SocketSession::log_line);
    _view.note = QStringLiteral("Starting the worker");
}

qint64 SocketSession::worker_pid() const
{
    return _worker->pid();
}

bool SocketSession::writing() const
{
    return _worker->phase() == Phase::Busy;
}

void SocketSession::begin()
{
    _worker->launch();
}

void SocketSession::on_launched()
{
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
    if (_worker->phase() == Phase::Ready) {
        send_job();
    } else {
        // A worker that could not start is tried again for this device.
        _start_when_ready = true;
        _view.note = QStringLiteral("Starting the worker");
        if (_worker->phase() == Phase::Stopped)
            _worker->launch();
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
    if (!_worker->send_job(_job, id, _station_run)) {
        end_job(QStringLiteral("refused"), QStringLiteral("The worker did not take the job"),
                QString());
        return;
    }
    _view = SocketView {};
    _view.state = SocketView::State::Writing;
    _view.note = QStringLiteral("Waiting for the worker");
    Q_EMIT changed();
}

void SocketSession::on_ready()
{
    if (_start_when_ready && !_stopped) {
        send_job();
        return;
    }
    _start_when_ready = false;
    // Waiting, or a start that the station's stop called off.
    if (_view.state == SocketView::State::Waiting || _view.state == SocketView::State::Writing)
        show_waiting(waiting_note());
    update_can_start();
}

void SocketSession::on_fatal(const WorkerEvent &event)
{
    _start_when_ready = false;
    show_fail(QStringLiteral("The worker cannot start: %1").arg(event.reason));
    if (stops_the_station(event))
        Q_EMIT record_unusable(event.reason);
    announce_fail();
    update_can_start();
}

void SocketSession::on_job_event(const WorkerEvent &event)
{
    using Kind = WorkerEvent::Kind;
    if (!_current)
        return;
    switch (event.kind) {
    case Kind::Accepted:
        _view.note = QStringLiteral("Accepted");
        break;
    case Kind::Refused:
        end_job(QStringLiteral("refused"), event.reason, QString());
        if (stops_the_station(event))
            Q_EMIT record_unusable(event.reason);
        return;
    case Kind::Started:
        _current->row = event.row;
        _current->serial_number = event.serial_number;
        if (!event.port.isEmpty())
            _current->port = event.port;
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
            const bool port_may_have_gone = !_abandoned;
            end_job(event.outcome, reason, event.port_hint);
            if (port_may_have_gone)
                check_whether_the_port_went();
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
    show_fail(reason, port_hint);
    update_can_start();
    Q_EMIT job_ended(done);
    announce_fail();
}

void SocketSession::on_ended(const QString &how, Phase was, const QString &stopped_because)
{
    if (was == Phase::Ending) {
        update_can_start();
        return;
    }
    const bool by_window = !stopped_because.isEmpty();
    if (was == Phase::Busy && _current) {
        const QString reason =
            by_window ? stopped_because : QStringLiteral("The worker %1 during the write").arg(how);
        const QString row = _current->row
            ? QStringLiteral("; row %1 stays reserved until an engineer resolves it")
                  .arg(*_current->row)
            : QString();
        // Without an end from the worker, nothing says what the device holds.
        _current->outcome = _current->row ? QStringLiteral("reserved") : QStringLiteral("failed");
        end_job(_current->outcome, reason + row, QString());
    } else if (was == Phase::Starting && _view.state != SocketView::State::Fail) {
        _start_when_ready = false;
        show_fail(QStringLiteral("The worker %1 before it was ready").arg(how));
        announce_fail();
    } else if (was == Phase::Ready && !by_window) {
        show_fail(QStringLiteral("The worker %1").arg(how));
        announce_fail();
    }
    // A worker that has run once is started again for the next device.
    _worker->restart_if_it_ran();
    update_can_start();
}

void SocketSession::on_not_ready(const QString &reason)
{
    show_fail(reason);
    _start_when_ready = false;
    announce_fail();
    update_can_start();
}

void SocketSession::set_port_present(bool present)
{
    const std::optional<bool> was = _port_present;
    _port_present = present;
    if (was == present)
        return;
    note(present ? QStringLiteral("Port %1 is there").arg(_socket.port)
                 : QStringLiteral("Port %1 went away").arg(_socket.port));
    const Phase phase = _worker->phase();
    if (!present && phase == Phase::Busy && _current && !_abandoned) {
        // Failed here and now; the worker's own end follows, or it is stopped.
        _abandoned = true;
        show_fail(QStringLiteral("The port went away during the write"));
        _worker->stop_unless_ended(_view.reason);
        update_can_start();
        announce_fail();
        return;
    }
    if (!present && phase != Phase::Busy) {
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
    if (present && was.has_value() && _socket.start_on_plug && phase != Phase::Busy && !_stopped) {
        note(QStringLiteral("Started on plug-in"));
        if (phase == Phase::Starting) {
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
    _worker->stop_starts();
    if (_worker->phase() != Phase::Busy
        && (_view.state == SocketView::State::Waiting
            || _view.state == SocketView::State::Writing)) {
        _view = SocketView {};
        _view.note = QStringLiteral("Stopped");
    }
    update_can_start();
}

void SocketSession::close_input()
{
    _worker->close_input();
}

bool SocketSession::wait_for_end(int milliseconds)
{
    return _worker->wait_for_end(milliseconds);
}

void SocketSession::show_fail(const QString &reason, const QString &port_hint)
{
    _view = SocketView {};
    _view.state = SocketView::State::Fail;
    ++_failures_shown;
    _view.reason = reason;
    _view.port_hint = port_hint;
}

void SocketSession::check_whether_the_port_went()
{
    if (!_port_check)
        return;
    // Looked at now, ahead of the watcher: the device went as it was written
    // (the watcher's news then finds the job ended). The answer may come a
    // look later, when the tile may show something else.
    const quint64 failure = _failures_shown;
    _port_check(this, [this, failure](bool present) {
        if (present || _view.state != SocketView::State::Fail || _failures_shown != failure)
            return;
        _view.port_hint = QStringLiteral("The port went away during the write")
            + (_view.port_hint.isEmpty() ? QString() : QLatin1Char('\n') + _view.port_hint);
        Q_EMIT changed();
    });
}

void SocketSession::announce_fail()
{
    Q_EMIT result(QStringLiteral("%1: FAIL, %2").arg(_socket.label, _view.reason));
}

void SocketSession::show_waiting(const QString &note)
{
    if (_worker->phase() == Phase::Busy)
        return;
    _view = SocketView {};
    _view.note = note;
    update_can_start();
}

QString SocketSession::waiting_note() const
{
    if (_stopped)
        return QStringLiteral("Stopped");
    if (_worker->phase() == Phase::Starting)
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
    const Phase phase = _worker->phase();
    _view.can_start = !_stopped && _view.state != SocketView::State::Writing
        && (phase == Phase::Ready || (phase == Phase::Stopped && !_worker->restarting()));
    Q_EMIT changed();
}

void SocketSession::note(const QString &text)
{
    Q_EMIT log_line(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))
                    + QStringLiteral(" STATION - ") + text);
}
