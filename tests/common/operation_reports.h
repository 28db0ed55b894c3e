#pragma once

#include "device/operation_report.h"

#include <QString>
#include <QtGlobal>

namespace operation_reports {

// A report of operation on /dev/ttyUSB3, as the worker sends it to the
// window's parts.
inline OperationReport report(DeviceOperation operation, qint64 image_size = -1,
                              bool succeeded = true)
{
    OperationReport r;
    r.operation = operation;
    r.url = QStringLiteral("com:///dev/ttyUSB3");
    r.image_size = image_size;
    r.serial_number = 9;
    r.hardware_version = QStringLiteral("1.0.0");
    r.succeeded = succeeded;
    return r;
}

} // namespace operation_reports
