#include "record/sqlite/sqlite_schema.h"

#include "record/record_sql.h"
#include "record/sqlite/sqlite_file.h"
#include "record/sqlite/sqlite_statement.h"
#include "requests/station_run.h"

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
        if (!sqlite_sql::run(query, statement))
            return false;
    }
    return true;
}

// Schema 1 to 2: who settled a row left "reserved", from where and when.
bool add_resolution_columns(QSqlDatabase &database)
{
    for (const char *column : {"resolved_utc", "resolved_user", "resolved_host"}) {
        QSqlQuery query(database);
        if (!sqlite_sql::run(query,
                             QStringLiteral("ALTER TABLE operations ADD COLUMN %1 TEXT")
                                 .arg(QLatin1String(column))))
            return false;
    }
    return true;
}

// Schema 2 to 3: the station run a row belongs to, and the index that lists
// one run's rows.
bool add_station_run_column(QSqlDatabase &database)
{
    const QString statements[] = {
        QStringLiteral("ALTER TABLE operations ADD COLUMN station_run TEXT"
                       " CHECK (station_run IS NULL OR length(station_run) BETWEEN 1 AND %1)")
            .arg(MAX_STATION_RUN_LENGTH),
        QStringLiteral("CREATE INDEX operations_station_run ON operations (station_run)"
                       " WHERE station_run IS NOT NULL"),
    };
    for (const QString &statement : statements) {
        QSqlQuery query(database);
        if (!sqlite_sql::run(query, statement))
            return false;
    }
    return true;
}

// Schema 3 to 4 is the server record's guard against its benches; a file has
// nothing of it, and changes only its version.
bool server_guards_only(QSqlDatabase &)
{
    return true;
}

const std::function<bool(QSqlDatabase &)> MIGRATIONS[] = {
    create_schema_1, add_resolution_columns, add_station_run_column, server_guards_only};
static_assert(sizeof(MIGRATIONS) / sizeof(MIGRATIONS[0]) == RECORD_SCHEMA_VERSION,
              "one migration step for each schema version");

using Mode = ProductionRecord::OpenMode;

// What the file says of itself before any migration.
struct SchemaState
{
    int version = 0;
    bool empty = false;
};

bool read_journal_mode(QSqlDatabase &db, const QString &path, bool *in_wal, Problem *problem)
{
    QSqlQuery query(db);
    if (!sqlite_sql::run(query, QStringLiteral("PRAGMA journal_mode")) || !query.next()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot open %1").arg(path),
                                    query.lastError()));
        return false;
    }
    *in_wal = query.value(0).toString() == QLatin1String("wal");
    return true;
}

// Durable at every commit: the WAL is synced before COMMIT returns. WAL also
// lets a manager read the record while the benches write it.
bool make_commits_durable(QSqlDatabase &db, const QString &path, Problem *problem)
{
    QSqlQuery query(db);
    if (sqlite_sql::run(query, QStringLiteral("PRAGMA synchronous = FULL")))
        return true;
    report(
        problem,
        sqlite_file::explain(path, QStringLiteral("cannot open %1").arg(path), query.lastError()));
    return false;
}

// A record of the current schema needs no lock to open: benches starting
// together do not queue for one another, and one waits for the write lock
// only where it writes.
bool is_current_already(QSqlDatabase &db, bool in_wal)
{
    QSqlQuery query(db);
    return in_wal && sqlite_sql::run(query, QStringLiteral("PRAGMA user_version")) && query.next()
        && query.value(0).toInt() == RECORD_SCHEMA_VERSION;
}

bool read_schema_state(QSqlDatabase &db, const QString &path, SchemaState *state, Problem *problem)
{
    QSqlQuery query(db);
    if (!sqlite_sql::run(query, QStringLiteral("PRAGMA user_version")) || !query.next()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot read %1").arg(path),
                                    query.lastError()));
        return false;
    }
    state->version = query.value(0).toInt();
    query.finish();
    if (!sqlite_sql::run(query, QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))
        || !query.next()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot read %1").arg(path),
                                    query.lastError()));
        return false;
    }
    state->empty = query.value(0).toInt() == 0;
    return true;
}

// Only a version this program has a way from is migrated: a newer one is
// another program's, and one below zero no program wrote.
bool refuse_unknown_schema(const QString &path, const SchemaState &state, Mode mode,
                           Problem *problem)
{
    if (state.version > RECORD_SCHEMA_VERSION) {
        report(problem,
               record_sql::damaged(QStringLiteral("Production record %1 has schema %2, newer than "
                                                  "this program's %3: use a newer tolvik-cli")
                                       .arg(path, QString::number(state.version),
                                            QString::number(RECORD_SCHEMA_VERSION))));
        return false;
    }
    if (state.version < 0) {
        report(problem,
               record_sql::damaged(QStringLiteral("Production record %1 has schema version %2, "
                                                  "which no tolvik-cli writes: it is damaged "
                                                  "or not a production record")
                                       .arg(path, QString::number(state.version))));
        return false;
    }
    if (state.version == 0 && (!state.empty || mode == Mode::MustExist)) {
        report(problem,
               record_sql::damaged(QStringLiteral("Not a production record: %1").arg(path)));
        return false;
    }
    return true;
}

bool migrate_from(QSqlDatabase &db, const QString &path, int version, Problem *problem)
{
    if (version == RECORD_SCHEMA_VERSION)
        return true;
    for (int step = version; step < RECORD_SCHEMA_VERSION; ++step) {
        if (!MIGRATIONS[step](db)) {
            report(problem,
                   sqlite_file::explain(path,
                                        QStringLiteral("cannot bring %1 to schema %2")
                                            .arg(path, QString::number(step + 1)),
                                        db.lastError()));
            return false;
        }
    }
    // A pragma takes no bound value; the number is this program's own constant.
    QSqlQuery query(db);
    if (sqlite_sql::run(query,
                        QStringLiteral("PRAGMA user_version = %1").arg(RECORD_SCHEMA_VERSION)))
        return true;
    report(
        problem,
        sqlite_file::explain(path, QStringLiteral("cannot write %1").arg(path), query.lastError()));
    return false;
}

bool migrate_under_lock(QSqlDatabase &db, const QString &path, Mode mode, Problem *problem)
{
    sqlite_sql::ImmediateTransaction transaction(db);
    if (!transaction.is_open()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot lock %1").arg(path),
                                    transaction.error()));
        return false;
    }
    SchemaState state;
    if (!read_schema_state(db, path, &state, problem)
        || !refuse_unknown_schema(path, state, mode, problem)
        || !migrate_from(db, path, state.version, problem))
        return false;
    if (transaction.commit())
        return true;
    report(problem,
           sqlite_file::explain(path, QStringLiteral("cannot write %1").arg(path),
                                transaction.error()));
    return false;
}

// Outside any transaction, as SQLite requires; kept by the file from then on.
bool switch_to_wal(QSqlDatabase &db, const QString &path, Problem *problem)
{
    QSqlQuery query(db);
    if (sqlite_sql::run(query, QStringLiteral("PRAGMA journal_mode = WAL")) && query.next()
        && query.value(0).toString() == QLatin1String("wal"))
        return true;
    report(problem,
           sqlite_file::explain(path, QStringLiteral("cannot set the journal of %1").arg(path),
                                query.lastError()));
    return false;
}

} // namespace

namespace sqlite_sql {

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
    bool in_wal = false;
    return read_journal_mode(db, path, &in_wal, problem) && make_commits_durable(db, path, problem)
        && (is_current_already(db, in_wal) || migrate_under_lock(db, path, mode, problem))
        && (in_wal || switch_to_wal(db, path, problem));
}

bool check_rows_rules(const QSqlDatabase &db, const QString &path, Problem *problem)
{
    // The CHECK rules of the current schema above, once more: SQLite reads
    // none of them on a read-only connection, so its quick check there
    // passes a row that breaks them.
    QSqlQuery query(db);
    const QString rules =
        QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM counter"
            "         WHERE NOT (id = 1 AND next_serial BETWEEN 0 AND 4294967296)),"
            "       (SELECT COUNT(*) FROM operations"
            "         WHERE NOT (operation IN ('firmware', 'key', 'ident'))"
            "            OR NOT (outcome IN ('reserved', 'written', 'failed', 'cancelled'))"
            "            OR NOT (serial_number BETWEEN 0 AND 4294967295)"
            "            OR NOT (station_run IS NULL OR length(station_run) BETWEEN 1 AND %1))")
            .arg(MAX_STATION_RUN_LENGTH);
    if (!sqlite_sql::run(query, rules) || !query.next()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot check it"), query.lastError()));
        return false;
    }
    for (int table = 0; table < 2; ++table)
        if (query.value(table).toLongLong() > 0)
            return report(problem,
                          sqlite_file::damaged(path,
                                               QStringLiteral("CHECK constraint failed in %1")
                                                   .arg(table == 0 ? QLatin1String("counter")
                                                                   : QLatin1String("operations"))));
    return true;
}

bool check_schema_to_read(QSqlDatabase db, const QString &path, bool *current, Problem *problem)
{
    SchemaState state;
    if (!read_schema_state(db, path, &state, problem)
        || !refuse_unknown_schema(path, state, Mode::MustExist, problem))
        return false;
    *current = state.version == RECORD_SCHEMA_VERSION;
    return true;
}

} // namespace sqlite_sql
