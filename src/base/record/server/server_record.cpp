#include "record/server/server_record.h"

#include "device/device_operations.h"
#include "record/record_sql.h"
#include "record/server/server_location.h"
#include "record/server/server_schema.h"
#include "record/server/server_statement.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

using record_sql::failed;
using record_sql::optional_text;
using record_sql::optional_value;
using record_sql::refused;

// A statement without outside values, in one round trip (Qt prepares
// nothing for it); one with values goes through ServerStatement.
bool exec(QSqlQuery &query, const QString &sql, QSqlError *error)
{
    if (query.exec(sql))
        return true;
    *error = query.lastError();
    return false;
}

// The same with values bound to the text's "?" in order, never spliced into it.
bool exec_bound(QSqlQuery &query, const QString &sql, const QVariantList &values, QSqlError *error)
{
    if (query.prepare(sql)) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (query.exec())
            return true;
    }
    *error = query.lastError();
    return false;
}

// A time as the SQLite record keeps it; every other column as it is.
QString selected(const RecordColumn &column)
{
    if (column.kind != RecordColumn::Kind::Time)
        return QLatin1String(column.name);
    return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
        .arg(QLatin1String(column.name));
}

} // namespace

ServerRecord::ServerRecord(const QString &uri) : _connection(uri), _uri(uri) { }

std::unique_ptr<ServerRecord> ServerRecord::open(const QString &uri, OpenMode mode,
                                                 Problem *problem)
{
    const std::optional<ServerLocation> location = parse_server_location(uri, problem);
    if (!location)
        return nullptr;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        report(problem,
               Problem::failure(Problem::Kind::Unavailable,
                                QStringLiteral("Production record %1: Qt's PostgreSQL driver is "
                                               "missing (Debian: libqt5sql5-psql)")
                                    .arg(uri)));
        return nullptr;
    }
    std::unique_ptr<ServerRecord> record(new ServerRecord(uri));
    // The schema is read as any transaction runs: a server that restarts
    // right after the connection was made is waited for, not told.
    const ServerConnection::Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *stop) {
        Problem schema_problem;
        if (server_sql::prepare_schema(db, uri, mode, &schema_problem, error))
            return ServerConnection::Attempt::Done;
        // A connection still open was answered: that answer stands.
        if (db.isOpen() || !error->isValid()) {
            report(stop, schema_problem);
            return ServerConnection::Attempt::Stopped;
        }
        return ServerConnection::Attempt::Failed;
    };
    if (!record->_connection.connect(location->conninfo, problem)
        || !record->_connection.run(QStringLiteral("cannot read the record"), false, body, problem))
        return nullptr;
    return record;
}

std::optional<ProductionRecord::Reservation> ServerRecord::reserve(const PlannedOperation &start,
                                                                   Problem *problem)
{
    ProductionRecord::Reservation reservation;
    const bool counted = start.operation == DeviceOperation::IdentityWrite && !start.serial_number;
    const ServerConnection::Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *stop) {
        if (_connection.durable_commits_refused(stop))
            return ServerConnection::Attempt::Stopped;
        if (counted)
            return take_counted_number(db, start, &reservation, error, stop);
        if (start.serial_number) {
            const ServerConnection::Attempt free =
                check_given_number_free(db, *start.serial_number, error, stop);
            if (free != ServerConnection::Attempt::Done)
                return free;
            if (!take_given_number(db, *start.serial_number, error))
                return ServerConnection::Attempt::Failed;
        }
        return add_reserved_row(db, start, &reservation, error, stop);
    };
    // A given number takes two statements; every other reservation is one,
    // and so a transaction of its own without BEGIN and COMMIT.
    if (!_connection.run(QStringLiteral("cannot add a row"), start.serial_number.has_value(), body,
                         problem))
        return std::nullopt;
    return reservation;
}

ServerConnection::Attempt ServerRecord::take_counted_number(QSqlDatabase &db,
                                                            const PlannedOperation &start,
                                                            Reservation *reservation,
                                                            QSqlError *error, Problem *stop)
{
    ServerStatement statement;
    // One statement: the counter's row lock orders the benches, and the row
    // with the number it took commits with it. The server names the bench
    // (from its login role), never the client.
    if (!statement.exec(
            db,
            QStringLiteral("WITH taken AS (UPDATE counter SET next_serial = next_serial + 1"
                           " WHERE id = 1 AND next_serial <= %1"
                           " RETURNING next_serial - 1 AS serial_number)"
                           " INSERT INTO operations (port, operation, serial_number,"
                           " hardware_version, outcome, station_run)"
                           " SELECT $1, 'ident', serial_number, $2, 'reserved', $3"
                           " FROM taken RETURNING id, serial_number, started_utc")
                .arg(MAX_SERIAL_NUMBER),
            {start.port, optional_text(start.hardware_version), optional_text(start.station_run)},
            error))
        return ServerConnection::Attempt::Failed;
    if (statement.rows() == 1) {
        reservation->row = statement.text(0, 0).toLongLong();
        reservation->serial_number = statement.text(0, 1).toULongLong();
        _reserved.insert(reservation->row, {reservation->serial_number, statement.text(0, 2)});
        return ServerConnection::Attempt::Done;
    }
    // No row: no counter, or every number handed out.
    return refuse_without_number(db, error, stop);
}

ServerConnection::Attempt ServerRecord::refuse_without_number(QSqlDatabase &db, QSqlError *error,
                                                              Problem *stop)
{
    QSqlQuery query(db);
    if (!exec(query, QStringLiteral("SELECT next_serial FROM counter WHERE id = 1"), error))
        return ServerConnection::Attempt::Failed;
    report(stop,
           refused(query.next() ? QStringLiteral("Production record %1 has no serial number "
                                                 "left: %2 has been handed out")
                                      .arg(_uri, QString::number(MAX_SERIAL_NUMBER))
                                // Never a hint to set a number: with the counter
                                // lost, the rows say what is used.
                                : QStringLiteral("Production record %1 has no counter: it is "
                                                 "damaged, or its making stopped before the "
                                                 "first number. Nothing was reserved or sent; "
                                                 "its owner sets a number above every one in "
                                                 "its rows (tolvik-cli record --help)")
                                      .arg(_uri)));
    return ServerConnection::Attempt::Stopped;
}

ServerConnection::Attempt ServerRecord::check_given_number_free(QSqlDatabase &db, quint64 number,
                                                                QSqlError *error, Problem *stop)
{
    // The unique index guards the live rows; a failed row that resolve
    // settled is no live row, but its number may be on a device.
    ServerStatement statement;
    if (!statement.exec(db,
                        QStringLiteral("SELECT id, resolved_user, resolved_host,"
                                       " to_char(resolved_utc AT TIME ZONE 'UTC',"
                                       " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
                                       " FROM operations WHERE serial_number = $1 AND %1"
                                       " ORDER BY id LIMIT 1")
                            .arg(QLatin1String(record_sql::MAYBE_ON_A_DEVICE)),
                        {qlonglong(number)}, error))
        return ServerConnection::Attempt::Failed;
    if (statement.rows() == 0)
        return ServerConnection::Attempt::Done;
    report(stop,
           record_sql::maybe_on_a_device(number, statement.text(0, 0).toLongLong(),
                                         statement.text(0, 1), statement.text(0, 2),
                                         statement.text(0, 3)));
    return ServerConnection::Attempt::Stopped;
}

bool ServerRecord::take_given_number(QSqlDatabase &db, quint64 number, QSqlError *error)
{
    // The counter must never hand this number out again; taking its row lock
    // first also orders this with every counted reservation.
    ServerStatement statement;
    return statement.exec(db,
                          QStringLiteral("UPDATE counter SET next_serial ="
                                         " GREATEST(next_serial, $1) WHERE id = 1"),
                          {qlonglong(number + 1)}, error);
}

ServerConnection::Attempt ServerRecord::add_reserved_row(QSqlDatabase &db,
                                                         const PlannedOperation &start,
                                                         Reservation *reservation, QSqlError *error,
                                                         Problem *stop)
{
    ServerStatement statement;
    if (!statement.exec(db,
                        QStringLiteral("INSERT INTO operations (port, operation, serial_number,"
                                       " hardware_version, firmware_size, firmware_sha256, outcome,"
                                       " station_run)"
                                       " VALUES ($1, $2, $3, $4, $5, $6, 'reserved', $7)"
                                       " RETURNING id, started_utc"),
                        {start.port, operation_word(start.operation),
                         optional_value(start.serial_number), optional_text(start.hardware_version),
                         optional_value(start.firmware_size), optional_text(start.firmware_sha256),
                         optional_text(start.station_run)},
                        error)) {
        // unique_violation: the server's index found the number in a live row.
        if (error->nativeErrorCode() == QLatin1String("23505") && start.serial_number) {
            report(stop,
                   refused(QStringLiteral("Serial number %1 is already written or "
                                          "reserved in %2")
                               .arg(QString::number(*start.serial_number), _uri)));
            return ServerConnection::Attempt::Stopped;
        }
        return ServerConnection::Attempt::Failed;
    }
    if (statement.rows() != 1) {
        *error = QSqlError(QStringLiteral("Unable to create query"),
                           QStringLiteral("the new row's id did not come back"),
                           QSqlError::StatementError);
        return ServerConnection::Attempt::Failed;
    }
    reservation->row = statement.text(0, 0).toLongLong();
    reservation->serial_number = start.serial_number;
    _reserved.insert(reservation->row, {start.serial_number, statement.text(0, 1)});
    return ServerConnection::Attempt::Done;
}

bool ServerRecord::settle(qint64 row, const QString &sets, const QVariantList &values,
                          const QString &same, const Problem &not_reserved, Problem *problem)
{
    // A row this record reserved is found by its id together with its number,
    // its bench and its start: after a failover that lost commits, the same
    // id can be handed out again, to another reservation, which this
    // outcome must never touch.
    QVariantList keys {qlonglong(row)};
    QString which = QStringLiteral("id = $%1").arg(values.size() + 1);
    const auto reserved = _reserved.constFind(row);
    if (reserved != _reserved.constEnd()) {
        keys << (reserved->serial_number ? QVariant(qlonglong(*reserved->serial_number))
                                         : QVariant(QVariant::LongLong))
             << reserved->started_utc;
        which += QStringLiteral(" AND serial_number IS NOT DISTINCT FROM $%1::bigint"
                                " AND bench = session_user AND started_utc = $%2::timestamptz")
                     .arg(values.size() + 2)
                     .arg(values.size() + 3);
    }
    const ServerConnection::Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *stop) {
        ServerStatement statement;
        // sets, same and which are this file's own constant texts, whose
        // values are $1 ... and the row's keys after them; the finish time is
        // the server's, set by the trigger.
        if (!statement.exec(
                db,
                QStringLiteral("UPDATE operations SET %1 WHERE %2 AND outcome = 'reserved'")
                    .arg(sets, which),
                values + keys, error))
            return ServerConnection::Attempt::Failed;
        if (statement.rows_affected() == 1)
            return ServerConnection::Attempt::Done;
        // An earlier attempt whose commit went through but whose answer was
        // lost with the connection has left the row as this one would.
        if (!statement.exec(db,
                            QStringLiteral("SELECT %1 FROM operations WHERE %2").arg(same, which),
                            values + keys, error))
            return ServerConnection::Attempt::Failed;
        if (statement.rows() == 1 && statement.text(0, 0) == QLatin1String("t"))
            return ServerConnection::Attempt::Done;
        report(stop, not_reserved);
        return ServerConnection::Attempt::Stopped;
    };
    return _connection.run(QStringLiteral("cannot record the outcome"), false, body, problem);
}

bool ServerRecord::finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                          Problem *problem)
{
    const QVariant code =
        result_code ? QVariant(qlonglong(*result_code)) : QVariant(QVariant::LongLong);
    return settle(row, QStringLiteral("outcome = $1, result_code = $2"),
                  {outcome_text(outcome), code},
                  QStringLiteral("outcome = $1 AND result_code IS NOT DISTINCT FROM $2"),
                  Problem::failure(
                      Problem::Kind::Failed,
                      QStringLiteral("Production record: row %1 is no longer reserved").arg(row)),
                  problem);
}

bool ServerRecord::resolve(qint64 row, Outcome outcome, const Resolver &resolver, Problem *problem)
{
    if (outcome != Outcome::Written && outcome != Outcome::Failed) {
        report(problem, refused(QStringLiteral("A reserved row is resolved as written or failed")));
        return false;
    }
    Problem told;
    if (settle(row,
               QStringLiteral(
                   "outcome = $1, resolved_user = $2, resolved_host = $3, resolved_utc = now()"),
               {outcome_text(outcome), resolver.user, resolver.host},
               QStringLiteral("outcome = $1 AND resolved_user = $2 AND resolved_host = $3"),
               refused(QStringLiteral("Production record %1 has no reserved row %2: see "
                                      "\"tolvik-cli resolve %1\" for the rows left reserved")
                           .arg(_uri, QString::number(row))),
               &told))
        return true;
    // insufficient_privilege: a bench's role, which may not write the
    // resolved_ columns.
    if (told.message.contains(QLatin1String("permission denied")))
        told = refused(QStringLiteral("Production record %1: settling row %2 is the record's "
                                      "owner's, and this role may not: run \"tolvik-cli resolve "
                                      "%1 --row %2 ...\" as the record's owner")
                           .arg(_uri, QString::number(row)));
    report(problem, told);
    return false;
}

bool ServerRecord::check_not_rolled_back(Problem *)
{
    return true;
}

bool ServerRecord::set_next_serial(quint64 next, Problem *problem)
{
    if (!record_sql::check_next_serial_fits(next, problem))
        return false;
    const ServerConnection::Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *stop) {
        QSqlQuery query(db);
        // Waits for the reservations under way and holds off new ones, so
        // that the highest number read is the highest there is.
        if (!exec(query, QStringLiteral("LOCK TABLE counter IN SHARE ROW EXCLUSIVE MODE"), error)
            || !exec(query, QStringLiteral("SELECT MAX(serial_number) FROM operations"), error))
            return ServerConnection::Attempt::Failed;
        // Every number in a row counts, failed ones too: a device may hold one
        // whose answer was lost.
        if (query.next() && !query.value(0).isNull() && next <= query.value(0).toULongLong()) {
            report(stop,
                   refused(QStringLiteral("Next serial number %1 refused: it is at or below "
                                          "%2, which has already been handed out")
                               .arg(next)
                               .arg(query.value(0).toULongLong())));
            return ServerConnection::Attempt::Stopped;
        }
        ServerStatement statement;
        if (!statement.exec(
                db,
                QStringLiteral(
                    "INSERT INTO counter (id, next_serial) VALUES (1, $1)"
                    " ON CONFLICT (id) DO UPDATE SET next_serial = excluded.next_serial"),
                {qlonglong(next)}, error))
            return ServerConnection::Attempt::Failed;
        return ServerConnection::Attempt::Done;
    };
    return _connection.run(QStringLiteral("cannot set the counter"), true, body, problem);
}

std::optional<quint64> ServerRecord::next_serial(Problem *problem)
{
    std::optional<quint64> next;
    const ServerConnection::Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *) {
        QSqlQuery query(db);
        if (!exec(query, QStringLiteral("SELECT next_serial FROM counter WHERE id = 1"), error))
            return ServerConnection::Attempt::Failed;
        if (query.next())
            next = query.value(0).toULongLong();
        return ServerConnection::Attempt::Done;
    };
    if (!_connection.run(QStringLiteral("cannot read the counter"), false, body, problem))
        return std::nullopt;
    return next;
}

std::optional<QVector<double>> ServerRecord::recent_write_seconds(const PlannedOperation &like,
                                                                  int count, Problem *problem)
{
    QVector<double> seconds;
    const ServerConnection::Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *) {
        seconds.clear();
        ServerStatement statement;
        // Newest first along the primary key: the latest rows of a kind are
        // found without reading the older ones.
        if (!statement.exec(
                db,
                QStringLiteral("SELECT EXTRACT(EPOCH FROM finished_utc - started_utc)"
                               " FROM operations WHERE outcome = 'written'"
                               " AND operation = $1"
                               " AND firmware_sha256 IS NOT DISTINCT FROM $2"
                               " AND finished_utc IS NOT NULL"
                               " ORDER BY id DESC LIMIT $3"),
                {operation_word(like.operation), optional_text(like.firmware_sha256), count},
                error))
            return ServerConnection::Attempt::Failed;
        for (int row = 0; row < statement.rows(); ++row)
            seconds.append(statement.text(row, 0).toDouble());
        return ServerConnection::Attempt::Done;
    };
    if (!_connection.run(QStringLiteral("cannot read the record"), false, body, problem))
        return std::nullopt;
    return seconds;
}

std::optional<QVector<RecordRow>>
ServerRecord::select_rows(const QString &where, const QVariantList &values, Problem *problem)
{
    QVector<RecordRow> rows;
    const ServerConnection::Body body = [&](QSqlDatabase &db, QSqlError *error, Problem *) {
        rows.clear();
        QSqlQuery query(db);
        // Row by row from the server, not all held twice; nothing else runs
        // on the connection until the last is read.
        query.setForwardOnly(true);
        // where is one of ProductionRecord's constant clauses, its values bound;
        // the times read as the SQLite record keeps them.
        const QString sql =
            QStringLiteral("SELECT %1 FROM operations").arg(record_sql::select_list(selected))
            + where + QStringLiteral(" ORDER BY id");
        // A long record takes longer to read than any one statement of a
        // bench may take: the server does not time it, and the client's
        // bound holds as long as the rows keep coming.
        if (!_connection.time_statements(db, false, error))
            return ServerConnection::Attempt::Failed;
        if (values.isEmpty() ? !exec(query, sql, error) : !exec_bound(query, sql, values, error))
            return ServerConnection::Attempt::Failed;
        while (query.next()) {
            rows.append(record_sql::read_row(query));
            if (rows.size() % 512 == 0)
                _connection.still_answering();
        }
        // The loop also ends at a row that cannot be read: never a part for the whole.
        if (query.lastError().isValid()) {
            *error = query.lastError();
            return ServerConnection::Attempt::Failed;
        }
        query.finish();
        if (!_connection.time_statements(db, true, error))
            return ServerConnection::Attempt::Failed;
        return ServerConnection::Attempt::Done;
    };
    if (!_connection.run(QStringLiteral("cannot read the record"), false, body, problem))
        return std::nullopt;
    return rows;
}
