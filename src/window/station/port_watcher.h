#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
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

class PortLister;

// Tells which of the station's ports are there, by looking every interval.
// It is chosen over watching /dev: udev makes /dev/serial/by-path/ and
// /dev/serial/by-id/ only with the first device and removes them with the
// last, so a file-system watch would have to follow folders that come and go
// at several levels, and Windows' ports are no files at all.
//
// A Path look is a stat of each path, tens of microseconds for a bench's
// sockets, and is made on the interface thread. An Enumerator look asks the
// serial-port enumerator, which takes milliseconds at best and can take far
// longer on a computer with many USB devices: it is made on a thread of the watcher's
// own, one look at a time (a look that outlasts the interval is not followed
// by a queue of others), and its finding comes back to the interface thread.
// Interface thread only; the thread is joined when the watcher is destroyed.
class PortWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int DEFAULT_INTERVAL_MS = 500;

    PortWatcher(const QStringList &ports, const QString &system,
                int interval_ms = DEFAULT_INTERVAL_MS, QObject *parent = nullptr);
    ~PortWatcher() override;

    // Looks now, then every interval; each port's first state is reported,
    // for an Enumerator look once the first look is done.
    void start();
    // No look begins from now on, so that none holds up the watcher's end,
    // and nothing more is reported.
    void stop();
    // Tells answer whether the port at index is there, by a look begun now:
    // at once for a Path look, else once that look is done; never once the
    // watcher has stopped or context is gone. On the interface thread. A
    // change is reported all the same by presence_changed, from a look.
    void check(int index, QObject *context, std::function<void(bool present)> answer);

Q_SIGNALS:
    // The port at index (in the order given) came or went.
    void presence_changed(int index, bool present);

private:
    struct Check
    {
        int index;
        // The look that answers: the first begun after the check was asked.
        quint64 look;
        QPointer<QObject> context;
        std::function<void(bool)> answer;
    };

    void look();
    void take_look(const QVector<bool> &present);

    QStringList _ports;
    QString _system;
    PortProbe _probe;
    QVector<std::optional<bool>> _present;
    QTimer _timer;
    // Enumerator looks only: the thread they are made on.
    std::unique_ptr<PortLister> _lister;
    bool _looking = false;
    bool _stopped = false;
    quint64 _looks_begun = 0;
    QVector<Check> _checks;
};
