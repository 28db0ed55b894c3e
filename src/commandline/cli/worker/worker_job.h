#pragma once

#include "device/device_operation.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// One job of the station's worker, as a line of its standard input gives it
// (docs/station.md):
//
//   {"job":"firmware","id":"17","firmware":"/srv/fw.cod","firmware_sha256":"<hex>","station_run":"RUN"}
//   {"job":"key","id":"18","key_file":"/srv/key.txt","station_run":"RUN"}
//   {"job":"ident","id":"19","key_file":"/srv/key.txt","hardware_version":"1.0.3","station_run":"RUN"}
//
// Each operation's fields are required and no other field is taken, so that
// a misspelt field is refused rather than silently left out. Only the shape
// is checked here; the files, the port and the record are the job's run's.

// The longest line taken; a job is a few hundred bytes.
constexpr int MAX_JOB_LINE_SIZE = 64 * 1024;
// The caller's id, echoed in every event of the job.
constexpr int MAX_JOB_ID_LENGTH = 128;

struct WorkerJob
{
    QString id;
    DeviceOperation operation = DeviceOperation::FirmwareUpdate;
    QString firmware; // firmware
    QString firmware_sha256; // firmware: the pinned digest
    QString key_file; // key, ident
    QString hardware_version; // ident
    QString station_run; // empty for none
};

struct ParsedJob
{
    std::optional<WorkerJob> job;
    // The line's id when it had a usable one, else null: for the refusal.
    QJsonValue id;
    // Why the line is no job; empty with a job.
    QString refusal;
};

// The job on line (without its line feed). Pure; any thread.
ParsedJob parse_job_line(const QByteArray &line);
