#pragma once

// tolvik-devsim as a child process on a pseudo-terminal of its own, keeping what
// it accepts in a temporary store. TOLVIK_DEVSIM_PATH names the built program.
// Behind a port's name, it is a LinkedSimulator (linked_simulator.h).

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The device URL the library takes for a terminal on this system.
inline QByteArray url_of(const QString &path)
{
    return "com://" + path.toLocal8Bit();
}

// The serial number in an identity the simulator stored (its ident.json).
inline quint64 identity_serial(const QByteArray &identity)
{
    return quint64(QJsonDocument::fromJson(identity).object().value("serial_number").toDouble(-1));
}

class Simulator
{
public:
    // Starts the simulator with options beyond --pty and --store; true once it
    // has told the path of its terminal.
    bool start(const QStringList &options)
    {
        if (!_store.isValid())
            return false;
        _process.setProgram(QStringLiteral(TOLVIK_DEVSIM_PATH));
        _process.setArguments(QStringList {"--pty", "--store", _store.path()} + options);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start();
        if (!_process.waitForStarted(5000))
            return false;
        while (!_process.canReadLine())
            if (!_process.waitForReadyRead(5000))
                return false;
        _path = QString::fromLocal8Bit(_process.readLine().trimmed());
        return !_path.isEmpty();
    }

    // Stops the simulator as a user would, and tells whether it ended cleanly.
    bool stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return false;
        _process.terminate();
        return _process.waitForFinished(5000) && _process.exitStatus() == QProcess::NormalExit
            && _process.exitCode() == 0;
    }

    // Ends the simulator at once, with no chance to tidy up: a device that
    // loses its power. True once it is gone.
    bool kill()
    {
        if (_process.state() == QProcess::NotRunning)
            return false;
        _process.kill();
        return _process.waitForFinished(5000);
    }

    ~Simulator()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    QByteArray url() const { return url_of(_path); }
    QString path() const { return _path; }
    QString stored(const char *name) const { return _store.filePath(QString::fromLatin1(name)); }
    bool running() const { return _process.state() == QProcess::Running; }
    // What it has written to its standard error so far, for a test's message.
    QString errors() { return QString::fromLocal8Bit(_process.readAllStandardError()); }

private:
    QTemporaryDir _store;
    QProcess _process;
    QString _path;
};
