#pragma once

#include "device/serial_ports.h"
#include "problem.h"

#include <QString>

#include <optional>

// The port the user names, in the port selector or with tolvik-cli's --port,
// and the device URL made of it: the first two checks of every device command.

// The port name's pattern (QRegExp, whose \d takes the decimal digits of any
// script): "COM\d+" on Windows, "/dev/tty(ACM|S|USB)\d+" on every other
// system. The port selector's validator is made of it.
QString port_pattern(const QString &system);

// Whether the whole of text matches port_pattern(system).
bool port_name_acceptable(const QString &text, const QString &system);

// The device URL for port_text; acceptable tells whether the text matches
// port_pattern (the selector's validator or port_name_acceptable answers it).
// No value, with "You must specify device URL" (a warning) for an entry that
// is not acceptable, or with validate_url's answer (an error) for a URL not of
// system's form or naming a port that is not present now (as ports lists them).
// Interface thread only in the window, as validate_url.
std::optional<QString> device_url_for(const QString &port_text, bool acceptable,
                                      const QString &system, Problem *problem,
                                      const PortEnumerator &ports = list_port_names);
