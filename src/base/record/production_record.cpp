#include "record/production_record.h"

#include "device/device_operations.h"
#include "record/record_schema.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#if defined(TOLVIK_DRIVER_USES_SYSTEM_SQLITE)
#include <sqlite3.h>
#endif

namespace {

// Long enough for every other bench process to finish its own short
// transaction; none holds the lock across a device call.
constexpr int BUSY_TIMEOUT_MS = 30000;

using record_sql::failed;
using record_sql::ImmediateTransaction;
using record_sql::refused;

QVariant optional_value(const std::optional<quint64> &value)
{
    return value ? QVariant(qlonglong(*value)) : QVariant(QVariant::LongLong);
}

QVariant optional_value(const std::optional<qint64> &value)
{
    return value ? QVariant(qlonglong(*value)) : QVariant(QVariant::LongLong);
}

QVariant optional_text(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// Runs the statement with its values bound in order, never spliced into the text.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values = {})
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

QString connection_name()
{
    static QAtomicInteger<quint64> next = 0;
    return QStringLiteral("tolvik-record-%1").arg(next.fetchAndAddRelaxed(1));
}

} // namespace

QString outcome_text(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Reserved:
        return QStringLiteral("reserved");
    case Outcome::Written:
        return QStringLiteral("written");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

const QVector<QString> &record_columns()
{
    static const QVector<QString> columns {
        "id",          "started_utc",   "finished_utc",     "bench",         "port",
        "operation",   "serial_number", "hardware_version", "firmware_size", "firmware_sha256",
        "result_code", "outcome"};
    return columns;
}

QString record_time_now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

ProductionRecord::ProductionRecord(const QString &name) : _connection_name(name) { }

ProductionRecord::~ProductionRecord()
{
    {
        QSqlDatabase database = QSqlDatabase::database(_connection_name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(_connection_name);
}

QSqlDatabase ProductionRecord::database() const
{
    return QSqlDatabase::database(_connection_name, false);
}

std::unique_ptr<ProductionRecord> ProductionRecord::open(const QString &path, OpenMode mode,
                                                         Problem *problem)
{
    // SQLite would quietly create a missing file: a mistyped path must not
    // start a second, empty record.
    const QFileInfo info(path);
    if (mode == OpenMode::MustExist && !info.isFile()) {
        report(problem,
               refused(QStringLiteral("Production record not found: %1 (create it with "
                                      "\"tolvik-cli record %1 --next-serial N\")")
                           .arg(path)));
        return nullptr;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        report(
            problem,
            Problem::failure(QStringLiteral("Production record: Qt's SQLite driver is missing")));
        return nullptr;
    }

    std::unique_ptr<ProductionRecord> record(new ProductionRecord(connection_name()));
    record->_path = path;
    QSqlDatabase database =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), record->_connection_name);
    database.setDatabaseName(path);
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS));
    if (!database.open()) {
        report(problem, failed(QStringLiteral("cannot open %1").arg(path), database.lastError()));
        return nullptr;
    }
    if (!record_sql::prepare_schema(record->database(), path, mode, problem))
        return nullptr;
    return record;
}

void ProductionRecord::keep_log_on_close()
{
#if defined(TOLVIK_DRIVER_USES_SYSTEM_SQLITE)
    // Qt's driver hands out SQLite's own handle for settings it has no option
    // for; it is the one library this program links too.
    const QVariant handle = database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return;
    sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
    if (connection)
        sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
#endif
}

std::optional<ProductionRecord::Reservation>
ProductionRecord::reserve(const PlannedOperation &start, Problem *problem)
{
    QSqlDatabase db = database();
    ImmediateTransaction transaction(db);
    if (!transaction.is_open()) {
        report(problem, failed(QStringLiteral("cannot lock %1").arg(_path), transaction.error()));
        return std::nullopt;
    }
    Reservation reservation;
    reservation.serial_number = start.serial_number;
    QSqlQuery query(db);
    if (start.operation == DeviceOperation::IdentityWrite && !start.serial_number) {
        if (!run(query, QStringLiteral("SELECT next_serial FROM counter WHERE id = 1"))) {
            report(problem, failed(QStringLiteral("cannot read the counter"), query.lastError()));
            return std::nullopt;
        }
        if (!query.next()) {
            report(problem,
                   refused(QStringLiteral("Production record %1 has no next serial "
                                          "number: set one with \"tolvik-cli record "
                                          "%1 --next-serial N\"")
                               .arg(_path)));
            return std::nullopt;
        }
        const quint64 next = query.value(0).toULongLong();
        query.finish();
        if (next > MAX_SERIAL_NUMBER) {
            report(problem,
                   refused(QStringLiteral("Production record %1 has no serial number "
                                          "left: %2 has been handed out")
                               .arg(_path)
                               .arg(MAX_SERIAL_NUMBER)));
            return std::nullopt;
        }
        reservation.serial_number = next;
        if (!run(query, QStringLiteral("UPDATE counter SET next_serial = ? WHERE id = 1"),
                 {qlonglong(next + 1)})) {
            report(problem,
                   failed(QStringLiteral("cannot advance the counter"), query.lastError()));
            return std::nullopt;
        }
    } else if (start.serial_number) {
        const qlonglong number = qlonglong(*start.serial_number);
        if (!run(query,
                 QStringLiteral("SELECT COUNT(*) FROM operations WHERE serial_number = ?"
                                " AND outcome IN ('reserved', 'written')"),
                 {number})
            || !query.next()) {
            report(problem, failed(QStringLiteral("cannot read the record"), query.lastError()));
            return std::nullopt;
        }
        const bool taken = query.value(0).toInt() > 0;
        query.finish();
        if (taken) {
            report(problem,
                   refused(QStringLiteral("Serial number %1 is already written or "
                                          "reserved in %2")
                               .arg(number)
                               .arg(_path)));
            return std::nullopt;
        }
        // The counter must never hand this number out again.
        if (!run(query,
                 QStringLiteral("UPDATE counter SET next_serial = ? WHERE id = 1"
                                " AND next_serial <= ?"),
                 {number + 1, number})) {
            report(problem,
                   failed(QStringLiteral("cannot advance the counter"), query.lastError()));
            return std::nullopt;
        }
    }

    if (!run(query,
             QStringLiteral("INSERT INTO operations (started_utc, bench, port, operation,"
                            " serial_number, hardware_version, firmware_size, firmware_sha256,"
                            " outcome) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {record_time_now(), QSysInfo::machineHostName(), start.port,
              operation_word(start.operation), optional_value(reservation.serial_number),
              optional_text(start.hardware_version), optional_value(start.firmware_size),
              optional_text(start.firmware_sha256), outcome_text(Outcome::Reserved)})) {
        report(problem, failed(QStringLiteral("cannot add a row"), query.lastError()));
        return std::nullopt;
    }
    reservation.row = query.lastInsertId().toLongLong();
    query.finish();
    if (!transaction.commit()) {
        report(problem, failed(QStringLiteral("cannot write %1").arg(_path), transaction.error()));
        return std::nullopt;
    }
    return reservation;
}

bool ProductionRecord::finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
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
        report(problem, failed(QStringLiteral("cannot record the outcome"), query.lastError()));
        return false;
    }
    if (query.numRowsAffected() != 1) {
        report(problem,
               Problem::failure(
                   QStringLiteral("Production record: row %1 is no longer reserved").arg(row)));
        return false;
    }
    return true;
}

bool ProductionRecord::set_next_serial(quint64 next, Problem *problem)
{
    if (next > MAX_SERIAL_NUMBER) {
        report(problem,
               refused(QStringLiteral("Serial number must not exceed %1").arg(MAX_SERIAL_NUMBER)));
        return false;
    }
    QSqlDatabase db = database();
    ImmediateTransaction transaction(db);
    if (!transaction.is_open()) {
        report(problem, failed(QStringLiteral("cannot lock %1").arg(_path), transaction.error()));
        return false;
    }
    QSqlQuery query(db);
    // Every number in a row counts, failed ones too: a device may hold one
    // whose answer was lost.
    if (!run(query, QStringLiteral("SELECT MAX(serial_number) FROM operations")) || !query.next()) {
        report(problem, failed(QStringLiteral("cannot read the record"), query.lastError()));
        return false;
    }
    const QVariant highest = query.value(0);
    query.finish();
    if (!highest.isNull() && next <= highest.toULongLong()) {
        report(problem,
               refused(QStringLiteral("Next serial number %1 refused: it is at or below "
                                      "%2, which has already been handed out")
                           .arg(next)
                           .arg(highest.toULongLong())));
        return false;
    }
    if (!run(query,
             QStringLiteral("INSERT INTO counter (id, next_serial) VALUES (1, ?)"
                            " ON CONFLICT (id) DO UPDATE SET next_serial = excluded.next_serial"),
             {qlonglong(next)})) {
        report(problem, failed(QStringLiteral("cannot set the counter"), query.lastError()));
        return false;
    }
    if (!transaction.commit()) {
        report(problem, failed(QStringLiteral("cannot write %1").arg(_path), transaction.error()));
        return false;
    }
    return true;
}

std::optional<quint64> ProductionRecord::next_serial(Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query, QStringLiteral("SELECT next_serial FROM counter WHERE id = 1"))) {
        report(problem, failed(QStringLiteral("cannot read the counter"), query.lastError()));
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return query.value(0).toULongLong();
}

std::optional<QVector<RecordRow>> ProductionRecord::rows(Problem *problem)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!run(query,
             QStringLiteral("SELECT id, started_utc, finished_utc, bench, port, operation,"
                            " serial_number, hardware_version, firmware_size, firmware_sha256,"
                            " result_code, outcome FROM operations ORDER BY id"))) {
        report(problem, failed(QStringLiteral("cannot read the record"), query.lastError()));
        return std::nullopt;
    }
    QVector<RecordRow> rows;
    const auto number = [&](int column) -> std::optional<qint64> {
        const QVariant value = query.value(column);
        if (value.isNull())
            return std::nullopt;
        return value.toLongLong();
    };
    while (query.next()) {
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
    return rows;
}
