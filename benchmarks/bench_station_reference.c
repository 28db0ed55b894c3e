/* The station's reference: what one device costs with nothing but the
 * record's two statements and the device library's call, for
 * scripts/bench-station to set the station's workers against. One thread
 * per port, each with one connection kept open, takes devices until
 * DEVICES are done; per device it reserves a row with the counter's next
 * number, calls the library's identity write on its port, and records the
 * outcome: on the server the very statements of the record's counted
 * reservation and outcome, on SQLite the same work in one BEGIN IMMEDIATE
 * transaction and one update.
 *
 *   bench_station_reference postgres CONNINFO KEYFILE DEVICES PORT...
 *   bench_station_reference sqlite PATH KEYFILE DEVICES PORT...
 *
 * The record must exist with its counter set (tolvik-cli record R
 * --next-serial N); it is no record for tolvik-cli afterwards (SQLite: no
 * high-water file is raised). The clock starts once every lane is connected.
 * Prints one line per device, "device SERIAL
 * RESULT work SECONDS" (the two statements' time), then "devices N seconds
 * WALL per_second RATE". */

#include "tolviklib.h"

#include <libpq-fe.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char *backend;
static const char *location;
static char key[8192];
static atomic_int devices_left;
static pthread_mutex_t output = PTHREAD_MUTEX_INITIALIZER;
/* Every lane connected, and main: the clock starts there. */
static pthread_barrier_t connected;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char *what, const char *why)
{
    fprintf(stderr, "bench_station_reference: %s: %s\n", what, why ? why : "?");
    exit(1);
}

static void report(long long serial, int result, double work)
{
    pthread_mutex_lock(&output);
    printf("device %lld %d work %.6f\n", serial, result, work);
    pthread_mutex_unlock(&output);
}

/* --- PostgreSQL: the server record's own two statements --- */

static PGresult *pg_run(PGconn *connection, const char *sql, int count, const char *const *values)
{
    PGresult *result = PQexecParams(connection, sql, count, NULL, values, NULL, NULL, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(sql, PQerrorMessage(connection));
    return result;
}

static void pg_lane(const char *url, const char *port)
{
    PGconn *connection = PQconnectdb(location);
    if (PQstatus(connection) != CONNECTION_OK)
        fail("connect", PQerrorMessage(connection));
    pthread_barrier_wait(&connected);
    while (atomic_fetch_sub(&devices_left, 1) > 0) {
        const double start = now();
        const char *row_values[] = {port, "1.0.3"};
        /* The server names the bench (from the login role) and the time. */
        PGresult *taken = pg_run(connection,
                                 "WITH taken AS (UPDATE counter SET next_serial = next_serial + 1"
                                 " WHERE id = 1 AND next_serial <= 4294967295"
                                 " RETURNING next_serial - 1 AS serial_number)"
                                 " INSERT INTO operations (port, operation, serial_number,"
                                 " hardware_version, outcome, station_run)"
                                 " SELECT $1, 'ident', serial_number, $2, 'reserved', NULL"
                                 " FROM taken RETURNING id, serial_number, started_utc",
                                 2, row_values);
        if (PQntuples(taken) != 1)
            fail("reserve", "no number left");
        char id[32], serial[32], started[64];
        snprintf(id, sizeof id, "%s", PQgetvalue(taken, 0, 0));
        snprintf(serial, sizeof serial, "%s", PQgetvalue(taken, 0, 1));
        snprintf(started, sizeof started, "%s", PQgetvalue(taken, 0, 2));
        PQclear(taken);
        const double reserved = now();
        const int32_t result =
            qarn_write_ident(url, key, (uint32_t)strtoul(serial, NULL, 10), "1.0.3");
        const double called = now();
        char code[16];
        snprintf(code, sizeof code, "%d", (int)result);
        /* The row found as the record finds its own: id, number, bench and start. */
        const char *outcome_values[] = {result == 0 ? "written" : "failed", code, id, serial,
                                        started};
        PQclear(pg_run(connection,
                       "UPDATE operations SET outcome = $1, result_code = $2"
                       " WHERE id = $3 AND serial_number IS NOT DISTINCT FROM $4::bigint"
                       " AND bench = session_user AND started_utc = $5::timestamptz"
                       " AND outcome = 'reserved'",
                       5, outcome_values));
        report(strtoll(serial, NULL, 10), result, (reserved - start) + (now() - called));
    }
    PQfinish(connection);
}

/* --- SQLite: the same work in the file --- */

static void sqlite_run(sqlite3 *db, const char *sql)
{
    char *error = NULL;
    if (sqlite3_exec(db, sql, NULL, NULL, &error) != SQLITE_OK)
        fail(sql, error);
}

static sqlite3_stmt *sqlite_prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) != SQLITE_OK)
        fail(sql, sqlite3_errmsg(db));
    return statement;
}

static void sqlite_step(sqlite3 *db, sqlite3_stmt *statement)
{
    const int status = sqlite3_step(statement);
    if (status != SQLITE_DONE && status != SQLITE_ROW)
        fail("step", sqlite3_errmsg(db));
}

static void sqlite_lane(const char *url, const char *port)
{
    sqlite3 *db = NULL;
    if (sqlite3_open(location, &db) != SQLITE_OK)
        fail("open", location);
    sqlite3_busy_timeout(db, 30000);
    sqlite_run(db, "PRAGMA synchronous = FULL");
    sqlite3_stmt *take = sqlite_prepare(db, "UPDATE counter SET next_serial = next_serial + 1"
                                            " WHERE id = 1 RETURNING next_serial - 1");
    sqlite3_stmt *add = sqlite_prepare(
        db, "INSERT INTO operations (started_utc, bench, port, operation, serial_number,"
            " hardware_version, outcome) VALUES (strftime('%Y-%m-%dT%H:%M:%fZ'), 'reference', ?,"
            " 'ident', ?, '1.0.3', 'reserved')");
    sqlite3_stmt *finish = sqlite_prepare(
        db, "UPDATE operations SET outcome = ?, result_code = ?,"
            " finished_utc = strftime('%Y-%m-%dT%H:%M:%fZ') WHERE id = ? AND outcome = 'reserved'");
    pthread_barrier_wait(&connected);
    while (atomic_fetch_sub(&devices_left, 1) > 0) {
        const double start = now();
        sqlite_run(db, "BEGIN IMMEDIATE");
        sqlite_step(db, take);
        const sqlite3_int64 serial = sqlite3_column_int64(take, 0);
        sqlite3_reset(take);
        sqlite3_bind_text(add, 1, port, -1, SQLITE_STATIC);
        sqlite3_bind_int64(add, 2, serial);
        sqlite_step(db, add);
        sqlite3_reset(add);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        sqlite_run(db, "COMMIT");
        const double reserved = now();
        const int32_t result = qarn_write_ident(url, key, (uint32_t)serial, "1.0.3");
        const double called = now();
        sqlite3_bind_text(finish, 1, result == 0 ? "written" : "failed", -1, SQLITE_STATIC);
        sqlite3_bind_int(finish, 2, result);
        sqlite3_bind_int64(finish, 3, id);
        sqlite_step(db, finish);
        sqlite3_reset(finish);
        report(serial, result, (reserved - start) + (now() - called));
    }
    sqlite3_finalize(take);
    sqlite3_finalize(add);
    sqlite3_finalize(finish);
    sqlite3_close(db);
}

static void *lane(void *port)
{
    char url[512];
    snprintf(url, sizeof url, "com://%s", (const char *)port);
    if (strcmp(backend, "postgres") == 0)
        pg_lane(url, port);
    else
        sqlite_lane(url, port);
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 6 || (strcmp(argv[1], "postgres") != 0 && strcmp(argv[1], "sqlite") != 0)) {
        fprintf(stderr, "usage: bench_station_reference postgres|sqlite LOCATION KEYFILE DEVICES "
                        "PORT...\n");
        return 2;
    }
    backend = argv[1];
    location = argv[2];
    FILE *file = fopen(argv[3], "rb");
    if (!file)
        fail("key file", argv[3]);
    const size_t length = fread(key, 1, sizeof key - 1, file);
    fclose(file);
    key[length] = '\0';
    atomic_store(&devices_left, atoi(argv[4]));
    const int lanes = argc - 5;
    pthread_t *threads = calloc((size_t)lanes, sizeof *threads);
    pthread_barrier_init(&connected, NULL, (unsigned)lanes + 1);
    for (int i = 0; i < lanes; ++i)
        pthread_create(&threads[i], NULL, lane, argv[5 + i]);
    pthread_barrier_wait(&connected);
    const double start = now();
    for (int i = 0; i < lanes; ++i)
        pthread_join(threads[i], NULL);
    const double wall = now() - start;
    printf("devices %d seconds %.3f per_second %.1f\n", atoi(argv[4]), wall,
           atoi(argv[4]) / wall);
    free(threads);
    return 0;
}
