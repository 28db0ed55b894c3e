#pragma once

#include "problem.h"

#include <QString>

#include <optional>

// A socket's port, as the station file names it: the port itself
// ("/dev/ttyUSB0", "COM3"), or on Linux a stable name that udev keeps for
// the same physical socket or the same adapter whatever order the adapters
// were found in ("/dev/serial/by-path/...", "/dev/serial/by-id/...", a link
// to the port). The device library takes the port itself, so a stable name is
// resolved afresh at each job: the link follows the device when it comes back.
// Any thread.

// True when port has the form of a port name on system (requests/port_entry.h)
// or, on a system other than Windows, of a stable name: one entry right under
// /dev/serial/by-path/ or /dev/serial/by-id/.
bool station_port_acceptable(const QString &port, const QString &system);

// True for a stable name (which station_port_acceptable may still refuse).
bool is_stable_port_name(const QString &port);

// Whether two acceptable ports on system name the same text, as the system
// compares them (Windows ignores letter case: "com3" is "COM3").
bool same_station_port(const QString &a, const QString &b, const QString &system);

// The port that port names now: port itself when it is no stable name, else
// the port its link leads to (one step, as udev makes them), which must be a
// port name on system. No value, with
// "Port <port> is not present" when the link is missing (the device is
// unplugged), or "Port <port> leads to <target>, which is no serial port",
// both errors. Whether a port name is present is validate_url's to say.
std::optional<QString> resolve_station_port(const QString &port, const QString &system,
                                            Problem *problem);
