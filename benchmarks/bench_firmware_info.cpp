// How the firmware details treat the window while they digest a large image:
// the longest the interface thread goes without running its event loop
// (a 5 ms timer's worst lateness), the time to the shown digest, and the cost
// of a keystroke in the field meanwhile. Median of several runs.
//
// Usage: bench_firmware_info [MiB]   (default 1024; the file is written to the
// temporary folder and removed afterwards)

#include "ui/firmware_info.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int RUNS = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool write_image(const QString &path, qint64 mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(16 * 1024 * 1024, Qt::Uninitialized);
    for (qint64 done = 0; done < mebibytes; done += 16) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                              chunk.size() / 4);
        if (file.write(chunk.constData(), std::min<qint64>(16, mebibytes - done) * 1024 * 1024) < 0)
            return false;
    }
    return file.flush();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.cod"));
    if (!dir.isValid() || mebibytes <= 0 || !write_image(path, mebibytes)) {
        std::fprintf(stderr, "cannot write the test image\n");
        return 1;
    }

    std::vector<double> worst_gaps, digest_times, key_costs;
    for (int run = 0; run < RUNS; ++run) {
        QWidget window;
        auto *field = new QLineEdit(&window);
        auto *label = new QLabel(&window);
        FirmwareInfo info(field, label);
        window.show();

        QElapsedTimer since_tick;
        qint64 worst_gap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, &window,
                         [&] { worst_gap = std::max(worst_gap, since_tick.restart()); });

        QElapsedTimer clock;
        clock.start();
        field->setText(path);
        QTest::qWait(FirmwareInfo::SETTLE_MS + 50);
        // While the digest runs: type a character and take it back, 100 times
        // (the text ends as it was, so the digest under way stays current).
        QElapsedTimer typing;
        typing.start();
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(field, Qt::Key_X);
            QTest::keyClick(field, Qt::Key_Backspace);
        }
        const double key_us = typing.nsecsElapsed() / 1000.0 / 200.0;
        // Then the event loop alone, until the digest shows.
        since_tick.start();
        ticker.start(5);
        while (!label->text().contains(QStringLiteral("SHA-256")))
            QTest::qWait(5);
        digest_times.push_back(clock.elapsed() / 1000.0);
        ticker.stop();
        worst_gaps.push_back(static_cast<double>(worst_gap));
        key_costs.push_back(key_us);
    }
    std::printf("image: %lld MiB, %d runs (medians)\n", static_cast<long long>(mebibytes), RUNS);
    std::printf("time to the shown digest: %.2f s (%.0f MiB/s)\n", median(digest_times),
                mebibytes / median(digest_times));
    std::printf("longest stall of the interface thread: %.0f ms (timer every 5 ms)\n",
                median(worst_gaps));
    std::printf("one keystroke in the field while digesting: %.0f us\n", median(key_costs));
    return 0;
}
