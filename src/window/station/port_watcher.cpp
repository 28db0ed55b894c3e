#include "station/port_watcher.h"

#include "device/serial_ports.h"
#include "station/station_port.h"

#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

namespace {

// Each port's presence, by one look; on the lister's thread for Enumerator.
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

// Lists the ports on a thread of its own each time it is asked, and hands
// each finding to found, on that thread. No event loop runs there: a wait
// condition wakes it, for a list or to end.
class PortLister : public QThread
{
public:
    using Found = std::function<void(const QVector<bool> &present)>;

    PortLister(const QStringList &ports, const QString &system, Found found)
        : _ports(ports), _system(system), _found(std::move(found))
    {
        setObjectName(QStringLiteral("port watch"));
    }

    ~PortLister() override
    {
        {
            const QMutexLocker lock(&_mutex);
            _ending = true;
        }
        _wake.wakeOne();
        // A list under way is waited for: the enumerator cannot be
        // interrupted, and found must not be called once its owner is gone.
        wait();
    }

    void ask()
    {
        {
            const QMutexLocker lock(&_mutex);
            _asked = true;
        }
        _wake.wakeOne();
    }

protected:
    void run() override
    {
        for (;;) {
            {
                const QMutexLocker lock(&_mutex);
                while (!_asked && !_ending)
                    _wake.wait(&_mutex);
                if (_ending)
                    return;
                _asked = false;
            }
            _found(look_at(_ports, PortProbe::Enumerator, _system));
        }
    }

private:
    const QStringList _ports;
    const QString _system;
    const Found _found;
    QMutex _mutex;
    QWaitCondition _wake;
    bool _asked = false;
    bool _ending = false;
};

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
        // Called on the lister's thread: the finding is queued to this
        // watcher, on the interface thread. The lister ends before the
        // watcher does, and an event still queued goes with the watcher.
        _lister = std::make_unique<PortLister>(ports, system, [this](const QVector<bool> &present) {
            QMetaObject::invokeMethod(
                this, [this, present] { take_look(present); }, Qt::QueuedConnection);
        });
        _lister->start();
    }
}

PortWatcher::~PortWatcher()
{
    // The lister's thread first, while all that a finding reaches is here.
    _lister.reset();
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
    _lister->ask();
}

void PortWatcher::take_look(const QVector<bool> &present)
{
    _looking = false;
    // A station that is closing starts no socket on what it finds.
    if (_stopped)
        return;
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
