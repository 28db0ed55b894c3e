// SqliteRecord's changes: a reservation's steps inside its transaction,
// the outcome of a row, its settling by hand, and the counter set.

#include "record/sqlite/sqlite_record.h"

#include "device/device_operations.h"
#include "record/high_water_file.h"
#include "record/record_sql.h"
#include "record/sqlite/sqlite_file.h"
#include "record/sqlite/sqlite_schema.h"
#include "record/sqlite/sqlite_statement.h"

#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

namespace {

using record_sql::optional_text;
using record_sql::optional_value;
using record_sql::refused;
using sqlite_sql::ImmediateTransaction;
using sqlite_sql::run;

} // namespace

// Works in three stages: a check that the file can be written, one transaction that takes the
// number and adds the row, and then the high-water file, raised outside that transaction. The
// caller gets a reservation only when all three succeed. Its row stays "reserved" until finish()
// or resolve() closes it.
std::optional<ProductionRecord::Reservation> SqliteRecord::reserve(const PlannedOperation &start,
                                                                   Problem *problem)
{
    // Before anything is reserved, for a process that keeps the record open
    // across devices (a station's worker) too: a reservation whose high-water
    // file cannot be raised would be cancelled, its number spent.
    if (!sqlite_file::check_writable(_path, problem))
        return std::nullopt;
    // BEGIN IMMEDIATE takes the write lock before the counter is read, so two benches cannot both
    // read the same next number and hand it out twice.
    ImmediateTransaction transaction(database());
    if (!transaction.is_open()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot lock %1").arg(_path),
                                    transaction.error()));
        return std::nullopt;
    }
    Reservation reservation;
    reservation.serial_number = start.serial_number;
    // Three cases follow. An identity write without a number takes one from the counter; any
    // operation that brings its own number has that number checked; another operation without a
    // number, such as a firmware write, gets a row with no serial number and leaves the counter
    // alone.
    const bool counted = start.operation == DeviceOperation::IdentityWrite && !start.serial_number;
    // The chain stops at the first step that fails, and that step has reported why. Returning then
    // destroys the transaction, which rolls back: if the counter went from 41 to 42 and the row
    // could not be added, the counter is 41 again.
    if (!check_counter_above_floor(problem)
        || (counted && !take_counted_number(&reservation, problem))
        || (start.serial_number && !take_given_number(*start.serial_number, problem))
        || !add_reserved_row(start, &reservation, problem))
        return std::nullopt;
    if (!transaction.commit()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot write %1").arg(_path),
                                    transaction.error()));
        return std::nullopt;
    }
    // The row is committed by now, so a failure from here on can no longer be rolled back.
    // raise_high_water() has to close the row instead.
    if (!raise_high_water(reservation, problem))
        return std::nullopt;
    return reservation;
}

// Has three results: true with a number, true with *next empty when the counter has no row, and
// false with a problem reported when the read failed. Callers must keep the last two apart.
bool SqliteRecord::read_counter(std::optional<quint64> *next, Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query, QStringLiteral("SELECT next_serial FROM counter WHERE id = 1"))) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the counter"),
                                    query.lastError()));
        return false;
    }
    if (query.next()) {
        *next = query.value(0).toULongLong();
        return true;
    }
    // No row, or a read that failed: only the error tells them apart.
    if (query.lastError().isValid()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the counter"),
                                    query.lastError()));
        return false;
    }
    next->reset();
    return true;
}

// Needs the caller's transaction: the read and the update below are two statements, and only the
// write lock keeps another process from coming between them.
bool SqliteRecord::take_counted_number(Reservation *reservation, Problem *problem)
{
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return false;
    // The counter holds the next number, so it may stand one past the last. Once MAX_SERIAL_NUMBER
    // itself is handed out it reads MAX_SERIAL_NUMBER + 1, and the next call stops here with the
    // counter unchanged.
    if (*next > MAX_SERIAL_NUMBER) {
        report(problem,
               refused(QStringLiteral("Production record %1 has no serial number "
                                      "left: %2 has been handed out")
                           .arg(_path, QString::number(MAX_SERIAL_NUMBER))));
        return false;
    }
    reservation->serial_number = *next;
    QSqlQuery query(database());
    if (run(query, QStringLiteral("UPDATE counter SET next_serial = ? WHERE id = 1"),
            {qlonglong(*next + 1)}))
        return true;
    report(problem,
           sqlite_file::explain(_path, QStringLiteral("cannot advance the counter"),
                                query.lastError()));
    return false;
}

// Refuses a number that a row still holds, then moves the counter past it. With the counter at 47,
// a given 50 sets it to 51, and 47 to 49 are no longer counted out. With the counter at 60 the
// update matches no row, which is also a success: the counter never moves back here.
bool SqliteRecord::take_given_number(quint64 number, Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query,
             QStringLiteral("SELECT id, resolved_user, resolved_host, resolved_utc FROM operations"
                            " WHERE serial_number = ? AND %1 ORDER BY id LIMIT 1")
                 .arg(QLatin1String(record_sql::MAYBE_ON_A_DEVICE)),
             {qlonglong(number)})) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return false;
    }
    // This check comes before the general one below because it can name the row and who settled
    // it, where the general one can only say that the number is taken.
    if (query.next()) {
        report(problem,
               record_sql::maybe_on_a_device(number, query.value(0).toLongLong(),
                                             query.value(1).toString(), query.value(2).toString(),
                                             query.value(3).toString()));
        return false;
    }
    query.finish();
    if (!run(query,
             // Free only where a row says failed or cancelled: an outcome that
             // no program writes (a damaged row) keeps the number taken.
             QStringLiteral("SELECT COUNT(*) FROM operations WHERE serial_number = ?"
                            " AND outcome NOT IN ('failed', 'cancelled')"),
             {qlonglong(number)})
        || !query.next()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return false;
    }
    // A number whose rows are one failed and one cancelled counts 0 and is free here; a single row
    // with another outcome is enough to refuse it.
    const bool taken = query.value(0).toInt() > 0;
    query.finish();
    if (taken) {
        report(problem,
               refused(QStringLiteral("Serial number %1 is already written or "
                                      "reserved in %2")
                           .arg(number)
                           .arg(_path)));
        return false;
    }
    // The counter must never hand this number out again.
    if (run(query,
            QStringLiteral("UPDATE counter SET next_serial = ? WHERE id = 1 AND next_serial <= ?"),
            {qlonglong(number) + 1, qlonglong(number)}))
        return true;
    report(problem,
           sqlite_file::explain(_path, QStringLiteral("cannot advance the counter"),
                                query.lastError()));
    return false;
}

// The number comes from the reservation and not from start, since a counted number exists only
// there. If a live row already had the same number, the unique index operations_serial_in_use
// would make this insert fail.
bool SqliteRecord::add_reserved_row(const PlannedOperation &start, Reservation *reservation,
                                    Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query,
             QStringLiteral("INSERT INTO operations (started_utc, bench, port, operation,"
                            " serial_number, hardware_version, firmware_size, firmware_sha256,"
                            " outcome, station_run) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {record_time_now(), QSysInfo::machineHostName(), start.port,
              operation_word(start.operation), optional_value(reservation->serial_number),
              optional_text(start.hardware_version), optional_value(start.firmware_size),
              optional_text(start.firmware_sha256), outcome_text(Outcome::Reserved),
              optional_text(start.station_run)})) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot add a row"), query.lastError()));
        return false;
    }
    // finish() finds the row by this id. The column is AUTOINCREMENT, so the id of a deleted row
    // is not given to a later one.
    reservation->row = query.lastInsertId().toLongLong();
    return true;
}

// After the commit and before the device: a crash in between leaves a number
// that no device got above the floor, which is harmless; the other order
// would leave a floor above the counter, and refuse a record that is whole.
bool SqliteRecord::raise_high_water(const Reservation &reservation, Problem *problem)
{
    if (!reservation.serial_number)
        return true;
    Problem why;
    // The file keeps the next free number, on the same scale as the counter: after 41 is reserved
    // it must hold at least 42.
    if (HighWaterFile(_path).raise_to(*reservation.serial_number + 1, &why))
        return true;
    // The cancelled row no longer holds the number, but the counter is not moved back: if 41 is
    // cancelled here, the next counted number is still 42.
    Problem cancelled;
    finish(reservation.row, Outcome::Cancelled, std::nullopt, &cancelled);
    report(problem,
           Problem::failure(why.kind,
                            QStringLiteral("Production record %1: cannot keep the highest number "
                                           "handed out in %2 (%3). Nothing was sent; serial "
                                           "number %4 is cancelled")
                                .arg(_path, HighWaterFile::path_for(_path), why.reason,
                                     QString::number(*reservation.serial_number)),
                            why.reason));
    return false;
}

// Closes a row once. The condition on 'reserved' lets a single caller win, so a second finish(),
// or one that comes after resolve(), changes nothing and fails.
bool SqliteRecord::finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                          Problem *problem)
{
    QSqlQuery query(database());
    // A typed null stores NULL when there is no result code, which keeps "no answer" apart from a
    // device's answer of 0.
    const QVariant code =
        result_code ? QVariant(qlonglong(*result_code)) : QVariant(QVariant::LongLong);
    // One statement, so its own transaction: committed and synced on return.
    if (!run(query,
             QStringLiteral("UPDATE operations SET outcome = ?, result_code = ?, finished_utc = ?"
                            " WHERE id = ? AND outcome = 'reserved'"),
             {outcome_text(outcome), code, record_time_now(), qlonglong(row)})) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot record the outcome"),
                                    query.lastError()));
        return false;
    }
    // The id is the primary key, so the count is 1 or 0. Zero means that the row does not exist or
    // is already closed; the statement itself succeeded, so this test is the only sign of it.
    if (query.numRowsAffected() != 1) {
        report(problem,
               Problem::failure(
                   Problem::Kind::Failed,
                   QStringLiteral("Production record: row %1 is no longer reserved").arg(row)));
        return false;
    }
    return true;
}

// Settles by hand what finish() never closed. It records who decided and from where, and leaves
// result_code as it was, because no answer from the device is known.
bool SqliteRecord::resolve(qint64 row, Outcome outcome, const Resolver &resolver, Problem *problem)
{
    if (outcome != Outcome::Written && outcome != Outcome::Failed) {
        report(problem, refused(QStringLiteral("A reserved row is resolved as written or failed")));
        return false;
    }
    QSqlQuery query(database());
    // Read once, so that finished_utc and resolved_utc hold the same time.
    const QString now = record_time_now();
    // One statement, so its own transaction: committed and synced on return.
    if (!run(query,
             QStringLiteral("UPDATE operations SET outcome = ?, finished_utc = ?, resolved_utc = ?,"
                            " resolved_user = ?, resolved_host = ?"
                            " WHERE id = ? AND outcome = 'reserved'"),
             {outcome_text(outcome), now, now, resolver.user, resolver.host, qlonglong(row)})) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot record the outcome"),
                                    query.lastError()));
        return false;
    }
    if (query.numRowsAffected() == 1)
        return true;
    report(problem,
           refused(QStringLiteral("Production record %1 has no reserved row %2: see "
                                  "\"tolvik-cli resolve %1\" for the rows left reserved")
                       .arg(_path, QString::number(row))));
    return false;
}

bool SqliteRecord::set_next_serial(quint64 next, Problem *problem)
{
    if (!record_sql::check_next_serial_fits(next, problem))
        return false;
    // Held from before the highest number is read until the counter is set; otherwise a bench
    // could reserve a number in between and make the check below out of date.
    ImmediateTransaction transaction(database());
    if (!transaction.is_open()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot lock %1").arg(_path),
                                    transaction.error()));
        return false;
    }
    // Every number in a row counts, failed ones too: a device may hold one
    // whose answer was lost; and so does every number the high-water file
    // knows of, which a rolled-back record no longer holds.
    std::optional<quint64> highest;
    if (!highest_serial_in_rows(&highest, problem))
        return false;
    bool lost = false;
    const std::optional<quint64> floor = high_water_floor(&lost, problem);
    if (!floor)
        return false;
    // The lowest value allowed. With 41 the highest number in a row and a floor of 40 it is 42: 41
    // is refused and 42 accepted. With no numbered rows the floor alone decides.
    const quint64 used = qMax(highest ? *highest + 1 : 0, *floor);
    // When this holds, used is at least 1, so used - 1 in the message cannot wrap around.
    if (next < used) {
        report(problem,
               refused(QStringLiteral("Next serial number %1 refused: it is at or below "
                                      "%2, which has already been handed out")
                           .arg(next)
                           .arg(used - 1)));
        return false;
    }
    // The file gets used and not next, since numbers that are merely skipped were not handed out:
    // with used at 42 and next at 100 it starts at 42.
    if (lost && !make_high_water_file(used, problem))
        return false;
    QSqlQuery query(database());
    // Inserts the single counter row if the record has none yet, and overwrites it otherwise.
    if (!run(query,
             QStringLiteral("INSERT INTO counter (id, next_serial) VALUES (1, ?)"
                            " ON CONFLICT (id) DO UPDATE SET next_serial = excluded.next_serial"),
             {qlonglong(next)})) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot set the counter"),
                                    query.lastError()));
        return false;
    }
    if (!transaction.commit()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot write %1").arg(_path),
                                    transaction.error()));
        return false;
    }
    return true;
}

// Takes no lock and reserves nothing, so another process may take the number before the caller
// does. An empty result means either a failed read, which is reported, or a counter not yet set,
// which is not.
std::optional<quint64> SqliteRecord::next_serial(Problem *problem)
{
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return std::nullopt;
    return next;
}
