#pragma once

// tolvik-cli as a whole process beside simulators: the built program, the
// device library it loads from the build tree, and simulators on
// pseudo-terminals behind port names (LinkedSimulator), made visible to the
// port check by the demo's port-list shim. TOLVIK_CLI_PATH and
// TOLVIK_DEMO_PORTS_PATH name the built programs.

#include "linked_simulator.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// Starts tolvik-cli in folder with the given ports added to the port list,
// and the environment's further variables. With a prefix, tolvik-cli runs
// through it ("setpriv ...", "ip netns exec NAME"); the port list's library is
// then preloaded into tolvik-cli alone, as in a sanitizer tree it cannot load
// into the prefix's program, which is built without the sanitizer.
inline std::unique_ptr<QProcess>
start_tolvik_cli(const QStringList &arguments, const QStringList &ports, const QString &folder,
                 const QByteArray &input = QByteArray(),
                 const QProcessEnvironment &more = QProcessEnvironment(),
                 const QStringList &prefix = QStringList())
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (prefix.isEmpty())
        environment.insert("LD_PRELOAD", TOLVIK_DEMO_PORTS_PATH);
    else
        environment.remove("LD_PRELOAD");
    environment.insert("TOLVIK_DEMO_PORTS", ports.join(','));
    environment.insert(more);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    if (prefix.isEmpty())
        process->start(QStringLiteral(TOLVIK_CLI_PATH), arguments);
    else
        process->start(prefix.first(),
                       prefix.mid(1)
                           + QStringList {QStringLiteral("env"),
                                          QStringLiteral("LD_PRELOAD=" TOLVIK_DEMO_PORTS_PATH),
                                          QStringLiteral(TOLVIK_CLI_PATH)}
                           + arguments);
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

// What every test of tolvik-cli as a whole process has: a working folder of
// its own for each test function (set_up() from init()), the program run in
// it, and the key file, records and rows made there. A test class derives
// from QObject and then from this.
class CliFixture
{
public:
    explicit CliFixture(QByteArray key) : _key(std::move(key)) { }

protected:
    bool set_up()
    {
        _dir = std::make_unique<QTemporaryDir>();
        return _dir->isValid();
    }

    // Starts tolvik-cli with the given ports added to the port list.
    std::unique_ptr<QProcess> start_cli(const QStringList &arguments, const QStringList &ports,
                                        const QByteArray &input = QByteArray())
    {
        return start_tolvik_cli(arguments, ports, _dir->path(), input);
    }

    Run cli(const QStringList &arguments, const QStringList &ports = {},
            const QByteArray &input = QByteArray())
    {
        return run_tolvik_cli_in(_dir->path(), arguments, ports, input);
    }

    QString path(const QString &name) const { return _dir->filePath(name); }

    // key.txt in the folder, holding the key, as only its owner may read it.
    QString key_file()
    {
        const QString file = path("key.txt");
        test_files::write_key_file(file, _key);
        return file;
    }

    // A new record whose counter stands at next.
    QString make_record(quint64 next)
    {
        const QString record = path(QStringLiteral("record-%1.sqlite").arg(++_records));
        make_record_at(_dir->path(), record, next);
        return record;
    }

    QJsonArray rows(const QString &record) { return record_rows(_dir->path(), record); }

    std::unique_ptr<QTemporaryDir> _dir;

private:
    QByteArray _key;
    int _records = 0;
};
