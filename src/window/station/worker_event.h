#pragma once

#include "station/station_file.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The JSON lines between the station window and a socket's worker
// (`tolvik-cli worker`, docs/station.md): the job the window sends, and the
// events the worker answers with, one object a line. Pure; any thread.

struct WorkerEvent
{
    enum class Kind { Ready, Fatal, Accepted, Refused, Started, Progress, Ended };

    Kind kind = Kind::Ready;
    QString id; // the job's, echoed back; empty for ready and fatal
    QString port; // ready: the port as given; started: the port it resolved to
    // started
    std::optional<qint64> row;
    std::optional<quint64> serial_number; // started and ended, for an identity write
    // progress; percent and seconds_left only when an earlier write of the
    // image gave a pace, and then estimates
    double elapsed = 0;
    std::optional<double> percent;
    std::optional<double> seconds_left;
    bool estimate = false;
    // ended
    QString outcome; // "written", "failed" or "cancelled"
    std::optional<qint64> result_code;
    double seconds = 0;
    // fatal, refused and ended: as tolvik-cli's command would have ended
    int exit_status = 0;
    QString reason; // the failure's one line; empty on success
    QString port_hint; // what to look at on the port, when that applies
    // refused and ended: the record could not be reached
    bool record_unreachable = false;

    bool written() const { return kind == Kind::Ended && outcome == QLatin1String("written"); }
};

// The event of one line (without its line break). No value, with *error
// saying why, for a line that is no JSON object, names no known event, or
// lacks what its event must carry; fields beyond those are ignored, so that
// the worker may add some.
std::optional<WorkerEvent> parse_worker_event(const QByteArray &line, QString *error);

// The job line for the station's job, with the caller's id and the station
// run stored with the record's row, ending in a line break.
QByteArray job_line(const StationJob &job, const QString &id, const QString &station_run);

// Whether the event says that the record cannot be used, which stops every
// socket: the record unreachable (as the worker marks it, or an outcome that
// could not be written to the record, status 5), a worker that could not
// open the record (fatal, status 3), or a job the record refused (status 3,
// the reason being the record's: rolled back, out of numbers), since every
// socket shares the record.
// Refusals of the job's own inputs (an image whose digest changed) are the
// socket's alone.
bool stops_the_station(const WorkerEvent &event);
