#include "device/serial_ports.h"

#include "device/platform.h"

#include <QSerialPortInfo>

namespace {

PortEnumerator &enumerator_override()
{
    static PortEnumerator enumerator;
    return enumerator;
}

QStringList enumerate_present_ports()
{
    const QString system = system_name();
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names << port_name(info.portName(), info.systemLocation(), system);
    return names;
}

} // namespace

QStringList list_port_names()
{
    const PortEnumerator &enumerator = enumerator_override();
    return enumerator ? enumerator() : enumerate_present_ports();
}

void set_port_enumerator(PortEnumerator enumerator)
{
    enumerator_override() = std::move(enumerator);
}

QString port_name(const QString &port_name_part, const QString &system_location,
                  const QString &system)
{
    return system == QLatin1String("windows") ? port_name_part : system_location;
}
