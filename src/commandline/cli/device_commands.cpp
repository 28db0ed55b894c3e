#include "cli/device_commands.h"

#include "cli/cli_input.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "device/device_address.h"
#include "device/device_operations.h"
#include "device/platform.h"
#include "logs/logger.h"
#include "record/production_record.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstdio>
#include <memory>

namespace {

// The size and SHA-256 of the firmware file, read as the update will read it;
// the message that refuses it otherwise.
QString digest_firmware(const QString &path, PlannedOperation *start)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read firmware file: ") + file.errorString();
    if (file.isSequential())
        return QStringLiteral("Cannot read firmware file: not a regular file");
    if (file.size() > MAX_FIRMWARE_SIZE)
        return QStringLiteral("Firmware file is too large: %1 bytes; the largest is %2")
            .arg(file.size())
            .arg(MAX_FIRMWARE_SIZE);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    char chunk[64 * 1024];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0)
            return QStringLiteral("Cannot read firmware file: ") + file.errorString();
        if (got == 0)
            break;
        hash.addData(chunk, int(got));
        size += got;
    }
    start->firmware_size = size;
    start->firmware_sha256 = QString::fromLatin1(hash.result().toHex());
    return QString();
}

QString operation_name(DeviceCommand command)
{
    switch (command) {
    case DeviceCommand::Firmware:
        return QStringLiteral("firmware");
    case DeviceCommand::Key:
        return QStringLiteral("key");
    case DeviceCommand::Ident:
        return QStringLiteral("ident");
    }
    return QString();
}

// Drops the key from memory once the command is done with it.
struct Secret
{
    QString text;
    ~Secret() { text.fill(QChar(0)); }
};

} // namespace

int run_device_command(const DeviceRequest &request)
{
    const QString system = system_name();
    if (!port_name_acceptable(request.port, system)) {
        log_warning(QStringLiteral("You must specify device URL"));
        return exit_status::REFUSED;
    }
    const QString url = make_device_url(request.port, true, system);
    const QString refusal = validate_url(url);
    if (!refusal.isEmpty()) {
        log_error(refusal);
        return exit_status::REFUSED;
    }

    PlannedOperation start;
    start.port = request.port;
    start.operation = operation_name(request.command);
    Secret key;
    if (request.command == DeviceCommand::Firmware) {
        if (request.firmware_path.isEmpty()) {
            log_warning(QStringLiteral("You must specify firmware file"));
            return exit_status::REFUSED;
        }
        const QString problem = digest_firmware(request.firmware_path, &start);
        if (!problem.isEmpty()) {
            log_error(problem);
            return exit_status::REFUSED;
        }
    } else {
        KeyInput input =
            request.key_stdin ? read_key_from_stdin() : read_key_from_file(request.key_file);
        key.text = input.key;
        input.key.fill(QChar(0));
        if (!input.ok()) {
            log_warning(input.warning);
            return exit_status::REFUSED;
        }
    }
    if (request.command == DeviceCommand::Ident) {
        if (!request.serial_from_record) {
            const QString problem =
                check_serial_number(request.serial_number, &start.serial_number);
            if (!problem.isEmpty()) {
                log_warning(problem);
                return exit_status::REFUSED;
            }
        }
        if (!hardware_version_acceptable(request.hardware_version)) {
            log_warning(QStringLiteral("You must specify version"));
            return exit_status::REFUSED;
        }
        start.hardware_version = request.hardware_version;
    }

    std::unique_ptr<ProductionRecord> record;
    RecordProblem problem;
    if (!request.record.isEmpty()) {
        record =
            ProductionRecord::open(request.record, ProductionRecord::OpenMode::MustExist, &problem);
        if (!record) {
            log_error(problem.message);
            return exit_status::REFUSED;
        }
        record->keep_log_on_close();
    }

    // From the reservation to the outcome, a request to stop waits.
    const DeviceWork work;
    ProductionRecord::Reservation reservation;
    if (record) {
        // Also tells, should another bench hold the record a while, what is waited for.
        log_info(QStringLiteral("Reserving a row in the production record %1").arg(request.record));
        const std::optional<ProductionRecord::Reservation> reserved =
            record->reserve(start, &problem);
        if (!reserved) {
            log_error(problem.message);
            return exit_status::REFUSED;
        }
        reservation = *reserved;
        if (request.serial_from_record)
            log_info(QStringLiteral("Serial number %1 taken from the production record")
                         .arg(*reservation.serial_number));
    }
    if (interrupt_signal() != 0) {
        if (record && !record->finish(reservation.row, Outcome::Cancelled, std::nullopt, &problem))
            log_error(problem.message);
        return interrupted_exit_status();
    }

    std::optional<int32_t> result;
    switch (request.command) {
    case DeviceCommand::Firmware:
        result = update_firmware(url, request.firmware_path);
        break;
    case DeviceCommand::Key:
        result = set_key(url, key.text);
        break;
    case DeviceCommand::Ident:
        result =
            set_serial_number(nullptr, url, key.text,
                              reservation.serial_number.value_or(start.serial_number.value_or(0)),
                              start.hardware_version);
        break;
    }
    const bool accepted = result && *result == 0;

    if (record
        && !record->finish(reservation.row, accepted ? Outcome::Written : Outcome::Failed, result,
                           &problem)) {
        log_error(problem.message);
        return exit_status::RECORD_INCOMPLETE;
    }
    if (interrupt_signal() != 0)
        return interrupted_exit_status();
    // The number a label printer or the next step of a script wants.
    if (accepted && request.command == DeviceCommand::Ident) {
        std::printf("%llu\n",
                    static_cast<unsigned long long>(
                        reservation.serial_number.value_or(*start.serial_number)));
        std::fflush(stdout);
    }
    return accepted ? exit_status::ACCEPTED : exit_status::FAILED;
}
