#include "device/device_operations.h"

#include "device/firmware_file.h"
#include "device/operation_report.h"
#include "device/port_access.h"
#include "device/tolviklib.h"
#include "logs/log_text.h"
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
// Each line's own line breaks (a file name's) are escaped first, so that
// only these pass for the record's.
void log_start(const QStringList &lines)
{
    QStringList escaped;
    for (const QString &line : lines)
        escaped << escape_control_characters(line);
    log_info(escaped.join(QStringLiteral("\n\t")));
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
// that lives until the call has returned.
class CString
{
public:
    explicit CString(const QString &text) : _bytes(text.toUtf8()) { }

    const char *get() const { return _bytes.constData(); }

private:
    QByteArray _bytes;
};

// The window's key as the library takes it, in locked memory wiped before
// release (secrets/secret_memory.h); the conversion's own copy is wiped as
// soon as it is copied.
std::unique_ptr<LockedText> locked_text_of(const QString &key)
{
    QByteArray utf8 = key.toUtf8();
    auto text = std::make_unique<LockedText>(std::size_t(utf8.size()));
    if (text->data()) {
        std::memcpy(text->data(), utf8.constData(), std::size_t(utf8.size()));
        text->set_size(std::size_t(utf8.size()));
    }
    if (!utf8.isEmpty())
        wipe_secret(utf8.data(), std::size_t(utf8.size()));
    return text;
}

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
        const CString device_url(url);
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
    return set_key(url, *locked_text_of(key));
}

std::optional<int32_t> set_key(const QString &url, const LockedText &key)
{
    log_start({QStringLiteral("Starting key setting"), QStringLiteral("COM port: ") + url});
    log_info(QStringLiteral("Please wait..."));
    const OperationReport report = report_of(DeviceOperation::KeyWrite, url);
    Q_EMIT operation_signaller().started(report);

    return call_library(report, [&](const tolviklib::Binding &library) {
        const CString device_url(url);
        if (!key.data())
            return int32_t(-1); // no memory for the key: "Fail", nothing sent
        return library.qarn_write_key(device_url.get(), key.data());
    });
}

std::optional<int32_t> set_serial_number(QObject *window, const QString &url, const QString &key,
                                         quint64 serial_number, const QString &version)
{
    return set_serial_number(window, url, *locked_text_of(key), serial_number, version);
}

std::optional<int32_t> set_serial_number(QObject *window, const QString &url, const LockedText &key,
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
            const CString device_url(url);
            if (!key.data())
                return int32_t(-1); // no memory for the key: "Fail", nothing sent
            const CString version_text(version);
            return library.qarn_write_ident(device_url.get(), key.data(),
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
