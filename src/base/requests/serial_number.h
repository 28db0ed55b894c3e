#pragma once

// MAX_SERIAL_NUMBER, the largest serial number the device takes (it stores
// 32 bits), belongs to the device operations.
#include "device/device_operations.h"
#include "problem.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// The serial number field's text as a number, and its advance.

// The serial number field's pattern (QRegExp: \d takes the digits of any script).
constexpr char SERIAL_NUMBER_PATTERN[] = "\\d+";

// The number that text spells, when it is digits as the serial number field
// takes them and the number fits the device's 32 bits. No value otherwise,
// with "You must specify serial number" or "Serial number must not exceed
// 4294967295" (both warnings).
std::optional<quint64> check_serial_number(const QString &text, Problem *problem);

// The number that digits spell in decimal. Digits of any script count with
// their values (the field's validator admits them), leading zeros are
// ignored. No value for empty text, for any character that is not a decimal
// digit, and for a number beyond what quint64 holds: never a wrapped number.
// Numbers above MAX_SERIAL_NUMBER are returned; refusing them is the caller's
// choice.
std::optional<quint64> parse_serial_number(const QString &digits);

// n + 1 in the ASCII digits 0 to 9, without sign, separators or leading zeros;
// exact even for the largest quint64.
QString next_serial_number_text(quint64 n);
