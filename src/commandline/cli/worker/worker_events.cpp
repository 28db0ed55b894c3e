#include "cli/worker/worker_events.h"

#include "cli/standard_output.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray event_line(const Event &event)
{
    QByteArray line = "{";
    for (const auto &field : event) {
        if (line.size() > 1)
            line += ',';
        // Each text as QJsonDocument quotes it; a one-element array is the
        // shortest document that holds any value.
        const QByteArray name =
            QJsonDocument(QJsonArray {field.first}).toJson(QJsonDocument::Compact);
        const QByteArray value =
            QJsonDocument(QJsonArray {field.second}).toJson(QJsonDocument::Compact);
        line += name.mid(1, name.size() - 2) + ':' + value.mid(1, value.size() - 2);
    }
    return line + "}\n";
}

bool EventOutput::write(const Event &event)
{
    const QByteArray line = event_line(event);
    std::lock_guard<std::mutex> lock(_mutex);
    if (_failed)
        return false;
    _failed = !write_standard_output(line);
    return !_failed;
}

bool EventOutput::failed() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _failed;
}

namespace {

Event event_of(const char *name)
{
    return Event {{QStringLiteral("event"), QString::fromLatin1(name)}};
}

QJsonValue number_or_null(std::optional<double> value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Tenths are what a tile shows; more digits are noise.
double tenths(double value)
{
    return qRound64(value * 10) / 10.0;
}

} // namespace

namespace worker_event {

Event ready(const QString &port)
{
    Event event = event_of("ready");
    event.append({QStringLiteral("port"), port});
    return event;
}

Event fatal(const QString &reason, int exit_status)
{
    Event event = event_of("fatal");
    event.append({QStringLiteral("reason"), reason});
    event.append({QStringLiteral("exit_status"), exit_status});
    return event;
}

Event accepted(const QString &id)
{
    Event event = event_of("accepted");
    event.append({QStringLiteral("id"), id});
    return event;
}

Event refused(const QJsonValue &id, const QString &reason, int exit_status, bool record_unreachable)
{
    Event event = event_of("refused");
    event.append({QStringLiteral("id"), id});
    event.append({QStringLiteral("reason"), reason});
    event.append({QStringLiteral("exit_status"), exit_status});
    event.append({QStringLiteral("record_unreachable"), record_unreachable});
    return event;
}

Event started(const QString &id, qint64 row, std::optional<quint64> serial_number,
              const QString &port)
{
    Event event = event_of("started");
    event.append({QStringLiteral("id"), id});
    event.append({QStringLiteral("row"), double(row)});
    // The device takes 32 bits, well inside what a JSON number holds exactly.
    event.append({QStringLiteral("serial_number"),
                  number_or_null(serial_number ? std::optional<double>(double(*serial_number))
                                               : std::nullopt)});
    event.append({QStringLiteral("port"), port});
    return event;
}

Event progress(const QString &id, double elapsed, std::optional<double> percent,
               std::optional<double> seconds_left)
{
    Event event = event_of("progress");
    event.append({QStringLiteral("id"), id});
    event.append({QStringLiteral("elapsed"), tenths(elapsed)});
    event.append(
        {QStringLiteral("percent"),
         number_or_null(percent ? std::optional<double>(tenths(*percent)) : std::nullopt)});
    event.append({QStringLiteral("seconds_left"),
                  number_or_null(seconds_left ? std::optional<double>(tenths(*seconds_left))
                                              : std::nullopt)});
    event.append({QStringLiteral("estimate"), true});
    return event;
}

Event ended(const QString &id, const Ending &ending)
{
    Event event = event_of("ended");
    event.append({QStringLiteral("id"), id});
    event.append({QStringLiteral("outcome"), ending.outcome});
    event.append(
        {QStringLiteral("result_code"),
         ending.result_code ? QJsonValue(*ending.result_code) : QJsonValue(QJsonValue::Null)});
    event.append(
        {QStringLiteral("serial_number"),
         number_or_null(ending.serial_number ? std::optional<double>(double(*ending.serial_number))
                                             : std::nullopt)});
    // Milliseconds, as tolvik-cli's --json gives them.
    event.append({QStringLiteral("seconds"), qRound64(ending.seconds * 1000) / 1000.0});
    event.append({QStringLiteral("exit_status"), ending.exit_status});
    event.append({QStringLiteral("reason"), ending.reason});
    event.append({QStringLiteral("port_hint"), ending.port_hint});
    event.append({QStringLiteral("record_unreachable"), ending.record_unreachable});
    return event;
}

} // namespace worker_event
