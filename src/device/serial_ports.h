#pragma once

#include <QStringList>

#include <functional>

class QSerialPortInfo;

// The serial-port enumerator behind a seam: tests put in a list of their own,
// so that nothing depends on the ports of the machine running them.
using PortEnumerator = std::function<QStringList()>;

// The port names of the serial ports present, asked afresh at every call.
QStringList list_port_names();

// Replaces the enumerator; an empty function restores the real one.
// Interface thread only, like every caller of list_port_names.
void set_port_enumerator(PortEnumerator enumerator);

// The name a technician types for a port: "COM3" on Windows, the device path
// ("/dev/ttyUSB0") elsewhere.
QString port_name(const QString &port_name_part, const QString &system_location,
                  const QString &system);
