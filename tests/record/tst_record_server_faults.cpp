// Benches on a production record on a PostgreSQL server while the server
// fails: tolvik-cli as whole processes writing simulators, on a private
// cluster of this test's own (scripts/postgres-cluster), which the test
// restarts, stops, and fails over to a synchronous standby. Afterwards the
// record's rows and the simulators' stores must agree: nothing written is
// lost, no number reaches two devices, and every bench's exit status says
// what happened.

#include "dropping_link.h"
#include "server_benches.h"
#include "stalling_proxy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <optional>
#include <vector>

class TestRecordServerFaults : public QObject, private ServerBenches
{
    Q_OBJECT

private:
    QString on_primary(const QStringList &statements)
    {
        QString error;
        postgres_server::admin_query("postgres", statements, &error, _primary);
        return error;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (skip_unless_root())
            return;
        QVERIFY(_work.isValid());
        QVERIFY(test_files::write_key_file(key_file(), KEY));
        _primary = _work.filePath("primary");
        QVERIFY(postgres_server::cluster_script({"start", _primary}));
        // Over TCP the administrator too gives a password.
        QString error;
        postgres_server::admin_query("postgres", {"ALTER ROLE tolvik_admin PASSWORD 'admin-pw-7e'"},
                                     &error, _primary);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        _passfile = _work.filePath("pgpass");
        QVERIFY(test_files::write_file(_passfile, "*:*:*:tolvik_admin:admin-pw-7e\n"));
        QFile::setPermissions(_passfile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void cleanupTestCase()
    {
        if (!_primary.isEmpty())
            postgres_server::cluster_script({"stop", _primary});
    }

    void init()
    {
        // Whatever an earlier case left, the server runs.
        QVERIFY(postgres_server::cluster_script({"resume", _primary}));
        QString error;
        _database = postgres_server::create_database(&error, _primary);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        _uri = postgres_server::socket_uri(_database, "tolvik_admin", _primary);
        QVERIFY(make_record(_uri, 1000));
    }

    void a_server_restarted_while_benches_run_loses_nothing()
    {
        std::vector<Bench> benches = start_benches(12, 700, _uri);
        // Twice, at moments when some benches reserve and others write.
        QThread::msleep(300);
        QVERIFY(postgres_server::cluster_script({"restart", _primary}));
        QThread::msleep(400);
        QVERIFY(postgres_server::cluster_script({"restart", _primary}));
        finish_benches(benches);
        // The retry window outlasts a restart: every bench goes on.
        for (const Bench &bench : benches)
            QVERIFY2(bench.run.status == 0, bench.run.err.constData());
        check_record_and_devices(benches, rows(_uri));
    }

    void a_connection_dropped_during_the_write_is_made_again_for_the_outcome()
    {
        std::vector<Bench> benches = start_benches(4, 1200, _uri);
        QVERIFY(wait_until_writing(benches));
        QString error;
        QVERIFY2(postgres_server::end_sessions(_database, &error, _primary), qPrintable(error));
        finish_benches(benches);
        for (const Bench &bench : benches)
            QVERIFY2(bench.run.status == 0, bench.run.err.constData());
        check_record_and_devices(benches, rows(_uri));
    }

    void a_server_down_past_the_retry_window_leaves_the_rows_reserved_with_status_5()
    {
        QProcessEnvironment environment;
        environment.insert("TOLVIK_RECORD_RETRY_SECONDS", "2");
        // Answers late enough for the crash to come first, within the library's 2 s.
        std::vector<Bench> benches = start_benches(4, 1800, _uri, environment);
        QVERIFY(wait_until_writing(benches));
        QVERIFY(postgres_server::cluster_script({"crash", _primary}));
        // Benches that start while it is down send nothing.
        std::vector<Bench> late = start_benches(2, 0, _uri, environment);
        finish_benches(benches);
        finish_benches(late);
        for (const Bench &bench : benches) {
            QVERIFY2(bench.run.status == 5, bench.run.err.constData());
            QVERIFY2(bench.run.last_line().contains("cannot record the outcome (tried for 2 s)"),
                     qPrintable(bench.run.last_line()));
            QVERIFY(bench.run.out.isEmpty());
        }
        for (const Bench &bench : late) {
            QVERIFY2(bench.run.status == 3, bench.run.err.constData());
            QVERIFY(bench.device->received_nothing());
        }
        QVERIFY(postgres_server::cluster_script({"resume", _primary}));
        const QVector<Row> all = rows(_uri);
        QCOMPARE(all.size(), 4);
        for (const Row &row : all)
            QCOMPARE(row.outcome, QString("reserved"));
        benches.insert(benches.end(), std::make_move_iterator(late.begin()),
                       std::make_move_iterator(late.end()));
        check_record_and_devices(benches, all);
        // The plain listing shows them as such too.
        const Run listing = cli({"record", _uri});
        QCOMPARE(listing.status, 0);
        QCOMPARE(listing.out.count(" reserved"), 4);
        // Once its device has been checked, a person settles each row.
        const Run reserved = cli({"resolve", _uri});
        QCOMPARE(reserved.status, 0);
        QVERIFY2(reserved.err.contains("4 row(s) left reserved"), reserved.err.constData());
        const Run settled =
            cli({"resolve", _uri, "--row", QString::number(all.first().id), "--written"});
        QVERIFY2(settled.status == 0, settled.err.constData());
        const QVector<Row> after = rows(_uri);
        QCOMPARE(after.first().outcome, QString("written"));
        QVERIFY(!after.first().finished.isEmpty());
        QCOMPARE(
            cli({"resolve", _uri, "--row", QString::number(all.first().id), "--failed"}).status, 3);
    }

    void benches_killed_at_any_moment_leave_no_number_twice()
    {
        std::vector<Bench> benches = start_benches(16, 400, _uri);
        QElapsedTimer timer;
        timer.start();
        // Each at its own moment: before, during or after its reservation,
        // inside the device call, or around its outcome.
        for (size_t i = 0; i < benches.size(); ++i) {
            const qint64 at = qint64(i) * 60;
            while (timer.elapsed() < at)
                QThread::msleep(5);
            ::kill(pid_t(benches[i].process->processId()), SIGKILL);
            benches[i].killed = true;
        }
        finish_benches(benches);
        QVector<Row> all = rows(_uri);
        check_record_and_devices(benches, all);
        // The numbers the killed benches held are never handed out again.
        std::vector<Bench> after = start_benches(4, 0, _uri);
        finish_benches(after);
        for (const Bench &bench : after)
            QVERIFY2(bench.run.status == 0, bench.run.err.constData());
        benches.insert(benches.end(), std::make_move_iterator(after.begin()),
                       std::make_move_iterator(after.end()));
        check_record_and_devices(benches, rows(_uri));
    }

    // A network that goes silent, at each phase of a bench's run: no bench
    // waits longer than its retry window and a few seconds, and each ends
    // with the status and the row that the docs give for its phase.
    void a_silent_network_holds_no_bench_past_its_window_data()
    {
        QTest::addColumn<QString>("silence"); // "proxy" or "kernel"
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("status");
        for (const char *silence : {"proxy", "kernel"}) {
            const QString by = silence == QLatin1String("proxy")
                ? QStringLiteral("a proxy that stops forwarding")
                : QStringLiteral("a kernel dropping in a namespace");
            QTest::addRow("%s, connecting", qPrintable(by)) << silence << "connecting" << 3;
            QTest::addRow("%s, reserving, the answer held", qPrintable(by))
                << silence << "reserving" << 3;
            QTest::addRow("%s, writing the device, then the outcome", qPrintable(by))
                << silence << "writing" << 5;
        }
    }

    void a_silent_network_holds_no_bench_past_its_window()
    {
        QFETCH(QString, silence);
        QFETCH(QString, phase);
        QFETCH(int, status);
        const int window_s = 4;
        StallingProxy proxy;
        std::unique_ptr<DroppingLink> link;
        QString host;
        int port = 0;
        if (silence == "proxy") {
            port = proxy.start(postgres_server::setting(_primary, "PGPORT").toInt());
            host = "127.0.0.1";
        } else {
            link = std::make_unique<DroppingLink>();
            if (!link->made())
                // QSKIP's own expansion trips clang's -Wpedantic; this is what it does.
                return QTest::qSkip("cannot make a network namespace here", __FILE__, __LINE__);
            // The server listens on this side of the link too.
            host = link->server_address();
            port = postgres_server::setting(_primary, "PGPORT").toInt();
            QFile hba(postgres_server::setting(_primary, "PGHOST") + "/data/pg_hba.conf");
            QVERIFY(hba.open(QIODevice::Append));
            hba.write(
                QStringLiteral("host all all %1 scram-sha-256\n").arg(link->subnet()).toUtf8());
            hba.close();
            QCOMPARE(on_primary({QStringLiteral("ALTER SYSTEM SET listen_addresses = "
                                                "'127.0.0.1,%1'")
                                     .arg(host)}),
                     QString());
            QVERIFY(postgres_server::cluster_script({"restart", _primary}));
        }
        const auto stop = [&] {
            if (link)
                QVERIFY(link->drop());
            else
                proxy.stall();
        };
        QVERIFY(port > 0);
        const QString uri =
            QStringLiteral("postgresql://tolvik_admin@%1:%2/%3").arg(host).arg(port).arg(_database);
        QProcessEnvironment environment;
        environment.insert("TOLVIK_RECORD_RETRY_SECONDS", QString::number(window_s));
        environment.insert("PGPASSFILE", _passfile);
        const QStringList prefix = link ? link->prefix() : QStringList();

        // A session of the test's own holds the counter, so that the bench's
        // reservation is under way on the server when the network stops.
        std::vector<Bench> benches;
        qint64 waited_ms = 0;
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase("QPSQL", "holder");
            holder.setConnectOptions(QStringLiteral("host='%1' port=%2 user=tolvik_admin dbname=%3")
                                         .arg(postgres_server::setting(_primary, "PGHOST"),
                                              postgres_server::setting(_primary, "PGPORT"),
                                              _database));
            QVERIFY(holder.open());
            QSqlQuery hold(holder);
            if (phase == "connecting")
                stop();
            if (phase == "reserving")
                QVERIFY(hold.exec("BEGIN") && hold.exec("SELECT * FROM counter FOR UPDATE"));
            benches = start_benches(1, 1500, uri, environment, prefix);
            QElapsedTimer since_stall;
            if (phase == "reserving") {
                // Until the bench waits for the counter.
                for (int i = 0; i < 200; ++i) {
                    if (postgres_server::admin_query(
                            "postgres",
                            {QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                            "'%1' AND wait_event_type = 'Lock'")
                                 .arg(_database)},
                            nullptr, _primary)
                            .toInt()
                        > 0)
                        break;
                    QThread::msleep(50);
                }
                stop();
                QVERIFY(hold.exec("ROLLBACK"));
            }
            if (phase == "writing") {
                QVERIFY(wait_until_writing(benches));
                stop();
            }
            since_stall.start();
            finish_benches(benches);
            waited_ms = since_stall.elapsed();
            hold.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase("holder");

        const Run &run = benches.front().run;
        QVERIFY2(run.status == status, run.err.constData());
        QVERIFY2(waited_ms < (window_s + 6) * 1000, qPrintable(QString::number(waited_ms)));
        QVERIFY2(run.last_line().contains(QStringLiteral("(tried for %1 s)").arg(window_s)),
                 qPrintable(run.last_line()));
        check_record_and_devices(benches, rows(_uri));
        if (status == 3)
            QVERIFY(benches.front().device->received_nothing());
    }
};

QTEST_GUILESS_MAIN(TestRecordServerFaults)
#include "tst_record_server_faults.moc"
