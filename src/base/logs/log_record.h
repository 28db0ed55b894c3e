#pragma once

#include <QMetaType>
#include <QString>

// A rendered log record as it travels to the interface thread, by value.
// It carries the pieces the log view needs to build the same line as the console.
struct LogRecord
{
    QString level_name; // "INFO", "WARNING", "ERROR", ...
    QString asctime; // "YYYY-MM-DD HH:MM:SS,mmm", local time of the log call
    QString message; // the message proper, arguments already substituted

    // "asctime LEVEL - message", the console line without its line break.
    QString line() const
    {
        return asctime + QLatin1Char(' ') + level_name + QStringLiteral(" - ") + message;
    }
};

Q_DECLARE_METATYPE(LogRecord)
