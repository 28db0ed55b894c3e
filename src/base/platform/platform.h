#pragma once

#include <QString>

// Platform facts as plain values, so that every platform's branch can be tested
// on any machine by passing the value in.

// The running operating system's name in lower case: "windows", "linux",
// "freebsd", or whatever else the platform calls itself.
QString system_name();

// Width of a pointer in the running process, in bits (not the system's width).
int pointer_width();

// The platform this program was built for: begins with "win" or "linux", or
// names another platform.
QString build_platform();
