#pragma once

#include "device/image_buffer.h"
#include "problem.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <optional>

// The firmware file: the path the user names, and the one reader of the file
// for every use of it (the update on the worker, tolvik-cli's update and its
// record, the size and digest beside the window's field).

// False, with "You must specify firmware file" (a warning), for an empty path.
// The file itself is not looked for here: reading it is the update's part.
bool check_firmware_path(const QString &path, Problem *problem);

// One firmware file, opened without waiting on it (files/regular_file.h) and
// refused unless it is a regular file that the library's signed 32-bit length
// can describe. Its problems are errors that say "Cannot read firmware file:
// <reason>" or "Firmware file is too large: <size> bytes; the largest is
// 2147483647". One thread at a time.
class FirmwareFile
{
public:
    // Why the file cannot be sent, for a caller that words it its own way.
    enum class Fault { None, Missing, Folder, NotRegular, TooLarge, Unreadable, Cancelled };

    explicit FirmwareFile(const QString &path);

    FirmwareFile(const FirmwareFile &) = delete;
    FirmwareFile &operator=(const FirmwareFile &) = delete;

    // None while the file is open and nothing has failed.
    Fault fault() const { return _fault; }
    // The system's words for Unreadable (and the others), empty for None.
    QString reason() const { return _reason; }
    // The file's size when it is a regular file; -1 otherwise.
    qint64 size() const { return _size; }

    // The whole file, read once into the one buffer that goes to the device
    // library: what it holds once read (a file that grew meanwhile is refused).
    std::optional<FirmwareImage> read_image(Problem *problem);

    // The SHA-256 of the file (64 lower-case hex digits), read in chunks;
    // stops, with Cancelled, once cancelled is set.
    std::optional<QByteArray> sha256_hex(const std::atomic_bool &cancelled, Problem *problem);

private:
    bool fail(Fault fault, const QString &reason, Problem *problem);
    bool refuse_unless_open(Problem *problem);

    QFile _file;
    Fault _fault = Fault::None;
    QString _reason;
    qint64 _size = -1;
};

// FirmwareFile(path).read_image(problem).
std::optional<FirmwareImage> read_firmware_image(const QString &path, Problem *problem);
