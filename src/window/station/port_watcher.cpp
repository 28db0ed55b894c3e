#include "station/port_watcher.h"

#include "device/serial_ports.h"
#include "station/station_port.h"

#include <QFileInfo>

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
}

void PortWatcher::start()
{
    look();
    _timer.start();
}

void PortWatcher::look()
{
    const QStringList listed = _probe == PortProbe::Enumerator ? list_port_names() : QStringList();
    for (int i = 0; i < _ports.size(); ++i) {
        const bool present = port_present(_ports.at(i), _probe, listed, _system);
        if (_present.at(i) == present)
            continue;
        _present[i] = present;
        Q_EMIT presence_changed(i, present);
    }
}

bool PortWatcher::present_now(int index)
{
    const QStringList listed = _probe == PortProbe::Enumerator ? list_port_names() : QStringList();
    return port_present(_ports.at(index), _probe, listed, _system);
}
