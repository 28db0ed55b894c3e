// Sends a 16 MiB firmware image through the device library to tolvik-devsim
// over a pseudo-terminal, and compares it with copying the same bytes
// through a pseudo-terminal with no protocol at all. Reports the time ratio
// (the median of the runs' ratios, each run's raw copy right after its
// transfer, so that a load that drifts weighs on both alike) and the wire
// efficiency: image bytes over all
// bytes that crossed the line in both directions, as the simulator counted.

#include "tolviklib.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int IMAGE_SIZE = 16 * 1024 * 1024;
constexpr int RUNS = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The same bytes, same direction, same kind of line, nothing but write and read.
double raw_copy_seconds(const QByteArray &image)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    termios tio {};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    QElapsedTimer timer;
    timer.start();
    std::thread reader([master] {
        std::vector<char> buffer(64 * 1024);
        long long total = 0;
        while (total < IMAGE_SIZE) {
            const ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            total += n;
        }
    });
    const char *p = image.constData();
    long long left = image.size();
    while (left > 0) {
        const ssize_t n = ::write(slave, p, static_cast<size_t>(std::min<long long>(left, 4108)));
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    reader.join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::close(slave);
    ::close(master);
    return seconds;
}

QJsonObject read_stats(const QTemporaryDir &store)
{
    QFile file(store.filePath("stats.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QByteArray image(IMAGE_SIZE, '\0');
    QRandomGenerator generator(1);
    for (char &c : image)
        c = static_cast<char>(generator.bounded(256));

    QTemporaryDir store;
    QProcess simulator;
    simulator.setProgram(QStringLiteral(TOLVIK_DEVSIM_PATH));
    // The counters live in the store, so the simulator also writes the image
    // to a file there, work that the raw copy is spared.
    simulator.setArguments({"--pty", "--store", store.path()});
    simulator.start();
    if (!simulator.waitForStarted() || !simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start %s\n", TOLVIK_DEVSIM_PATH);
        return 1;
    }
    const QByteArray url = "com://" + simulator.readLine().trimmed();

    std::vector<double> protocol_times;
    std::vector<double> raw_times;
    std::vector<double> efficiencies;
    std::vector<double> ratios;
    for (int run = 0; run < RUNS; ++run) {
        const QJsonObject before = read_stats(store);
        QElapsedTimer timer;
        timer.start();
        const int32_t result = qarn_firmware_update(
            url.constData(), reinterpret_cast<const unsigned char *>(image.constData()),
            image.size());
        protocol_times.push_back(timer.nsecsElapsed() / 1e9);
        if (result != TOLVIKLIB_OK) {
            std::fprintf(stderr, "firmware update failed: %d\n", result);
            return 1;
        }
        const QJsonObject after = read_stats(store);
        const double line_bytes =
            (after.value("bytes_received").toDouble() - before.value("bytes_received").toDouble())
            + (after.value("bytes_sent").toDouble() - before.value("bytes_sent").toDouble());
        efficiencies.push_back(IMAGE_SIZE / line_bytes);
        raw_times.push_back(raw_copy_seconds(image));
        ratios.push_back(protocol_times.back() / raw_times.back());
    }
    simulator.terminate();
    simulator.waitForFinished();

    const double protocol = median(protocol_times);
    const double raw = median(raw_times);
    std::printf("16 MiB image, %d runs, medians\n", RUNS);
    std::printf("  through the device library: %.3f s (%.1f MiB/s)\n", protocol, 16 / protocol);
    std::printf("  raw pseudo-terminal copy:   %.3f s (%.1f MiB/s)\n", raw, 16 / raw);
    std::printf("  time ratio (library / raw): %.2f\n", median(ratios));
    std::printf("  wire efficiency:            %.5f (image bytes / all bytes on the line)\n",
                median(efficiencies));
    return median(efficiencies) >= 0.99 ? 0 : 1;
}
