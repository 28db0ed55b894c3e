#include "record/record_format.h"

#include "text/text_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace {

template<typename Number> QString text_of(const std::optional<Number> &value)
{
    return value ? QString::number(*value) : QString();
}

QStringList fields_of(const RecordRow &row)
{
    return {QString::number(row.id),
            row.started_utc,
            row.finished_utc,
            row.bench,
            row.port,
            row.operation,
            text_of(row.serial_number),
            row.hardware_version,
            text_of(row.firmware_size),
            row.firmware_sha256,
            text_of(row.result_code),
            row.outcome,
            row.resolved_utc,
            row.resolved_user,
            row.resolved_host};
}

template<typename Number> QJsonValue json_of(const std::optional<Number> &value)
{
    return value ? QJsonValue(double(*value)) : QJsonValue(QJsonValue::Null);
}

QJsonValue json_of(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray format_rows_as_table(const QVector<RecordRow> &rows)
{
    QList<QStringList> lines {QStringList(record_columns().toList())};
    for (const RecordRow &row : rows)
        lines.append(fields_of(row));
    return format_table(lines);
}

QByteArray format_rows_as_csv(const QVector<RecordRow> &rows)
{
    QString text;
    const auto add_line = [&text](const QStringList &fields) {
        QStringList quoted;
        for (const QString &field : fields)
            quoted << csv_field(field);
        text += quoted.join(QLatin1Char(',')) + QLatin1String("\r\n");
    };
    add_line(QStringList(record_columns().toList()));
    for (const RecordRow &row : rows)
        add_line(fields_of(row));
    return text.toUtf8();
}

QByteArray format_rows_as_json(const QVector<RecordRow> &rows)
{
    QJsonArray array;
    for (const RecordRow &row : rows) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), double(row.id));
        object.insert(QStringLiteral("started_utc"), json_of(row.started_utc));
        object.insert(QStringLiteral("finished_utc"), json_of(row.finished_utc));
        object.insert(QStringLiteral("bench"), json_of(row.bench));
        object.insert(QStringLiteral("port"), json_of(row.port));
        object.insert(QStringLiteral("operation"), json_of(row.operation));
        object.insert(QStringLiteral("serial_number"), json_of(row.serial_number));
        object.insert(QStringLiteral("hardware_version"), json_of(row.hardware_version));
        object.insert(QStringLiteral("firmware_size"), json_of(row.firmware_size));
        object.insert(QStringLiteral("firmware_sha256"), json_of(row.firmware_sha256));
        object.insert(QStringLiteral("result_code"), json_of(row.result_code));
        object.insert(QStringLiteral("outcome"), json_of(row.outcome));
        object.insert(QStringLiteral("resolved_utc"), json_of(row.resolved_utc));
        object.insert(QStringLiteral("resolved_user"), json_of(row.resolved_user));
        object.insert(QStringLiteral("resolved_host"), json_of(row.resolved_host));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
