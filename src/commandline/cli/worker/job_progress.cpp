#include "cli/worker/job_progress.h"

#include <algorithm>
#include <chrono>

std::optional<double> PaceBook::typical_seconds(const QString &kind)
{
    QVector<double> sorted = durations(kind);
    if (sorted.isEmpty())
        return std::nullopt;
    std::sort(sorted.begin(), sorted.end());
    const int middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted.at(middle) : (sorted.at(middle - 1) + sorted.at(middle)) / 2;
}

void PaceBook::add(const QString &kind, double seconds)
{
    QVector<double> &kept = durations(kind);
    kept.prepend(seconds);
    if (kept.size() > KEPT)
        kept.resize(KEPT);
}

QVector<double> &PaceBook::durations(const QString &kind)
{
    auto found = _durations.find(kind);
    if (found == _durations.end()) {
        QVector<double> loaded;
        if (_loader) {
            if (const std::optional<QVector<double>> earlier = _loader(kind))
                loaded = earlier->mid(0, KEPT);
        }
        found = _durations.insert(kind, loaded);
    }
    return *found;
}

ProgressEstimate estimate_progress(double elapsed, std::optional<double> typical)
{
    if (!typical || *typical <= 0)
        return {};
    return {std::min(99.0, 100.0 * elapsed / *typical), std::max(0.0, *typical - elapsed)};
}

ProgressTicker::ProgressTicker(EventOutput *output)
    : _output(output), _thread([this] { run(); }) { }

ProgressTicker::~ProgressTicker()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _wake.notify_one();
    _thread.join();
}

// start() and stop() wake nothing: at a station's pace of a device every few
// milliseconds, waking the ticker twice a job cost more than the ticks. The
// ticker looks for a new job four times a second and ticks on the second.
void ProgressTicker::start(const QString &id, std::optional<double> typical_seconds)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _active = true;
    _id = id;
    _typical = typical_seconds;
    _start = std::chrono::steady_clock::now();
}

void ProgressTicker::stop()
{
    // The event being written, if any, is written under the lock: once it is
    // taken here, none of this job's can follow.
    std::lock_guard<std::mutex> lock(_mutex);
    _active = false;
}

void ProgressTicker::run()
{
    using clock = std::chrono::steady_clock;
    constexpr auto LOOK = std::chrono::milliseconds(250);
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_quit) {
        if (!_active) {
            _wake.wait_until(lock, clock::now() + LOOK, [this] { return _quit; });
            continue;
        }
        // Each tick on the second from the start, however long a write took.
        const clock::time_point start = _start;
        const double done = std::chrono::duration<double>(clock::now() - start).count();
        const clock::time_point tick = start + std::chrono::seconds(int(done) + 1);
        if (_wake.wait_until(lock, tick, [this] { return _quit; }))
            return;
        if (!_active || _start != start)
            continue;
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        const ProgressEstimate estimate = estimate_progress(elapsed, _typical);
        _output->write(
            worker_event::progress(_id, elapsed, estimate.percent, estimate.seconds_left));
    }
}
