#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <optional>

// How a port's presence is seen on system: on Windows a port is no file and
// only the serial-port enumerator lists it; elsewhere the port, or a stable
// name's link to it, is a path that exists while the device is plugged in.
enum class PortProbe { Path, Enumerator };
PortProbe port_probe_for(const QString &system);

// Whether port is present: for Path, whether it exists (a link whose port has
// gone counts as absent); for Enumerator, whether listed names it.
bool port_present(const QString &port, PortProbe probe, const QStringList &listed,
                  const QString &system);

// Tells which of the station's ports are there, by looking every interval.
// Looking is a stat of each path, a few microseconds for a bench's sockets.
// It is chosen over watching /dev: udev makes /dev/serial/by-path/ and
// /dev/serial/by-id/ only with the first device and removes them with the
// last, so a file-system watch would have to follow folders that come and go
// at several levels, and Windows' ports are no files at all. Interface
// thread only.
class PortWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int DEFAULT_INTERVAL_MS = 500;

    PortWatcher(const QStringList &ports, const QString &system,
                int interval_ms = DEFAULT_INTERVAL_MS, QObject *parent = nullptr);

    // Looks now, then every interval; each port's first state is reported.
    void start();
    void look();
    // Whether the port at index is there now, looked at afresh; a change is
    // still reported by the next look().
    bool present_now(int index);

Q_SIGNALS:
    // The port at index (in the order given) came or went.
    void presence_changed(int index, bool present);

private:
    QStringList _ports;
    QString _system;
    PortProbe _probe;
    QVector<std::optional<bool>> _present;
    QTimer _timer;
};
