#pragma once

#include "logs/log_record.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

// What the log says of a job that failed, for its ended event: the reason
// (the last ERROR line other than "Fail", which says nothing by itself) and
// the port's hint (the WARNING lines after "Fail", device/port_access.h).
// Takes the window handler's records on the thread that logs them: the job's
// thread, which it lives on. One job at a time.
class FailureTap : public QObject
{
    Q_OBJECT
public:
    FailureTap();

    // Forgets the last job's lines.
    void begin();
    // The reason of a failure with the library's result code (none when the
    // library was never called).
    QString reason(std::optional<int32_t> result_code) const;
    QString port_hint() const { return _hint; }

private:
    void take(const LogRecord &record);

    QString _error;
    QString _hint;
    bool _after_fail = false;
};
