#pragma once

#include "device/image_buffer.h"
#include "problem.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <optional>

// The one reader of the firmware file for every use of it (the update on the
// worker, tolvik-cli's update and its record, the size and digest beside the
// window's field). The path's own rule is requests/firmware_path.h.

// One firmware file, opened without waiting on it (files/regular_file.h) and
// refused unless it is a regular file that the library's signed 32-bit length
// can describe. Its problems are errors of the kinds NotFound, Folder,
// NotRegular, FileError ("Cannot read firmware file: <reason>"), TooLarge
// ("Firmware file is too large: <size> bytes; the largest is 2147483647") and
// Cancelled ("Cancelled"). One thread at a time.
class FirmwareFile
{
public:
    FirmwareFile() = default;
    FirmwareFile(const FirmwareFile &) = delete;
    FirmwareFile &operator=(const FirmwareFile &) = delete;

    // Opens the file at path; false, with *problem set, when it cannot be sent.
    bool open(const QString &path, Problem *problem);

    // The file's size once open() found a regular file, also one too large;
    // -1 otherwise.
    qint64 size() const { return _size; }

    // The whole file, read once into the one buffer that goes to the device
    // library: what it holds once read (a file that grew meanwhile is refused).
    // After a successful open() only.
    std::optional<FirmwareImage> read_image(Problem *problem);

    // The SHA-256 of the file (64 lower-case hex digits), read in chunks;
    // stops, with Cancelled, once cancelled is set. After a successful open() only.
    std::optional<QByteArray> sha256_hex(const std::atomic_bool &cancelled, Problem *problem);

private:
    bool fail(Problem::Kind kind, const QString &reason, Problem *problem);

    QFile _file;
    qint64 _size = -1;
};

// FirmwareFile::open(path), then read_image.
std::optional<FirmwareImage> read_firmware_image(const QString &path, Problem *problem);
