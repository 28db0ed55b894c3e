#pragma once

// The ways a production record gets damaged or rolled back, as one table for
// the record's own test (in-process, the recording stand-in) and for
// tolvik-cli as a whole process (the simulator). Each case starts from the
// same record: numbers 100 to 399 handed out long ago and merged into the
// main file, a copy of the file taken then, and numbers 400 to 405 handed out
// since, still in the unmerged write-ahead log, as the benches leave it. The
// highest number ever handed out is HIGHEST_HANDED_OUT; whatever the damage,
// no number up to it may be handed out again.

#include "record/high_water_file.h"
#include "record/production_record.h"

#include "test_files.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

namespace record_damage {

constexpr quint64 FIRST_HANDED_OUT = 100;
constexpr quint64 MERGED_UP_TO = 399;
constexpr quint64 HIGHEST_HANDED_OUT = 405;
constexpr int PAGE_SIZE = 4096;

// Runs statements on the record with a connection of the test's own, as
// another program (sqlite3) would; closing it merges the log.
inline bool run_sql(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "damage");
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            ok = ok && query.exec(statement);
        }
    }
    QSqlDatabase::removeDatabase("damage");
    return ok;
}

inline QString copy_path(const QString &path)
{
    return path + QStringLiteral(".copy-taken-at-400");
}

inline bool hand_out_counted(ProductionRecord &record, quint64 expected)
{
    PlannedOperation start;
    start.port = QStringLiteral("/dev/ttyUSB0");
    start.operation = DeviceOperation::IdentityWrite;
    start.hardware_version = QStringLiteral("1.0.0");
    const auto reservation = record.reserve(start, nullptr);
    return reservation && reservation->serial_number == expected
        && record.finish(reservation->row, Outcome::Written, 0, nullptr);
}

// The starting record at path; false when it could not be made.
inline bool make_record(const QString &path)
{
    using Mode = ProductionRecord::OpenMode;
    {
        auto record = ProductionRecord::open(path, Mode::CreateIfMissing, nullptr);
        if (!record || !record->set_next_serial(FIRST_HANDED_OUT, nullptr)
            || !hand_out_counted(*record, FIRST_HANDED_OUT))
            return false;
    }
    // The long history in one transaction, as a quicker stand-in for 300
    // benches' runs; the high-water file as they would have left it.
    QStringList history {QStringLiteral("BEGIN")};
    for (quint64 n = FIRST_HANDED_OUT + 1; n <= MERGED_UP_TO; ++n)
        history << QStringLiteral("INSERT INTO operations (started_utc, finished_utc, bench, port,"
                                  " operation, serial_number, hardware_version, result_code,"
                                  " outcome) VALUES ('2026-01-01T00:00:00.000Z',"
                                  " '2026-01-01T00:00:01.000Z', 'bench', '/dev/ttyUSB0', 'ident',"
                                  " %1, '1.0.0', 0, 'written')")
                       .arg(n);
    history << QStringLiteral("UPDATE counter SET next_serial = %1").arg(MERGED_UP_TO + 1)
            << QStringLiteral("COMMIT") << QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!run_sql(path, history) || !HighWaterFile(path).raise_to(MERGED_UP_TO + 1, nullptr))
        return false;
    QFile::remove(copy_path(path));
    if (!QFile::copy(path, copy_path(path)))
        return false;
    auto record = ProductionRecord::open(path, Mode::MustExist, nullptr);
    if (!record)
        return false;
    record->keep_log_on_close();
    for (quint64 n = MERGED_UP_TO + 1; n <= HIGHEST_HANDED_OUT; ++n)
        if (!hand_out_counted(*record, n))
            return false;
    return true;
}

using test_files::read_file;
using test_files::write_file;

inline bool merge_log(const QString &path)
{
    return run_sql(path, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
}

// 64 bytes of noise (the same on every run) at the start of page n.
inline bool noise_in_page(const QString &path, int page)
{
    if (!merge_log(path))
        return false;
    QByteArray bytes = read_file(path);
    QRandomGenerator noise {quint32(page)};
    const int at = (page - 1) * PAGE_SIZE;
    if (bytes.size() < at + 64)
        return false;
    for (int i = 0; i < 64; ++i)
        bytes[at + i] = char(noise.bounded(256));
    return write_file(path, bytes);
}

// One byte flipped in the log's third frame: SQLite's checksum drops that
// frame and every one after it, so the record quietly loses its last commits.
inline bool flip_byte_in_log(const QString &path)
{
    const QString log = path + QStringLiteral("-wal");
    QByteArray bytes = read_file(log);
    constexpr int HEADER = 32;
    constexpr int FRAME = 24 + PAGE_SIZE;
    const int at = HEADER + 2 * FRAME + 24 + 100;
    if (bytes.size() < HEADER + 4 * FRAME)
        return false;
    bytes[at] = char(bytes[at] ^ 0x01);
    return write_file(log, bytes);
}

inline bool truncate_to(const QString &path, qint64 size)
{
    return merge_log(path) && QFile::resize(path, size);
}

inline bool put_older_copy_back(const QString &path)
{
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    return QFile::remove(path) && QFile::copy(copy_path(path), path);
}

inline bool write_high_water_file(const QString &path, const QByteArray &bytes)
{
    return write_file(HighWaterFile::path_for(path), bytes);
}

// The newest slot torn by a power cut during its write; the other intact.
inline bool tear_newest_high_water_slot(const QString &path)
{
    QByteArray bytes = read_file(HighWaterFile::path_for(path));
    HighWaterSlot first;
    HighWaterSlot second;
    if (bytes.size() != 2 * HIGH_WATER_SLOT_SIZE
        || !parse_high_water_slot(bytes.left(HIGH_WATER_SLOT_SIZE), &first)
        || !parse_high_water_slot(bytes.mid(HIGH_WATER_SLOT_SIZE), &second))
        return false;
    const int newest = first.sequence > second.sequence ? 0 : 1;
    for (int i = 0; i < 40; ++i)
        bytes[newest * HIGH_WATER_SLOT_SIZE + 30 + i] = 'x';
    return write_file(HighWaterFile::path_for(path), bytes);
}

struct Case
{
    const char *name;
    std::function<bool(const QString &)> damage;
    // What refuses the next counted number; empty when the record stays
    // usable and hands out the number after HIGHEST_HANDED_OUT.
    QString refusal;
    // Whether printing the record fails too.
    bool print_fails;
};

// Whether the benches' commits are still in the unmerged log, as where Qt's
// driver uses the system's SQLite; elsewhere every close merges it, and the
// flipped byte of the log has nothing to hit.
inline bool log_kept_unmerged(const QString &path)
{
    return QFile(path + QStringLiteral("-wal")).size() >= 32 + 4 * (24 + PAGE_SIZE);
}

inline QVector<Case> cases()
{
    return {
        {"a record left as the benches leave it hands out the next number",
         [](const QString &) { return true; }, QString(), false},
        {"64 random bytes in page 2 (the counter) refuse the record",
         [](const QString &p) { return noise_in_page(p, 2); }, "is damaged", true},
        {"64 random bytes in page 3 refuse the record",
         [](const QString &p) { return noise_in_page(p, 3); }, "is damaged", true},
        {"64 random bytes in page 5 refuse the record",
         [](const QString &p) { return noise_in_page(p, 5); }, "is damaged", true},
#ifndef Q_OS_WIN
        // Not on Windows: no log stays unmerged there to damage, for keeping it
        // on close needs SQLite's own calls, and Qt's Windows driver carries
        // SQLite inside itself.
        {"a flipped byte in the unmerged log: the rollback is seen", flip_byte_in_log,
         "was rolled back", true},
#endif
        {"a file truncated to three pages refuses the record",
         [](const QString &p) { return truncate_to(p, 3 * PAGE_SIZE); }, "is damaged", true},
        {"a file truncated to nothing is no record",
         [](const QString &p) { return truncate_to(p, 0); }, "Not a production record", true},
        {"a negative schema version is refused, not indexed",
         [](const QString &p) { return run_sql(p, {"PRAGMA user_version = -1"}); },
         "has schema version -1", true},
        {"an older copy put back: the rollback is seen", put_older_copy_back, "was rolled back",
         true},
        // Its pages whole: the check of the rows' own rules finds it.
        {"the last row's outcome overwritten with text no program writes",
         [](const QString &p) {
             return run_sql(
                 p,
                 {"PRAGMA ignore_check_constraints = ON",
                  "UPDATE operations SET outcome = 'w\x01tten' WHERE serial_number = 405"});
         },
         "is damaged", true},
        {"the counter's row deleted refuses the record",
         [](const QString &p) { return run_sql(p, {"DELETE FROM counter"}); },
         "its counter is missing", true},
        {"a lost high-water file refuses the record",
         [](const QString &p) { return QFile::remove(HighWaterFile::path_for(p)); },
         "has lost its high-water file", true},
        {"an emptied high-water file counts as lost",
         [](const QString &p) { return write_high_water_file(p, QByteArray()); },
         "has lost its high-water file", true},
        {"a high-water file of noise refuses the record",
         [](const QString &p) { return write_high_water_file(p, QByteArray(1024, '\x5a')); },
         "its high-water file", true},
        {"one torn slot of the high-water file leaves the other", tear_newest_high_water_slot,
         QString(), false},
    };
}

} // namespace record_damage
