#pragma once

#include "problem.h"

#include <QString>

// The hardware version of the identity write: three groups of decimal digits
// separated by points, travelling as the text typed (leading zeros kept).

// The version field's pattern (QRegExp: \d takes the digits of any script).
constexpr char HARDWARE_VERSION_PATTERN[] = "\\d+\\.\\d+\\.\\d+";

// False, with "You must specify version" (a warning), unless the whole of
// text matches HARDWARE_VERSION_PATTERN; with "Hardware version must not
// exceed 255 bytes in UTF-8" when it is longer than the device library takes
// (digits of other scripts take two or three bytes each).
bool check_hardware_version(const QString &text, Problem *problem);
