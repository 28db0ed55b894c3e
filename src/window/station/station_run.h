#pragma once

#include "station/socket_session.h"

#include <QFile>
#include <QString>

// One run of the station, from its start to its close: its id, which the
// workers store with each row of the record (`tolvik-cli record RECORD
// --station-run ID` lists them), its totals, and its table of jobs, a CSV
// file that grows by one line as each job ends, so that a power cut keeps
// every line before it and the window holds no row in memory.
// Interface thread only.

struct StationTotals
{
    int written = 0;
    int failed = 0;
    // Serial numbers reserved for devices, written or not: the record never
    // hands one out twice.
    int numbers_used = 0;
};

// "<host>-<UTC time>-<4 hex digits>": unique across the benches of a record,
// and a name the record takes for a run (requests/station_run.h).
QString new_station_run_id(const QString &host);

// The CSV table's first line and one job's line (RFC 4180, CR LF).
QByteArray station_csv_header();
QByteArray station_csv_line(const JobResult &result);

class StationRun
{
public:
    // The table goes to folder/"station-<id>.csv", made at the first job.
    StationRun(const QString &id, const QString &folder);

    const QString &id() const { return _id; }
    QString csv_path() const;
    const StationTotals &totals() const { return _totals; }
    // Empty unless writing the table failed (a full disk): why.
    const QString &csv_error() const { return _csv_error; }

    void add(const JobResult &result);
    void count_number() { ++_totals.numbers_used; }

    // What the operator reads when the station closes.
    QString summary() const;

private:
    QString _id;
    QString _folder;
    StationTotals _totals;
    QFile _csv;
    QString _csv_error;
    // Rows whose worker never said how they ended: few, a crash's each.
    QList<qint64> _reserved_rows;
};
