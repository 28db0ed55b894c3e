#pragma once

// The operations the record's tests plan: an identity write on /dev/ttyUSB0
// with hardware version 1.2.3, its serial number counted by the record or
// given.

#include "device/device_operations.h"

#include <QString>

#include <optional>

inline PlannedOperation planned_ident(std::optional<quint64> serial = std::nullopt)
{
    PlannedOperation start;
    start.port = QStringLiteral("/dev/ttyUSB0");
    start.operation = DeviceOperation::IdentityWrite;
    start.serial_number = serial;
    start.hardware_version = QStringLiteral("1.2.3");
    return start;
}
