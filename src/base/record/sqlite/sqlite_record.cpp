#include "record/sqlite/sqlite_record.h"

#include "device/device_operations.h"
#include "record/high_water_file.h"
#include "record/record_sql.h"
#include "record/sqlite/sqlite_file.h"
#include "record/sqlite/sqlite_schema.h"
#include "record/sqlite/sqlite_statement.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUrl>
#include <QVariant>

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

// In the SQLite header's application id: this record has had a high-water
// file, so a missing one was lost rather than never made. "TLVH".
constexpr qint64 KEEPS_HIGH_WATER_ID = 0x544c5648;

using record_sql::damaged;
using record_sql::optional_text;
using record_sql::optional_value;
using record_sql::refused;
using sqlite_sql::BUSY_TIMEOUT_MS;
using sqlite_sql::ImmediateTransaction;
using sqlite_sql::run;

// The record has had a high-water file, and it is gone.
Problem lost_high_water(const QString &message)
{
    return Problem::failure(Problem::Kind::NotFound, message);
}

Problem high_water_damaged(const QString &path, const HighWaterFile &file, const Problem &why)
{
    if (why.kind == Problem::Kind::FileError)
        return Problem::failure(
            Problem::Kind::FileError,
            QStringLiteral("Production record %1: its high-water file %2 cannot be read by this "
                           "user (%3). Nothing was reserved or sent. The file is not damaged: "
                           "let the user the benches run as read and write it (see its owner "
                           "and mode with \"ls -l %2\"), as the record itself")
                .arg(path, file.path(), why.reason),
            why.reason);
    const QString &error = why.reason;
    return damaged(QStringLiteral("Production record %1: its high-water file %2 is damaged "
                                  "(%3). Nothing was reserved or sent. Move it aside, find "
                                  "the highest number handed out, and set the next serial "
                                  "number above it (tolvik-cli record --help), which makes "
                                  "the file anew")
                       .arg(path, file.path(), error));
}

Problem high_water_lost(const QString &path, const HighWaterFile &file)
{
    return lost_high_water(
        QStringLiteral("Production record %1 has lost its high-water file %2 "
                       "(deleted, or the record moved or copied without it), so a "
                       "rollback of the record could not be seen. Nothing was "
                       "reserved or sent. Put the file back beside the record; or, "
                       "once the numbers on the devices are known, set the next "
                       "serial number above them (tolvik-cli record --help), which "
                       "makes the file anew")
            .arg(path, file.path()));
}

Problem rolled_back(const QString &path, quint64 next, quint64 floor)
{
    return refused(QStringLiteral("Production record %1 was rolled back: its counter stands at "
                                  "%2, but numbers up to %3 have been handed out (its high-water "
                                  "file %4 says so). A damaged log, a restored backup or a copied "
                                  "file does this. Nothing was reserved or sent. Find the newest "
                                  "copy of the record; to go on with this one, set its next serial "
                                  "number above %3 (tolvik-cli record --help)")
                       .arg(path, QString::number(next), QString::number(floor - 1),
                            HighWaterFile::path_for(path)));
}

qint64 size_of(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// SQLite's URI for path with the given query ("immutable=1").
QString uri_of(const QString &path, const QString &query)
{
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// SQLite shares one mapping of a record's shared memory among the
// connections of a process, opened the way the first of them opened it: had
// a view opened it read-only, a writing connection of another thread could
// not write. So, within one process, views that open it read-only and the
// writing connections of the same record take turns; a view that comes while
// a writer is open shares the writer's mapping, read-write (the writer
// changes the files anyway).
class SharedMemoryTurns
{
public:
    static SharedMemoryTurns &instance()
    {
        static SharedMemoryTurns *turns = new SharedMemoryTurns;
        return *turns;
    }

    // True when the view may open the shared memory read-only.
    bool begin_view(const QString &path)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_writers[path] > 0)
            return false;
        ++_views[path];
        return true;
    }

    void end_view(const QString &path)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        --_views[path];
        _changed.notify_all();
    }

    void begin_writer(const QString &path)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _views[path] == 0; });
        ++_writers[path];
    }

    void end_writer(const QString &path)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        --_writers[path];
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<QString, int> _views;
    std::map<QString, int> _writers;
};

QString connection_name()
{
    static QAtomicInteger<quint64> next = 0;
    return QStringLiteral("tolvik-record-%1").arg(next.fetchAndAddRelaxed(1));
}

} // namespace

SqliteRecord::SqliteRecord(const QString &name) : _connection_name(name) { }

SqliteRecord::~SqliteRecord()
{
    {
        QSqlDatabase database = QSqlDatabase::database(_connection_name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(_connection_name);
    if (_turn == Turn::View)
        SharedMemoryTurns::instance().end_view(_path);
    else if (_turn == Turn::Writer)
        SharedMemoryTurns::instance().end_writer(_path);
}

QSqlDatabase SqliteRecord::database() const
{
    return QSqlDatabase::database(_connection_name, false);
}

std::unique_ptr<SqliteRecord> SqliteRecord::open(const QString &given, OpenMode mode,
                                                 Problem *problem, bool for_devices)
{
    const std::optional<QString> real = sqlite_file::record_file_path(given, problem);
    if (!real)
        return nullptr;
    const QString &path = *real;
    if (!sqlite_file::check_before_opening(path, mode, problem))
        return nullptr;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        report(
            problem,
            Problem::failure(Problem::Kind::Unavailable,
                             QStringLiteral("Production record: Qt's SQLite driver is missing")));
        return nullptr;
    }

    // An empty file beside a high-water file is a record that lost its
    // contents, not one to start afresh.
    if (size_of(path) == 0
        && HighWaterFile(path).read(nullptr).state != HighWaterFile::State::Missing) {
        report(
            problem,
            damaged(QStringLiteral("Not a production record: %1 is empty, though its high-water "
                                   "file %2 says numbers were handed out from it: it has lost its "
                                   "contents. Nothing was changed. Keep it and its -wal, -shm and "
                                   ".high-water files as they are, and restore the newest backup "
                                   "(see \"A damaged record\" in the production record's "
                                   "documentation)")
                        .arg(path, HighWaterFile::path_for(path))));
        return nullptr;
    }
    // Looked at first without a write: a refusal leaves every file as it was.
    bool checked = false;
    if (size_of(path) > 0) {
        bool current = false;
        const std::unique_ptr<SqliteRecord> view = open_view(path, &current, problem);
        if (!view)
            return nullptr;
        if (current && for_devices && !view->check_fit_for_benches(problem))
            return nullptr;
        // Everything the reservation writes, before it: a reservation that
        // could not raise the high-water file would spend a number.
        if (for_devices && !sqlite_file::check_writable(path, problem))
            return nullptr;
        checked = current;
    }

    std::unique_ptr<SqliteRecord> record(new SqliteRecord(connection_name()));
    record->_path = path;
    QSqlDatabase database =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), record->_connection_name);
    database.setDatabaseName(path);
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS));
    SharedMemoryTurns::instance().begin_writer(path);
    record->_turn = Turn::Writer;
    if (!database.open()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot open %1").arg(path),
                                    database.lastError()));
        return nullptr;
    }
    sqlite_sql::set_up_connection(database);
    // Checked on every opening: a damaged page could otherwise read as fewer
    // rows, or no counter, and a number be handed out twice. The view above
    // checked this very file an instant ago.
    if (!sqlite_sql::prepare_schema(record->database(), path, mode, problem)
        || (!checked && !sqlite_file::verify_integrity(record->database(), path, problem)))
        return nullptr;
    return record;
}

std::unique_ptr<SqliteRecord> SqliteRecord::open_to_read(const QString &given, Problem *problem)
{
    const std::optional<QString> real = sqlite_file::record_file_path(given, problem);
    if (!real || !sqlite_file::check_before_opening(*real, OpenMode::MustExist, problem))
        return nullptr;
    bool current = false;
    std::unique_ptr<SqliteRecord> view =
        size_of(*real) > 0 ? open_view(*real, &current, problem) : nullptr;
    if (size_of(*real) > 0 && !view)
        return nullptr;
    if (current)
        return view;
    // An empty file or an older schema: what a writing opening says of it.
    view.reset();
    return open(*real, OpenMode::MustExist, problem);
}

std::unique_ptr<SqliteRecord> SqliteRecord::open_view(const QString &path, bool *current,
                                                      Problem *problem)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        report(
            problem,
            Problem::failure(Problem::Kind::Unavailable,
                             QStringLiteral("Production record: Qt's SQLite driver is missing")));
        return nullptr;
    }
    std::unique_ptr<SqliteRecord> view(new SqliteRecord(connection_name()));
    view->_path = path;
    // Without a log, the main file is the whole record: read as it is, with
    // no log or shared memory made. With a log and its shared memory, both
    // read-only. With a log alone, SQLite would make the shared memory: the
    // file and its log are read from a private copy instead.
    QString name;
    QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY");
    if (size_of(path + QStringLiteral("-wal")) <= 0) {
        name = uri_of(path, QStringLiteral("immutable=1"));
    } else if (size_of(path + QStringLiteral("-shm")) >= 0) {
        const bool alone = SharedMemoryTurns::instance().begin_view(path);
        if (alone)
            view->_turn = Turn::View;
        name = uri_of(path,
                      alone ? QStringLiteral("mode=ro&readonly_shm=1") : QStringLiteral("mode=ro"));
    } else {
        view->_copy = std::make_unique<QTemporaryDir>();
        const QString copy = view->_copy->filePath(QStringLiteral("record.sqlite"));
        if (!view->_copy->isValid() || !QFile::copy(path, copy)
            || !QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"))) {
            report(problem,
                   Problem::failure(Problem::Kind::FileError,
                                    QStringLiteral("Production record %1 cannot be read: no "
                                                   "private copy of it could be made")
                                        .arg(path)));
            return nullptr;
        }
        name = copy;
        options = QString();
    }
    QSqlDatabase database =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), view->_connection_name);
    database.setDatabaseName(name);
    database.setConnectOptions(options
                               + QStringLiteral(";QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS));
    if (!database.open()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot open %1").arg(path),
                                    database.lastError()));
        return nullptr;
    }
    sqlite_sql::set_up_connection(database);
    if (!sqlite_sql::check_schema_to_read(view->database(), path, current, problem)
        || (*current
            && (!sqlite_file::verify_integrity(view->database(), path, problem)
                || (view->_copy == nullptr
                    && !sqlite_sql::check_rows_rules(view->database(), path, problem)))))
        return nullptr;
    return view;
}

bool SqliteRecord::check_fit_for_benches(Problem *problem)
{
    // Read without the record's lock, while other benches reserve: in the
    // order in which a reservation makes them true (the mark that the record
    // keeps a high-water file after the file; the file's floor after the
    // counter it is taken from), so that no bench's work in between reads as
    // a lost file or a rolled-back counter.
    bool keeps = false;
    if (!keeps_high_water(&keeps, problem))
        return false;
    const HighWaterFile file(_path);
    Problem why;
    const HighWaterFile::Reading reading = file.read(&why);
    if (reading.state == HighWaterFile::State::Damaged)
        return report(problem, high_water_damaged(_path, file, why));
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return false;
    if (!next) {
        report(problem, sqlite_file::damaged(_path, QStringLiteral("its counter is missing")));
        return false;
    }
    if (reading.state == HighWaterFile::State::Missing && keeps)
        return report(problem, high_water_lost(_path, file));
    if (reading.state == HighWaterFile::State::Valid && *next < reading.floor)
        return report(problem, rolled_back(_path, *next, reading.floor));
    return true;
}

void SqliteRecord::keep_log_on_close()
{
    // Every connection already does (sqlite_sql::set_up_connection).
}

std::optional<ProductionRecord::Reservation> SqliteRecord::reserve(const PlannedOperation &start,
                                                                   Problem *problem)
{
    // Before anything is reserved, for a process that keeps the record open
    // across devices (a station's worker) too: a reservation whose high-water
    // file cannot be raised would be cancelled, its number spent.
    if (!sqlite_file::check_writable(_path, problem))
        return std::nullopt;
    ImmediateTransaction transaction(database());
    if (!transaction.is_open()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot lock %1").arg(_path),
                                    transaction.error()));
        return std::nullopt;
    }
    Reservation reservation;
    reservation.serial_number = start.serial_number;
    const bool counted = start.operation == DeviceOperation::IdentityWrite && !start.serial_number;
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
    if (!raise_high_water(reservation, problem))
        return std::nullopt;
    return reservation;
}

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

bool SqliteRecord::check_counter_above_floor(Problem *problem)
{
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return false;
    // Every record gets its counter when it is made: one without is damaged,
    // never a record to set a first number in.
    if (!next) {
        report(problem, sqlite_file::damaged(_path, QStringLiteral("its counter is missing")));
        return false;
    }
    const std::optional<quint64> floor = high_water_floor(nullptr, problem);
    if (!floor)
        return false;
    if (*next >= *floor)
        return true;
    report(problem, rolled_back(_path, *next, *floor));
    return false;
}

bool SqliteRecord::take_counted_number(Reservation *reservation, Problem *problem)
{
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return false;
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
    if (HighWaterFile(_path).raise_to(*reservation.serial_number + 1, &why))
        return true;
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

std::optional<quint64> SqliteRecord::high_water_floor(bool *lost, Problem *problem)
{
    const HighWaterFile file(_path);
    Problem why;
    const HighWaterFile::Reading reading = file.read(&why);
    if (reading.state == HighWaterFile::State::Damaged) {
        report(problem, high_water_damaged(_path, file, why));
        return std::nullopt;
    }
    bool keeps = false;
    if (!keeps_high_water(&keeps, problem))
        return std::nullopt;
    if (reading.state == HighWaterFile::State::Valid)
        return (keeps || mark_keeping_high_water(problem)) ? std::optional<quint64>(reading.floor)
                                                           : std::nullopt;
    if (keeps && !lost) {
        report(problem, high_water_lost(_path, file));
        return std::nullopt;
    }
    // A record older than the file, or one whose counter is being set by
    // hand: the rows are all it knows of.
    std::optional<quint64> highest;
    if (!highest_serial_in_rows(&highest, problem))
        return std::nullopt;
    const quint64 floor = highest ? *highest + 1 : 0;
    if (keeps) {
        // Made anew only once the new counter has passed its checks.
        *lost = true;
        return floor;
    }
    return make_high_water_file(floor, problem) ? std::optional<quint64>(floor) : std::nullopt;
}

bool SqliteRecord::make_high_water_file(quint64 floor, Problem *problem)
{
    Problem why;
    if (!HighWaterFile(_path).raise_to(floor, &why)) {
        report(problem,
               Problem::failure(why.kind,
                                QStringLiteral("Production record %1: cannot write its high-water "
                                               "file %2: %3")
                                    .arg(_path, HighWaterFile::path_for(_path), why.reason),
                                why.reason));
        return false;
    }
    return mark_keeping_high_water(problem);
}

bool SqliteRecord::highest_serial_in_rows(std::optional<quint64> *highest, Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query, QStringLiteral("SELECT MAX(serial_number) FROM operations")) || !query.next()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return false;
    }
    const QVariant value = query.value(0);
    *highest = value.isNull() ? std::nullopt : std::optional<quint64>(value.toULongLong());
    return true;
}

bool SqliteRecord::keeps_high_water(bool *keeps, Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query, QStringLiteral("PRAGMA application_id")) || !query.next()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return false;
    }
    *keeps = query.value(0).toLongLong() == KEEPS_HIGH_WATER_ID;
    return true;
}

bool SqliteRecord::mark_keeping_high_water(Problem *problem)
{
    QSqlQuery query(database());
    // A pragma takes no bound value; the number is this program's own constant.
    if (run(query, QStringLiteral("PRAGMA application_id = %1").arg(KEEPS_HIGH_WATER_ID)))
        return true;
    report(
        problem,
        sqlite_file::explain(_path, QStringLiteral("cannot write the record"), query.lastError()));
    return false;
}

bool SqliteRecord::finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                          Problem *problem)
{
    QSqlQuery query(database());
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
    if (query.numRowsAffected() != 1) {
        report(problem,
               Problem::failure(
                   Problem::Kind::Failed,
                   QStringLiteral("Production record: row %1 is no longer reserved").arg(row)));
        return false;
    }
    return true;
}

bool SqliteRecord::resolve(qint64 row, Outcome outcome, const Resolver &resolver, Problem *problem)
{
    if (outcome != Outcome::Written && outcome != Outcome::Failed) {
        report(problem, refused(QStringLiteral("A reserved row is resolved as written or failed")));
        return false;
    }
    QSqlQuery query(database());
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
    if (next > MAX_SERIAL_NUMBER) {
        report(problem,
               Problem::failure(
                   Problem::Kind::TooLarge,
                   QStringLiteral("Serial number must not exceed %1").arg(MAX_SERIAL_NUMBER)));
        return false;
    }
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
    const quint64 used = qMax(highest ? *highest + 1 : 0, *floor);
    if (next < used) {
        report(problem,
               refused(QStringLiteral("Next serial number %1 refused: it is at or below "
                                      "%2, which has already been handed out")
                           .arg(next)
                           .arg(used - 1)));
        return false;
    }
    if (lost && !make_high_water_file(used, problem))
        return false;
    QSqlQuery query(database());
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

std::optional<quint64> SqliteRecord::next_serial(Problem *problem)
{
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return std::nullopt;
    return next;
}

bool SqliteRecord::check_not_rolled_back(Problem *problem)
{
    // In the order of check_fit_for_benches, for the same reason.
    bool keeps = false;
    if (!keeps_high_water(&keeps, problem))
        return false;
    const HighWaterFile file(_path);
    Problem why;
    const HighWaterFile::Reading reading = file.read(&why);
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return false;
    if (reading.state == HighWaterFile::State::Damaged) {
        report(problem,
               why.kind == Problem::Kind::FileError
                   ? Problem::failure(Problem::Kind::FileError,
                                      QStringLiteral("Production record %1: its high-water file "
                                                     "%2 cannot be read by this user (%3); it "
                                                     "is not damaged")
                                          .arg(_path, file.path(), why.reason),
                                      why.reason)
                   : damaged(QStringLiteral("Production record %1: its high-water file %2 is "
                                            "damaged (%3)")
                                 .arg(_path, file.path(), why.reason)));
        return false;
    }
    if (reading.state == HighWaterFile::State::Missing && keeps) {
        report(problem,
               lost_high_water(QStringLiteral("Production record %1 has lost its high-water file "
                                              "%2: benches refuse it until it is back")
                                   .arg(_path, file.path())));
        return false;
    }
    if (reading.state == HighWaterFile::State::Valid && (!next || *next < reading.floor)) {
        report(problem,
               refused(QStringLiteral("Production record %1 was rolled back: numbers up "
                                      "to %2 have been handed out, but its counter "
                                      "stands at %3; benches refuse it")
                           .arg(_path, QString::number(reading.floor - 1),
                                next ? QString::number(*next) : QStringLiteral("none"))));
        return false;
    }
    return true;
}

std::optional<QVector<RecordRow>> SqliteRecord::rows(Problem *problem)
{
    return select_rows(QString(), problem);
}

std::optional<QVector<RecordRow>> SqliteRecord::reserved_rows(Problem *problem)
{
    return select_rows(QStringLiteral(" WHERE outcome = 'reserved'"), problem);
}

std::optional<QVector<RecordRow>> SqliteRecord::station_run_rows(const QString &station_run,
                                                                 Problem *problem)
{
    return select_rows(QStringLiteral(" WHERE station_run = ?"), problem, {station_run});
}

std::optional<QVector<double>> SqliteRecord::recent_write_seconds(const PlannedOperation &like,
                                                                  int count, Problem *problem)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // Newest first along the primary key: the latest rows of a kind are
    // found without reading the older ones.
    if (!run(query,
             QStringLiteral("SELECT (julianday(finished_utc) - julianday(started_utc)) * 86400.0"
                            " FROM operations WHERE outcome = 'written' AND operation = ?"
                            " AND firmware_sha256 IS ? AND finished_utc IS NOT NULL"
                            " ORDER BY id DESC LIMIT ?"),
             {operation_word(like.operation), optional_text(like.firmware_sha256), count})) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return std::nullopt;
    }
    QVector<double> seconds;
    while (query.next())
        seconds.append(query.value(0).toDouble());
    return seconds;
}

std::optional<QVector<RecordRow>> SqliteRecord::select_rows(const QString &where, Problem *problem,
                                                            const QVariantList &values)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // where is one of this file's own constant clauses; its values are bound.
    if (!run(query,
             QStringLiteral("SELECT %1 FROM operations")
                     .arg(record_sql::select_list(
                         [](const RecordColumn &column) { return QLatin1String(column.name); }))
                 + where + QStringLiteral(" ORDER BY id"),
             values)) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return std::nullopt;
    }
    QVector<RecordRow> rows;
    while (query.next())
        rows.append(record_sql::read_row(query));
    // The loop also ends at a row that cannot be read: never a part for the whole.
    if (query.lastError().isValid()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return std::nullopt;
    }
    return rows;
}
