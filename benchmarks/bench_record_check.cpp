// What the record's check on every opening costs: SQLite's quick check over
// records of realistic sizes (a line of a thousand devices a day makes some
// 365,000 rows a year), beside what one device costs the record anyway
// (opening, reserving, recording the outcome and closing, each commit
// durable, and the high-water file synced). Medians of RUNS openings, with
// the file in the page cache, as on a bench that writes device after device.
//
//   build/benchmarks/bench_record_check [RECORD_DIR]
//
// The records lie in RECORD_DIR (default: the working directory), on the disk
// a bench would use; a memory file system would hide the flushes.

#include "record/production_record.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int RUNS = 21;
constexpr int ROWS[] = {1000, 10000, 100000, 1000000};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

PlannedOperation counted_ident()
{
    PlannedOperation start;
    start.port = QStringLiteral("/dev/ttyUSB0");
    start.operation = DeviceOperation::IdentityWrite;
    start.hardware_version = QStringLiteral("1.0.3");
    return start;
}

void remove_record(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", ".high-water"})
        QFile::remove(path + QLatin1String(suffix));
}

// A record of rows rows, written as the benches write them but in one
// transaction, so that making a million takes seconds.
void make_record(const QString &path, int rows)
{
    remove_record(path);
    {
        auto record =
            ProductionRecord::open(path, ProductionRecord::OpenMode::CreateIfMissing, nullptr);
        if (!record || !record->set_next_serial(1, nullptr))
            fail("cannot make the record");
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        db.setDatabaseName(path);
        if (!db.open())
            fail("cannot open the record");
        QSqlQuery query(db);
        query.exec(QStringLiteral("BEGIN"));
        query.prepare(QStringLiteral(
            "INSERT INTO operations (started_utc, finished_utc, bench, port, operation,"
            " serial_number, hardware_version, result_code, outcome) VALUES"
            " ('2026-03-14T09:26:53.589Z', '2026-03-14T09:26:54.102Z', 'bench-line3-07',"
            " '/dev/ttyUSB0', 'ident', ?, '1.0.3', 0, 'written')"));
        for (int n = 1; n <= rows; ++n) {
            query.addBindValue(n);
            if (!query.exec())
                fail("cannot fill the record");
        }
        QSqlQuery(db).exec(QStringLiteral("UPDATE counter SET next_serial = %1").arg(rows + 1));
        QSqlQuery(db).exec(QStringLiteral("COMMIT"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    QSqlDatabase::removeDatabase("fill");
}

double time_quick_check(const QString &path)
{
    std::vector<double> times;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(path);
        if (!db.open())
            fail("cannot open the record");
        for (int i = 0; i < RUNS + 1; ++i) {
            QElapsedTimer timer;
            timer.start();
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("PRAGMA quick_check(1)")) || !query.next()
                || query.value(0).toString() != QLatin1String("ok"))
                fail("the record does not pass its check");
            if (i > 0) // the first run reads the file into the cache
                times.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    QSqlDatabase::removeDatabase("check");
    return median(times);
}

// What one tolvik-cli process does with the record for one device.
double time_one_device(const QString &path)
{
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto record = ProductionRecord::open(path, ProductionRecord::OpenMode::MustExist, nullptr);
        if (!record)
            fail("cannot open the record");
        record->keep_log_on_close();
        const auto reservation = record->reserve(counted_ident(), nullptr);
        if (!reservation || !record->finish(reservation->row, Outcome::Written, 0, nullptr))
            fail("cannot reserve");
        record.reset();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QString path = QDir(dir).filePath(QStringLiteral("bench-check.sqlite"));
    std::printf("records in %s, %d runs each, medians, file in the page cache\n", qPrintable(dir),
                RUNS);
    std::printf("| rows | file | quick check | one device, check included | check's share |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    for (const int rows : ROWS) {
        make_record(path, rows);
        const double size_mib = QFileInfo(path).size() / (1024.0 * 1024.0);
        const double check_ms = time_quick_check(path);
        const double device_ms = time_one_device(path);
        std::printf("| %d | %.1f MiB | %.2f ms | %.2f ms | %.0f%% |\n", rows, size_mib, check_ms,
                    device_ms, 100 * check_ms / device_ms);
        std::fflush(stdout);
    }
    remove_record(path);
    return 0;
}
