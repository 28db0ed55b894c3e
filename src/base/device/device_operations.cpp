#include "device/device_operations.h"

#include "device/firmware_file.h"
#include "device/operation_report.h"
#include "device/port_access.h"
#include "device/tolviklib.h"
#include "logs/logger.h"
#include "secrets/secret_memory.h"
#include "secrets/secret_text.h"

#include <QByteArray>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QStringList>

#include <cstring>
#include <memory>

namespace {

// One record of several lines: every line after the first is led by a tab.
void log_start(const QStringList &lines)
{
    log_info(lines.join(QStringLiteral("\n\t")));
}

OperationReport report_of(DeviceOperation operation, const QString &url)
{
    OperationReport report;
    report.operation = operation;
    report.url = url;
    return report;
}

// The window learns how the task went from the report sent here, right behind
// the "Ok" or "Fail" line, never from the log's text.
void log_outcome(int32_t result, OperationReport report)
{
    if (result == 0)
        log_info(QStringLiteral("Ok"));
    else
        log_error(QStringLiteral("Fail"));
    report.succeeded = result == 0;
    Q_EMIT operation_signaller().finished(report);
}

// A text as the library takes it: its UTF-8 bytes and one NUL, in a buffer
// that lives until the call has returned. A secret's buffer is locked memory,
// wiped before release (secrets/secret_memory.h), and the conversion's own
// copy is wiped as soon as it is copied.
class CString
{
public:
    CString(const QString &text, bool secret)
    {
        QByteArray utf8 = text.toUtf8();
        const size_t size = static_cast<size_t>(utf8.size()) + 1;
        if (secret) {
            _secret = std::make_unique<SecretBuffer>(size);
            _bytes = _secret->data();
        } else {
            _plain = std::make_unique<char[]>(size);
            _bytes = _plain.get();
        }
        if (_bytes) {
            std::memcpy(_bytes, utf8.constData(), size - 1);
            _bytes[size - 1] = '\0';
        }
        if (secret && !utf8.isEmpty())
            wipe_secret(utf8.data(), static_cast<size_t>(utf8.size()));
    }

    CString(const CString &) = delete;
    CString &operator=(const CString &) = delete;

    // Null only when the system had no memory for a secret's buffer.
    const char *get() const { return _bytes; }

private:
    std::unique_ptr<SecretBuffer> _secret;
    std::unique_ptr<char[]> _plain;
    char *_bytes = nullptr;
};

// Calls the library through the binding and logs the outcome. Start-up refuses
// to run without a binding, so its absence guards only against a wrong order of
// start-up; it is a failure like any other.
template<typename Call>
std::optional<int32_t> call_library(const OperationReport &report, Call call)
{
    const tolviklib::Binding *library = tolviklib::binding();
    std::optional<int32_t> result;
    if (library)
        result = call(*library);
    else
        log_error(QStringLiteral("The device library is not loaded"));
    log_outcome(result.value_or(-1), report);
    // The library says only that it failed; a port that this user may not open,
    // or that another program holds, is told after "Fail" with its mend.
    if (result && *result != 0) {
        const QString hint = port_access_hint_for(report.port());
        if (!hint.isEmpty())
            log_warning(hint);
    }
    return result;
}

// Logs the start of an update and sends its report; image_size is -1 when
// the file could not be looked at.
OperationReport start_firmware_update(const QString &url, const QString &firmware_path,
                                      qint64 image_size)
{
    log_start({QStringLiteral("Starting firmware update"), QStringLiteral("COM port: ") + url,
               QStringLiteral("Firmware file: ") + QFileInfo(firmware_path).fileName()});
    log_info(QStringLiteral("Please wait..."));
    OperationReport report = report_of(DeviceOperation::FirmwareUpdate, url);
    report.image_size = image_size;
    Q_EMIT operation_signaller().started(report);
    return report;
}

std::optional<int32_t> send_image(const OperationReport &report, const QString &url,
                                  const FirmwareImage &image)
{
    return call_library(report, [&](const tolviklib::Binding &library) {
        const CString device_url(url, false);
        return library.qarn_firmware_update(device_url.get(), image.bytes.data(), image.length);
    });
}

} // namespace

std::optional<int32_t> update_firmware(const QString &url, const QString &firmware_path)
{
    const QFileInfo info(firmware_path);
    const OperationReport report =
        start_firmware_update(url, firmware_path, info.isFile() ? info.size() : -1);
    Problem problem;
    const std::optional<FirmwareImage> image = read_firmware_image(firmware_path, &problem);
    if (!image) {
        log_problem(problem);
        log_outcome(-1, report);
        return std::nullopt;
    }
    return send_image(report, url, *image);
}

std::optional<int32_t> update_firmware(const QString &url, const QString &firmware_path,
                                       const FirmwareImage &image)
{
    return send_image(start_firmware_update(url, firmware_path, image.length), url, image);
}

std::optional<int32_t> set_key(const QString &url, const QString &key)
{
    log_start({QStringLiteral("Starting key setting"), QStringLiteral("COM port: ") + url});
    log_info(QStringLiteral("Please wait..."));
    const OperationReport report = report_of(DeviceOperation::KeyWrite, url);
    Q_EMIT operation_signaller().started(report);

    return call_library(report, [&](const tolviklib::Binding &library) {
        const CString device_url(url, false);
        const CString key_text(key, true);
        if (!key_text.get())
            return int32_t(-1); // no memory for the key: "Fail", nothing sent
        return library.qarn_write_key(device_url.get(), key_text.get());
    });
}

std::optional<int32_t> set_serial_number(QObject *window, const QString &url, const QString &key,
                                         quint64 serial_number, const QString &version)
{
    log_start({QStringLiteral("Starting identificator and key setting"),
               QStringLiteral("COM port: ") + url,
               QStringLiteral("Serial number: ") + QString::number(serial_number),
               QStringLiteral("Hardware version: ") + version});
    log_info(QStringLiteral("Please wait..."));
    OperationReport report = report_of(DeviceOperation::IdentityWrite, url);
    report.serial_number = serial_number;
    report.hardware_version = version;
    Q_EMIT operation_signaller().started(report);

    if (serial_number > MAX_SERIAL_NUMBER) {
        log_error(QStringLiteral("Serial number is too large: %1; the largest is %2")
                      .arg(serial_number)
                      .arg(MAX_SERIAL_NUMBER));
        log_outcome(-1, report);
        return std::nullopt;
    }
    const std::optional<int32_t> result =
        call_library(report, [&](const tolviklib::Binding &library) {
            const CString device_url(url, false);
            const CString key_text(key, true);
            if (!key_text.get())
                return int32_t(-1); // no memory for the key: "Fail", nothing sent
            const CString version_text(version, false);
            return library.qarn_write_ident(device_url.get(), key_text.get(),
                                            static_cast<uint32_t>(serial_number),
                                            version_text.get());
        });
    // Queued behind the "Ok" record, so the window shows the line first and
    // advances the field before the worker's end of busy state arrives.
    // By name, so that the device code needs no header of the window; a
    // receiver without the method is a programming error that must show.
    if (result == 0 && window
        && !QMetaObject::invokeMethod(window, "increment_serial_number", Qt::QueuedConnection))
        log_error(QStringLiteral("Serial number not incremented: the window cannot advance it"));
    return result;
}

namespace {

// The window marks the key secret, so that the worker wipes it and nothing
// else; an unmarked one would stay in memory after the task, and sending it
// as an empty key would garble the device. A programming error, refused.
bool key_is_marked(const QVariant &key)
{
    if (is_secret_value(key))
        return true;
    log_error(QStringLiteral("Fail: the key was not marked secret"));
    return false;
}

} // namespace

void update_firmware(const QVariantList &args)
{
    update_firmware(args.value(0).toString(), args.value(1).toString());
}

void set_key(const QVariantList &args)
{
    if (key_is_marked(args.value(1)))
        set_key(args.value(0).toString(), secret_text(args.value(1)));
}

void set_serial_number(const QVariantList &args)
{
    if (!key_is_marked(args.value(2)))
        return;
    set_serial_number(args.value(0).value<QObject *>(), args.value(1).toString(),
                      secret_text(args.value(2)), args.value(3).toULongLong(),
                      args.value(4).toString());
}
