#pragma once

// tolvik-cli as a whole process beside simulators: the built program, the
// device library it loads from the build tree, and simulators on
// pseudo-terminals, made visible to the port check by the demo's port-list
// shim. The simulators' ports are links named /dev/ttyUSB<n>, so that they
// pass the port name rule; making them takes root. TOLVIK_CLI_PATH and
// TOLVIK_DEMO_PORTS_SHIM name the built programs.

#include "simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;

    // The last log line without its time stamp and port: "LEVEL - message"
    // (the line itself is "asctime LEVEL - [PORT] message").
    QString last_line() const
    {
        const QStringList lines =
            QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QString line = lines.value(lines.size() - 1);
        line = line.mid(line.indexOf(QLatin1Char(' '), 11) + 1);
        const int message = line.indexOf(QLatin1String(" - ")) + 3;
        if (message >= 3 && line.mid(message).startsWith(QLatin1Char('[')))
            line.remove(message, line.indexOf(QLatin1String("] "), message) + 2 - message);
        return line;
    }
};

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool is_link(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A simulator behind a free /dev/ttyUSB<n> link, removed again at the end.
class Device
{
public:
    bool start(const QStringList &options = {})
    {
        for (int attempt = 0; attempt < 50 && _port.isEmpty(); ++attempt) {
            const QString link = QStringLiteral("/dev/ttyUSB%1")
                                     .arg(QRandomGenerator::global()->bounded(2000, 60000));
            if (!is_link(link))
                _port = link;
        }
        return !_port.isEmpty() && _simulator.start(QStringList {"--link", _port} + options);
    }

    ~Device()
    {
        _simulator.stop();
        if (!_port.isEmpty() && is_link(_port) && QFileInfo(_port).isSymLink())
            QFile::remove(_port);
    }

    QString port() const { return _port; }
    // The device loses its power at once: its line hangs up, its link stays.
    bool kill_device() { return _simulator.kill(); }
    QByteArray stored(const char *name) const { return read_file(_simulator.stored(name)); }
    bool has_stored(const char *name) const { return QFile::exists(_simulator.stored(name)); }
    bool received_nothing() const
    {
        return !has_stored("firmware.bin") && !has_stored("key.bin") && !has_stored("ident.json");
    }
    quint64 ident_serial() const
    {
        return quint64(QJsonDocument::fromJson(stored("ident.json"))
                           .object()
                           .value("serial_number")
                           .toDouble(-1));
    }

private:
    Simulator _simulator;
    QString _port;
};

inline bool have_root()
{
    return ::geteuid() == 0;
}

// Skips the test that calls it, from its init, unless this is root: a
// simulator's port must be a link named /dev/ttyUSB<n> to pass the port
// check. True when it skipped.
inline bool skip_unless_root()
{
    if (have_root())
        return false;
    // QSKIP's own expansion trips clang's -Wpedantic; this is what it does.
    QTest::qSkip("needs root: a simulator's port must be a link named /dev/ttyUSB<n> to pass "
                 "the port check",
                 __FILE__, __LINE__);
    return true;
}

// Starts tolvik-cli in folder with the given ports added to the port list,
// and the environment's further variables.
inline std::unique_ptr<QProcess>
start_tolvik_cli(const QStringList &arguments, const QStringList &ports, const QString &folder,
                 const QByteArray &input = QByteArray(),
                 const QProcessEnvironment &more = QProcessEnvironment())
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", TOLVIK_DEMO_PORTS_SHIM);
    environment.insert("TOLVIK_DEMO_PORTS", ports.join(','));
    environment.insert(more);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    process->start(QStringLiteral(TOLVIK_CLI_PATH), arguments);
    if (process->waitForStarted(10000)) {
        process->write(input);
        process->closeWriteChannel();
    }
    return process;
}

// Waits for the process to end (killing it after two minutes) and collects its output.
inline Run finish_tolvik_cli(QProcess &process)
{
    Run run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Waits until the process has logged text on standard error, collecting
// what it logged in seen; false after 20 seconds without it.
inline bool wait_for_log_line(QProcess &process, const QByteArray &text, QByteArray *seen)
{
    QElapsedTimer timer;
    timer.start();
    while (!seen->contains(text) && timer.elapsed() < 20000) {
        process.waitForReadyRead(100);
        *seen += process.readAllStandardError();
    }
    return seen->contains(text);
}

// tolvik-cli from start to end, in folder.
inline Run run_tolvik_cli_in(const QString &folder, const QStringList &arguments,
                             const QStringList &ports = {}, const QByteArray &input = QByteArray())
{
    auto process = start_tolvik_cli(arguments, ports, folder, input);
    return finish_tolvik_cli(*process);
}

// Creates the record at path with its counter at next, through tolvik-cli.
inline void make_record_at(const QString &folder, const QString &path, quint64 next)
{
    const Run run =
        run_tolvik_cli_in(folder, {"record", path, "--next-serial", QString::number(next)});
    if (run.status != 0)
        qWarning("%s", run.err.constData());
}

// The record's rows as tolvik-cli prints them with --json.
inline QJsonArray record_rows(const QString &folder, const QString &record)
{
    return QJsonDocument::fromJson(run_tolvik_cli_in(folder, {"record", record, "--json"}).out)
        .array();
}
