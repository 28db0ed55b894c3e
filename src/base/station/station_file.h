#pragma once

#include "device/device_operation.h"
#include "problem.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The station file: the job of a bench of sockets and its sockets, written by
// the engineer and read-only for the operator (docs/station.md). INI text in
// UTF-8, read with the settings file's dialect (settings/ini_reader.h): a
// comment is a line of its own, so that a path may hold ";" or "#".
//
//     [job]
//     operation=firmware
//     firmware=fw-2.4.cod
//     firmware_sha256=<64 lower-case hex digits>
//     record=line3.sqlite
//
//     [socket A1]
//     port=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0
//     start_on_plug=true
//
// Everything that can be checked without a device, a port or the files the
// job names is checked here; tolvik-cli station check looks at those too.
// Pure apart from reading the one file; any thread.

// Far beyond any station file; a larger file is no station file.
constexpr qint64 MAX_STATION_FILE_SIZE = 1024 * 1024;
// A label is a socket's name on the fixture, printed on a tile.
constexpr int MAX_STATION_LABEL_LENGTH = 32;

struct StationSocket
{
    QString label;
    // As the file gives it: a port name ("/dev/ttyUSB0", "COM3") or a stable
    // name under /dev/serial (station/station_port.h resolves it at each job).
    QString port;
    bool start_on_plug = false;
};

struct StationJob
{
    DeviceOperation operation = DeviceOperation::FirmwareUpdate;
    // Paths are absolute (a relative one is taken from the station file's
    // folder); each field is empty where the operation takes none.
    QString firmware, firmware_sha256, key_file, hardware_version, record;
};

struct StationFile
{
    StationJob job;
    // In the file's order.
    QVector<StationSocket> sockets;
};

// The station file at path; no value, with the first of its problems (an
// error, "Station file <path>: ..."), when it cannot be read or breaks any rule.
std::optional<StationFile> read_station_file(const QString &path, Problem *problem);

// The same reading on system ("linux", "windows": the port rules differ),
// listing every problem found into *problems, each one line. A file that
// cannot be read or parsed at all gives that one problem.
std::optional<StationFile> read_station_file(const QString &path, const QString &system,
                                             QStringList *problems);

// The same rules applied to text, as read from a file in folder (the base of
// relative paths).
std::optional<StationFile> parse_station_file(const QString &text, const QString &folder,
                                              const QString &system, QStringList *problems);

// The keys of a job that operation takes besides operation and record, the
// same names in the station file and in a worker's job: "firmware" and
// "firmware_sha256"; "key_file"; "key_file" and "hardware_version".
QStringList station_job_keys(DeviceOperation operation);

// True when digest is 64 lower-case hexadecimal digits, as sha256sum prints it.
bool is_sha256_hex(const QString &digest);

// The SHA-256 of no bytes: the digest of an empty image, which no station job takes.
constexpr char EMPTY_SHA256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
