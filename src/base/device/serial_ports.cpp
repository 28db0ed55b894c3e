#include "device/serial_ports.h"

#include "platform/platform.h"

#include <QMutex>
#include <QSerialPortInfo>

namespace {

// The station asks from a thread of its own while a test may set the seam.
QMutex &enumerator_mutex()
{
    static QMutex mutex;
    return mutex;
}

PortDetailsEnumerator &enumerator_override()
{
    static PortDetailsEnumerator enumerator;
    return enumerator;
}

QList<SerialPortDetails> enumerate_present_ports()
{
    const QString system = system_name();
    QList<SerialPortDetails> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortDetails port;
        port.name = port_name(info.portName(), info.systemLocation(), system);
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serial_number = info.serialNumber();
        if (info.hasVendorIdentifier())
            port.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.product_id = info.productIdentifier();
        ports << port;
    }
    return ports;
}

} // namespace

QList<SerialPortDetails> list_port_details()
{
    PortDetailsEnumerator enumerator;
    {
        // A copy, called unlocked: a slow enumerator holds up no other caller.
        const QMutexLocker lock(&enumerator_mutex());
        enumerator = enumerator_override();
    }
    return enumerator ? enumerator() : enumerate_present_ports();
}

QStringList list_port_names()
{
    QStringList names;
    const QList<SerialPortDetails> ports = list_port_details();
    for (const SerialPortDetails &port : ports)
        names << port.name;
    return names;
}

void set_port_details_enumerator(PortDetailsEnumerator enumerator)
{
    const QMutexLocker lock(&enumerator_mutex());
    enumerator_override() = std::move(enumerator);
}

void set_port_enumerator(PortEnumerator enumerator)
{
    if (!enumerator) {
        set_port_details_enumerator({});
        return;
    }
    set_port_details_enumerator([names = std::move(enumerator)] {
        QList<SerialPortDetails> ports;
        const QStringList present = names();
        for (const QString &name : present)
            ports << SerialPortDetails {name, {}, {}, {}, {}, {}};
        return ports;
    });
}

QString port_name(const QString &port_name_part, const QString &system_location,
                  const QString &system)
{
    return system == QLatin1String("windows") ? port_name_part : system_location;
}
