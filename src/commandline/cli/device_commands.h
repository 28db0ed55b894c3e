#pragma once

#include "device/device_operation.h"

#include <QString>

// The three device commands of tolvik-cli: the window's checks in the
// window's order (refusals logged with the window's lines, exit status 3),
// then the device operation, framed by its row in the production record when
// one is named. Returns the exit status (see exit_status.h).

struct DeviceRequest
{
    DeviceOperation operation = DeviceOperation::FirmwareUpdate;
    QString port;
    QString firmware_path; // firmware
    QString key_file; // key, ident: the key file, or empty with key_stdin
    bool key_stdin = false;
    QString serial_number; // ident: the digits given with --serial
    QString hardware_version; // ident
    QString record; // the production record, or empty for none
    bool serial_from_record = false; // ident: take the number from record's counter
    bool json = false; // --json: the start and end as JSON lines on standard output
};

int run_device_command(const DeviceRequest &request);
