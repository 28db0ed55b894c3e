#pragma once

#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>
#include <mutex>
#include <optional>

// The station worker's events on standard output, one JSON object per line,
// each line written whole and flushed at once (docs/station.md). The worker's
// threads (jobs, input, progress) all write through one EventOutput.

// An event's fields in the order written: "event" first, then "id", so that
// a line can be told by its start.
using Event = QVector<QPair<QString, QJsonValue>>;

// The event as one line of compact JSON, ended by a line feed.
QByteArray event_line(const Event &event);

class EventOutput
{
public:
    // Writes the event as one line. False once standard output cannot be
    // written (the reader has gone): the caller stops taking jobs.
    bool write(const Event &event);
    bool failed() const;

private:
    mutable std::mutex _mutex;
    bool _failed = false; // guarded by _mutex
};

namespace worker_event {

Event ready(const QString &port);
Event fatal(const QString &reason, int exit_status);
Event accepted(const QString &id);
// No byte was sent and no number spent. record_unreachable: the record could
// not be reached, so that every socket of a station stops starting.
Event refused(const QJsonValue &id, const QString &reason, int exit_status,
              bool record_unreachable = false);
// serial_number: an identity write's; none for the others.
Event started(const QString &id, qint64 row, std::optional<quint64> serial_number,
              const QString &port);
// percent and seconds_left: estimates, none when nothing is known to go by.
Event progress(const QString &id, double elapsed, std::optional<double> percent,
               std::optional<double> seconds_left);

struct Ending
{
    QString outcome; // written, failed, cancelled
    std::optional<int32_t> result_code;
    std::optional<quint64> serial_number;
    double seconds = 0;
    int exit_status = 0;
    QString reason; // the failure's one line; empty when written
    QString port_hint; // the port's cause and mend, when one applies
    bool record_unreachable = false;
};
Event ended(const QString &id, const Ending &ending);

} // namespace worker_event
