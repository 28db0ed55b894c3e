#include "record/record_schema.h"

#include <QSqlQuery>
#include <QVariant>

#include <functional>

namespace {

// Schema 0 (an empty file) to 1. Each later schema adds one step that takes
// the record from the one before, inside the same transaction.
bool create_schema_1(QSqlDatabase &database)
{
    const QString statements[] = {
        QStringLiteral(
            "CREATE TABLE counter ("
            " id INTEGER PRIMARY KEY CHECK (id = 1),"
            " next_serial INTEGER NOT NULL CHECK (next_serial BETWEEN 0 AND 4294967296))"),
        QStringLiteral("CREATE TABLE operations ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " started_utc TEXT NOT NULL,"
                       " finished_utc TEXT,"
                       " bench TEXT NOT NULL,"
                       " port TEXT NOT NULL,"
                       " operation TEXT NOT NULL CHECK (operation IN ('firmware', 'key', 'ident')),"
                       " serial_number INTEGER CHECK (serial_number BETWEEN 0 AND 4294967295),"
                       " hardware_version TEXT,"
                       " firmware_size INTEGER,"
                       " firmware_sha256 TEXT,"
                       " result_code INTEGER,"
                       " outcome TEXT NOT NULL"
                       "  CHECK (outcome IN ('reserved', 'written', 'failed', 'cancelled')))"),
        // The database's own guard: a number is in at most one live row.
        QStringLiteral("CREATE UNIQUE INDEX operations_serial_in_use ON operations (serial_number)"
                       " WHERE outcome IN ('reserved', 'written')"),
    };
    for (const QString &statement : statements) {
        QSqlQuery query(database);
        if (!query.exec(statement))
            return false;
    }
    return true;
}

const std::function<bool(QSqlDatabase &)> MIGRATIONS[] = {create_schema_1};
static_assert(sizeof(MIGRATIONS) / sizeof(MIGRATIONS[0]) == RECORD_SCHEMA_VERSION,
              "one migration step for each schema version");

} // namespace

namespace record_sql {

Problem failed(const QString &what, const QSqlError &error)
{
    return Problem::failure(QStringLiteral("Production record: %1: %2").arg(what, error.text()));
}

Problem refused(const QString &message)
{
    return Problem::refusal(message);
}

ImmediateTransaction::ImmediateTransaction(const QSqlDatabase &database) : _database(database)
{
    QSqlQuery begin(_database);
    _open = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!_open)
        _error = begin.lastError();
}

ImmediateTransaction::~ImmediateTransaction()
{
    if (_open)
        QSqlQuery(_database).exec(QStringLiteral("ROLLBACK"));
}

bool ImmediateTransaction::commit()
{
    QSqlQuery commit(_database);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        _error = commit.lastError();
        return false;
    }
    _open = false;
    return true;
}

bool prepare_schema(QSqlDatabase db, const QString &path, ProductionRecord::OpenMode mode,
                    Problem *problem)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next()) {
        report(problem,
               refused(QStringLiteral("Not a production record: %1 (%2)")
                           .arg(path, query.lastError().text())));
        return false;
    }
    const bool in_wal = query.value(0).toString() == QLatin1String("wal");
    query.finish();

    // Durable at every commit: the WAL is synced before COMMIT returns. WAL
    // also lets a manager read the record while the benches write it.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
        report(problem, failed(QStringLiteral("cannot open %1").arg(path), query.lastError()));
        return false;
    }

    // A record of the current schema needs no lock to open: benches starting
    // together do not queue for one another, and one waits for the write
    // lock only where it writes.
    if (in_wal && query.exec(QStringLiteral("PRAGMA user_version")) && query.next()
        && query.value(0).toInt() == RECORD_SCHEMA_VERSION)
        return true;
    query.finish();

    ImmediateTransaction transaction(db);
    if (!transaction.is_open()) {
        report(problem, failed(QStringLiteral("cannot lock %1").arg(path), transaction.error()));
        return false;
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        report(problem, failed(QStringLiteral("cannot read %1").arg(path), query.lastError()));
        return false;
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) || !query.next()) {
        report(problem, failed(QStringLiteral("cannot read %1").arg(path), query.lastError()));
        return false;
    }
    const bool empty = query.value(0).toInt() == 0;
    query.finish();

    if (version > RECORD_SCHEMA_VERSION) {
        report(problem,
               refused(QStringLiteral("Production record %1 has schema %2, newer than "
                                      "this program's %3: use a newer tolvik-cli")
                           .arg(path)
                           .arg(version)
                           .arg(RECORD_SCHEMA_VERSION)));
        return false;
    }
    if (version == 0 && (!empty || mode == ProductionRecord::OpenMode::MustExist)) {
        report(problem, refused(QStringLiteral("Not a production record: %1").arg(path)));
        return false;
    }
    if (version < RECORD_SCHEMA_VERSION) {
        for (int step = version; step < RECORD_SCHEMA_VERSION; ++step) {
            if (!MIGRATIONS[step](db)) {
                report(
                    problem,
                    failed(QStringLiteral("cannot bring %1 to schema %2").arg(path).arg(step + 1),
                           db.lastError()));
                return false;
            }
        }
        // A pragma takes no bound value; the number is this program's own constant.
        if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(RECORD_SCHEMA_VERSION))) {
            report(problem, failed(QStringLiteral("cannot write %1").arg(path), query.lastError()));
            return false;
        }
    }
    if (!transaction.commit()) {
        report(problem, failed(QStringLiteral("cannot write %1").arg(path), transaction.error()));
        return false;
    }
    // Outside any transaction, as SQLite requires; kept by the file from then on.
    if (!in_wal
        && (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next()
            || query.value(0).toString() != QLatin1String("wal"))) {
        report(problem,
               failed(QStringLiteral("cannot set the journal of %1").arg(path), query.lastError()));
        return false;
    }
    return true;
}

} // namespace record_sql
