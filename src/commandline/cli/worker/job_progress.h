#pragma once

#include "cli/worker/worker_events.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// How long a job of one kind usually takes, from the pace of earlier writes:
// those the production record keeps (asked once per kind, when the first job
// of that kind comes) and those this worker has done since. A kind is an
// operation and, for a firmware update, its image's SHA-256. One thread.
class PaceBook
{
public:
    // The seconds that earlier successful writes of kind took, newest first;
    // none when they cannot be read (no estimate then, nothing else changes).
    using Loader = std::function<std::optional<QVector<double>>(const QString &kind)>;

    // How many of the latest writes the estimate goes by.
    static constexpr int KEPT = 20;

    explicit PaceBook(Loader loader) : _loader(std::move(loader)) { }

    // The median of the kept durations; none when none is known.
    std::optional<double> typical_seconds(const QString &kind);
    // A write of kind that succeeded in seconds.
    void add(const QString &kind, double seconds);

private:
    QVector<double> &durations(const QString &kind);

    Loader _loader;
    QHash<QString, QVector<double>> _durations; // newest first
};

// The percent done and the seconds left after elapsed of a job that usually
// takes typical seconds: at most 99 % and 0 s left while it has not ended,
// however long it runs over. Pure.
struct ProgressEstimate
{
    std::optional<double> percent;
    std::optional<double> seconds_left;
};
ProgressEstimate estimate_progress(double elapsed, std::optional<double> typical);

// The progress events of the job under way, every second from its start, on
// a thread of its own that lives as long as the ticker (the job's thread is
// inside the device library's call meanwhile). start() and stop() on the
// job's thread; after stop() has returned no event of that job comes. A job
// shorter than a second has none.
class ProgressTicker
{
public:
    explicit ProgressTicker(EventOutput *output);
    ~ProgressTicker();
    ProgressTicker(const ProgressTicker &) = delete;
    ProgressTicker &operator=(const ProgressTicker &) = delete;

    void start(const QString &id, std::optional<double> typical_seconds);
    void stop();

private:
    void run();

    EventOutput *_output;
    std::mutex _mutex;
    std::condition_variable _wake;
    // Guarded by _mutex: the job under way, if any, and the end.
    bool _active = false;
    bool _quit = false;
    QString _id;
    std::optional<double> _typical;
    std::chrono::steady_clock::time_point _start;
    std::thread _thread;
};

// Ticks for one job while it lives.
class TickingJob
{
public:
    TickingJob(ProgressTicker *ticker, const QString &id, std::optional<double> typical_seconds)
        : _ticker(ticker)
    {
        _ticker->start(id, typical_seconds);
    }
    ~TickingJob() { _ticker->stop(); }
    TickingJob(const TickingJob &) = delete;
    TickingJob &operator=(const TickingJob &) = delete;

private:
    ProgressTicker *_ticker;
};
