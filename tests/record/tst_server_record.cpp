// The production record on a PostgreSQL server, against the private server
// that ctest starts: what the URI may hold, the bench role of the docs, the
// server's own guards, and a connection lost and mended.

#include "record/server/server_location.h"
#include "record/server/server_record.h"

#include "planned_operations.h"
#include "postgres_server.h"
#include "test_files.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Mode = ProductionRecord::OpenMode;

// Runs the statement as role over TCP, with its password from the password
// file; libpq's error text, empty when it ran.
QString as_role(const QString &database, const QString &role, const QString &statement)
{
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), "as-role");
        db.setConnectOptions(
            QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3")
                .arg(postgres_server::setting(postgres_server::cluster(), "PGPORT"), role,
                     database));
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(statement))
                error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase("as-role");
    return error;
}

} // namespace

class TestServerRecord : public QObject
{
    Q_OBJECT

private:
    QString _database;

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
    }

    void init()
    {
        if (QByteArray(QTest::currentTestFunction()).startsWith("locations"))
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
            3);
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
        auto owner = create(100);
        QVERIFY(owner);
        // The documented grants, run as the docs say.
        QProcess psql;
        psql.setProcessChannelMode(QProcess::MergedChannels);
        psql.start(postgres_server::setting(postgres_server::cluster(), "TOLVIK_PG_BINDIR")
                       + "/psql",
                   {"-v", "ON_ERROR_STOP=1", "-q", "-f",
                    QStringLiteral(TOLVIK_SOURCE_DIR) + "/docs/bench-role.sql",
                    postgres_server::socket_uri(_database)});
        QVERIFY(psql.waitForFinished(30000));
        QVERIFY2(psql.exitCode() == 0, psql.readAll().constData());
        QString error;
        postgres_server::admin_query(
            _database,
            {QStringLiteral("DROP ROLE IF EXISTS bench_%1").arg(_database),
             QStringLiteral("CREATE ROLE bench_%1 LOGIN PASSWORD 'pw-%1' IN ROLE tolvik_bench")
                 .arg(_database)},
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString role = "bench_" + _database;

        // The password comes from the password file, over TCP where the server asks for it.
        QTemporaryDir home;
        const QString passfile = home.filePath("pgpass");
        QVERIFY(test_files::write_file(
            passfile, QStringLiteral("127.0.0.1:*:%1:%2:pw-%1\n").arg(_database, role).toUtf8()));
        QFile::setPermissions(passfile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qputenv("PGPASSFILE", QFile::encodeName(passfile));
        const QString uri =
            QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
                .arg(role, postgres_server::setting(postgres_server::cluster(), "PGPORT"),
                     _database);
        Problem problem;
        auto bench = ServerRecord::open(uri, Mode::MustExist, &problem);
        QVERIFY2(bench, qPrintable(problem.message));
        // A station's row, with its run.
        PlannedOperation station = planned_ident();
        station.station_run = QStringLiteral("line3-0800");
        const auto reservation = bench->reserve(station, &problem);
        QVERIFY2(reservation, qPrintable(problem.message));
        QCOMPARE(*reservation->serial_number, quint64(100));
        QVERIFY2(bench->finish(reservation->row, Outcome::Written, 0, &problem),
                 qPrintable(problem.message));
        PlannedOperation given = planned_ident();
        given.serial_number = 500;
        QVERIFY2(bench->reserve(given, &problem), qPrintable(problem.message));
        QVERIFY(bench->rows(&problem));

        // What a bench must never do, even with a client of its own.
        const QStringList forbidden = {
            "UPDATE counter SET next_serial = 3",
            "DELETE FROM operations",
            "TRUNCATE operations",
            "UPDATE operations SET outcome = 'failed' WHERE outcome = 'written'",
            "UPDATE operations SET serial_number = 7",
            QStringLiteral("INSERT INTO operations (bench, port, operation, outcome)"
                           " VALUES ('b', 'p', 'key', 'written')"),
            QStringLiteral("INSERT INTO counter (id, next_serial) VALUES (1, 2)"
                           " ON CONFLICT (id) DO UPDATE SET next_serial = 2"),
            "UPDATE schema_version SET version = 0",
            "DROP TABLE operations",
            "CREATE TABLE mine (x int)",
        };
        for (const QString &statement : forbidden)
            QVERIFY2(!as_role(_database, role, statement).isEmpty(), qPrintable(statement));
        QVERIFY(!bench->set_next_serial(50, &problem));
        QCOMPARE(postgres_server::admin_query(_database, {"SELECT next_serial FROM counter"})
                     .toLongLong(),
                 501);
        QCOMPARE(postgres_server::admin_query(_database, {"SELECT count(*) FROM operations"})
                     .toLongLong(),
                 2);
        QCOMPARE(postgres_server::admin_query(
                     _database, {"SELECT outcome FROM operations WHERE serial_number = 100"})
                     .toString(),
                 QString("written"));
        // Moving it forward is what taking a number does.
        QVERIFY(
            as_role(_database, role, "UPDATE counter SET next_serial = next_serial + 1").isEmpty());
        qunsetenv("PGPASSFILE");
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
