#include "station/port_watcher.h"

#include "device/serial_ports.h"
#include "station/station_port.h"

#include <QFileInfo>

namespace {

// Each port's presence, by one look; on the watcher's thread for Enumerator.
QVector<bool> look_at(const QStringList &ports, PortProbe probe, const QString &system)
{
    const QStringList listed = probe == PortProbe::Enumerator ? list_port_names() : QStringList();
    QVector<bool> present;
    present.reserve(ports.size());
    for (const QString &port : ports)
        present << port_present(port, probe, listed, system);
    return present;
}

} // namespace

PortProbe port_probe_for(const QString &system)
{
    return system == QLatin1String("windows") ? PortProbe::Enumerator : PortProbe::Path;
}

bool port_present(const QString &port, PortProbe probe, const QStringList &listed,
                  const QString &system)
{
    if (probe == PortProbe::Path)
        return QFileInfo::exists(port);
    for (const QString &name : listed) {
        if (same_station_port(name, port, system))
            return true;
    }
    return false;
}

PortWatcher::PortWatcher(const QStringList &ports, const QString &system, int interval_ms,
                         QObject *parent)
    : QObject(parent),
      _ports(ports),
      _system(system),
      _probe(port_probe_for(system)),
      _present(ports.size())
{
    _timer.setInterval(interval_ms);
    connect(&_timer, &QTimer::timeout, this, &PortWatcher::look);
    if (_probe == PortProbe::Enumerator) {
        _thread.setObjectName(QStringLiteral("port watch"));
        _looker = new QObject;
        _looker->moveToThread(&_thread);
        // Deleted on its own thread as that thread ends.
        connect(&_thread, &QThread::finished, _looker, &QObject::deleteLater);
        _thread.start();
    }
}

PortWatcher::~PortWatcher()
{
    stop();
    // A look under way is waited for: the enumerator cannot be interrupted,
    // and the thread reports to this watcher until it ends.
    _thread.wait();
}

void PortWatcher::start()
{
    look();
    _timer.start();
}

void PortWatcher::stop()
{
    _stopped = true;
    _timer.stop();
    _checks.clear();
    _thread.quit();
}

void PortWatcher::look()
{
    if (_looking || _stopped)
        return;
    ++_looks_begun;
    if (_probe == PortProbe::Path) {
        take_look(look_at(_ports, _probe, _system));
        return;
    }
    _looking = true;
    // Handed to the watcher's thread with copies of what it needs. The
    // finding comes back queued to this watcher on the interface thread;
    // the destructor joins the thread, so this is there to receive it.
    QMetaObject::invokeMethod(
        _looker,
        [this, ports = _ports, system = _system] {
            const QVector<bool> present = look_at(ports, PortProbe::Enumerator, system);
            QMetaObject::invokeMethod(
                this, [this, present] { take_look(present); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void PortWatcher::take_look(const QVector<bool> &present)
{
    _looking = false;
    // The checks this look answers, taken out first: an answer may ask again.
    QVector<Check> answered;
    for (auto check = _checks.begin(); check != _checks.end();) {
        if (check->look <= _looks_begun) {
            answered << std::move(*check);
            check = _checks.erase(check);
        } else {
            ++check;
        }
    }
    for (const Check &check : qAsConst(answered)) {
        if (check.context)
            check.answer(present.at(check.index));
    }
    for (int i = 0; i < _ports.size(); ++i) {
        if (_present.at(i) == present.at(i))
            continue;
        _present[i] = present.at(i);
        Q_EMIT presence_changed(i, present.at(i));
    }
    // A check asked while this look was under way needs a look of its own.
    if (!_checks.isEmpty())
        look();
}

void PortWatcher::check(int index, QObject *context, std::function<void(bool present)> answer)
{
    if (_stopped)
        return;
    if (_probe == PortProbe::Path) {
        // A stat, as cheap as the answer: no look of all the ports.
        answer(port_present(_ports.at(index), _probe, {}, _system));
        return;
    }
    _checks << Check {index, _looks_begun + 1, context, std::move(answer)};
    look();
}
