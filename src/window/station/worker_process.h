#pragma once

#include "station/worker_event.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// One socket's worker process (`tolvik-cli worker --port PORT --record
// LOCATION`), driven through its standard input and output: job lines go in,
// event lines come out, and its standard error carries its log lines. Qt's
// process object delivers all of it on the interface thread, so no thread of
// the window's own is needed. Interface thread only.
class WorkerProcess : public QObject
{
    Q_OBJECT
public:
    // Longest line kept from the worker; a longer one is cut there (no event
    // comes near it, and a runaway worker cannot fill the window's memory).
    static constexpr int MAX_LINE = 64 * 1024;

    explicit WorkerProcess(QObject *parent = nullptr);
    ~WorkerProcess() override;

    // Starts program with arguments; a process still running is killed first.
    void start(const QString &program, const QStringList &arguments);
    bool running() const;
    // The process's id while it runs, else 0.
    qint64 pid() const { return _process->processId(); }
    // Writes one job line; false when the process is not running.
    bool send(const QByteArray &line);
    // End of input: the worker finishes its job and exits.
    void close_input();
    void kill();
    // Waits for the end up to milliseconds; true once it has ended.
    bool wait_for_end(int milliseconds);

Q_SIGNALS:
    void event_received(const WorkerEvent &event);
    // A standard-error line, or a standard-output line that is no event
    // (with why it is not).
    void log_line(const QString &line);
    // The process has ended, or could not start; how, in words.
    void ended(const QString &how);

private:
    void read_events();
    void read_log();
    void finished(int exit_code, QProcess::ExitStatus status);
    void failed(QProcess::ProcessError error);

    QProcess *_process;
    QByteArray _events;
    QByteArray _log;
    bool _ended_sent = true;
};
