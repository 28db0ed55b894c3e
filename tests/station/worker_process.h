#pragma once

// tolvik-cli worker as a whole process for the station's tests: its jobs
// written to standard input, its events read from standard output as they
// come. Built on cli_process.h (the simulators behind /dev/ttyUSB<n> links,
// the port shim), so it needs root as those tests do.

#include "cli_process.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>

#include <functional>
#include <memory>

class WorkerProcess
{
public:
    // Starts tolvik-cli worker for port in folder, with ports listed by the
    // shim and the environment's further variables.
    bool start(const QString &port, const QString &record, const QStringList &ports,
               const QString &folder, const QProcessEnvironment &more = QProcessEnvironment())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(more);
        environment.insert("LD_PRELOAD", TOLVIK_DEMO_PORTS_PATH);
        environment.insert("TOLVIK_DEMO_PORTS", ports.join(','));
        _process.setProcessEnvironment(environment);
        _process.setWorkingDirectory(folder);
        _process.start(QStringLiteral(TOLVIK_CLI_PATH),
                       {"worker", "--port", port, "--record", record});
        return _process.waitForStarted(10000);
    }

    ~WorkerProcess()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    void send(const QJsonObject &job)
    {
        _process.write(QJsonDocument(job).toJson(QJsonDocument::Compact) + '\n');
    }
    void close_input() { _process.closeWriteChannel(); }
    qint64 pid() const { return _process.processId(); }
    QProcess &process() { return _process; }

    // The first event not yet taken that satisfies wanted, waiting up to
    // timeout_ms for it; an empty object when none came. Events before it
    // stay in events().
    QJsonObject wait_for(const std::function<bool(const QJsonObject &)> &wanted,
                         int timeout_ms = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            read_events();
            for (int i = _taken; i < _events.size(); ++i) {
                if (wanted(_events.at(i))) {
                    _taken = i + 1;
                    return _events.at(i);
                }
            }
            if (clock.elapsed() > timeout_ms || _process.state() == QProcess::NotRunning)
                return {};
            _process.waitForReadyRead(100);
        }
    }

    QJsonObject wait_for_event(const QString &name, const QString &id = QString(),
                               int timeout_ms = 30000)
    {
        return wait_for(
            [&](const QJsonObject &event) {
                return event.value("event").toString() == name
                    && (id.isEmpty() || event.value("id").toString() == id);
            },
            timeout_ms);
    }

    // The exit status once it has ended within timeout_ms; -1 for none or a crash.
    int wait_for_end(int timeout_ms = 30000)
    {
        if (!_process.waitForFinished(timeout_ms))
            return -1;
        read_events();
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }

    const QList<QJsonObject> &events()
    {
        read_events();
        return _events;
    }
    QByteArray log() { return _log += _process.readAllStandardError(); }

private:
    void read_events()
    {
        _buffer += _process.readAllStandardOutput();
        _log += _process.readAllStandardError();
        for (int end = _buffer.indexOf('\n'); end >= 0; end = _buffer.indexOf('\n')) {
            _events << QJsonDocument::fromJson(_buffer.left(end)).object();
            _buffer.remove(0, end + 1);
        }
    }

    QProcess _process;
    QByteArray _buffer;
    QByteArray _log;
    QList<QJsonObject> _events;
    int _taken = 0;
};

inline QJsonObject ident_job(const QString &id, const QString &key_file,
                             const QString &run = QStringLiteral("run-1"))
{
    return {{"job", "ident"},
            {"id", id},
            {"key_file", key_file},
            {"hardware_version", "1.0.3"},
            {"station_run", run}};
}
