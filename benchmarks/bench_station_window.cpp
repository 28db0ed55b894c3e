// The station window under load, with scripted workers (tests/station's
// fake worker) so that only the window's own work is measured:
//   - the longest stall of its event loop while 16 tiles update, each worker
//     sending progress every 50 ms (20 times the real workers' rate) for 10 s;
//   - its resident memory while DEVICES devices (default 2,000) go through
//     16 sockets, each job ended at once and started again: at each quarter
//     of the run, and the growth per device over the second half.
// Usage: bench_station_window [DEVICES [memory]]  (memory: the second part alone)
#include "resident_memory.h"
#include "station/socket_session.h"
#include "station/station_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int SOCKETS = 16;

struct Station
{
    QTemporaryDir dir;
    StationFile file;
    StationOptions options;
    std::unique_ptr<StationWindow> window;

    explicit Station(const QString &job_script)
    {
        file.job.operation = DeviceOperation::IdentityWrite;
        file.job.key_file = dir.filePath("key.txt");
        file.job.hardware_version = "1.0.3";
        file.job.record = dir.filePath("line3.sqlite");
        for (int i = 0; i < SOCKETS; ++i) {
            const QString port = dir.filePath(QStringLiteral("S%1").arg(i + 1));
            file.sockets << StationSocket {QStringLiteral("S%1").arg(i + 1), port, false};
            QFile(port).open(QIODevice::WriteOnly);
            QFile script(port + ".script");
            script.open(QIODevice::WriteOnly);
            script.write(QByteArray(R"(emit {"event":"ready","port":"$PORT"})") + "\njob\n"
                         + job_script.toUtf8());
        }
        options.worker_program = TOLVIK_FAKE_WORKER;
        options.host = "bench";
        options.runs_folder = dir.filePath("runs");
        window = std::make_unique<StationWindow>(file, options);
        window->show();
        window->begin();
    }

    bool all_can_start() const
    {
        for (SocketSession *session : window->sessions()) {
            if (!session->view().can_start)
                return false;
        }
        return true;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int devices = argc > 1 ? std::max(SOCKETS, QByteArray(argv[1]).toInt()) : 2000;

    // 1. The event loop while every tile updates.
    QString progress;
    for (int i = 1; i <= 200; ++i)
        progress +=
            QStringLiteral(
                R"(emit {"event":"progress","id":"$ID","elapsed":%1,"percent":%2,"seconds_left":%3,"estimate":true})"
                "\nsleep 50\n")
                .arg(i * 0.05)
                .arg(i / 2.0)
                .arg(10 - i * 0.05);
    const QString long_job =
        QStringLiteral(
            R"(emit {"event":"accepted","id":"$ID"})"
            "\n"
            R"(emit {"event":"started","id":"$ID","row":$N,"serial_number":1000$N,"port":"/dev/ttyUSB0"})"
            "\n")
        + progress
        + R"(emit {"event":"ended","id":"$ID","outcome":"written","result_code":0,"serial_number":1000$N,"seconds":10,"exit_status":0,"reason":"","port_hint":""})";
    std::vector<double> stalls;
    const bool memory_only = argc > 2 && QByteArray(argv[2]) == "memory";
    for (int run = 0; run < (memory_only ? 0 : 3); ++run) {
        Station station(long_job);
        if (!QTest::qWaitFor([&] { return station.all_can_start(); }, 20000)) {
            std::fprintf(stderr, "the workers did not start\n");
            return 1;
        }
        QElapsedTimer since_tick;
        qint64 worst = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { worst = std::max(worst, since_tick.restart()); });
        station.window->start_all();
        since_tick.start();
        ticker.start(5);
        if (!QTest::qWaitFor([&] { return station.window->run().totals().written == SOCKETS; },
                             60000)) {
            std::fprintf(stderr, "the writes did not end\n");
            return 1;
        }
        ticker.stop();
        stalls.push_back(static_cast<double>(worst));
    }
    if (!stalls.empty())
        std::printf("16 tiles, progress every 50 ms each for 10 s: longest gap between 5 ms "
                    "ticks %.0f ms (median of 3 runs; worst %.0f ms; goal: a stall under 50 ms)\n",
                    median(stalls), *std::max_element(stalls.begin(), stalls.end()));

    // 2. Memory through many devices.
    const QString quick_job = QStringLiteral(
        R"(emit {"event":"accepted","id":"$ID"})"
        "\n"
        R"(emit {"event":"started","id":"$ID","row":$N,"serial_number":1000$N,"port":"/dev/ttyUSB0"})"
        "\nlog 2027-01-05 03:00:00,000 INFO - Identity write on /dev/ttyUSB0\n"
        R"(emit {"event":"progress","id":"$ID","elapsed":0.1,"percent":null,"seconds_left":null,"estimate":true})"
        "\nlog 2027-01-05 03:00:00,100 INFO - Ok\n"
        R"(emit {"event":"ended","id":"$ID","outcome":"written","result_code":0,"serial_number":1000$N,"seconds":0.1,"exit_status":0,"reason":"","port_hint":""})");
    Station station(quick_job);
    if (!QTest::qWaitFor([&] { return station.all_can_start(); }, 20000)) {
        std::fprintf(stderr, "the workers did not start\n");
        return 1;
    }
    int started = 0;
    const auto start_free = [&] {
        for (SocketSession *session : station.window->sessions()) {
            if (started < devices && session->view().can_start && session->start())
                ++started;
        }
    };
    for (SocketSession *session : station.window->sessions())
        QObject::connect(session, &SocketSession::job_ended, station.window.get(),
                         [&] { QTimer::singleShot(0, station.window.get(), start_free); });
    QElapsedTimer clock;
    clock.start();
    start_free();
    std::vector<long> at_quarters;
    for (int quarter = 1; quarter <= 4; ++quarter) {
        const int goal = devices * quarter / 4;
        const bool reached = QTest::qWaitFor(
            [&] {
                const StationTotals &totals = station.window->run().totals();
                return totals.written + totals.failed >= goal;
            },
            600000);
        if (!reached) {
            std::fprintf(stderr, "the devices did not all end\n");
            return 1;
        }
        at_quarters.push_back(resident_kib());
    }
    const StationTotals &totals = station.window->run().totals();
    std::printf("%d devices through 16 sockets in %.1f s: %d written, %d failed\n", devices,
                clock.elapsed() / 1000.0, totals.written, totals.failed);
    std::printf("resident memory at each quarter: %ld, %ld, %ld, %ld KiB; over the second half "
                "%+.2f KiB per device\n",
                at_quarters[0], at_quarters[1], at_quarters[2], at_quarters[3],
                double(at_quarters[3] - at_quarters[1]) / (devices / 2.0));
    return 0;
}
