#pragma once

#include "device/device_operation.h"

#include <QMetaType>
#include <QObject>
#include <QString>

// What a device operation was asked to do and, once it has ended, how it went.
// The operations send these from the worker thread as they start and end, so
// that the window can show the task without reading the log.

struct OperationReport
{
    DeviceOperation operation = DeviceOperation::FirmwareUpdate;
    QString url; // the device URL, as the operation got it
    // Firmware update: the image file's size when the task began; -1 when the
    // file could not be looked at.
    qint64 image_size = -1;
    // Identity write: the values sent with the key (never the key itself).
    quint64 serial_number = 0;
    QString hardware_version;
    // In a finished report: true for "Ok", false for "Fail".
    bool succeeded = false;

    // The port name the URL carries: the URL without its "com://" or
    // "com:\\.\" prefix; the URL unchanged when it has neither.
    QString port() const;
};

Q_DECLARE_METATYPE(OperationReport)

// Carries the reports to whoever is connected. Emitted on the worker thread:
// connect with Qt::QueuedConnection, so that each report reaches the receiver's
// thread in the order sent, behind the log lines before it and ahead of the
// worker's in_process(false).
class OperationSignaller : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void started(const OperationReport &report);
    void finished(const OperationReport &report);
};

// The one signaller; lives until the process ends. Registers the meta-type.
OperationSignaller &operation_signaller();
