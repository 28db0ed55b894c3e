// What the production record costs one device: reserving its serial number
// and recording the outcome, each committed durably (WAL, synchronous=FULL),
// against the device write it frames, a key write to tolvik-devsim paced as a
// real line of 115200 baud. Medians of many runs, and their ratio.
//
//   build/benchmarks/bench_production_record [RECORD_DIR]
//
// The record lies in RECORD_DIR (default: the working directory), so that it
// is timed on the disk a bench would use; a memory file system would hide the
// flushes that make it durable.

#include "record/production_record.h"
#include "tolviklib.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int RUNS = 41;
// Lengths of keys: 256 bits as 32 bytes and as 64 hex digits, and two
// text forms of larger keys.
constexpr int KEY_LENGTHS[] = {32, 64, 256, 1024};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

PlannedOperation counted_ident()
{
    PlannedOperation start;
    start.port = QStringLiteral("/dev/ttyUSB0");
    start.operation = DeviceOperation::IdentityWrite;
    start.hardware_version = QStringLiteral("1.0.3");
    return start;
}

struct RecordTimes
{
    double transactions_ms; // reserve + outcome on an open record
    double per_process_ms; // open, reserve, outcome, close: what one tolvik-cli run does
};

RecordTimes time_record(const QString &dir)
{
    const QString path = QDir(dir).filePath(QStringLiteral("bench-record.sqlite"));
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    {
        auto record =
            ProductionRecord::open(path, ProductionRecord::OpenMode::CreateIfMissing, nullptr);
        record->set_next_serial(1, nullptr);
    }
    std::vector<double> transactions, processes;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer whole;
        whole.start();
        auto record = ProductionRecord::open(path, ProductionRecord::OpenMode::MustExist, nullptr);
        record->keep_log_on_close(); // as tolvik-cli's device commands do
        QElapsedTimer work;
        work.start();
        const auto reservation = record->reserve(counted_ident(), nullptr);
        if (!reservation || !record->finish(reservation->row, Outcome::Written, 0, nullptr)) {
            std::fprintf(stderr, "record failed\n");
            std::exit(1);
        }
        transactions.push_back(work.nsecsElapsed() / 1e6);
        record.reset();
        processes.push_back(whole.nsecsElapsed() / 1e6);
    }
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return {median(transactions), median(processes)};
}

double time_key_write(const QByteArray &url, int length)
{
    const QByteArray key(length, 'k');
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (qarn_write_key(url.constData(), key.constData()) != 0) {
            std::fprintf(stderr, "key write failed\n");
            std::exit(1);
        }
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    QTemporaryDir store;
    QProcess simulator;
    simulator.start(QStringLiteral(TOLVIK_DEVSIM_PATH),
                    {"--pty", "--store", store.path(), "--baud", "115200"});
    if (!simulator.waitForStarted() || !simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    const QByteArray url = "com://" + simulator.readLine().trimmed();

    const RecordTimes record = time_record(dir);
    std::printf("record in %s, %d runs, medians\n", qPrintable(dir), RUNS);
    std::printf("  reserve + outcome, durable:        %7.3f ms\n", record.transactions_ms);
    std::printf("  with open and close (per process): %7.3f ms\n", record.per_process_ms);
    std::printf("key write at 115200 baud:\n");
    std::printf("  %-10s %12s %14s %16s\n", "key bytes", "write ms", "record/write",
                "per process/write");
    bool under = true;
    for (int length : KEY_LENGTHS) {
        const double write_ms = time_key_write(url, length);
        const double ratio = record.transactions_ms / write_ms;
        under = under && ratio < 0.05;
        std::printf("  %-10d %12.3f %13.1f%% %15.1f%%\n", length, write_ms, 100 * ratio,
                    100 * record.per_process_ms / write_ms);
    }
    std::printf("record under 5%% of every key write: %s\n", under ? "yes" : "no");
    simulator.terminate();
    simulator.waitForFinished();
    return 0;
}
