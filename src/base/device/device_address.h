#pragma once

#include "device/serial_ports.h"
#include "platform/platform.h"

#include <QString>

// The device URL names the serial port for the device library: "com:\\.\COM3"
// on Windows, "com:///dev/ttyUSB0" on Linux. Interface thread only.

// Empty text when url has the form of the build platform and names a port that
// the enumerator lists right now; otherwise the message to show the user. The
// form is tested first, so a malformed URL never causes a port listing, and the
// port list is asked afresh every time. Keeps no state and changes nothing.
QString validate_url(const QString &url, const QString &platform = build_platform(),
                     const PortEnumerator &ports = list_port_names);

// The device URL for the port selector's text: empty when the selector does not
// accept the text, else the system's prefix followed by the text unchanged.
QString make_device_url(const QString &port_text, bool acceptable, const QString &system);
