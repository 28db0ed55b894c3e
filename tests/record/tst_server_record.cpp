// The production record on a PostgreSQL server, against the private server
// that ctest starts: what the URI may hold, the bench role of the docs, the
// server's own guards, and a connection lost and mended.

#include "record/server/server_connection.h"
#include "record/server/server_location.h"
#include "record/server/server_record.h"

#include "planned_operations.h"
#include "postgres_server.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Mode = ProductionRecord::OpenMode;

// Every role the tests make gives this password over TCP, from the password
// file that initTestCase writes.
constexpr char ROLE_PASSWORD[] = "role-pw-4c1d";

// A session of one role over TCP, as a client of its own would hold it.
class RoleSession
{
public:
    RoleSession(const QString &database, const QString &role)
        : _name(QStringLiteral("as-%1-%2").arg(role).arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), _name);
        db.setConnectOptions(
            QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3")
                .arg(postgres_server::setting(postgres_server::cluster(), "PGPORT"), role,
                     database));
        if (!db.open())
            _open_error = db.lastError().text();
    }
    ~RoleSession()
    {
        QSqlDatabase::database(_name, false).close();
        QSqlDatabase::removeDatabase(_name);
    }
    RoleSession(const RoleSession &) = delete;
    RoleSession &operator=(const RoleSession &) = delete;

    // Runs the statements in turn; the error text of the first that failed,
    // empty when all ran.
    QString exec(const QStringList &statements)
    {
        if (!_open_error.isEmpty())
            return _open_error;
        QSqlDatabase db = QSqlDatabase::database(_name, false);
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            if (!query.exec(statement))
                return query.lastError().text();
        }
        return QString();
    }

private:
    QString _name;
    QString _open_error;
};

QString as_role(const QString &database, const QString &role, const QString &statement)
{
    RoleSession session(database, role);
    return session.exec({statement});
}

QString tcp_uri(const QString &role, const QString &database)
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(role, postgres_server::setting(postgres_server::cluster(), "PGPORT"), database);
}

// Runs docs/bench-role.sql with psql as role, as the docs say; psql's
// output, empty when it succeeded.
QString run_bench_role_sql(const QString &uri)
{
    QProcess psql;
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(postgres_server::setting(postgres_server::cluster(), "TOLVIK_PG_BINDIR") + "/psql",
               {"-v", "ON_ERROR_STOP=1", "-q", "-f",
                QStringLiteral(TOLVIK_SOURCE_DIR) + "/docs/bench-role.sql", uri});
    if (!psql.waitForFinished(30000))
        return QStringLiteral("psql did not finish");
    const QString output = QString::fromUtf8(psql.readAll());
    return psql.exitCode() == 0 ? QString() : QStringLiteral("psql: ") + output;
}

} // namespace

class TestServerRecord : public QObject
{
    Q_OBJECT

private:
    QString _database;
    QTemporaryDir _home;
    QString _owner;
    QString _bench;
    QString _rogue;

    // The line of the docs' set-up on this test's database: the
    // administrator's steps, the record made by its owner, and bench-role.sql
    // run by the owner; two bench roles.
    bool make_line()
    {
        _owner = "owner_" + _database;
        _bench = "bench_" + _database;
        _rogue = "rogue_" + _database;
        QString error;
        postgres_server::admin_query(
            _database,
            {QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(_owner, ROLE_PASSWORD),
             QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(_database, _owner),
             QStringLiteral("REVOKE CONNECT ON DATABASE %1 FROM PUBLIC").arg(_database),
             QStringLiteral("REVOKE EXECUTE ON FUNCTION lo_creat(integer), lo_create(oid),"
                            " lo_from_bytea(oid, bytea), lo_import(text), lo_import(text, oid)"
                            " FROM PUBLIC"),
             // Roles are the cluster's, shared by the tests that run at once.
             QStringLiteral("DO $$ BEGIN CREATE ROLE tolvik_bench NOLOGIN;"
                            " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;"
                            " END $$"),
             QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE tolvik_bench")
                 .arg(_bench, ROLE_PASSWORD),
             QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE tolvik_bench")
                 .arg(_rogue, ROLE_PASSWORD)},
            &error);
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        Problem problem;
        {
            auto record =
                ServerRecord::open(tcp_uri(_owner, _database), Mode::CreateIfMissing, &problem);
            if (!record || !record->set_next_serial(100, &problem)) {
                qWarning("%s", qPrintable(problem.message));
                return false;
            }
        }
        error = run_bench_role_sql(tcp_uri(_owner, _database));
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return error.isEmpty();
    }

    std::unique_ptr<ServerRecord> create(quint64 next)
    {
        Problem problem;
        auto record = ServerRecord::open(postgres_server::socket_uri(_database),
                                         Mode::CreateIfMissing, &problem);
        if (!record || !record->set_next_serial(next, &problem))
            qWarning("%s", qPrintable(problem.message));
        return record;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!postgres_server::cluster().isEmpty(),
                 "run by ctest, which starts the server (fixture \"postgres\")");
        // Every role of these tests gives the same password over TCP.
        const QString passfile = _home.filePath("pgpass");
        QVERIFY(test_files::write_file(passfile,
                                       QByteArray("127.0.0.1:*:*:*:") + ROLE_PASSWORD + "\n"));
        QFile::setPermissions(passfile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qputenv("PGPASSFILE", QFile::encodeName(passfile));
    }

    void init()
    {
        const QByteArray test = QTest::currentTestFunction();
        if (test.startsWith("locations") || test.startsWith("connect_failures"))
            return;
        QString error;
        _database = postgres_server::create_database(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void locations_are_taken_as_libpq_reads_them_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QStringList>("conninfo"); // parts the connect options hold
        QTest::addColumn<QString>("refusal"); // the start of the refusal, or empty
        QTest::newRow("user, host and database")
            << "postgresql://bench@records.example/line3"
            << QStringList {"user='bench'", "host='records.example'", "dbname='line3'"} << "";
        QTest::newRow("the short scheme") << "postgres://bench@records.example/line3"
                                          << QStringList {"host='records.example'"} << "";
        QTest::newRow("several hosts, the writable one chosen")
            << "postgresql://bench@db1:5432,db2:5433/line3?target_session_attrs=read-write"
            << QStringList {"host='db1,db2'", "port='5432,5433'",
                            "target_session_attrs='read-write'"}
            << "";
        QTest::newRow("TLS with the server's name checked")
            << "postgresql://bench@records.example/line3?sslmode=verify-full&sslrootcert=/etc/"
               "ca.pem"
            << QStringList {"sslmode='verify-full'", "sslrootcert='/etc/ca.pem'"} << "";
        QTest::newRow("a service of the service file")
            << "postgresql:///?service=line3" << QStringList {"service='line3'"} << "";
        QTest::newRow("a socket folder as host")
            << "postgresql://%2Fvar%2Frun%2Fpostgresql/line3"
            << QStringList {"host='/var/run/postgresql'"} << "";
        QTest::newRow("a quote in a value stays inside its quotes")
            << "postgresql:///line3?application_name=it%27s%20bench%5C7"
            << QStringList {"application_name='it\\'s bench\\\\7'"} << "";
        QTest::newRow("a password before the host is refused")
            << "postgresql://bench:s3cret@records.example/line3" << QStringList()
            << "The record's URI carries a password";
        QTest::newRow("a password as parameter is refused")
            << "postgresql://bench@records.example/line3?password=s3cret" << QStringList()
            << "The record's URI carries a password";
        QTest::newRow("the TLS key's pass phrase is refused")
            << "postgresql://bench@records.example/line3?sslpassword=s3cret" << QStringList()
            << "The record's URI carries a password";
        QTest::newRow("an unknown parameter is refused")
            << "postgresql://records.example/line3?colour=red" << QStringList()
            << "Not a PostgreSQL connection URI: invalid URI query parameter";
        QTest::newRow("options lowering synchronous_commit are refused")
            << "postgresql://bench@records.example/line3?options=-csynchronous_commit%3Dlocal"
            << QStringList() << "The record's URI sets synchronous_commit";
        QTest::newRow("a ';' that the driver would change is refused")
            << "postgresql:///line3?application_name=a%3Bb" << QStringList()
            << "The record's URI gives application_name with a ';'";
    }

    void locations_are_taken_as_libpq_reads_them()
    {
        QFETCH(QString, uri);
        QFETCH(QStringList, conninfo);
        QFETCH(QString, refusal);
        QVERIFY(is_server_location(uri));
        Problem problem;
        const std::optional<ServerLocation> location = parse_server_location(uri, &problem);
        if (refusal.isEmpty()) {
            QVERIFY2(location, qPrintable(problem.message));
            QVERIFY2(problem.message.isEmpty(), qPrintable(problem.message));
            for (const QString &part : conninfo)
                QVERIFY2(location->conninfo.contains(part), qPrintable(location->conninfo));
        } else {
            QVERIFY2(problem.message.startsWith(refusal), qPrintable(problem.message));
            // No location at all, so no connection string either.
            QVERIFY(!location);
            // The secret is in no message.
            QVERIFY(!problem.message.contains("s3cret"));
        }
        QCOMPARE(!check_no_secret_in_location(uri, nullptr), refusal.contains("password"));
    }

    void locations_that_are_no_uri_are_files_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("a file") << "line3.sqlite";
        QTest::newRow("a path holding the scheme") << "./postgresql://line3";
        QTest::newRow("the scheme in capitals, which libpq does not take") << "POSTGRESQL://x/y";
        QTest::newRow("a Windows path") << "C:\\records\\line3.sqlite";
    }

    void locations_that_are_no_uri_are_files()
    {
        QFETCH(QString, location);
        QVERIFY(!is_server_location(location));
        QVERIFY(check_no_secret_in_location(location, nullptr));
    }

    void connect_failures_of_a_failover_are_waited_for_data()
    {
        QTest::addColumn<QString>("text"); // libpq's message
        QTest::addColumn<bool>("transient");
        QTest::newRow("refused") << "connection to server at \"db1\" (10.0.0.1), port 5432 "
                                    "failed: Connection refused"
                                 << true;
        QTest::newRow("the postmaster killed")
            << "FATAL:  terminating connection due to unexpected postmaster exit" << true;
        QTest::newRow("TLS cut off") << "SSL SYSCALL error: EOF detected" << true;
        QTest::newRow("TLS answered by a server starting")
            << "server sent an error response during SSL exchange" << true;
        QTest::newRow("a peer gone silent")
            << "connection to server at \"db1\", port 5432 failed: Connection timed out" << true;
        QTest::newRow("the connect timeout") << "timeout expired" << true;
        QTest::newRow("reset") << "could not receive data from server: Connection reset by peer"
                               << true;
        QTest::newRow("starting up") << "FATAL:  the database system is starting up" << true;
        QTest::newRow("a wrong password")
            << "FATAL:  password authentication failed for user \"bench7\"" << false;
        QTest::newRow("an unknown role") << "FATAL:  role \"bench8\" does not exist" << false;
        QTest::newRow("a bad certificate")
            << "server certificate for \"db1\" does not match host name \"db2\"" << false;
        QTest::newRow("no pg_hba line")
            << "FATAL:  no pg_hba.conf entry for host \"10.0.3.7\", user \"bench7\"" << false;
    }

    void connect_failures_of_a_failover_are_waited_for()
    {
        QFETCH(QString, text);
        QFETCH(bool, transient);
        QCOMPARE(ServerConnection::transient_connect_failure(text), transient);
    }

    void a_new_record_has_its_schema_version_in_a_table()
    {
        QVERIFY(create(1000));
        QCOMPARE(
            postgres_server::admin_query(_database, {"SELECT version FROM schema_version"}).toInt(),
            RECORD_SCHEMA_VERSION);
        QCOMPARE(postgres_server::admin_query(_database, {"SELECT next_serial FROM counter"})
                     .toLongLong(),
                 1000);
    }

    void databases_that_hold_no_record_of_this_program_are_refused_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::newRow("an empty database") << QString() << "Not a production record";
        QTest::newRow("a record of a newer schema is left alone")
            << "UPDATE schema_version SET version = 99"
            << "has schema 99, newer than";
    }

    void databases_that_hold_no_record_of_this_program_are_refused()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        if (!sql.isEmpty()) {
            QVERIFY(create(1));
            QString error;
            postgres_server::admin_query(_database, {sql}, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        Problem problem;
        QVERIFY(
            !ServerRecord::open(postgres_server::socket_uri(_database), Mode::MustExist, &problem));
        // No record there, or one of a schema this program does not know.
        QVERIFY2(problem.kind == Problem::Kind::NotFound || problem.kind == Problem::Kind::Damaged,
                 qPrintable(problem.message));
        QVERIFY2(problem.message.contains(message), qPrintable(problem.message));
        QCOMPARE(postgres_server::admin_query(_database,
                                              {"SELECT to_regclass('schema_version') IS NOT NULL"})
                     .toBool(),
                 !sql.isEmpty());
    }

    void a_record_of_schema_2_gains_the_station_run_and_keeps_its_rows()
    {
        auto owner = create(10);
        QVERIFY(owner);
        QVERIFY(owner->reserve(planned_ident(), nullptr));
        owner.reset();
        // As the previous release left it.
        QString error;
        postgres_server::admin_query(_database,
                                     {"DROP INDEX operations_station_run",
                                      "ALTER TABLE operations DROP COLUMN station_run",
                                      "UPDATE schema_version SET version = 2"},
                                     &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Problem problem;
        auto record =
            ServerRecord::open(postgres_server::socket_uri(_database), Mode::MustExist, &problem);
        QVERIFY2(record, qPrintable(problem.message));
        QCOMPARE(
            postgres_server::admin_query(_database, {"SELECT version FROM schema_version"}).toInt(),
            RECORD_SCHEMA_VERSION);
        QCOMPARE(record->rows(nullptr)->size(), 1);
        QVERIFY(record->rows(nullptr)->at(0).station_run.isEmpty());
        PlannedOperation station = planned_ident();
        station.station_run = QStringLiteral("line3-0800");
        QCOMPARE(*record->reserve(station, &problem)->serial_number, quint64(11));
        QCOMPARE(record->station_run_rows("line3-0800", &problem)->size(), 1);
        // The record keeps no longer a run than the rules take.
        postgres_server::admin_query(
            _database,
            {QStringLiteral("INSERT INTO operations (bench, port, operation, outcome, station_run)"
                            " VALUES ('b', 'p', 'key', 'reserved', '%1')")
                 .arg(QString(65, QLatin1Char('r')))},
            &error);
        QVERIFY2(error.contains("check"), qPrintable(error));
    }

    void the_server_refuses_one_number_in_two_live_rows_whatever_the_client()
    {
        QVERIFY(create(1));
        QString error;
        postgres_server::admin_query(
            _database,
            {"INSERT INTO operations (bench, port, operation, serial_number, outcome)"
             " VALUES ('b', 'p', 'ident', 5, 'reserved'), ('b', 'p', 'ident', 5, 'reserved')"},
            &error);
        QVERIFY2(error.contains("operations_serial_in_use"), qPrintable(error));
    }

    void a_bench_role_does_its_work_and_nothing_more()
    {
        QVERIFY(make_line());
        Problem problem;
        auto bench = ServerRecord::open(tcp_uri(_bench, _database), Mode::MustExist, &problem);
        QVERIFY2(bench, qPrintable(problem.message));
        // A station's row, with its run.
        PlannedOperation station = planned_ident();
        station.station_run = QStringLiteral("line3-0800");
        const auto reservation = bench->reserve(station, &problem);
        QVERIFY2(reservation, qPrintable(problem.message));
        QCOMPARE(*reservation->serial_number, quint64(100));
        QVERIFY2(bench->finish(reservation->row, Outcome::Written, 0, &problem),
                 qPrintable(problem.message));
        const auto failed = bench->reserve(planned_ident(), &problem);
        QVERIFY2(failed, qPrintable(problem.message));
        QVERIFY(bench->finish(failed->row, Outcome::Failed, 3, &problem));
        // A number the counter handed out, given again: the retry of a failed one.
        PlannedOperation given = planned_ident();
        given.serial_number = 101;
        QVERIFY2(bench->reserve(given, &problem), qPrintable(problem.message));
        QVERIFY(bench->rows(&problem));
        // The server names the bench, from its login role.
        QCOMPARE(postgres_server::admin_query(
                     _database, {"SELECT count(*) FROM operations WHERE bench = '" + _bench + "'"})
                     .toLongLong(),
                 3);

        // What a bench must never do, even with a client of its own.
        const QStringList forbidden = {
            "UPDATE counter SET next_serial = 3",
            "DELETE FROM operations",
            "TRUNCATE operations",
            "UPDATE operations SET outcome = 'failed' WHERE outcome = 'written'",
            "UPDATE operations SET serial_number = 7",
            QStringLiteral("INSERT INTO operations (port, operation, outcome)"
                           " VALUES ('p', 'key', 'written')"),
            QStringLiteral("INSERT INTO counter (id, next_serial) VALUES (1, 2)"
                           " ON CONFLICT (id) DO UPDATE SET next_serial = 2"),
            "UPDATE schema_version SET version = 0",
            "DROP TABLE operations",
            "CREATE TABLE mine (x int)",
        };
        for (const QString &statement : forbidden)
            QVERIFY2(!as_role(_database, _bench, statement).isEmpty(), qPrintable(statement));
        QVERIFY(!bench->set_next_serial(50, &problem));
        QCOMPARE(postgres_server::admin_query(_database, {"SELECT next_serial FROM counter"})
                     .toLongLong(),
                 102);
        QCOMPARE(postgres_server::admin_query(_database, {"SELECT count(*) FROM operations"})
                     .toLongLong(),
                 3);
        QCOMPARE(postgres_server::admin_query(
                     _database, {"SELECT outcome FROM operations WHERE serial_number = 100"})
                     .toString(),
                 QString("written"));
        // Moving it forward by one is what taking a number does.
        QVERIFY(as_role(_database, _bench, "UPDATE counter SET next_serial = next_serial + 1")
                    .isEmpty());
    }

    void every_function_of_the_schema_sets_its_search_path()
    {
        QVERIFY(make_line());
        QString error;
        const QVariant unguarded = postgres_server::admin_query(
            _database,
            {"SELECT string_agg(p.proname, ', ') FROM pg_proc p"
             " JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public'"
             " AND NOT coalesce(p.proconfig @> '{\"search_path=pg_catalog, pg_temp\"}', false)"},
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(unguarded.isNull(), qPrintable(unguarded.toString()));
        QVERIFY(
            postgres_server::admin_query(_database,
                                         {"SELECT count(*) FROM pg_proc p JOIN pg_namespace n"
                                          " ON n.oid = p.pronamespace WHERE n.nspname = 'public'"})
                .toInt()
            >= 2);
    }

    // A second bench's attacks, each on a line where the first bench holds
    // a reserved row (100) during its device write: each is refused, and
    // afterwards the line goes on as if it had not been tried.
    void a_bench_cannot_cheat_the_line_data()
    {
        QTest::addColumn<QStringList>("statements"); // in one session, the last refused
        QTest::newRow("a temporary pg_class of its own shadows the owner's check")
            << QStringList {"CREATE TEMP TABLE pg_class (oid oid, relowner oid)",
                            "INSERT INTO pg_temp.pg_class SELECT 'counter'::regclass,"
                            " (SELECT oid FROM pg_roles WHERE rolname = current_user)",
                            "UPDATE counter SET next_serial = 50"};
        QTest::newRow("a temporary table at all") << QStringList {"CREATE TEMP TABLE t (x int)"};
        QTest::newRow("a large object") << QStringList {"SELECT lo_create(0)"};
        QTest::newRow("the counter moved back")
            << QStringList {"UPDATE counter SET next_serial = 100"};
        QTest::newRow("the counter past the last number")
            << QStringList {"UPDATE counter SET next_serial = 4294967296"};
        QTest::newRow("the counter moved ahead by more than one")
            << QStringList {"UPDATE counter SET next_serial = next_serial + 2"};
        QTest::newRow("a row planted at the counter's next number")
            << QStringList {"INSERT INTO operations (port, operation, serial_number, outcome)"
                            " VALUES ('p', 'ident', 101, 'reserved')"};
        QTest::newRow("a row planted at the last number")
            << QStringList {"INSERT INTO operations (port, operation, serial_number, outcome)"
                            " VALUES ('p', 'ident', 4294967295, 'reserved')"};
        QTest::newRow("another bench's reserved row settled")
            << QStringList {"UPDATE operations SET outcome = 'failed' WHERE outcome = 'reserved'"};
        QTest::newRow("another bench's reserved row given a result")
            << QStringList {"UPDATE operations SET result_code = 0 WHERE serial_number = 100"};
        QTest::newRow("posing as another bench")
            << QStringList {"INSERT INTO operations (bench, port, operation, outcome)"
                            " VALUES ('someone', 'p', 'key', 'reserved')"};
        QTest::newRow("a digest of 100,000 characters")
            << QStringList {"INSERT INTO operations (port, operation, firmware_sha256, outcome)"
                            " VALUES ('p', 'firmware', repeat('a', 100000), 'reserved')"};
        QTest::newRow("a port of 100,000 characters")
            << QStringList {"INSERT INTO operations (port, operation, outcome)"
                            " VALUES (repeat('p', 100000), 'key', 'reserved')"};
        QTest::newRow("a hardware version of 100,000 characters")
            << QStringList {"INSERT INTO operations (port, operation, hardware_version, outcome)"
                            " VALUES ('p', 'key', repeat('1', 100000), 'reserved')"};
        QTest::newRow("a function of its own in the schema")
            << QStringList {"CREATE FUNCTION public.now() RETURNS timestamptz LANGUAGE sql"
                            " AS $$ SELECT timestamptz '2000-01-01' $$"};
    }

    void a_bench_cannot_cheat_the_line()
    {
        QFETCH(QStringList, statements);
        QVERIFY(make_line());
        Problem problem;
        auto bench = ServerRecord::open(tcp_uri(_bench, _database), Mode::MustExist, &problem);
        QVERIFY2(bench, qPrintable(problem.message));
        const auto writing = bench->reserve(planned_ident(), &problem);
        QVERIFY2(writing, qPrintable(problem.message));
        QCOMPARE(*writing->serial_number, quint64(100));

        {
            RoleSession rogue(_database, _rogue);
            const QString refusal = rogue.exec(statements);
            QVERIFY2(!refusal.isEmpty(), qPrintable(statements.last()));
        }

        QCOMPARE(postgres_server::admin_query(_database, {"SELECT next_serial FROM counter"})
                     .toLongLong(),
                 101);
        QCOMPARE(postgres_server::admin_query(_database, {"SELECT count(*) FROM operations"})
                     .toLongLong(),
                 1);
        QVERIFY2(bench->finish(writing->row, Outcome::Written, 0, &problem),
                 qPrintable(problem.message));
        const auto next = bench->reserve(planned_ident(), &problem);
        QVERIFY2(next, qPrintable(problem.message));
        QCOMPARE(*next->serial_number, quint64(101));
        const auto rows = bench->rows(&problem);
        QVERIFY(rows);
        for (const RecordRow &row : *rows)
            QCOMPARE(row.bench, _bench);
    }

    void a_held_counter_lock_delays_a_bench_only_within_its_window()
    {
        QVERIFY(make_line());
        qputenv("TOLVIK_RECORD_RETRY_SECONDS", "2");
        Problem problem;
        auto bench = ServerRecord::open(tcp_uri(_bench, _database), Mode::MustExist, &problem);
        QVERIFY2(bench, qPrintable(problem.message));
        {
            RoleSession rogue(_database, _rogue);
            QVERIFY(rogue.exec({"BEGIN", "SELECT * FROM counter FOR UPDATE"}).isEmpty());
            QElapsedTimer timer;
            timer.start();
            QVERIFY(!bench->reserve(planned_ident(), &problem));
            QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
            // Who holds it, so that the server's administrator can end that session.
            QVERIFY2(problem.message.contains(_rogue), qPrintable(problem.message));
        }
        qunsetenv("TOLVIK_RECORD_RETRY_SECONDS");
        // Nothing was spent, and with the holder gone the line goes on.
        QCOMPARE(postgres_server::admin_query(_database, {"SELECT count(*) FROM operations"})
                     .toLongLong(),
                 0);
        const auto reservation = bench->reserve(planned_ident(), &problem);
        QVERIFY2(reservation, qPrintable(problem.message));
        QCOMPARE(*reservation->serial_number, quint64(100));
    }

    void the_owner_mends_what_no_bench_may()
    {
        QVERIFY(make_line());
        Problem problem;
        auto owner = ServerRecord::open(tcp_uri(_owner, _database), Mode::MustExist, &problem);
        QVERIFY2(owner, qPrintable(problem.message));
        auto bench = ServerRecord::open(tcp_uri(_bench, _database), Mode::MustExist, &problem);
        const auto left = bench->reserve(planned_ident(), &problem);
        QVERIFY(left);
        // The owner settles a bench's row, gives a number ahead of the
        // counter, and sets the counter.
        QVERIFY2(owner->resolve(left->row, Outcome::Failed, {"supervisor", "desk"}, &problem),
                 qPrintable(problem.message));
        PlannedOperation ahead = planned_ident();
        ahead.serial_number = 5000;
        QVERIFY2(owner->reserve(ahead, &problem), qPrintable(problem.message));
        QVERIFY2(owner->set_next_serial(6000, &problem), qPrintable(problem.message));
        QCOMPARE(*owner->next_serial(&problem), quint64(6000));
        // A bench gives no number ahead of the counter.
        PlannedOperation given = planned_ident();
        given.serial_number = 7000;
        QVERIFY(!bench->reserve(given, &problem));
        QVERIFY2(problem.message.contains("owner"), qPrintable(problem.message));
        QCOMPARE(*owner->next_serial(&problem), quint64(6000));
    }

    void a_service_file_names_the_whole_connection()
    {
        QVERIFY(create(64));
        // libpq reads the service file itself; the URI only names the service.
        QTemporaryDir home;
        const QString services = home.filePath("pg_service.conf");
        QVERIFY(test_files::write_file(
            services,
            QStringLiteral("[line3]\nhost=%1\nport=%2\nuser=tolvik_admin\ndbname=%3\n")
                .arg(postgres_server::setting(postgres_server::cluster(), "PGHOST"),
                     postgres_server::setting(postgres_server::cluster(), "PGPORT"), _database)
                .toUtf8()));
        qputenv("PGSERVICEFILE", QFile::encodeName(services));
        Problem problem;
        auto record = ServerRecord::open("postgresql:///?service=line3", Mode::MustExist, &problem);
        qunsetenv("PGSERVICEFILE");
        QVERIFY2(record, qPrintable(problem.message));
        QCOMPARE(*record->next_serial(&problem), quint64(64));
    }

    void a_lost_connection_is_mended_within_the_retry_window()
    {
        auto record = create(10);
        const auto reservation = record->reserve(planned_ident(), nullptr);
        QVERIFY(reservation);
        QString error;
        QVERIFY2(postgres_server::end_sessions(_database, &error), qPrintable(error));
        Problem problem;
        QVERIFY2(record->finish(reservation->row, Outcome::Written, 0, &problem),
                 qPrintable(problem.message));
        const auto rows = record->rows(&problem);
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->first().outcome, QString("written"));
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(rows->first().finished_utc)
                    .hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestServerRecord)
#include "tst_server_record.moc"
