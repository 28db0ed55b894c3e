#pragma once

#include "device/image_buffer.h"
#include "secrets/secret_memory.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>

class QObject;

// The three things the tool does to a device, each through one entry point of
// the device library. Worker thread only, one call at a time; they never touch
// a widget. Their outcome is reported in the log alone: a start message, then
// "Please wait...", then "Ok" (INFO) or "Fail" (ERROR). The key is never logged.
// The typed forms also return the library's result code (0: the device accepted
// the write), or no value when the library was never called; the task forms,
// which the worker runs, return nothing. Beside the log, each sends an
// OperationReport as it starts and, right behind its "Ok" or "Fail", one as it
// ends (device/operation_report.h).

// The largest serial number the library's unsigned 32-bit argument can carry.
constexpr quint64 MAX_SERIAL_NUMBER = UINT32_MAX;
// The longest key and hardware version the library takes, in bytes of UTF-8;
// it answers a longer one with a failure and sends nothing (docs/protocol.md).
constexpr int MAX_KEY_SIZE = 4000;
constexpr int MAX_HARDWARE_VERSION_SIZE = 255;

// Reads the file at firmware_path whole, as raw bytes, and writes it into the
// device. A file that cannot be read, or is larger than MAX_FIRMWARE_SIZE, is
// reported and never reaches the library.
std::optional<int32_t> update_firmware(const QString &url, const QString &firmware_path);

// Writes image, read from firmware_path beforehand, into the device.
std::optional<int32_t> update_firmware(const QString &url, const QString &firmware_path,
                                       const FirmwareImage &image);

// Writes the key into the device.
std::optional<int32_t> set_key(const QString &url, const QString &key);

// Writes the key, the serial number and the hardware version in one call. After
// a success, and only then, asks window to run its increment_serial_number,
// queued to window's thread, after the "Ok" line. A serial number above
// MAX_SERIAL_NUMBER is reported and never reaches the library.
std::optional<int32_t> set_serial_number(QObject *window, const QString &url, const QString &key,
                                         quint64 serial_number, const QString &version);

// The same two with the key as its UTF-8 text in locked memory
// (tolvik-cli's, read straight into it), handed to the library as it is: no
// copy of it is made. A key without memory (data() null) is "Fail", and
// nothing is sent.
std::optional<int32_t> set_key(const QString &url, const LockedText &key);
std::optional<int32_t> set_serial_number(QObject *window, const QString &url, const LockedText &key,
                                         quint64 serial_number, const QString &version);

// The same operations in the form the worker runs from a task record. Values in
// this order:
//   update_firmware:   QString url, QString firmware_path
//   set_key:           QString url, key (secret_value, secrets/secret_text.h)
//   set_serial_number: QObject *window (QVariant::fromValue<QObject *>), QString url,
//                      key (secret_value), qulonglong serial_number, QString version
// A key not so marked is refused, with "Fail: the key was not marked secret",
// and nothing is sent.
void update_firmware(const QVariantList &args);
void set_key(const QVariantList &args);
void set_serial_number(const QVariantList &args);
