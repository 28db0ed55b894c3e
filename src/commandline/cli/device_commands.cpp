#include "cli/device_commands.h"

#include "cli/cli_input.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/operation_events.h"
#include "cli/standard_output.h"
#include "device/device_operations.h"
#include "device/firmware_file.h"
#include "device/tolviklib.h"
#include "logs/logger.h"
#include "platform/platform.h"
#include "record/production_record.h"
#include "requests/firmware_path.h"
#include "requests/hardware_version.h"
#include "requests/key_file.h"
#include "requests/port_entry.h"
#include "requests/serial_number.h"
#include "secrets/secret_memory.h"
#include "settings/settings.h"

#include <QElapsedTimer>
#include <QFile>

#include <memory>

namespace {

using Reservation = ProductionRecord::Reservation;

// How long the record's two transactions took for this device, for the
// record's benchmark: one line "reserve SECONDS outcome SECONDS" appended to
// the file that TOLVIK_RECORD_TIMINGS names. Nothing that a user sees changes.
void note_record_timing(double reserve_seconds, double outcome_seconds)
{
    const QString path = qEnvironmentVariable("TOLVIK_RECORD_TIMINGS");
    QFile file(path);
    // One short write in append mode, so that lines of benches writing at once never mix.
    if (!path.isEmpty() && file.open(QIODevice::Append))
        file.write(QStringLiteral("reserve %1 outcome %2\n")
                       .arg(reserve_seconds, 0, 'f', 6)
                       .arg(outcome_seconds, 0, 'f', 6)
                       .toLatin1());
}

// Drops the key from memory once the command is done with it.
struct Secret
{
    QString text;
    ~Secret() { wipe_secret(text); }
};

} // namespace

// A device command whose inputs have all passed: what goes to the library,
// and what the record is told before the call.
struct DeviceJob::Checked
{
    QString url;
    std::optional<FirmwareImage> image; // firmware
    Secret key; // key, ident
    PlannedOperation start;
};

namespace {

using Checked = DeviceJob::Checked;

int refuse(const Problem &problem)
{
    log_problem(problem);
    return exit_status::REFUSED;
}

// A station's job is pinned to one image: another image, or none at all, is
// refused before anything is reserved.
bool check_pinned_image(const DeviceRequest &request, const Checked &checked, Problem *problem)
{
    if (request.firmware_sha256.isEmpty())
        return true;
    if (checked.image->length == 0)
        return report(problem,
                      Problem::failure(Problem::Kind::Forbidden,
                                       QStringLiteral("Firmware file %1 is empty; a station job "
                                                      "writes no empty image")
                                           .arg(request.firmware_path)));
    if (checked.start.firmware_sha256 != request.firmware_sha256)
        return report(
            problem,
            Problem::failure(Problem::Kind::Forbidden,
                             QStringLiteral("Firmware file %1 has the SHA-256 %2, not "
                                            "the job's %3: it is not the image the "
                                            "job was set up with")
                                 .arg(request.firmware_path, checked.start.firmware_sha256,
                                      request.firmware_sha256)));
    return true;
}

// The image is read whole once, here, before anything is reserved: the size
// and SHA-256 in the record are those of the very bytes the library gets,
// whatever becomes of the file afterwards.
bool check_firmware(const DeviceRequest &request, Checked *checked, Problem *problem)
{
    if (!check_firmware_path(request.firmware_path, problem))
        return false;
    checked->image = read_firmware_image(request.firmware_path, problem);
    if (!checked->image)
        return false;
    checked->start.firmware_size = checked->image->length;
    checked->start.firmware_sha256 = QString::fromLatin1(checked->image->sha256_hex());
    return check_pinned_image(request, *checked, problem);
}

bool check_key_input(const DeviceRequest &request, Checked *checked, Problem *problem)
{
    std::optional<QString> key = request.key_stdin ? read_key_from_stdin(problem)
                                                   : read_key_from_file(request.key_file, problem);
    if (!key)
        return false;
    // Moved, not copied: a copy would share the characters, and wiping one
    // would make a second copy of them first.
    checked->key.text.swap(*key);
    return true;
}

bool check_identity(const DeviceRequest &request, Checked *checked, Problem *problem)
{
    if (!request.serial_from_record) {
        checked->start.serial_number = check_serial_number(request.serial_number, problem);
        if (!checked->start.serial_number)
            return false;
    }
    if (!check_hardware_version(request.hardware_version, problem))
        return false;
    checked->start.hardware_version = request.hardware_version;
    return true;
}

bool check_inputs(const DeviceRequest &request, Checked *checked, Problem *problem)
{
    switch (request.operation) {
    case DeviceOperation::FirmwareUpdate:
        return check_firmware(request, checked, problem);
    case DeviceOperation::KeyWrite:
        return check_key_input(request, checked, problem);
    case DeviceOperation::IdentityWrite:
        break;
    }
    return check_key_input(request, checked, problem) && check_identity(request, checked, problem);
}

// The record the request names; null without one, and null with *problem set
// when it cannot be opened.
std::unique_ptr<ProductionRecord> open_record(const DeviceRequest &request, Problem *problem)
{
    if (request.record.isEmpty())
        return nullptr;
    auto record =
        ProductionRecord::open(request.record, ProductionRecord::OpenMode::MustExist, problem);
    if (record)
        record->keep_log_on_close();
    return record;
}

// What a script reads once the operation has ended, and the exit status: with
// --json the end line; else, for an identity write the device accepted,
// "PORT SERIAL" (what a label printer or the next step of a script wants).
// A request to stop that came during the call changes the status, not what
// the device got, so the number is printed all the same.
int report_outcome(const DeviceRequest &request, const PlannedOperation &operation,
                   std::optional<int32_t> result, int status, double seconds)
{
    const bool accepted = result && *result == 0;
    if (status != exit_status::RECORD_INCOMPLETE && interrupt_signal() != 0)
        status = interrupted_exit_status();
    QByteArray output;
    if (request.json)
        output = operation_end_line(operation, result,
                                    accepted ? Outcome::Written : Outcome::Failed, status, seconds);
    else if (accepted && request.operation == DeviceOperation::IdentityWrite
             && status != exit_status::RECORD_INCOMPLETE)
        output = request.port.toUtf8() + ' '
            + QByteArray::number(operation.serial_number.value_or(0)) + '\n';
    if (!output.isEmpty() && !write_standard_output(output) && status == exit_status::ACCEPTED)
        return exit_status::OUTPUT_FAILED;
    return status;
}

// --json's start line, once the number is reserved and before anything is
// sent. A script that cannot be told of the start would not hear of the end
// either, so then nothing is sent and the row is cancelled.
bool report_start(const DeviceRequest &request, const PlannedOperation &operation)
{
    return !request.json || write_standard_output(operation_start_line(operation));
}

} // namespace

DeviceJob::DeviceJob(const DeviceRequest &request) : _request(request) { }

DeviceJob::~DeviceJob() = default;

bool DeviceJob::check(Problem *problem)
{
    const QString system = system_name();
    const std::optional<QString> url =
        device_url_for(_request.port, port_name_acceptable(_request.port, system), system, problem,
                       _request.ports ? _request.ports : PortEnumerator(list_port_names));
    if (!url)
        return false;
    auto checked = std::make_unique<Checked>();
    checked->url = *url;
    checked->start.port = _request.port;
    checked->start.operation = _request.operation;
    checked->start.station_run = _request.station_run;
    if (!check_inputs(_request, checked.get(), problem))
        return false;
    _operation = checked->start;
    _checked = std::move(checked);
    return true;
}

bool DeviceJob::reserve(ProductionRecord *record, Problem *problem)
{
    if (!record) {
        _row = 0;
        _operation.serial_number = _checked->start.serial_number;
        return true;
    }
    // Also tells, should another bench hold the record a while, what is waited for.
    log_info(QStringLiteral("Reserving a row in the production record %1").arg(_request.record));
    QElapsedTimer clock;
    clock.start();
    const std::optional<Reservation> reservation = record->reserve(_checked->start, problem);
    _reserve_seconds = clock.nsecsElapsed() / 1e9;
    if (!reservation)
        return false;
    if (_request.serial_from_record)
        log_info(QStringLiteral("Serial number %1 taken from the production record")
                     .arg(*reservation->serial_number));
    _row = reservation->row;
    _operation.serial_number = reservation->serial_number;
    return true;
}

std::optional<int32_t> DeviceJob::write()
{
    switch (_request.operation) {
    case DeviceOperation::FirmwareUpdate:
        return update_firmware(_checked->url, _request.firmware_path, *_checked->image);
    case DeviceOperation::KeyWrite:
        return set_key(_checked->url, _checked->key.text);
    case DeviceOperation::IdentityWrite:
        break;
    }
    return set_serial_number(nullptr, _checked->url, _checked->key.text,
                             _operation.serial_number.value_or(0), _operation.hardware_version);
}

int DeviceJob::finish(ProductionRecord *record, std::optional<int32_t> result)
{
    const bool accepted = result && *result == 0;
    Problem problem;
    QElapsedTimer clock;
    clock.start();
    if (record
        && !record->finish(_row, accepted ? Outcome::Written : Outcome::Failed, result, &problem)) {
        log_problem(problem);
        return exit_status::RECORD_INCOMPLETE;
    }
    if (record)
        note_record_timing(_reserve_seconds, clock.nsecsElapsed() / 1e9);
    return accepted ? exit_status::ACCEPTED : exit_status::FAILED;
}

int DeviceJob::cancel(ProductionRecord *record)
{
    Problem problem;
    if (record && !record->finish(_row, Outcome::Cancelled, std::nullopt, &problem))
        log_problem(problem);
    return interrupted_exit_status();
}

bool bind_device_library(Problem *problem)
{
    Problem why;
    if (!tolviklib::create_binding(get_dir_name(), &why)) {
        log_problem(why);
        return report(problem, why);
    }
    return true;
}

int run_device_command(const DeviceRequest &request)
{
    Problem problem;
    DeviceJob job(request);
    if (!job.check(&problem))
        return refuse(problem);
    const std::unique_ptr<ProductionRecord> record = open_record(request, &problem);
    if (!record && !request.record.isEmpty())
        return refuse(problem);

    // From the reservation to the outcome, a request to stop waits.
    const DeviceWork work;
    if (!job.reserve(record.get(), &problem))
        return refuse(problem);
    const PlannedOperation &operation = job.operation();
    QElapsedTimer operation_clock;
    operation_clock.start();
    if (!report_start(request, operation)) {
        job.cancel(record.get());
        return exit_status::OUTPUT_FAILED;
    }
    if (interrupt_signal() != 0) {
        const int status = job.cancel(record.get());
        if (request.json)
            write_standard_output(operation_end_line(operation, std::nullopt, Outcome::Cancelled,
                                                     status, operation_clock.nsecsElapsed() / 1e9));
        return status;
    }
    const std::optional<int32_t> result = job.write();
    const int status = job.finish(record.get(), result);
    return report_outcome(request, operation, result, status, operation_clock.nsecsElapsed() / 1e9);
}
