// Benches on a production record on a PostgreSQL server with a standby,
// while the primary is lost and the standby promoted: tolvik-cli as whole
// processes writing simulators, on pairs of clusters of this test's own
// (scripts/postgres-cluster). Whatever the standby and however the failover
// goes, no number reaches two devices: the record's commits are durable on
// the standby before a device is written, or nothing is written.

#include "server_benches.h"

#include <QThread>
#include <QtTest>

class TestRecordServerFailover : public QObject, private ServerBenches
{
    Q_OBJECT

private:
    QString _standby;

    // A primary and its standby (synchronous, or asynchronous with async),
    // with a record at 7000; the URI naming both hosts, which libpq tries
    // for the one that takes writes.
    QString make_pair(const QString &name, bool async)
    {
        _primary = _work.filePath(name + "-primary");
        _standby = _work.filePath(name + "-standby");
        QStringList standby {"standby", _standby, _primary};
        if (async)
            standby << "--async";
        if (!postgres_server::cluster_script({"start", _primary})
            || !postgres_server::cluster_script(standby))
            return QString();
        QString error;
        _database = postgres_server::create_database(&error, _primary);
        if (!error.isEmpty())
            return QString();
        const auto host = [](const QString &cluster) {
            return QStringLiteral("%1:%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(
                                                   postgres_server::setting(cluster, "PGHOST"))),
                                               postgres_server::setting(cluster, "PGPORT"));
        };
        const QString uri =
            QStringLiteral("postgresql://tolvik_admin@%1,%2/%3?target_session_attrs=read-write")
                .arg(host(_primary), host(_standby), _database);
        return make_record(uri, 7000) ? uri : QString();
    }

    void stop_pair()
    {
        if (!_standby.isEmpty())
            postgres_server::cluster_script({"stop", _standby});
        if (!_primary.isEmpty())
            postgres_server::cluster_script({"stop", _primary});
        _standby.clear();
        _primary.clear();
    }

    QString on(const QString &cluster, const QString &database, const QStringList &statements)
    {
        QString error;
        postgres_server::admin_query(database, statements, &error, cluster);
        return error;
    }

    // The standby stops receiving from the primary, and the primary knows it.
    bool cut_replication()
    {
        if (!on(_standby, "postgres",
                {"ALTER SYSTEM SET primary_conninfo = ''", "SELECT pg_reload_conf()"})
                 .isEmpty())
            return false;
        for (int i = 0; i < 200; ++i) {
            if (postgres_server::admin_query(
                    "postgres", {"SELECT count(*) FROM pg_stat_replication"}, nullptr, _primary)
                    .toInt()
                == 0)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    static std::vector<Bench> joined(std::vector<Bench> first, std::vector<Bench> second)
    {
        first.insert(first.end(), std::make_move_iterator(second.begin()),
                     std::make_move_iterator(second.end()));
        return first;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (skip_unless_root())
            return;
        QVERIFY(_work.isValid());
        QVERIFY(test_files::write_key_file(key_file(), KEY));
    }

    void cleanup() { stop_pair(); }

    void benches_go_on_after_failover_to_a_synchronous_standby()
    {
        // A pair of its own: the primary does not come back.
        const QString uri = make_pair("failover", false);
        QVERIFY(!uri.isEmpty());
        const QString primary = _primary;
        const QString standby = _standby;

        std::vector<Bench> benches = start_benches(8, 600, uri);
        QThread::msleep(300);
        QVERIFY(postgres_server::cluster_script({"crash", primary}));
        // Benches starting while no server takes writes wait for one.
        std::vector<Bench> later = start_benches(8, 300, uri);
        QThread::msleep(500);
        QVERIFY(postgres_server::cluster_script({"promote", standby}));
        finish_benches(benches);
        finish_benches(later);
        for (const std::vector<Bench> *group : {&benches, &later})
            for (const Bench &bench : *group)
                QVERIFY2(bench.run.status == 0, bench.run.err.constData());
        benches.insert(benches.end(), std::make_move_iterator(later.begin()),
                       std::make_move_iterator(later.end()));
        const QVector<Row> all = rows(uri);
        check_record_and_devices(benches, all);
        int written = 0;
        for (const Row &row : all)
            written += row.outcome == "written" ? 1 : 0;
        QCOMPARE(written, 16);
    }

    // The standby's kinds and a failover's ways of going wrong. Benches
    // before the primary is lost, then benches after the promotion; each
    // bench writes its device only once its reservation is on the standby.
    void a_failover_never_hands_a_number_out_twice_data()
    {
        QTest::addColumn<bool>("async");
        QTest::addColumn<QStringList>("before"); // on the primary's record, before the benches
        QTest::addColumn<bool>("cut"); // replication cut before the kill
        QTest::addColumn<QStringList>("standby"); // on the standby, before the kill
        QTest::addColumn<int>("status_before"); // every bench before the kill
        QTest::addColumn<int>("status_after"); // every bench after the promotion
        QTest::newRow("an asynchronous standby, the database asking for a synchronous one")
            << true << QStringList {"ALTER DATABASE %1 SET tolvik.require_synchronous_standby = on"}
            << true << QStringList() << 3 << 3;
        QTest::newRow("a synchronous standby cut off, the database lowering synchronous_commit")
            << false << QStringList {"ALTER DATABASE %1 SET synchronous_commit = local"} << true
            << QStringList() << 3 << 0;
        QTest::newRow("a synchronous standby cut off, the role lowering synchronous_commit")
            << false
            << QStringList {"ALTER ROLE tolvik_admin IN DATABASE %1 SET synchronous_commit = off"}
            << true << QStringList() << 3 << 0;
        QTest::newRow("a promotion that inherits synchronous_standby_names")
            << false << QStringList() << false
            << QStringList {"ALTER SYSTEM SET synchronous_standby_names = '*'",
                            "SELECT pg_reload_conf()"}
            << 0 << -1;
    }

    void a_failover_never_hands_a_number_out_twice()
    {
        QFETCH(bool, async);
        QFETCH(QStringList, before);
        QFETCH(bool, cut);
        QFETCH(QStringList, standby);
        QFETCH(int, status_before);
        QFETCH(int, status_after);
        const QString uri = make_pair("table", async);
        QVERIFY(!uri.isEmpty());
        for (const QString &statement : before)
            QCOMPARE(on(_primary, _database, {statement.arg(_database)}), QString());
        if (cut)
            QVERIFY(cut_replication());
        if (!standby.isEmpty())
            QCOMPARE(on(_standby, "postgres", standby), QString());
        QProcessEnvironment environment;
        environment.insert("TOLVIK_RECORD_RETRY_SECONDS", "4");

        std::vector<Bench> first = start_benches(6, 200, uri, environment);
        finish_benches(first);
        for (const Bench &bench : first)
            QVERIFY2(bench.run.status == status_before, bench.run.err.constData());
        QVERIFY(postgres_server::cluster_script({"crash", _primary}));
        // A promotion as the docs' failover makes it clears
        // synchronous_standby_names on the new primary; the last row leaves
        // that step out.
        QVERIFY(postgres_server::cluster_script(
            {status_after >= 0 ? "promote" : "promote-only", _standby}));
        std::vector<Bench> after = start_benches(6, 200, uri, environment);
        finish_benches(after);
        if (status_after >= 0) {
            for (const Bench &bench : after)
                QVERIFY2(bench.run.status == status_after, bench.run.err.constData());
        } else {
            // A promoted server waiting for a standby it does not have: each
            // bench gives up within its window, its device untouched, until
            // the failover's last step clears the setting.
            for (const Bench &bench : after) {
                QVERIFY2(bench.run.status == 3, bench.run.err.constData());
                QVERIFY2(bench.run.err.contains("synchronous standby"), bench.run.err.constData());
            }
            QCOMPARE(
                on(_standby, "postgres",
                   {"ALTER SYSTEM RESET synchronous_standby_names", "SELECT pg_reload_conf()"}),
                QString());
            std::vector<Bench> cleared = start_benches(4, 200, uri, environment);
            finish_benches(cleared);
            for (const Bench &bench : cleared)
                QVERIFY2(bench.run.status == 0, bench.run.err.constData());
            after = joined(std::move(after), std::move(cleared));
        }
        std::vector<Bench> all = joined(std::move(first), std::move(after));
        check_record_and_devices(all, rows(uri));
    }

    void without_a_synchronous_standby_each_run_warns_once()
    {
        const QString uri = make_pair("warning", true);
        QVERIFY(!uri.isEmpty());
        std::vector<Bench> benches = start_benches(2, 0, uri);
        finish_benches(benches);
        for (const Bench &bench : benches) {
            QVERIFY2(bench.run.status == 0, bench.run.err.constData());
            QCOMPARE(bench.run.err.count("has no synchronous standby"), 1);
            QVERIFY(bench.run.err.contains("WARNING"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRecordServerFailover)
#include "tst_record_server_failover.moc"
