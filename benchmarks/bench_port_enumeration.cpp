// What one look at the station's ports costs, by how the system shows a
// port: the serial-port enumerator's list (list_port_names, all Windows has,
// through SetupAPI and the registry) and a stat of each of 16 socket paths
// (Linux's look). Runs on Linux and, cross-built, under Wine; the first call
// is timed apart, as it loads what the enumerator needs.
//
// Usage: bench_port_enumeration [LOOKS [PATH...]]
//   LOOKS: looks timed (default 200); PATH: the 16 sockets' paths, taken in
//   turn (default: half /dev/null, half stable names that are not there)

#include "device/serial_ports.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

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

void print(const char *what, const Figures &figures)
{
    std::printf("%-34s first %9.3f ms  median %9.3f ms  90th %9.3f ms  max %9.3f ms\n", what,
                figures.first_ms, figures.median_ms, figures.p90_ms, figures.max_ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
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
    return 0;
}
