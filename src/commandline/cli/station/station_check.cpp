/*
 * Checks a station file and what it refers to, and returns the problems as lines of text.
 * check_station() reads the file first and goes no further without a station. Then the ports, the
 * job's image or key, and the record are checked in turn; a problem in one does not keep the next
 * from running. All of them append to the same list, while what passes is logged instead.
 */
#include "cli/station/station_check.h"

#include "cli/cli_input.h"
#include "device/device_address.h"
#include "device/firmware_file.h"
#include "logs/logger.h"
#include "platform/platform.h"
#include "record/production_record.h"
#include "requests/port_entry.h"
#include "secrets/secret_memory.h"
#include "station/station_file.h"
#include "station/station_port.h"

#include <atomic>

namespace {

void check_ports(const StationFile &station, QStringList *problems)
{
    const QString system = system_name();
    // These two lists grow together: the label at an index belongs to the port at that index.
    QStringList seen;
    QStringList seen_labels;
    for (const StationSocket &socket : station.sockets) {
        const QString where = QStringLiteral("[socket %1] port %2").arg(socket.label, socket.port);
        Problem problem;
        const std::optional<QString> port = resolve_station_port(socket.port, system, &problem);
        // Empty means that the port was resolved and its address accepted. Reading *port further
        // down rests on this, so a failed resolve has to leave a message.
        QString refusal =
            port ? validate_url(make_device_url(*port, true, system), system) : problem.message;
        if (!refusal.isEmpty()) {
            // Its device comes later, and its stable name with it.
            if (socket.start_on_plug) {
                log_info(QStringLiteral("%1: no device now; the socket starts when one is "
                                        "plugged in")
                             .arg(where));
                continue;
            }
            problems->append(QStringLiteral("%1: %2").arg(where, refusal));
            continue;
        }
        // Compared after resolving, so two different names for one port are found. If sockets 1, 2
        // and 3 lead to the same port, 2 and 3 are both reported against 1, as a repeated port is
        // not added.
        const int twice = seen.indexOf(*port);
        if (twice >= 0) {
            problems->append(QStringLiteral("%1: leads to %2, as [socket %3] does")
                                 .arg(where, *port, seen_labels.at(twice)));
            continue;
        }
        seen << *port;
        seen_labels << socket.label;
        log_info(QStringLiteral("%1: %2 present").arg(where, *port));
    }
}

void check_image(const StationJob &job, QStringList *problems)
{
    FirmwareFile file;
    // Stays false, so nothing cancels the digest halfway.
    const std::atomic_bool never {false};
    Problem problem;
    std::optional<QByteArray> digest;
    if (file.open(job.firmware, &problem))
        digest = file.sha256_hex(never, &problem);
    // No digest stands for a failed open as well as a failed read, with the reason in problem
    // either way. The size is tested before the digest, so an empty file is reported as empty even
    // if its digest matches. Digests are compared as text, letter case included.
    if (!digest) {
        problems->append(problem.message);
    } else if (file.size() == 0) {
        problems->append(QStringLiteral("Firmware file %1 is empty; a station job writes no "
                                        "empty image")
                             .arg(job.firmware));
    } else if (QString::fromLatin1(*digest) != job.firmware_sha256) {
        problems->append(QStringLiteral("Firmware file %1 has the SHA-256 %2, not the job's %3")
                             .arg(job.firmware, QString::fromLatin1(*digest), job.firmware_sha256));
    } else {
        log_info(QStringLiteral("Firmware file %1: %2 bytes, SHA-256 as pinned")
                     .arg(job.firmware)
                     .arg(file.size()));
    }
}

void check_key(const StationJob &job, QStringList *problems)
{
    Problem problem;
    // Read into locked memory and wiped when it goes out of scope.
    if (!read_key_from_file(job.key_file, &problem)) {
        problems->append(problem.message);
        return;
    }
    log_info(QStringLiteral("Key file %1: private, and a key the device takes").arg(job.key_file));
}

void check_record(const StationJob &job, QStringList *problems)
{
    Problem problem;
    const auto record =
        ProductionRecord::open(job.record, ProductionRecord::OpenMode::MustExist, &problem);
    // The second check needs an open record and is skipped without one; both leave their reason in
    // the same problem.
    if (!record || !record->check_not_rolled_back(&problem)) {
        problems->append(problem.message);
        return;
    }
    if (job.operation == DeviceOperation::IdentityWrite) {
        const std::optional<quint64> next = record->next_serial(&problem);
        if (!next) {
            // An empty message means that the record was read but holds no next number; otherwise
            // the read itself failed. The first arg() fills both places marked %1.
            problems->append(problem.message.isEmpty()
                                 ? QStringLiteral("The production record %1 has no next serial "
                                                  "number: set one with tolvik-cli record %1 "
                                                  "--next-serial N")
                                       .arg(job.record)
                                 : problem.message);
            return;
        }
        log_info(QStringLiteral("Production record %1: reachable; next serial number %2")
                     .arg(job.record)
                     .arg(*next));
        return;
    }
    log_info(QStringLiteral("Production record %1: reachable").arg(job.record));
}

} // namespace

QStringList check_station(const QString &path)
{
    QStringList problems;
    const std::optional<StationFile> station = read_station_file(path, system_name(), &problems);
    if (!station)
        return problems;
    check_ports(*station, &problems);
    // An operation other than a firmware update is checked for its key, not for an image.
    if (station->job.operation == DeviceOperation::FirmwareUpdate)
        check_image(station->job, &problems);
    else
        check_key(station->job, &problems);
    check_record(station->job, &problems);
    return problems;
}
