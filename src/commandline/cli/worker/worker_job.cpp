#include "cli/worker/worker_job.h"

#include "requests/station_run.h"
#include "station/station_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// "A firmware job", "A key job", "An ident job".
QString a_job(DeviceOperation operation)
{
    return QStringLiteral("%1 %2 job")
        .arg(operation == DeviceOperation::IdentityWrite ? QStringLiteral("An")
                                                         : QStringLiteral("A"),
             operation_word(operation));
}

ParsedJob refused(const QJsonValue &id, const QString &reason)
{
    ParsedJob parsed;
    parsed.id = id;
    parsed.refusal = reason;
    return parsed;
}

} // namespace

ParsedJob parse_job_line(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refused(QJsonValue::Null,
                       QStringLiteral("The job is no JSON object on one line: %1")
                           .arg(error.error != QJsonParseError::NoError
                                    ? error.errorString()
                                    : QStringLiteral("not an object")));
    const QJsonObject object = document.object();

    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > MAX_JOB_ID_LENGTH)
        return refused(QJsonValue::Null,
                       QStringLiteral("The job's id must be a text of 1 to %1 characters")
                           .arg(MAX_JOB_ID_LENGTH));
    WorkerJob job;
    job.id = id.toString();

    const QJsonValue word = object.value(QStringLiteral("job"));
    const std::optional<DeviceOperation> operation =
        word.isString() ? operation_from_word(word.toString()) : std::nullopt;
    if (!operation)
        return refused(id, QStringLiteral("The job's \"job\" must be firmware, key or ident"));
    job.operation = *operation;

    const QStringList fields = station_job_keys(job.operation);
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const QString &name = entry.key();
        if (name == QLatin1String("job") || name == QLatin1String("id"))
            continue;
        if (name != QLatin1String("station_run") && !fields.contains(name))
            return refused(id,
                           QStringLiteral("%1 takes no \"%2\"").arg(a_job(job.operation), name));
        if (!entry.value().isString())
            return refused(id, QStringLiteral("The job's \"%1\" must be a text").arg(name));
    }
    for (const QString &name : fields) {
        if (object.value(name).toString().isEmpty())
            return refused(id, QStringLiteral("%1 needs \"%2\"").arg(a_job(job.operation), name));
    }

    job.firmware = object.value(QStringLiteral("firmware")).toString();
    job.firmware_sha256 = object.value(QStringLiteral("firmware_sha256")).toString();
    job.key_file = object.value(QStringLiteral("key_file")).toString();
    job.hardware_version = object.value(QStringLiteral("hardware_version")).toString();
    job.station_run = object.value(QStringLiteral("station_run")).toString();

    if (job.operation == DeviceOperation::FirmwareUpdate && !is_sha256_hex(job.firmware_sha256))
        return refused(id,
                       QStringLiteral("The job's \"firmware_sha256\" must be 64 lower-case "
                                      "hex digits"));
    Problem problem;
    if (object.contains(QStringLiteral("station_run"))
        && !check_station_run(job.station_run, &problem))
        return refused(id, problem.message);

    ParsedJob parsed;
    parsed.id = id;
    parsed.job = job;
    return parsed;
}
