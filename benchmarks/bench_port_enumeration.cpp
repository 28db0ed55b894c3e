// What one look at the station's ports costs, by how the system shows a
// port: the serial-port enumerator's list (list_port_names, all Windows has,
// through SetupAPI and the registry) and a stat of each of 16 socket paths
// (Linux's look). Runs on Linux and, cross-built, under Wine; the first call
// is timed apart, as it loads what the enumerator needs.
//
// Then what the lists cost the interface thread: the gaps between the ticks
// of a 5 ms timer on it for 5 s while 16 ports are listed every 500 ms, once
// by a list on the interface thread itself and once through PortWatcher.
//
// Usage: bench_port_enumeration [LOOKS [PATH...]]
//   LOOKS: looks timed (default 200); PATH: the 16 sockets' paths, taken in
//   turn (default: half /dev/null, half stable names that are not there)

#include "device/serial_ports.h"
#include "station/port_watcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int SOCKETS = 16;

struct Figures
{
    double first_ms = 0;
    double median_ms = 0;
    double p90_ms = 0;
    double max_ms = 0;
};

Figures time_looks(int looks, const std::function<void()> &look)
{
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    look();
    figures.first_ms = double(clock.nsecsElapsed()) / 1e6;
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(looks));
    for (int i = 0; i < looks; ++i) {
        clock.restart();
        look();
        took.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(took.begin(), took.end());
    figures.median_ms = took[took.size() / 2];
    figures.p90_ms = took[took.size() * 9 / 10];
    figures.max_ms = took.back();
    return figures;
}

struct Gaps
{
    double p99_ms = 0;
    double longest_ms = 0;
};

// The gaps between ticks of a 5 ms timer on this thread's event loop over
// seconds, whatever else the loop is given to do meanwhile.
Gaps event_loop_gaps(int seconds)
{
    QElapsedTimer clock;
    std::vector<double> gaps;
    qint64 last = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            gaps.push_back(double(now - last) / 1e6);
        last = now;
    });
    clock.start();
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    Gaps figures;
    if (gaps.empty())
        return figures;
    std::sort(gaps.begin(), gaps.end());
    figures.p99_ms = gaps[gaps.size() * 99 / 100];
    figures.longest_ms = gaps.back();
    return figures;
}

void print(const char *what, const Gaps &gaps)
{
    std::printf("%-46s 99th %8.3f ms  longest %8.3f ms\n", what, gaps.p99_ms, gaps.longest_ms);
}

void print(const char *what, const Figures &figures)
{
    std::printf("%-34s first %9.3f ms  median %9.3f ms  90th %9.3f ms  max %9.3f ms\n", what,
                figures.first_ms, figures.median_ms, figures.p90_ms, figures.max_ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const int looks = arguments.isEmpty() ? 200 : std::max(1, arguments.takeFirst().toInt());
    QStringList sockets;
    for (int i = 0; i < SOCKETS; ++i) {
        if (!arguments.isEmpty())
            sockets << arguments.at(i % arguments.size());
        else
            sockets << (i % 2 ? QStringLiteral("/dev/null")
                              : QStringLiteral("/dev/serial/by-path/tolvik-bench-%1").arg(i));
    }

    int listed = 0;
    print("list_port_names()",
          time_looks(looks, [&listed] { listed = int(list_port_names().size()); }));
    std::printf("  (%d ports listed)\n", listed);
    int present = 0;
    print("stat of 16 socket paths", time_looks(looks, [&sockets, &present] {
              present = 0;
              for (const QString &socket : sockets)
                  present += QFileInfo::exists(socket) ? 1 : 0;
          }));
    std::printf("  (%d of %d present)\n", present, SOCKETS);

    constexpr int SECONDS = 5;
    QStringList com_ports;
    for (int i = 1; i <= SOCKETS; ++i)
        com_ports << QStringLiteral("COM%1").arg(i);
    std::printf("gaps between 5 ms ticks of the event loop over %d s, 16 ports listed every %d "
                "ms:\n",
                SECONDS, PortWatcher::DEFAULT_INTERVAL_MS);
    print("  idle (no list)", event_loop_gaps(SECONDS));
    {
        QTimer every;
        QObject::connect(&every, &QTimer::timeout, &every, [] { list_port_names(); });
        every.start(PortWatcher::DEFAULT_INTERVAL_MS);
        print("  listed on the interface thread", event_loop_gaps(SECONDS));
    }
    {
        PortWatcher watcher(com_ports, QStringLiteral("windows"));
        watcher.start();
        print("  listed through PortWatcher (its own thread)", event_loop_gaps(SECONDS));
    }
    return 0;
}
