#pragma once

#include "device/device_operation.h"
#include "device/serial_ports.h"
#include "problem.h"
#include "record/production_record.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The three device commands of tolvik-cli: the window's checks in the
// window's order (refusals logged with the window's lines, exit status 3),
// then the device operation, framed by its row in the production record when
// one is named. Returns the exit status (see exit_status.h).

struct DeviceRequest
{
    DeviceOperation operation = DeviceOperation::FirmwareUpdate;
    QString port;
    QString firmware_path; // firmware
    // firmware: the digest the image must have (a station's pinned job), or
    // empty for any image; an image pinned so must not be empty either.
    QString firmware_sha256;
    QString key_file; // key, ident: the key file, or empty with key_stdin
    bool key_stdin = false;
    QString serial_number; // ident: the digits given with --serial
    QString hardware_version; // ident
    QString record; // the production record, or empty for none
    bool serial_from_record = false; // ident: take the number from record's counter
    QString station_run; // the station run the row belongs to, or empty for none
    // Lists the ports present for the port check; empty for the system's
    // enumerator (device/serial_ports.h).
    PortEnumerator ports;
    bool json = false; // --json: the start and end as JSON lines on standard output
};

int run_device_command(const DeviceRequest &request);

// Loads the device library from the installation, as the window does; false,
// with the reason logged and in *problem, when it cannot be loaded (exit
// status 4).
bool bind_device_library(Problem *problem = nullptr);

// One device command step by step, for run_device_command and for the
// station's worker (cli/worker/), which keeps one record open for many
// devices and reports each step as it comes. The key lives in locked memory
// from check() until the job is destroyed. One thread.
class DeviceJob
{
public:
    explicit DeviceJob(const DeviceRequest &request);
    ~DeviceJob();
    DeviceJob(const DeviceJob &) = delete;
    DeviceJob &operator=(const DeviceJob &) = delete;

    // Every input, in the window's order: the port, then the firmware image
    // (read whole, once) or the key, then serial number and hardware version.
    // False, with *problem set, at the first one refused; nothing was sent.
    bool check(Problem *problem);

    // The operation's row in record, durably, before any byte goes to the
    // device; without a record (null), the serial number given. False, with
    // *problem set, when the record refuses it.
    bool reserve(ProductionRecord *record, Problem *problem);

    // After reserve(): the operation with its serial number, and its row
    // (0 without a record).
    const PlannedOperation &operation() const { return _operation; }
    qint64 row() const { return _row; }

    // The library call; its result code, none when the library was not called.
    std::optional<int32_t> write();

    // Records the outcome of write(): ACCEPTED or FAILED, or RECORD_INCOMPLETE
    // when the record cannot take it (the row stays "reserved").
    int finish(ProductionRecord *record, std::optional<int32_t> result);

    // A request to stop came between the reservation and the write: the row
    // says "cancelled". Returns the interrupted exit status.
    int cancel(ProductionRecord *record);

    // What the checks made of the request (device_commands.cpp).
    struct Checked;

private:
    DeviceRequest _request;
    std::unique_ptr<Checked> _checked;
    PlannedOperation _operation;
    qint64 _row = 0;
    double _reserve_seconds = 0;
};
