#include "cli/operation_events.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject operation_fields(const char *event, const PlannedOperation &operation)
{
    QJsonObject object;
    object.insert(QStringLiteral("event"), QLatin1String(event));
    object.insert(QStringLiteral("port"), operation.port);
    object.insert(QStringLiteral("operation"), operation_word(operation.operation));
    switch (operation.operation) {
    case DeviceOperation::FirmwareUpdate:
        object.insert(QStringLiteral("firmware_size"), double(operation.firmware_size.value_or(0)));
        object.insert(QStringLiteral("firmware_sha256"), operation.firmware_sha256);
        break;
    case DeviceOperation::KeyWrite:
        break;
    case DeviceOperation::IdentityWrite:
        // The device takes 32 bits, well inside what a JSON number holds exactly.
        object.insert(QStringLiteral("serial_number"), double(operation.serial_number.value_or(0)));
        object.insert(QStringLiteral("hardware_version"), operation.hardware_version);
        break;
    }
    return object;
}

QByteArray line_of(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

QByteArray operation_start_line(const PlannedOperation &operation)
{
    return line_of(operation_fields("start", operation));
}

QByteArray operation_end_line(const PlannedOperation &operation, std::optional<int32_t> result,
                              Outcome outcome, int exit_status, double seconds)
{
    QJsonObject object = operation_fields("end", operation);
    object.insert(QStringLiteral("result_code"),
                  result ? QJsonValue(*result) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("outcome"), outcome_text(outcome));
    object.insert(QStringLiteral("exit_status"), exit_status);
    // Milliseconds are what a bench's timing needs; more digits are noise.
    object.insert(QStringLiteral("seconds"), qRound64(seconds * 1000) / 1000.0);
    return line_of(object);
}
