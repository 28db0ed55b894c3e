#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the serial-port enumerator knows of one port. name is the port name a
// technician types (see port_name); the rest is empty where the system does
// not say, as for a built-in port or a pseudo-terminal.
struct SerialPortDetails
{
    QString name;
    QString description;
    QString manufacturer;
    QString serial_number;
    std::optional<quint16> vendor_id;
    std::optional<quint16> product_id;
};

// The serial-port enumerator behind a seam: tests put in a list of their own,
// so that nothing depends on the ports of the machine running them. There is
// one seam: a names-only enumerator stands for ports of which nothing else is
// known, so list_port_names and list_port_details always tell of the same ports.
using PortEnumerator = std::function<QStringList()>;
using PortDetailsEnumerator = std::function<QList<SerialPortDetails>()>;

// The port names of the serial ports present, asked afresh at every call.
// Any thread; on Windows a call may take a good part of a second, so the
// station's watch calls it from a thread of its own (station/port_watcher.h).
QStringList list_port_names();

// The serial ports present with what the enumerator knows of each, asked afresh
// at every call, in the enumerator's order.
QList<SerialPortDetails> list_port_details();

// Replace the enumerator; an empty function restores the real one. Either
// replaces what the other set. Any thread: a call under way keeps the
// enumerator it began with, which must allow for being called from any
// thread.
void set_port_enumerator(PortEnumerator enumerator);
void set_port_details_enumerator(PortDetailsEnumerator enumerator);

// The name a technician types for a port: "COM3" on Windows, the device path
// ("/dev/ttyUSB0") elsewhere.
QString port_name(const QString &port_name_part, const QString &system_location,
                  const QString &system);
