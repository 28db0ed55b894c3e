#include "station/worker_event.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// tolvik-cli's statuses (src/commandline/cli/exit_status.h), which the
// worker's events carry; the window layer does not include the command line.
constexpr int STATUS_REFUSED = 3;
constexpr int STATUS_RECORD_INCOMPLETE = 5;

std::optional<WorkerEvent::Kind> kind_of(const QString &name)
{
    using Kind = WorkerEvent::Kind;
    static const std::pair<const char *, Kind> kinds[] = {
        {"ready", Kind::Ready},     {"fatal", Kind::Fatal},     {"accepted", Kind::Accepted},
        {"refused", Kind::Refused}, {"started", Kind::Started}, {"progress", Kind::Progress},
        {"ended", Kind::Ended},
    };
    for (const auto &[word, kind] : kinds) {
        if (name == QLatin1String(word))
            return kind;
    }
    return std::nullopt;
}

std::optional<double> number_or_null(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    return std::nullopt;
}

// JSON numbers are doubles; a serial number or row id is whole and within
// the 53 bits a double holds exactly, as the worker writes them.
std::optional<qint64> whole_number(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    constexpr double LIMIT = 9007199254740992.0; // 2^53
    if (number != static_cast<double>(static_cast<qint64>(number)) || number < -LIMIT
        || number > LIMIT)
        return std::nullopt;
    return static_cast<qint64>(number);
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

std::optional<WorkerEvent> parse_worker_event(const QByteArray &line, QString *error)
{
    QJsonParseError parse_error {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parse_error);
    if (!document.isObject()) {
        fail(error, QStringLiteral("not a JSON object: %1").arg(parse_error.errorString()));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const std::optional<WorkerEvent::Kind> kind =
        kind_of(object.value(QLatin1String("event")).toString());
    if (!kind) {
        fail(error, QStringLiteral("no known event"));
        return std::nullopt;
    }
    using Kind = WorkerEvent::Kind;
    WorkerEvent event;
    event.kind = *kind;
    event.id = object.value(QLatin1String("id")).toString();
    if (*kind != Kind::Ready && *kind != Kind::Fatal && event.id.isEmpty()) {
        fail(error, QStringLiteral("an event of a job without the job's id"));
        return std::nullopt;
    }
    event.port = object.value(QLatin1String("port")).toString();
    event.row = whole_number(object.value(QLatin1String("row")));
    if (const std::optional<qint64> number =
            whole_number(object.value(QLatin1String("serial_number")));
        number && *number >= 0)
        event.serial_number = static_cast<quint64>(*number);
    event.elapsed = object.value(QLatin1String("elapsed")).toDouble();
    event.percent = number_or_null(object.value(QLatin1String("percent")));
    event.seconds_left = number_or_null(object.value(QLatin1String("seconds_left")));
    event.estimate = object.value(QLatin1String("estimate")).toBool();
    event.outcome = object.value(QLatin1String("outcome")).toString();
    event.result_code = whole_number(object.value(QLatin1String("result_code")));
    event.seconds = object.value(QLatin1String("seconds")).toDouble();
    event.exit_status = object.value(QLatin1String("exit_status")).toInt();
    event.reason = object.value(QLatin1String("reason")).toString();
    event.port_hint = object.value(QLatin1String("port_hint")).toString();
    event.record_unreachable = object.value(QLatin1String("record_unreachable")).toBool();
    if (*kind == Kind::Ended && event.outcome != QLatin1String("written")
        && event.outcome != QLatin1String("failed")
        && event.outcome != QLatin1String("cancelled")) {
        fail(error, QStringLiteral("an ended event without a known outcome"));
        return std::nullopt;
    }
    return event;
}

QByteArray job_line(const StationJob &job, const QString &id, const QString &station_run)
{
    QJsonObject object;
    object.insert(QLatin1String("job"), operation_word(job.operation));
    object.insert(QLatin1String("id"), id);
    switch (job.operation) {
    case DeviceOperation::FirmwareUpdate:
        object.insert(QLatin1String("firmware"), job.firmware);
        object.insert(QLatin1String("firmware_sha256"), job.firmware_sha256);
        break;
    case DeviceOperation::KeyWrite:
        object.insert(QLatin1String("key_file"), job.key_file);
        break;
    case DeviceOperation::IdentityWrite:
        object.insert(QLatin1String("key_file"), job.key_file);
        object.insert(QLatin1String("hardware_version"), job.hardware_version);
        break;
    }
    object.insert(QLatin1String("station_run"), station_run);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool stops_the_station(const WorkerEvent &event)
{
    using Kind = WorkerEvent::Kind;
    switch (event.kind) {
    case Kind::Ended:
        return event.record_unreachable || event.exit_status == STATUS_RECORD_INCOMPLETE;
    case Kind::Fatal:
        return event.exit_status == STATUS_REFUSED;
    case Kind::Refused:
        // The record's every message begins so (record/*.cpp).
        return event.record_unreachable
            || (event.exit_status == STATUS_REFUSED
                && (event.reason.startsWith(QLatin1String("Production record"))
                    || event.reason.startsWith(QLatin1String("The production record"))));
    default:
        return false;
    }
}
