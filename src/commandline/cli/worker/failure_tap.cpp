/*
 * Keeps the log lines that explain one job's failure: begin() clears them, take() collects them as
 * they are logged, and reason() picks the best one left.
 */
#include "cli/worker/failure_tap.h"

#include "logs/logger.h"
#include "logs/logger_handler.h"

FailureTap::FailureTap()
{
    tolvik_handler().add_slot(this, &FailureTap::take);
}

void FailureTap::begin()
{
    _error.clear();
    _hint.clear();
    _after_fail = false;
}

QString FailureTap::reason(std::optional<int32_t> result_code) const
{
    if (!_error.isEmpty())
        return _error;
    // Reached when no ERROR line but "Fail" was logged.
    if (result_code)
        return QStringLiteral("Fail (result code %1)").arg(*result_code);
    return QStringLiteral("Fail");
}

void FailureTap::take(const LogRecord &record)
{
    if (record.level_name == QLatin1String("ERROR")) {
        // From here on warnings count as the hint; earlier ones are ignored.
        if (record.message == QLatin1String("Fail"))
            _after_fail = true;
        else
            _error = record.message;
    } else if (record.level_name == QLatin1String("WARNING") && _after_fail) {
        _hint = _hint.isEmpty() ? record.message : _hint + QLatin1Char(' ') + record.message;
    }
}
