/*
 * Keeps the operation text, busy bar and elapsed time current while a task runs, and leaves a
 * "took" text behind when it ends. Entering the busy state starts the clock and the first tick;
 * each tick redraws and arms the next until the busy state ends. Reports arriving in between name
 * the operation, and a successful firmware update leaves a rate that later estimates use.
 */
#include "ui/status_panel.h"

#include "ui/display_formats.h"
#include "ui/elided_label.h"

#include <QLabel>
#include <QProgressBar>

#include <cmath>

namespace {

const QString SEPARATOR = QStringLiteral(" \u2014 ");

} // namespace

std::optional<qint64> remaining_milliseconds(qint64 image_size, double bytes_per_millisecond,
                                             qint64 elapsed_milliseconds)
{
    // A rate of 0 means nothing has been measured yet, and leaving here also keeps it out of the
    // division.
    if (image_size < 0 || bytes_per_millisecond <= 0)
        return std::nullopt;
    // 100000 bytes at 40 per millisecond give 2500; with 2600 elapsed the result is -100, which
    // show_operation words as an overrun.
    const double total = std::ceil(static_cast<double>(image_size) / bytes_per_millisecond);
    return static_cast<qint64>(total) - elapsed_milliseconds;
}

StatusPanel::StatusPanel(QLabel *operation, QProgressBar *busy, QLabel *elapsed, QObject *parent)
    : QObject(parent), _operation(operation), _busy(busy), _elapsed(elapsed)
{
    _busy->setRange(0, 0); // no value known: Qt shows a busy bar
    _busy->setTextVisible(false);
#if QT_CONFIG(accessibility) // a Qt built without it has no accessible names
    _busy->setAccessibleName(QStringLiteral("Device busy"));
#endif
    _busy->hide();
    _elapsed->setToolTip(QStringLiteral("Time since the device task began"));
    _elapsed->hide();
    // Cut to the room left, so the busy bar and the time always show.
    _operation_text = new ElidedLabel(_operation);

    // Re-armed at every tick for the next whole second on the clock, so the
    // shown time neither drifts nor lags behind when a tick comes late.
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &StatusPanel::tick);
}

void StatusPanel::set_busy(bool busy)
{
    _is_busy = busy;
    if (busy) {
        // The clock and the cleared state must come before tick(), which draws from them at once;
        // otherwise the previous task's name would show again.
        _clock.start();
        _task.reset();
        _close_refused = false;
        _busy->show();
        _elapsed->show();
        tick();
        return;
    }
    // _is_busy is already false, so show_operation can no longer overwrite the closing text set
    // below.
    _timer.stop();
    _busy->hide();
    _elapsed->hide();
    const QString took = QStringLiteral("took ") + format_duration(_clock.elapsed());
    if (_task)
        _operation_text->set_text(operation_name(_task->operation) + QStringLiteral(" on ")
                                  + _task->port() + QLatin1Char(' ') + took);
    else
        _operation_text->set_text(QStringLiteral("The device task ") + took);
}

void StatusPanel::task_started(const OperationReport &report)
{
    if (!_is_busy)
        return;
    // The copy is kept past task_finished, because set_busy(false) still needs its operation and
    // port.
    _task = report;
    // An offset on the running clock, so estimates leave out the time between entering the busy
    // state and this report.
    _task_started_at = _clock.elapsed();
    show_operation();
}

void StatusPanel::task_finished(const OperationReport &report)
{
    // A failed run or another operation leaves the earlier rate as it was.
    if (!_task || report.operation != DeviceOperation::FirmwareUpdate || !report.succeeded
        || report.image_size <= 0)
        return;
    const qint64 duration = _clock.elapsed() - _task_started_at;
    if (duration >= MIN_RATE_SAMPLE_MS)
        _bytes_per_millisecond = static_cast<double>(report.image_size) / duration;
}

void StatusPanel::note_close_refused()
{
    _close_refused = true;
    show_operation();
}

void StatusPanel::tick()
{
    if (!_is_busy)
        return;
    const qint64 elapsed = _clock.elapsed();
    _elapsed->setText(format_duration(elapsed));
    show_operation();
    // At 3250 ms this waits 750, at exactly 3000 a full 1000. The wait is never 0, so the timer
    // cannot spin.
    _timer.start(static_cast<int>(1000 - elapsed % 1000));
}

void StatusPanel::show_operation()
{
    if (!_is_busy)
        return;
    QStringList parts;
    if (!_task) {
        parts << QStringLiteral("Starting a device task");
    } else {
        parts << operation_name(_task->operation) + QStringLiteral(" on ") + _task->port();
        if (_task->operation == DeviceOperation::FirmwareUpdate && _task->image_size >= 0) {
            parts << format_byte_size(_task->image_size);
            const std::optional<qint64> left = remaining_milliseconds(
                _task->image_size, _bytes_per_millisecond, _clock.elapsed() - _task_started_at);
            // Whole seconds still to come, rounded up: "0:00 left" would be
            // wrong while the device still works.
            if (left && *left > 0)
                parts
                    << QStringLiteral("about %1 left (estimate)").arg(format_duration(*left + 999));
            else if (left)
                parts << QStringLiteral("longer than estimated");
        }
    }
    // The flag lasts until the next busy state begins, so the notice survives the redraw at each
    // tick.
    if (_close_refused)
        parts << QStringLiteral("the window can be closed once the device has finished");
    _operation_text->set_text(parts.join(SEPARATOR));
}
