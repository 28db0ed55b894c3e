#pragma once

#include "device/operation_report.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class ElidedLabel;
class QLabel;
class QProgressBar;

// How long a firmware update still takes, from the rate an earlier update
// measured: no value without a rate or a size; zero or less once the estimate
// has run out.
std::optional<qint64> remaining_milliseconds(qint64 image_size, double bytes_per_millisecond,
                                             qint64 elapsed_milliseconds);

// The status bar while a task runs: what the device is doing, a busy bar (the
// device library tells nothing of its progress) and the time since the task
// began, counted on a monotonic clock. Driven only by the worker's queued
// in_process and the operations' reports, and by its own timer; it never asks
// the worker anything. Interface thread only.
class StatusPanel : public QObject
{
    Q_OBJECT
public:
    // The shortest firmware update whose pace is trusted for estimates: a
    // quicker one says more about start-up costs than about the line's pace.
    static constexpr qint64 MIN_RATE_SAMPLE_MS = 1000;

    // Drives the three widgets, which stay where they are (in the status bar).
    StatusPanel(QLabel *operation, QProgressBar *busy, QLabel *elapsed, QObject *parent = nullptr);

public Q_SLOTS:
    // From in_process: true starts the clock, false stops it.
    void set_busy(bool busy);
    void task_started(const OperationReport &report);
    void task_finished(const OperationReport &report);
    // The user asked to close while the device works.
    void note_close_refused();

private:
    void tick();
    void show_operation();

    QLabel *_operation;
    ElidedLabel *_operation_text;
    QProgressBar *_busy;
    QLabel *_elapsed;
    QElapsedTimer _clock;
    QTimer _timer;
    bool _is_busy = false;
    bool _close_refused = false;
    std::optional<OperationReport> _task;
    qint64 _task_started_at = 0; // on _clock
    double _bytes_per_millisecond = 0; // 0 until an update measured it
};
