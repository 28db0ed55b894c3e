#include "station/worker_process.h"

namespace {

// Splits the complete lines off buffer, keeping a partial last one there.
// A line past the limit is passed on cut, and the rest of it dropped.
template<typename Each>
void take_lines(QByteArray &buffer, const QByteArray &arrived, const Each &each)
{
    buffer += arrived;
    int start = 0;
    for (;;) {
        const int end = buffer.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArray line = buffer.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        each(line.left(WorkerProcess::MAX_LINE));
        start = end + 1;
    }
    buffer.remove(0, start);
    if (buffer.size() > WorkerProcess::MAX_LINE) {
        each(buffer.left(WorkerProcess::MAX_LINE));
        buffer.clear();
    }
}

} // namespace

WorkerProcess::WorkerProcess(QObject *parent) : QObject(parent), _process(new QProcess(this))
{
    connect(_process, &QProcess::readyReadStandardOutput, this, &WorkerProcess::read_events);
    connect(_process, &QProcess::readyReadStandardError, this, &WorkerProcess::read_log);
    connect(_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &WorkerProcess::finished);
    connect(_process, &QProcess::errorOccurred, this, &WorkerProcess::failed);
}

WorkerProcess::~WorkerProcess()
{
    // Nothing more is reported once the window lets go of it.
    disconnect(_process, nullptr, this, nullptr);
    if (_process->state() != QProcess::NotRunning) {
        _process->closeWriteChannel();
        if (!_process->waitForFinished(2000)) {
            _process->kill();
            _process->waitForFinished(1000);
        }
    }
}

void WorkerProcess::start(const QString &program, const QStringList &arguments)
{
    if (_process->state() != QProcess::NotRunning) {
        _ended_sent = true; // the old process's end is no news
        _process->kill();
        _process->waitForFinished(1000);
    }
    _events.clear();
    _log.clear();
    _ended_sent = false;
    _process->start(program, arguments);
}

bool WorkerProcess::running() const
{
    return _process->state() == QProcess::Running;
}

bool WorkerProcess::send(const QByteArray &line)
{
    if (!running())
        return false;
    return _process->write(line) == line.size();
}

void WorkerProcess::close_input()
{
    _process->closeWriteChannel();
}

void WorkerProcess::kill()
{
    if (_process->state() != QProcess::NotRunning)
        _process->kill();
}

bool WorkerProcess::wait_for_end(int milliseconds)
{
    if (_process->state() == QProcess::NotRunning)
        return true;
    return _process->waitForFinished(milliseconds);
}

void WorkerProcess::read_events()
{
    take_lines(_events, _process->readAllStandardOutput(), [this](const QByteArray &line) {
        if (line.trimmed().isEmpty())
            return;
        QString error;
        if (const std::optional<WorkerEvent> event = parse_worker_event(line, &error))
            Q_EMIT event_received(*event);
        else
            Q_EMIT log_line(
                QStringLiteral("Not an event (%1): %2").arg(error, QString::fromUtf8(line)));
    });
}

void WorkerProcess::read_log()
{
    take_lines(_log, _process->readAllStandardError(),
               [this](const QByteArray &line) { Q_EMIT log_line(QString::fromUtf8(line)); });
}

void WorkerProcess::finished(int exit_code, QProcess::ExitStatus status)
{
    // What is still buffered came before the end.
    read_events();
    read_log();
    if (!_log.isEmpty()) {
        Q_EMIT log_line(QString::fromUtf8(_log));
        _log.clear();
    }
    if (_ended_sent)
        return;
    _ended_sent = true;
    // On a crash Qt gives the signal's number as the exit code.
    Q_EMIT ended(status == QProcess::CrashExit
                     ? QStringLiteral("ended by signal %1").arg(exit_code)
                     : QStringLiteral("ended with status %1").arg(exit_code));
}

void WorkerProcess::failed(QProcess::ProcessError error)
{
    // Only a process that never ran sends no finished.
    if (error != QProcess::FailedToStart || _ended_sent)
        return;
    _ended_sent = true;
    Q_EMIT ended(QStringLiteral("could not be started (%1: %2)")
                     .arg(_process->program(), _process->errorString()));
}
