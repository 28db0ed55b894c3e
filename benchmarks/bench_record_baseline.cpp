// The bare two transactions a production record needs per device, as the
// baseline that scripts/bench-record sets the record's own time against: the
// reservation (take a number, add a row, commit) and the outcome (update the
// row), with nothing else, straight on libpq or SQLite's C library, from
// several threads at once, each with its own connection.
//
//   bench_record_baseline postgres CONNINFO THREADS DEVICES PAUSE_MS [fresh]
//   bench_record_baseline sqlite PATH THREADS DEVICES PAUSE_MS [fresh]
//
// PAUSE_MS stands for the device call between the two. With "fresh", every
// device has a connection of its own, made before the clock starts, as one
// tolvik-cli process per device has; without, each thread keeps one. Prints
// one line "work SECONDS" per device: the two transactions' time, the pause
// and the connecting left out.

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_record_baseline: %s\n", what.c_str());
    std::exit(1);
}

std::mutex output;
std::atomic<int> devices_left {0};
bool fresh = false;

void report(double work)
{
    const std::lock_guard<std::mutex> lock(output);
    std::printf("work %.6f\n", work);
}

// --- PostgreSQL ---

PGresult *pg_exec(PGconn *connection, const char *sql, int count = 0,
                  const char *const *values = nullptr)
{
    PGresult *result = PQexecParams(connection, sql, count, nullptr, values, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(std::string(sql) + ": " + PQerrorMessage(connection));
    return result;
}

void pg_setup(const char *conninfo)
{
    PGconn *connection = PQconnectdb(conninfo);
    if (PQstatus(connection) != CONNECTION_OK)
        fail(PQerrorMessage(connection));
    PQclear(pg_exec(connection, "SET client_min_messages = warning"));
    PQclear(pg_exec(connection, "DROP TABLE IF EXISTS baseline_operations, baseline_counter"));
    PQclear(pg_exec(connection,
                    "CREATE TABLE baseline_counter (id integer PRIMARY KEY,"
                    " next_serial bigint NOT NULL)"));
    PQclear(pg_exec(connection, "INSERT INTO baseline_counter VALUES (1, 1)"));
    PQclear(pg_exec(connection,
                    "CREATE TABLE baseline_operations (id bigint GENERATED ALWAYS AS IDENTITY"
                    " PRIMARY KEY, started_utc timestamptz NOT NULL DEFAULT now(),"
                    " finished_utc timestamptz, bench text NOT NULL, port text NOT NULL,"
                    " operation text NOT NULL, serial_number bigint, hardware_version text,"
                    " result_code integer, outcome text NOT NULL)"));
    PQclear(pg_exec(connection,
                    "CREATE UNIQUE INDEX baseline_serial ON baseline_operations"
                    " (serial_number) WHERE outcome IN ('reserved', 'written')"));
    PQfinish(connection);
}

PGconn *pg_connect(const char *conninfo)
{
    PGconn *connection = PQconnectdb(conninfo);
    if (PQstatus(connection) != CONNECTION_OK)
        fail(PQerrorMessage(connection));
    return connection;
}

void pg_bench(const char *conninfo, int pause_ms)
{
    PGconn *connection = pg_connect(conninfo);
    while (devices_left.fetch_sub(1) > 0) {
        if (fresh) {
            PQfinish(connection);
            connection = pg_connect(conninfo);
        }
        const Clock::time_point start = Clock::now();
        PQclear(pg_exec(connection, "BEGIN"));
        PGresult *taken = pg_exec(connection,
                                  "UPDATE baseline_counter SET next_serial ="
                                  " next_serial + 1 WHERE id = 1"
                                  " RETURNING next_serial - 1");
        const std::string serial = PQgetvalue(taken, 0, 0);
        PQclear(taken);
        const char *row_values[] = {"bench", "/dev/ttyUSB0", serial.c_str(), "1.0.3"};
        PGresult *row = pg_exec(connection,
                                "INSERT INTO baseline_operations (bench, port, operation,"
                                " serial_number, hardware_version, outcome)"
                                " VALUES ($1, $2, 'ident', $3, $4, 'reserved') RETURNING id",
                                4, row_values);
        const std::string id = PQgetvalue(row, 0, 0);
        PQclear(row);
        PQclear(pg_exec(connection, "COMMIT"));
        const double reserve = seconds_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const Clock::time_point outcome = Clock::now();
        const char *outcome_values[] = {id.c_str()};
        PQclear(pg_exec(connection,
                        "UPDATE baseline_operations SET outcome = 'written', result_code = 0,"
                        " finished_utc = now() WHERE id = $1 AND outcome = 'reserved'",
                        1, outcome_values));
        report(reserve + seconds_since(outcome));
    }
    PQfinish(connection);
}

// --- SQLite ---

void sqlite_exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        fail(std::string(sql) + ": " + (error ? error : "?"));
}

sqlite3 *sqlite_open(const char *path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK)
        fail(std::string("cannot open ") + path);
    sqlite3_busy_timeout(db, 30000);
    sqlite_exec(db, "PRAGMA synchronous = FULL");
    return db;
}

void sqlite_setup(const char *path)
{
    std::remove(path);
    sqlite3 *db = sqlite_open(path);
    sqlite_exec(db, "PRAGMA journal_mode = WAL");
    sqlite_exec(db,
                "CREATE TABLE counter (id INTEGER PRIMARY KEY, next_serial INTEGER NOT NULL);"
                "INSERT INTO counter VALUES (1, 1);"
                "CREATE TABLE operations (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " started_utc TEXT NOT NULL, finished_utc TEXT, bench TEXT NOT NULL,"
                " port TEXT NOT NULL, operation TEXT NOT NULL, serial_number INTEGER,"
                " hardware_version TEXT, result_code INTEGER, outcome TEXT NOT NULL);"
                "CREATE UNIQUE INDEX serial ON operations (serial_number)"
                " WHERE outcome IN ('reserved', 'written');");
    sqlite3_close(db);
}

void sqlite_step(sqlite3 *db, sqlite3_stmt *statement)
{
    const int status = sqlite3_step(statement);
    if (status != SQLITE_DONE && status != SQLITE_ROW)
        fail(sqlite3_errmsg(db));
}

// The three statements of a device, prepared on db.
struct Statements
{
    sqlite3_stmt *take = nullptr;
    sqlite3_stmt *add = nullptr;
    sqlite3_stmt *finish = nullptr;
};

Statements sqlite_prepare(sqlite3 *db)
{
    Statements statements;
    sqlite3_stmt *&take = statements.take;
    sqlite3_stmt *&add = statements.add;
    sqlite3_stmt *&finish = statements.finish;
    sqlite3_prepare_v2(db,
                       "UPDATE counter SET next_serial = next_serial + 1 WHERE id = 1"
                       " RETURNING next_serial - 1",
                       -1, &take, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO operations (started_utc, bench, port, operation,"
                       " serial_number, hardware_version, outcome) VALUES"
                       " (strftime('%Y-%m-%dT%H:%M:%fZ'), 'bench', '/dev/ttyUSB0',"
                       " 'ident', ?, '1.0.3', 'reserved')",
                       -1, &add, nullptr);
    sqlite3_prepare_v2(db,
                       "UPDATE operations SET outcome = 'written', result_code = 0,"
                       " finished_utc = strftime('%Y-%m-%dT%H:%M:%fZ')"
                       " WHERE id = ? AND outcome = 'reserved'",
                       -1, &finish, nullptr);
    if (!take || !add || !finish)
        fail(sqlite3_errmsg(db));
    return statements;
}

void sqlite_close(sqlite3 *db, const Statements &statements)
{
    sqlite3_finalize(statements.take);
    sqlite3_finalize(statements.add);
    sqlite3_finalize(statements.finish);
    sqlite3_close(db);
}

void sqlite_bench(const char *path, int pause_ms)
{
    sqlite3 *db = sqlite_open(path);
    Statements statements = sqlite_prepare(db);
    while (devices_left.fetch_sub(1) > 0) {
        if (fresh) {
            sqlite_close(db, statements);
            db = sqlite_open(path);
            statements = sqlite_prepare(db);
        }
        sqlite3_stmt *take = statements.take;
        sqlite3_stmt *add = statements.add;
        sqlite3_stmt *finish = statements.finish;
        const Clock::time_point start = Clock::now();
        sqlite_exec(db, "BEGIN IMMEDIATE");
        sqlite_step(db, take);
        const sqlite3_int64 serial = sqlite3_column_int64(take, 0);
        sqlite3_reset(take);
        sqlite3_bind_int64(add, 1, serial);
        sqlite_step(db, add);
        sqlite3_reset(add);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        sqlite_exec(db, "COMMIT");
        const double reserve = seconds_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const Clock::time_point outcome = Clock::now();
        sqlite3_bind_int64(finish, 1, id);
        sqlite_step(db, finish);
        sqlite3_reset(finish);
        report(reserve + seconds_since(outcome));
    }
    sqlite_close(db, statements);
}

} // namespace

int main(int argc, char **argv)
{
    if ((argc != 6 && argc != 7)
        || (std::strcmp(argv[1], "postgres") != 0 && std::strcmp(argv[1], "sqlite") != 0))
        fail("usage: bench_record_baseline (postgres CONNINFO | sqlite PATH) THREADS DEVICES "
             "PAUSE_MS [fresh]");
    fresh = argc == 7 && std::strcmp(argv[6], "fresh") == 0;
    const bool postgres = std::strcmp(argv[1], "postgres") == 0;
    const char *where = argv[2];
    const int threads = std::atoi(argv[3]);
    devices_left = std::atoi(argv[4]);
    const int pause_ms = std::atoi(argv[5]);
    if (postgres)
        pg_setup(where);
    else
        sqlite_setup(where);
    std::vector<std::thread> benches;
    benches.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        benches.emplace_back(postgres ? pg_bench : sqlite_bench, where, pause_ms);
    for (std::thread &bench : benches)
        bench.join();
    return 0;
}
