// The server set-up of docs/production-record.md, step by step and as
// written there, on a cluster of this test's own: the administrator's roles
// and database, TLS and pg_hba.conf with no plain host line, the record made
// by its owner over TLS with its password, bench-role.sql run by the owner
// with ON_ERROR_STOP, a bench writing devices, a synchronous standby made
// with a replication role over TLS, a failover, and resolve as the docs say
// who runs it.

#include "server_benches.h"

#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

// Step 1, as the docs give it, the passwords that \password would ask for
// given in the statements; and the standby section's replication role.
const char ADMINISTRATOR_STEPS[] = R"(
CREATE ROLE tolvik_owner LOGIN PASSWORD 'owner-pw-5b';
CREATE DATABASE line3 OWNER tolvik_owner;
REVOKE CONNECT, TEMPORARY ON DATABASE line3 FROM PUBLIC;
CREATE ROLE tolvik_bench NOLOGIN;
CREATE ROLE bench7 LOGIN IN ROLE tolvik_bench PASSWORD 'bench7-pw-c2';
\c line3
REVOKE EXECUTE ON FUNCTION lo_creat(integer), lo_create(oid), lo_from_bytea(oid, bytea),
    lo_import(text), lo_import(text, oid) FROM PUBLIC;
CREATE ROLE tolvik_replication REPLICATION LOGIN;
)";

// Step 2's pg_hba.conf, on loopback; the administrator keeps the server's
// own socket.
const char HBA[] = R"(local    all          all                                   trust
local    replication  all                                   trust
hostssl  line3        tolvik_owner        127.0.0.1/32      scram-sha-256
hostssl  line3        +tolvik_bench       127.0.0.1/32      scram-sha-256
hostssl  replication  tolvik_replication  127.0.0.1/32      scram-sha-256
)";

} // namespace

class TestRecordServerSetup : public QObject, private ServerBenches
{
    Q_OBJECT

private:
    QString _standby;

    QString psql(const QStringList &arguments, int *status)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PGPASSFILE", _passfile);
        process.setProcessEnvironment(environment);
        process.start(postgres_server::setting(_primary, "TOLVIK_PG_BINDIR") + "/psql", arguments);
        if (!process.waitForFinished(60000))
            process.kill();
        process.waitForFinished();
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAll());
    }

    QString uri(const QString &role, const QStringList &clusters) const
    {
        QStringList hosts;
        for (const QString &cluster : clusters)
            hosts << "localhost:" + postgres_server::setting(cluster, "PGPORT");
        return QStringLiteral("postgresql://%1@%2/line3?%3sslmode=verify-full&sslrootcert=%4")
            .arg(role, hosts.join(','),
                 clusters.size() > 1 ? "target_session_attrs=read-write&" : "",
                 _primary + "/ca.crt");
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (skip_unless_root())
            return;
        QVERIFY(_work.isValid());
        QVERIFY(test_files::write_key_file(key_file(), KEY));
        _primary = _work.filePath("primary");
        _standby = _work.filePath("standby");
        QVERIFY(postgres_server::cluster_script({"start", _primary}));
        _passfile = _work.filePath("pgpass");
        QVERIFY(test_files::write_file(_passfile,
                                       "localhost:*:line3:tolvik_owner:owner-pw-5b\n"
                                       "localhost:*:line3:bench7:bench7-pw-c2\n"));
        QFile::setPermissions(_passfile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // For every tolvik-cli this test runs, the benches' and the owner's.
        qputenv("PGPASSFILE", QFile::encodeName(_passfile));
    }

    void cleanupTestCase()
    {
        postgres_server::cluster_script({"stop", _standby});
        postgres_server::cluster_script({"stop", _primary});
    }

    void the_docs_set_up_works_as_written()
    {
        QProcessEnvironment environment;
        environment.insert("PGPASSFILE", _passfile);
        int status = -1;
        // 1. The administrator, on the server's socket.
        const QString steps = _work.filePath("administrator.sql");
        QVERIFY(test_files::write_file(steps, ADMINISTRATOR_STEPS));
        QString output =
            psql({"-v", "ON_ERROR_STOP=1", "-q", "-h", postgres_server::setting(_primary, "PGHOST"),
                  "-p", postgres_server::setting(_primary, "PGPORT"), "-U", "tolvik_admin", "-d",
                  "postgres", "-f", steps},
                 &status);
        QVERIFY2(status == 0, qPrintable(output));
        // 2. TLS (the cluster's certificate, for localhost) and pg_hba.conf.
        QVERIFY(test_files::write_file(
            postgres_server::setting(_primary, "PGHOST") + "/data/pg_hba.conf", HBA));
        QCOMPARE(
            postgres_server::admin_query("postgres", {"SELECT pg_reload_conf()"}, nullptr, _primary)
                .toBool(),
            true);
        // No bench connects unencrypted.
        output = psql({"-c", "SELECT 1",
                       QStringLiteral("postgresql://bench7@127.0.0.1:%1/line3?sslmode=disable")
                           .arg(postgres_server::setting(_primary, "PGPORT"))},
                      &status);
        QVERIFY2(status != 0 && output.contains("no pg_hba.conf entry"), qPrintable(output));

        // 3. The owner makes the record and runs bench-role.sql.
        const QString owner = uri("tolvik_owner", {_primary});
        Run run = cli({"record", owner, "--next-serial", "100000"}, environment);
        QVERIFY2(run.status == 0, run.err.constData());
        output = psql({"-v", "ON_ERROR_STOP=1", "-f",
                       QStringLiteral(TOLVIK_SOURCE_DIR) + "/docs/bench-role.sql", owner},
                      &status);
        QVERIFY2(status == 0, qPrintable(output));

        // 4. A bench writes a device; without a standby yet, it says so once.
        const QString bench = uri("bench7", {_primary});
        std::vector<Bench> alone = start_benches(1, 0, bench, environment);
        finish_benches(alone);
        QVERIFY2(alone.front().run.status == 0, alone.front().run.err.constData());
        QCOMPARE(alone.front().run.err.count("has no synchronous standby"), 1);
        QCOMPARE(alone.front().device->ident_serial(), quint64(100000));

        // The standby: replication role, pg_basebackup over TLS, then
        // synchronous_standby_names once it streams.
        QVERIFY(postgres_server::cluster_script({"standby", _standby, _primary}));
        const QString both = uri("bench7", {_primary, _standby});
        std::vector<Bench> paired = start_benches(2, 0, both, environment);
        finish_benches(paired);
        for (const Bench &one : paired) {
            QVERIFY2(one.run.status == 0, one.run.err.constData());
            QVERIFY(!one.run.err.contains("synchronous standby"));
        }

        // A bench killed during its device write leaves its row reserved.
        std::vector<Bench> killed = start_benches(1, 3000, both, environment);
        QVERIFY(wait_until_writing(killed));
        ::kill(pid_t(killed.front().process->processId()), SIGKILL);
        killed.front().killed = true;
        finish_benches(killed);
        // The simulator finishes the write it had begun, or never does.
        QThread::msleep(4000);
        const bool on_device = killed.front().device->has_stored("ident.json");

        // The failover: the primary lost, the standby promoted and its
        // synchronous_standby_names cleared.
        QVERIFY(postgres_server::cluster_script({"crash", _primary}));
        QVERIFY(postgres_server::cluster_script({"promote", _standby}));
        std::vector<Bench> after = start_benches(2, 0, both, environment);
        finish_benches(after);
        for (const Bench &one : after)
            QVERIFY2(one.run.status == 0, one.run.err.constData());

        // resolve: listing is the bench's, settling the owner's.
        const QString owner_both = uri("tolvik_owner", {_primary, _standby});
        QVector<Row> all = rows(owner_both);
        qint64 reserved = 0;
        for (const Row &row : all)
            if (row.outcome == "reserved")
                reserved = row.id;
        QVERIFY(reserved > 0);
        run = cli({"resolve", both}, environment);
        QVERIFY2(run.status == 0 && run.err.contains("1 row(s) left reserved"),
                 run.err.constData());
        run = cli({"resolve", both, "--row", QString::number(reserved), "--written"}, environment);
        QVERIFY2(run.status == 3 && run.err.contains("the record's owner's"), run.err.constData());
        run = cli({"resolve", owner_both, "--row", QString::number(reserved),
                   on_device ? "--written" : "--failed"},
                  environment);
        QVERIFY2(run.status == 0, run.err.constData());

        std::vector<Bench> benches;
        for (std::vector<Bench> *group : {&alone, &paired, &killed, &after})
            for (Bench &one : *group)
                benches.push_back(std::move(one));
        check_record_and_devices(benches, rows(owner_both));
    }
};

QTEST_GUILESS_MAIN(TestRecordServerSetup)
#include "tst_record_server_setup.moc"
