/*
 * Keeps the production record in the PostgreSQL tables operations and counter. open() checks the
 * URI and the driver, connects, and hands over to the schema code. After that, each operation on
 * the record wraps its SQL in a lambda and gives it to run(), which opens the connection if
 * needed, begins and commits, and decides from the error whether to try again. A lambda must
 * therefore bear being run more than once. The lasting state is a named Qt connection, looked up
 * afresh through database(). A row starts as "reserved" in reserve() and is closed by finish().
 */
#include "record/server_record.h"

#include "device/device_operations.h"
#include "logs/logger.h"
#include "record/record_schema.h"
#include "record/server_location.h"
#include "record/server_schema.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QVariant>

#include <algorithm>

#if defined(TOLVIK_HAVE_LIBPQ)
#include <libpq-fe.h>
#endif

namespace {

using record_sql::failed;
using record_sql::refused;

constexpr int DEFAULT_RETRY_SECONDS = 30;
// A lock wait longer than this is a stuck client, not a busy line.
constexpr char LOCK_TIMEOUT[] = "SET lock_timeout = '30s'";

// Qt finds connections by name, and adding one under a name in use replaces the older. The atomic
// counter gives each record in the process its own name, even when several are opened from
// different threads at once.
QString connection_name()
{
    static QAtomicInteger<quint64> next = 0;
    return QStringLiteral("tolvik-server-record-%1").arg(next.fetchAndAddRelaxed(1));
}

QVariant optional_value(const std::optional<qint64> &value)
{
    return value ? QVariant(qlonglong(*value)) : QVariant(QVariant::LongLong);
}

// Empty text is stored as NULL, and rows() reads such a NULL back as an empty string.
QVariant optional_text(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// Runs the statement with its values bound in order, never spliced into the text.
bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values, QSqlError *error)
{
    // A statement without values goes as it is: the server cannot prepare
    // some (LOCK), and it saves the round trips of preparing.
    bool ok = values.isEmpty() || query.prepare(sql);
    // Values are bound even if prepare() failed; the next line then skips execution, and the error
    // reported is the one from preparing.
    for (const QVariant &value : values)
        query.addBindValue(value);
    ok = ok && (values.isEmpty() ? query.exec(sql) : query.exec());
    if (!ok)
        *error = query.lastError();
    return ok;
}

#if defined(TOLVIK_HAVE_LIBPQ)
// libpq's own connection behind Qt's driver, for what the driver does not offer.
PGconn *connection_of(const QSqlDatabase &db)
{
    // The variant holds the PGconn pointer itself, so constData() is the address of a pointer,
    // hence the double indirection. The type name is compared first because another driver's
    // handle must not be cast to this type.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

// The server's notices (a warning of an empty rollback, say) would go to
// standard error unformatted, between the log's lines.
void ignore_notice(void *, const char *) { }
#endif

bool connection_lost(const QSqlDatabase &db)
{
#if defined(TOLVIK_HAVE_LIBPQ)
    // A missing handle counts as lost. Without libpq the state of the connection is unknown, and
    // classify() has only the error code to go by.
    PGconn *connection = connection_of(db);
    return !connection || PQstatus(connection) != CONNECTION_OK;
#else
    Q_UNUSED(db)
    return false;
#endif
}

// A failure to connect that waiting mends: the server restarting, a standby
// being promoted, a host that is down in a list of several. An unknown role
// or a refused password is no such failure, and is told at once.
bool transient_connect_failure(const QString &text)
{
    // Matched as parts of the message, case-sensitively. One match is enough, so with several
    // hosts in the list a single one that is down makes the whole failure transient.
    static const char *const markers[] = {
        "Connection refused", "No such file or directory",
        "starting up",        "shutting down",
        "in recovery mode",   "read-only",
        "timeout expired",    "server closed the connection",
        "too many clients",   "not accepting connections",
    };
    return std::any_of(std::begin(markers), std::end(markers),
                       [&](const char *marker) { return text.contains(QLatin1String(marker)); });
}

// Tells run() what to do: Retry repeats at once on the same connection, Reconnect closes it and
// pauses first, Other is reported and ends the loop.
enum class Fault { Retry, Reconnect, Other };

Fault classify(const QSqlDatabase &db, const QSqlError &error)
{
    // The five-character SQLSTATE: 40P01 gives Retry, 08006 gives Reconnect.
    const QString state = error.nativeErrorCode();
    // serialization_failure, deadlock_detected: the transaction may simply run again.
    if (state == QLatin1String("40001") || state == QLatin1String("40P01"))
        return Fault::Retry;
    // Connection exceptions, the server shutting down or starting, too many
    // connections, and a read-only session (a standby, or a primary just
    // demoted): another connection, perhaps to another host, may succeed.
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01")
        || state == QLatin1String("57P02") || state == QLatin1String("57P03")
        || state == QLatin1String("53300") || state == QLatin1String("25006"))
        return Fault::Reconnect;
    if (connection_lost(db))
        return Fault::Reconnect;
    // An expired lock wait (55P03) ends up here too, so run() reports it instead of waiting
    // another 30 s.
    return Fault::Other;
}

// The server formats the time as UTC text with milliseconds, so the result does not depend on the
// session's date style. The column name becomes part of the SQL, so pass only names fixed in the
// code. NULL stays NULL.
QString time_column(const char *column)
{
    return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
        .arg(QLatin1String(column));
}

} // namespace

int ServerRecord::retry_window_ms()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TOLVIK_RECORD_RETRY_SECONDS", &ok);
    // An unset, malformed or negative setting gives 30000 ms; "45" gives 45000. Zero is accepted
    // and means a single attempt, as the deadline has then expired when it is first checked.
    return (ok && seconds >= 0 ? seconds : DEFAULT_RETRY_SECONDS) * 1000;
}

ServerRecord::ServerRecord(const QString &name, const QString &uri)
    : _connection_name(name), _uri(uri)
{ }

ServerRecord::~ServerRecord()
{
    {
        // The inner scope matters: removeDatabase() needs every QSqlDatabase object for the
        // connection gone, or Qt warns that it is still in use. Passing false keeps the lookup
        // from opening a closed connection.
        QSqlDatabase database = QSqlDatabase::database(_connection_name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(_connection_name);
}

QSqlDatabase ServerRecord::database() const
{
    // With false, a closed connection comes back closed, and run() opens it through reconnect(),
    // which also applies the session settings. Qt ties a connection to the thread that created it,
    // so use a record from one thread only.
    return QSqlDatabase::database(_connection_name, false);
}

bool ServerRecord::reconnect(QSqlError *error)
{
    QSqlDatabase db = database();
    db.close();
    if (!db.open()) {
        *error = db.lastError();
        return false;
    }
#if defined(TOLVIK_HAVE_LIBPQ)
    // The notice processor and the lock timeout belong to one session, so both are set again after
    // every open.
    if (PGconn *connection = connection_of(db))
        PQsetNoticeProcessor(connection, ignore_notice, nullptr);
#endif
    QSqlQuery query(db);
    if (!query.exec(QString::fromLatin1(LOCK_TIMEOUT))) {
        *error = query.lastError();
        // Closed again so that run() does not take a session without the lock timeout for a ready
        // one.
        db.close();
        return false;
    }
    return true;
}

std::unique_ptr<ServerRecord> ServerRecord::open(const QString &uri, OpenMode mode,
                                                 Problem *problem)
{
    const ServerLocation location = parse_server_location(uri);
    if (!location.refusal.isEmpty()) {
        report(problem, refused(location.refusal));
        return nullptr;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        report(problem,
               Problem::failure(QStringLiteral("Production record %1: Qt's PostgreSQL driver is "
                                               "missing (Debian: libqt5sql5-psql)")
                                    .arg(uri)));
        return nullptr;
    }
    // The record exists before its connection is added, so its destructor removes the connection
    // on each failing return below. db is declared later and thus destroyed first, as
    // removeDatabase() needs.
    std::unique_ptr<ServerRecord> record(new ServerRecord(connection_name(), uri));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), record->_connection_name);
    db.setConnectOptions(location.conninfo);

    // A server that is restarting or failing over is waited for, as a
    // transaction waits for it later.
    QDeadlineTimer deadline(retry_window_ms());
    QSqlError error;
    bool warned = false;
    // The deadline is checked after a failed attempt, so at least one is made. With 200 ms pauses
    // the default window allows about 150 at most.
    while (!record->reconnect(&error)) {
        if (!transient_connect_failure(error.text()) || deadline.hasExpired()) {
            report(problem, failed(QStringLiteral("cannot connect to %1").arg(uri), error));
            return nullptr;
        }
        if (!warned)
            log_warning(
                QStringLiteral("Production record %1: cannot connect (%2); trying again "
                               "for up to %3 s")
                    .arg(uri,
                         error.databaseText().isEmpty() ? error.driverText() : error.databaseText())
                    .arg(retry_window_ms() / 1000));
        warned = true;
        QThread::msleep(200);
    }
    if (!server_sql::prepare_schema(record->database(), uri, mode, problem))
        return nullptr;
    return record;
}

// The body must set *error when it returns Failed and *problem when it returns Stopped, for which
// run() reports nothing itself. A commit whose answer is lost counts as failed, so a body may run
// again on top of its own committed work.
bool ServerRecord::run(const QString &what, bool in_transaction, const Body &body, Problem *problem)
{
    QDeadlineTimer deadline(retry_window_ms());
    int pause_ms = 50;
    bool warned = false;
    for (;;) {
        QSqlDatabase db = database();
        QSqlError error;
        bool at_once = false;
        // A transient failure here leaves the connection closed and goes straight to the deadline
        // check, past classify(), which would have no session to judge.
        if (!db.isOpen() && !reconnect(&error)) {
            if (!transient_connect_failure(error.text())) {
                report(problem, failed(what, error));
                return false;
            }
        } else if (in_transaction && !db.transaction()) {
            error = db.lastError();
        } else {
            const Attempt attempt = body(db, &error, problem);
            // Without a transaction the server has already committed the statement by itself, so
            // Done is enough.
            if (attempt == Attempt::Done && (!in_transaction || db.commit()))
                return true;
            // Read before rollback(), which can replace the commit's error with its own.
            if (attempt == Attempt::Done)
                error = db.lastError();
            if (in_transaction)
                db.rollback();
            if (attempt == Attempt::Stopped)
                return false;
        }
        if (db.isOpen()) {
            const Fault fault = classify(db, error);
            if (fault == Fault::Other) {
                report(problem, failed(what, error));
                return false;
            }
            if (fault == Fault::Reconnect)
                db.close();
            // After a deadlock or serialization failure the session is still usable, so the next
            // attempt needs no pause.
            at_once = fault == Fault::Retry;
        }
        if (deadline.hasExpired()) {
            report(
                problem,
                failed(
                    QStringLiteral("%1 (tried for %2 s)").arg(what).arg(retry_window_ms() / 1000),
                    error));
            return false;
        }
        if (!warned && !at_once)
            log_warning(QStringLiteral("Production record %1: %2 (%3); trying again for up to %4 s")
                            .arg(_uri, what, error.text().simplified())
                            .arg(retry_window_ms() / 1000));
        // Immediate repeats stay silent and do not use up the one warning, which a later lost
        // connection still gets.
        warned = warned || !at_once;
        if (!at_once) {
            QThread::msleep(ulong(pause_ms));
            // The pauses grow 50, 100, 200, 400, 800 ms and then stay at 1000.
            pause_ms = std::min(pause_ms * 2, 1000);
        }
    }
}

// Takes one of three paths: an identity write without a number draws one from the counter, a given
// number first pushes the counter past itself, and any other operation gets a row without a
// number. The returned row id is what finish() expects.
std::optional<ProductionRecord::Reservation> ServerRecord::reserve(const PlannedOperation &start,
                                                                   Problem *problem)
{
    ProductionRecord::Reservation reservation;
    const QString bench = QSysInfo::machineHostName();
    const bool counted = start.operation == DeviceOperation::IdentityWrite && !start.serial_number;
    const Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *stop) {
        QSqlQuery query(db);
        if (counted) {
            // One statement: the counter's row lock orders the benches, and the
            // row with the number it took commits with it.
            if (!exec(
                    query,
                    QStringLiteral("WITH taken AS (UPDATE counter SET next_serial = next_serial + 1"
                                   " WHERE id = 1 AND next_serial <= %1"
                                   " RETURNING next_serial - 1 AS serial_number)"
                                   " INSERT INTO operations (bench, port, operation, serial_number,"
                                   " hardware_version, outcome)"
                                   " SELECT ?, ?, 'ident', serial_number, ?, 'reserved' FROM taken"
                                   " RETURNING id, serial_number")
                        .arg(MAX_SERIAL_NUMBER),
                    {bench, start.port, optional_text(start.hardware_version)}, error))
                return Attempt::Failed;
            // With next_serial at 1000, the UPDATE leaves 1001 and returns 1001 - 1 = 1000, the
            // number taken. MAX_SERIAL_NUMBER itself is still handed out and leaves the counter
            // one above it; then the WHERE clause matches nothing, taken is empty and no row is
            // inserted.
            if (query.next()) {
                reservation.row = query.value(0).toLongLong();
                reservation.serial_number = query.value(1).toULongLong();
                return Attempt::Done;
            }
            // No row: no counter, or every number handed out.
            if (!exec(query, QStringLiteral("SELECT next_serial FROM counter WHERE id = 1"), {},
                      error))
                return Attempt::Failed;
            // The second query only chooses the message: a counter row means the numbers have run
            // out, no row means none was set. Repeating mends neither, so both stop run().
            report(stop,
                   refused(query.next()
                               ? QStringLiteral("Production record %1 has no serial number "
                                                "left: %2 has been handed out")
                                     .arg(_uri)
                                     .arg(MAX_SERIAL_NUMBER)
                               : QStringLiteral("Production record %1 has no next serial "
                                                "number: set one with \"tolvik-cli record "
                                                "URI --next-serial N\"")
                                     .arg(_uri)));
            return Attempt::Stopped;
        }
        // With the counter at 1000, a given 500 leaves it there and a given 1500 moves it to 1501.
        // Without a counter row the UPDATE changes nothing, which is no error.
        if (start.serial_number) {
            // The counter must never hand this number out again; taking its
            // row lock first also orders this with every counted reservation.
            if (!exec(query,
                      QStringLiteral("UPDATE counter SET next_serial = GREATEST(next_serial, ?)"
                                     " WHERE id = 1"),
                      {qlonglong(*start.serial_number + 1)}, error))
                return Attempt::Failed;
        }
        if (!exec(query,
                  QStringLiteral("INSERT INTO operations (bench, port, operation, serial_number,"
                                 " hardware_version, firmware_size, firmware_sha256, outcome)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, 'reserved') RETURNING id"),
                  {bench, start.port, operation_word(start.operation),
                   start.serial_number ? QVariant(qlonglong(*start.serial_number))
                                       : QVariant(QVariant::LongLong),
                   optional_text(start.hardware_version), optional_value(start.firmware_size),
                   optional_text(start.firmware_sha256)},
                  error)) {
            // unique_violation: the server's index found the number in a live row.
            if (error->nativeErrorCode() == QLatin1String("23505") && start.serial_number) {
                // Stopped makes run() roll back, which also undoes the counter update above: a
                // refused number does not move the counter.
                report(stop,
                       refused(QStringLiteral("Serial number %1 is already written or "
                                              "reserved in %2")
                                   .arg(*start.serial_number)
                                   .arg(_uri)));
                return Attempt::Stopped;
            }
            return Attempt::Failed;
        }
        if (!query.next()) {
            *error = query.lastError();
            return Attempt::Failed;
        }
        reservation.row = query.value(0).toLongLong();
        reservation.serial_number = start.serial_number;
        return Attempt::Done;
    };
    // A given number takes two statements; every other reservation is one,
    // and so a transaction of its own without BEGIN and COMMIT.
    if (!run(QStringLiteral("cannot add a row"), start.serial_number.has_value(), body, problem))
        return std::nullopt;
    return reservation;
}

// Closes a row that is still reserved. Repeating the same call succeeds, while a different outcome
// for a closed row is refused. No transaction is needed, since the UPDATE carries its own
// condition and the second statement only reads.
bool ServerRecord::finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                          Problem *problem)
{
    const QVariant code =
        result_code ? QVariant(qlonglong(*result_code)) : QVariant(QVariant::LongLong);
    const Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *stop) {
        QSqlQuery query(db);
        // The finish time is the server's, set by the trigger.
        if (!exec(query,
                  QStringLiteral("UPDATE operations SET outcome = ?, result_code = ?"
                                 " WHERE id = ? AND outcome = 'reserved'"),
                  {outcome_text(outcome), code, qlonglong(row)}, error))
            return Attempt::Failed;
        if (query.numRowsAffected() == 1)
            return Attempt::Done;
        // An earlier attempt whose commit went through but whose answer was
        // lost with the connection has left the row as this one would.
        if (!exec(query,
                  QStringLiteral("SELECT outcome = ? AND result_code IS NOT DISTINCT FROM ?"
                                 " FROM operations WHERE id = ?"),
                  {outcome_text(outcome), code, qlonglong(row)}, error))
            return Attempt::Failed;
        // IS NOT DISTINCT FROM treats two NULLs as equal, so a row closed without a result code
        // matches a call without one; a plain = would yield NULL, which reads as false. An unknown
        // row id gives no row and ends in the message below.
        if (query.next() && query.value(0).toBool())
            return Attempt::Done;
        report(stop,
               Problem::failure(
                   QStringLiteral("Production record: row %1 is no longer reserved").arg(row)));
        return Attempt::Stopped;
    };
    return run(QStringLiteral("cannot record the outcome"), false, body, problem);
}

bool ServerRecord::set_next_serial(quint64 next, Problem *problem)
{
    if (next > MAX_SERIAL_NUMBER) {
        report(problem,
               refused(QStringLiteral("Serial number must not exceed %1").arg(MAX_SERIAL_NUMBER)));
        return false;
    }
    const Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *stop) {
        // The lock conflicts with the counter updates in reserve() but lets plain reads such as
        // next_serial() go on. PostgreSQL accepts LOCK TABLE only inside a transaction block, so
        // this body has to run with in_transaction true.
        QSqlQuery query(db);
        // Waits for the reservations under way and holds off new ones, so
        // that the highest number read is the highest there is.
        if (!exec(query, QStringLiteral("LOCK TABLE counter IN SHARE ROW EXCLUSIVE MODE"), {},
                  error)
            || !exec(query, QStringLiteral("SELECT MAX(serial_number) FROM operations"), {}, error))
            return Attempt::Failed;
        // Every number in a row counts, failed ones too: a device may hold one
        // whose answer was lost.
        if (query.next() && !query.value(0).isNull() && next <= query.value(0).toULongLong()) {
            // If 1200 is the highest number in a row, 1200 is refused and 1201 accepted. The limit
            // comes from the rows, not from the counter, so a counter set too high can be lowered
            // again. Without any numbered row the maximum is NULL and sets no limit.
            report(stop,
                   refused(QStringLiteral("Next serial number %1 refused: it is at or below "
                                          "%2, which has already been handed out")
                               .arg(next)
                               .arg(query.value(0).toULongLong())));
            return Attempt::Stopped;
        }
        if (!exec(query,
                  QStringLiteral(
                      "INSERT INTO counter (id, next_serial) VALUES (1, ?)"
                      " ON CONFLICT (id) DO UPDATE SET next_serial = excluded.next_serial"),
                  {qlonglong(next)}, error))
            return Attempt::Failed;
        return Attempt::Done;
    };
    return run(QStringLiteral("cannot set the counter"), true, body, problem);
}

std::optional<quint64> ServerRecord::next_serial(Problem *problem)
{
    // An empty result has two meanings: if *problem was set, reading failed; if not, the counter
    // has no row yet.
    std::optional<quint64> next;
    const Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *) {
        QSqlQuery query(db);
        if (!exec(query, QStringLiteral("SELECT next_serial FROM counter WHERE id = 1"), {}, error))
            return Attempt::Failed;
        if (query.next())
            next = query.value(0).toULongLong();
        return Attempt::Done;
    };
    if (!run(QStringLiteral("cannot read the counter"), false, body, problem))
        return std::nullopt;
    return next;
}

std::optional<QVector<RecordRow>> ServerRecord::rows(Problem *problem)
{
    QVector<RecordRow> rows;
    const Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *) {
        rows.clear();
        QSqlQuery query(db);
        // Has to be set before the statement runs. The rows are read once, in order, so none need
        // be kept for going back.
        query.setForwardOnly(true);
        if (!exec(query,
                  QStringLiteral("SELECT id, %1, %2, bench, port, operation, serial_number,"
                                 " hardware_version, firmware_size, firmware_sha256, result_code,"
                                 " outcome FROM operations ORDER BY id")
                      .arg(time_column("started_utc"), time_column("finished_utc")),
                  {}, error))
            return Attempt::Failed;
        // Keeps NULL apart from 0, so a result code of 0 differs from none recorded.
        const auto number = [&](int column) -> std::optional<qint64> {
            const QVariant value = query.value(column);
            if (value.isNull())
                return std::nullopt;
            return value.toLongLong();
        };
        while (query.next()) {
            // The indexes follow the SELECT list, from id at 0 to outcome at 11; a column added in
            // the middle shifts all those after it.
            RecordRow row;
            row.id = query.value(0).toLongLong();
            row.started_utc = query.value(1).toString();
            row.finished_utc = query.value(2).toString();
            row.bench = query.value(3).toString();
            row.port = query.value(4).toString();
            row.operation = query.value(5).toString();
            if (const std::optional<qint64> serial = number(6))
                row.serial_number = quint64(*serial);
            row.hardware_version = query.value(7).toString();
            row.firmware_size = number(8);
            row.firmware_sha256 = query.value(9).toString();
            row.result_code = number(10);
            row.outcome = query.value(11).toString();
            rows.append(row);
        }
        return Attempt::Done;
    };
    if (!run(QStringLiteral("cannot read the record"), false, body, problem))
        return std::nullopt;
    return rows;
}
