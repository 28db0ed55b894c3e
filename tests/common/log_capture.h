#pragma once

// Collects the records that the window handler sends, as the log view would
// get them. Records emitted on another thread arrive queued, so wait for them
// with QTRY_*.

#include "logs/log_record.h"
#include "logs/logger.h"
#include "logs/logger_handler.h"

#include <QObject>
#include <QStringList>
#include <QVector>

class LogCapture : public QObject
{
public:
    LogCapture() { tolvik_handler().add_slot(this, &LogCapture::record); }

    void record(const LogRecord &log_record) { records.append(log_record); }

    // "LEVEL - message" for every record so far: the line without its time stamp.
    QStringList entries() const
    {
        QStringList result;
        for (const LogRecord &r : records)
            result << r.level_name + QStringLiteral(" - ") + r.message;
        return result;
    }

    QStringList messages() const
    {
        QStringList result;
        for (const LogRecord &r : records)
            result << r.message;
        return result;
    }

    void clear() { records.clear(); }

    QVector<LogRecord> records;
};
