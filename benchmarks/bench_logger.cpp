// The window handler's cost for one log line, by how its time-stamp formatter
// is kept: one per thread (a thread_local, which MinGW's runtime cannot end
// cleanly), one owned by the handler and used under its mutex (what the
// handler does), or a fresh one per line. Also a whole line through the
// tool's logger, console on /dev/null, for scale. Medians of several runs, in
// nanoseconds per line.
//
// Usage: bench_logger [lines per run]   (default 200000)

#include "logs/logger.h"
#include "logs/logger_handler.h"

#include <QByteArray>

#include <spdlog/details/log_msg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int RUNS = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nanoseconds per call of each variant, the median of RUNS runs of lines
// calls; the variants take turns in each run, so that a drifting load or a
// warming cache weighs on all alike.
std::vector<double> per_line(long lines, const std::vector<std::function<void()>> &variants)
{
    std::vector<std::vector<double>> runs(variants.size());
    for (int run = 0; run < RUNS; ++run) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < lines; ++i)
                variants[v]();
            const std::chrono::duration<double, std::nano> took =
                std::chrono::steady_clock::now() - start;
            runs[v].push_back(took.count() / double(lines));
        }
    }
    std::vector<double> medians;
    medians.reserve(runs.size());
    for (const auto &values : runs)
        medians.push_back(median(values));
    return medians;
}

// The window handler as it was: the stamp formatter a thread_local.
class PerThreadFormatterHandler : public LoggerHandler
{
protected:
    void emit(const spdlog::details::log_msg &msg) override
    {
        static thread_local const auto formatter = make_stamp_formatter();
        Q_EMIT signaller->signal(make_log_record(msg, *formatter));
    }
};

// The window handler with a new stamp formatter for every line.
class FreshFormatterHandler : public LoggerHandler
{
protected:
    void emit(const spdlog::details::log_msg &msg) override
    {
        Q_EMIT signaller->signal(make_log_record(msg, *make_stamp_formatter()));
    }
};

} // namespace

int main(int argc, char **argv)
{
    const long lines = argc > 1 ? QByteArray(argv[1]).toLong() : 200000;
    if (lines <= 0) {
        std::fprintf(stderr, "usage: bench_logger [lines per run]\n");
        return 2;
    }
    const spdlog::details::log_msg msg(std::chrono::system_clock::now(), spdlog::source_loc {},
                                       LOGGER_NAME, spdlog::level::info,
                                       "Start firmware update: 1048576 bytes");
    PerThreadFormatterHandler per_thread_handler;
    LoggerHandler handler;
    FreshFormatterHandler fresh_handler;
    const std::vector<double> handlers =
        per_line(lines,
                 {[&] { per_thread_handler.log(msg); }, [&] { handler.log(msg); },
                  [&] { fresh_handler.log(msg); }});
    const double per_thread = handlers.at(0);
    const double handler_owned = handlers.at(1);
    const double fresh = handlers.at(2);

    // The console handler writes every line; to /dev/null here, so that the
    // terminal's speed does not count.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    const double whole_line = per_line(lines, {[] { tolvik_logger().info("{}", "Ok"); }}).at(0);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(null);
    ::close(saved);

    std::printf("record, formatter per thread (thread_local)  %8.0f ns\n", per_thread);
    std::printf("record, formatter of the handler, its mutex  %8.0f ns  (%.2f x per thread)\n",
                handler_owned, handler_owned / per_thread);
    std::printf("record, fresh formatter per line             %8.0f ns  (%.2f x per thread)\n",
                fresh, fresh / per_thread);
    std::printf("whole line through the logger                %8.0f ns\n", whole_line);
    return 0;
}
