#include "record/server/server_schema.h"

#include "record/record_sql.h"
#include "requests/station_run.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

namespace {

using record_sql::damaged;
using record_sql::failed;
using record_sql::refused;

// Runs statements in order; the first that fails stops the rest, its error kept.
template<std::size_t N>
bool run_all(QSqlDatabase &database, const QString (&statements)[N], QSqlError *error)
{
    for (const QString &statement : statements) {
        QSqlQuery query(database);
        if (!query.exec(statement)) {
            *error = query.lastError();
            return false;
        }
    }
    return true;
}

// Schema 0 (an empty database) to 1. Each later schema adds one step that
// takes the record from the one before, inside the same transaction.
bool create_schema_1(QSqlDatabase &database, QSqlError *error)
{
    const QString statements[] = {
        QStringLiteral("CREATE TABLE schema_version ("
                       " id integer PRIMARY KEY CHECK (id = 1),"
                       " version integer NOT NULL)"),
        QStringLiteral(
            "CREATE TABLE counter ("
            " id integer PRIMARY KEY CHECK (id = 1),"
            " next_serial bigint NOT NULL CHECK (next_serial BETWEEN 0 AND 4294967296))"),
        // Times come from the server's clock, so that benches whose clocks
        // are wrong cannot disorder the record.
        QStringLiteral("CREATE TABLE operations ("
                       " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                       " started_utc timestamptz NOT NULL DEFAULT now(),"
                       " finished_utc timestamptz,"
                       " bench text NOT NULL,"
                       " port text NOT NULL,"
                       " operation text NOT NULL CHECK (operation IN ('firmware', 'key', 'ident')),"
                       " serial_number bigint CHECK (serial_number BETWEEN 0 AND 4294967295),"
                       " hardware_version text,"
                       " firmware_size bigint,"
                       " firmware_sha256 text,"
                       " result_code integer,"
                       " outcome text NOT NULL"
                       "  CHECK (outcome IN ('reserved', 'written', 'failed', 'cancelled')))"),
        // The server's own guard: a number is in at most one live row.
        QStringLiteral("CREATE UNIQUE INDEX operations_serial_in_use ON operations (serial_number)"
                       " WHERE outcome IN ('reserved', 'written')"),
        // A row starts reserved, and its outcome is recorded once, at the
        // server's time: a bench cannot turn a written number back into a
        // failed one and so free it.
        QStringLiteral(
            "CREATE FUNCTION operations_outcome_once() RETURNS trigger LANGUAGE plpgsql AS $$\n"
            "BEGIN\n"
            "  IF TG_OP = 'INSERT' THEN\n"
            "    IF NEW.outcome <> 'reserved' OR NEW.finished_utc IS NOT NULL THEN\n"
            "      RAISE EXCEPTION 'a new row is reserved, with no outcome yet'\n"
            "        USING ERRCODE = 'check_violation';\n"
            "    END IF;\n"
            "    NEW.started_utc := now();\n"
            "    RETURN NEW;\n"
            "  END IF;\n"
            "  IF OLD.outcome <> 'reserved' OR NEW.outcome = 'reserved' THEN\n"
            "    RAISE EXCEPTION 'row % has its outcome already (%)', OLD.id, OLD.outcome\n"
            "      USING ERRCODE = 'check_violation';\n"
            "  END IF;\n"
            "  NEW.finished_utc := now();\n"
            "  RETURN NEW;\n"
            "END $$"),
        QStringLiteral(
            "CREATE TRIGGER operations_outcome_once BEFORE INSERT OR UPDATE ON operations"
            " FOR EACH ROW EXECUTE FUNCTION operations_outcome_once()"),
        // Only the record's owner (the role of "record --next-serial") may
        // move the counter back; a bench only takes numbers forward.
        QStringLiteral(
            "CREATE FUNCTION counter_forward_only() RETURNS trigger LANGUAGE plpgsql AS $$\n"
            "BEGIN\n"
            "  IF NEW.next_serial < OLD.next_serial AND NOT pg_has_role(current_user,\n"
            "      (SELECT relowner FROM pg_class WHERE oid = TG_RELID), 'USAGE') THEN\n"
            "    RAISE EXCEPTION 'only the owner of the record may move its counter back'\n"
            "      USING ERRCODE = 'insufficient_privilege';\n"
            "  END IF;\n"
            "  RETURN NEW;\n"
            "END $$"),
        QStringLiteral("CREATE TRIGGER counter_forward_only BEFORE UPDATE ON counter"
                       " FOR EACH ROW EXECUTE FUNCTION counter_forward_only()"),
    };
    return run_all(database, statements, error);
}

// Schema 1 to 2: who settled a row left "reserved", from where and when.
bool add_resolution_columns(QSqlDatabase &database, QSqlError *error)
{
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("ALTER TABLE operations ADD COLUMN resolved_utc timestamptz,"
                                  " ADD COLUMN resolved_user text, ADD COLUMN resolved_host text")))
        return true;
    *error = query.lastError();
    return false;
}

// Schema 2 to 3: the station run a row belongs to, the index that lists one
// run's rows, and the benches' right to give it (docs/bench-role.sql).
bool add_station_run_column(QSqlDatabase &database, QSqlError *error)
{
    const QString statements[] = {
        QStringLiteral("ALTER TABLE operations ADD COLUMN station_run text"
                       " CHECK (station_run IS NULL OR char_length(station_run) BETWEEN 1 AND %1)")
            .arg(MAX_STATION_RUN_LENGTH),
        QStringLiteral("CREATE INDEX operations_station_run ON operations (station_run)"
                       " WHERE station_run IS NOT NULL"),
        QStringLiteral("DO $$ BEGIN\n"
                       "  IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'tolvik_bench') THEN\n"
                       "    GRANT INSERT (station_run) ON operations TO tolvik_bench;\n"
                       "  END IF;\n"
                       "END $$"),
    };
    return run_all(database, statements, error);
}

// Schema 3 to 4: the record holds against its own benches. A trigger runs
// with the privileges and the search_path of whoever fires it, so each sets
// its own (pg_catalog first, pg_temp last, where a role that may create
// temporary tables could otherwise plant a pg_class of its own) and names
// every table through the schema of the table that fired it. Whoever is not
// the record's owner, a bench:
// - is named by the server, from its login role, in every row it adds;
// - settles only the rows it reserved itself;
// - takes numbers from the counter one at a time, and gives only numbers the
//   counter has handed out already (a retry), so that it can neither use the
//   number space up nor plant a row at the counter's next number.
// The text columns are bounded, new rows checked (NOT VALID: a row of an
// older program that is longer still reads, and the migration never fails
// on one).
bool guard_against_benches(QSqlDatabase &database, QSqlError *error)
{
    const QString statements[] = {
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION operations_outcome_once() RETURNS trigger"
            " LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$\n"
            "DECLARE\n"
            "  by_owner boolean := pg_catalog.pg_has_role(current_user,\n"
            "    (SELECT c.relowner FROM pg_catalog.pg_class c WHERE c.oid = TG_RELID), 'USAGE');\n"
            "  counter_next bigint;\n"
            "BEGIN\n"
            "  IF TG_OP = 'INSERT' THEN\n"
            "    IF NEW.outcome <> 'reserved' OR NEW.finished_utc IS NOT NULL THEN\n"
            "      RAISE EXCEPTION 'a new row is reserved, with no outcome yet'\n"
            "        USING ERRCODE = 'check_violation';\n"
            "    END IF;\n"
            "    NEW.started_utc := pg_catalog.now();\n"
            "    NEW.bench := session_user;\n"
            "    IF NOT by_owner AND NEW.serial_number IS NOT NULL THEN\n"
            "      EXECUTE pg_catalog.format('SELECT next_serial FROM %I.counter WHERE id = 1',\n"
            "        TG_TABLE_SCHEMA) INTO counter_next;\n"
            "      IF counter_next IS NULL OR NEW.serial_number >= counter_next THEN\n"
            "        RAISE EXCEPTION 'serial number % has not been handed out by the counter "
            "(%)',\n"
            "            NEW.serial_number, counter_next\n"
            "          USING ERRCODE = 'insufficient_privilege',\n"
            "            HINT = 'a bench gives again only a number the counter has handed out;'\n"
            "              ' numbers ahead of the counter are the record''s owner''s to set';\n"
            "      END IF;\n"
            "    END IF;\n"
            "    RETURN NEW;\n"
            "  END IF;\n"
            "  IF OLD.outcome <> 'reserved' OR NEW.outcome = 'reserved' THEN\n"
            "    RAISE EXCEPTION 'row % has its outcome already (%)', OLD.id, OLD.outcome\n"
            "      USING ERRCODE = 'check_violation';\n"
            "  END IF;\n"
            "  IF NOT by_owner AND OLD.bench IS DISTINCT FROM session_user THEN\n"
            "    RAISE EXCEPTION 'row % was reserved by %, not by %', OLD.id, OLD.bench, "
            "session_user\n"
            "      USING ERRCODE = 'insufficient_privilege';\n"
            "  END IF;\n"
            "  NEW.finished_utc := pg_catalog.now();\n"
            "  RETURN NEW;\n"
            "END $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION counter_forward_only() RETURNS trigger"
            " LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$\n"
            "BEGIN\n"
            "  IF pg_catalog.pg_has_role(current_user,\n"
            "      (SELECT c.relowner FROM pg_catalog.pg_class c WHERE c.oid = TG_RELID), 'USAGE') "
            "THEN\n"
            "    RETURN NEW;\n"
            "  END IF;\n"
            "  IF NEW.next_serial < OLD.next_serial THEN\n"
            "    RAISE EXCEPTION 'only the owner of the record may move its counter back'\n"
            "      USING ERRCODE = 'insufficient_privilege';\n"
            "  END IF;\n"
            "  IF NEW.next_serial > OLD.next_serial + 1 THEN\n"
            "    RAISE EXCEPTION 'only the owner of the record may move its counter ahead'\n"
            "      USING ERRCODE = 'insufficient_privilege',\n"
            "        HINT = 'a bench takes the numbers one at a time';\n"
            "  END IF;\n"
            "  RETURN NEW;\n"
            "END $$"),
        // Dropped first, so that the step also mends a record whose version
        // was set back by hand.
        QStringLiteral("ALTER TABLE operations"
                       " DROP CONSTRAINT IF EXISTS operations_bench_length,"
                       " DROP CONSTRAINT IF EXISTS operations_port_length,"
                       " DROP CONSTRAINT IF EXISTS operations_hardware_version_length,"
                       " DROP CONSTRAINT IF EXISTS operations_firmware_sha256_form,"
                       " DROP CONSTRAINT IF EXISTS operations_resolved_user_length,"
                       " DROP CONSTRAINT IF EXISTS operations_resolved_host_length,"
                       " ADD CONSTRAINT operations_bench_length"
                       "  CHECK (octet_length(bench) <= 64) NOT VALID,"
                       " ADD CONSTRAINT operations_port_length"
                       "  CHECK (octet_length(port) <= 1024) NOT VALID,"
                       " ADD CONSTRAINT operations_hardware_version_length"
                       "  CHECK (octet_length(hardware_version) <= 255) NOT VALID,"
                       " ADD CONSTRAINT operations_firmware_sha256_form"
                       "  CHECK (firmware_sha256 ~ '^[0-9a-f]{64}$') NOT VALID,"
                       " ADD CONSTRAINT operations_resolved_user_length"
                       "  CHECK (octet_length(resolved_user) <= 255) NOT VALID,"
                       " ADD CONSTRAINT operations_resolved_host_length"
                       "  CHECK (octet_length(resolved_host) <= 255) NOT VALID"),
    };
    return run_all(database, statements, error);
}

const std::function<bool(QSqlDatabase &, QSqlError *)> MIGRATIONS[] = {
    create_schema_1, add_resolution_columns, add_station_run_column, guard_against_benches};
static_assert(sizeof(MIGRATIONS) / sizeof(MIGRATIONS[0]) == RECORD_SCHEMA_VERSION,
              "one migration step for each schema version");

// The schema version, 0 for a database without the record's tables; none
// when it cannot be read.
std::optional<int> read_version(QSqlDatabase &db, bool in_transaction, QSqlError *error)
{
    QSqlQuery query(db);
    // Every program opening the record asks, so outside a transaction the
    // question is one round trip: a database without the table answers
    // undefined_table, and the failed statement spoils nothing.
    if (!in_transaction) {
        if (query.exec(QStringLiteral("SELECT version FROM schema_version WHERE id = 1")))
            return query.next() ? query.value(0).toInt() : 0;
        if (query.lastError().nativeErrorCode() == QLatin1String("42P01"))
            return 0;
        *error = query.lastError();
        return std::nullopt;
    }
    // to_regclass reads the catalogue without failing, so no transaction is spoilt.
    if (!query.exec(QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL"))
        || !query.next()) {
        *error = query.lastError();
        return std::nullopt;
    }
    if (!query.value(0).toBool())
        return 0;
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version WHERE id = 1"))) {
        *error = query.lastError();
        return std::nullopt;
    }
    return query.next() ? query.value(0).toInt() : 0;
}

} // namespace

namespace server_sql {

bool prepare_schema(QSqlDatabase db, const QString &location, ProductionRecord::OpenMode mode,
                    Problem *problem, QSqlError *sql_error)
{
    const auto fail = [&](const QString &what, const QSqlError &cause) {
        if (sql_error)
            *sql_error = cause;
        return report(problem, failed(what, cause));
    };
    QSqlError error;
    std::optional<int> version = read_version(db, false, &error);
    if (version && *version == RECORD_SCHEMA_VERSION)
        return true;

    QSqlQuery query(db);
    bool locked = false;
    if (version && *version < RECORD_SCHEMA_VERSION) {
        if (*version == 0 && mode == ProductionRecord::OpenMode::MustExist) {
            report(problem,
                   // An empty database: the record is not there yet.
                   Problem::failure(Problem::Kind::NotFound,
                                    QStringLiteral("Not a production record: %1 (create it with "
                                                   "\"tolvik-cli record URI --next-serial N\" as "
                                                   "the record's owner)")
                                        .arg(location)));
            return false;
        }
        // One migrating program at a time; the others wait here and then
        // find the schema current. The key is this program's own constant.
        if (!db.transaction()
            || !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7083016620)"))) {
            return fail(QStringLiteral("cannot lock %1").arg(location), query.lastError());
        }
        locked = true;
        version = read_version(db, true, &error);
    }
    if (!version) {
        if (locked)
            db.rollback();
        return fail(QStringLiteral("cannot read %1").arg(location), error);
    }
    if (*version > RECORD_SCHEMA_VERSION) {
        if (locked)
            db.rollback();
        report(problem,
               damaged(QStringLiteral("Production record %1 has schema %2, newer than "
                                      "this program's %3: use a newer tolvik-cli")
                           .arg(location, QString::number(*version),
                                QString::number(RECORD_SCHEMA_VERSION))));
        return false;
    }
    for (int step = *version; step < RECORD_SCHEMA_VERSION; ++step) {
        QSqlError step_error;
        if (!MIGRATIONS[step](db, &step_error)) {
            db.rollback();
            return fail(QStringLiteral("cannot bring %1 to schema %2 (the record's owner "
                                       "does that)")
                            .arg(location, QString::number(step + 1)),
                        step_error);
        }
    }
    if (!query.prepare(
            QStringLiteral("INSERT INTO schema_version (id, version) VALUES (1, ?)"
                           " ON CONFLICT (id) DO UPDATE SET version = excluded.version"))) {
        db.rollback();
        return fail(QStringLiteral("cannot write %1").arg(location), query.lastError());
    }
    query.addBindValue(RECORD_SCHEMA_VERSION);
    if (!query.exec() || !db.commit()) {
        const QSqlError write_error =
            query.lastError().isValid() ? query.lastError() : db.lastError();
        db.rollback();
        return fail(QStringLiteral("cannot write %1").arg(location), write_error);
    }
    return true;
}

} // namespace server_sql
