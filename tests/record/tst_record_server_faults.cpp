// Benches on a production record on a PostgreSQL server while the server
// fails: tolvik-cli as whole processes writing simulators, on a private
// cluster of this test's own (scripts/postgres-cluster), which the test
// restarts, stops, and fails over to a synchronous standby. Afterwards the
// record's rows and the simulators' stores must agree: nothing written is
// lost, no number reaches two devices, and every bench's exit status says
// what happened.

#include "cli_process.h"
#include "postgres_server.h"
#include "test_files.h"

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

namespace {

const QByteArray KEY = "K3y-server-faults-5d1c\n";

// One bench: its device and its tolvik-cli process.
struct Bench
{
    std::unique_ptr<LinkedSimulator> device = std::make_unique<LinkedSimulator>();
    std::unique_ptr<QProcess> process;
    Run run;
    bool killed = false;
};

// A row of the record as tolvik-cli prints it (--json).
struct Row
{
    qint64 id = 0;
    std::optional<quint64> serial;
    QString outcome;
    QString finished;
};

} // namespace

class TestRecordServerFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _work;
    QString _primary; // the cluster folder
    QString _database;
    QString _uri;

    QString key_file() const { return _work.filePath("key.txt"); }

    Run cli(const QStringList &arguments, const QProcessEnvironment &environment = {})
    {
        auto process = start_tolvik_cli(arguments, {}, _work.path(), QByteArray(), environment);
        return finish_tolvik_cli(*process);
    }

    // Starts count benches, each an ident on a simulator of its own that
    // answers after delay_ms.
    std::vector<Bench> start_benches(int count, int delay_ms, const QString &uri,
                                     const QProcessEnvironment &environment = {})
    {
        std::vector<Bench> benches(static_cast<size_t>(count));
        QStringList ports;
        for (Bench &bench : benches) {
            if (!bench.device->start({"--delay-ms", QString::number(delay_ms)}))
                qWarning("a simulator did not start");
            ports << bench.device->port();
        }
        for (Bench &bench : benches)
            bench.process =
                start_tolvik_cli({"ident", "--port", bench.device->port(), "--key-file", key_file(),
                                  "--hw-version", "2.0.1", "--serial-from", uri},
                                 ports, _work.path(), QByteArray(), environment);
        return benches;
    }

    static void finish_benches(std::vector<Bench> &benches)
    {
        for (Bench &bench : benches)
            if (bench.process)
                bench.run = finish_tolvik_cli(*bench.process);
    }

    // Waits until every bench has begun its device call, its row reserved.
    static bool wait_until_writing(std::vector<Bench> &benches)
    {
        QElapsedTimer timer;
        timer.start();
        for (Bench &bench : benches) {
            while (!bench.run.err.contains("Please wait...") && timer.elapsed() < 20000) {
                bench.process->waitForReadyRead(50);
                bench.run.err += bench.process->readAllStandardError();
            }
            if (!bench.run.err.contains("Please wait..."))
                return false;
        }
        return true;
    }

    QVector<Row> rows(const QString &uri)
    {
        const Run run = cli({"record", uri, "--json"});
        if (run.status != 0)
            qWarning("record: %s", run.err.constData());
        QVector<Row> rows;
        for (const auto &value : QJsonDocument::fromJson(run.out).array()) {
            const QJsonObject object = value.toObject();
            Row row;
            row.id = qint64(object.value("id").toDouble());
            if (!object.value("serial_number").isNull())
                row.serial = quint64(object.value("serial_number").toDouble());
            row.outcome = object.value("outcome").toString();
            row.finished = object.value("finished_utc").toString();
            rows << row;
        }
        return rows;
    }

    // What every fault must leave: each bench's status tells what happened
    // to its device, each number a device holds is in exactly one live row,
    // no number reached two devices, and every written row's number is on a
    // device. A row "reserved" whose number no device holds is allowed: a
    // reservation whose commit was not answered and ran again.
    void check_record_and_devices(std::vector<Bench> &benches, const QVector<Row> &rows)
    {
        QHash<quint64, Row> live;
        for (const Row &row : rows) {
            if (row.outcome != "reserved" && row.outcome != "written")
                continue;
            QVERIFY2(!live.contains(*row.serial), "a number in two live rows");
            live.insert(*row.serial, row);
        }
        QSet<quint64> on_devices;
        for (Bench &bench : benches) {
            const QByteArray what = bench.run.err;
            if (!bench.device->has_stored("ident.json")) {
                // Nothing reached the device: refused before, or killed before the call.
                QVERIFY2(bench.killed || bench.run.status == 3 || bench.run.status == 1,
                         what.constData());
                continue;
            }
            const quint64 serial = bench.device->ident_serial();
            QVERIFY2(!on_devices.contains(serial), "a number reached two devices");
            on_devices.insert(serial);
            QVERIFY2(live.contains(serial), "a device holds a number no live row has");
            const Row row = live.value(serial);
            if (bench.killed)
                continue;
            switch (bench.run.status) {
            case 0:
                QCOMPARE(bench.run.out,
                         bench.device->port().toUtf8() + ' ' + QByteArray::number(serial) + "\n");
                QCOMPARE(row.outcome, QString("written"));
                break;
            case 5:
                // The write ran; its outcome could not be recorded.
                QCOMPARE(row.outcome, QString("reserved"));
                QVERIFY(row.finished.isEmpty());
                QVERIFY2(what.contains("ERROR - [" + bench.device->port().toUtf8()
                                       + "] Production record"),
                         what.constData());
                break;
            default:
                QFAIL(qPrintable(QStringLiteral("a device was written, yet the status is %1: %2")
                                     .arg(bench.run.status)
                                     .arg(QString::fromUtf8(what))));
            }
        }
        for (const Row &row : live)
            if (row.outcome == "written")
                QVERIFY2(on_devices.contains(*row.serial),
                         "a written row whose number no device holds");
    }

    bool make_record(const QString &uri, quint64 next)
    {
        const Run run = cli({"record", uri, "--next-serial", QString::number(next)});
        if (run.status != 0)
            qWarning("%s", run.err.constData());
        return run.status == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!have_root())
            // QSKIP's own expansion trips clang's -Wpedantic; this is what it does.
            QTest::qSkip("needs root: a simulator's port must be a link named /dev/ttyUSB<n>",
                         __FILE__, __LINE__);
        QVERIFY(_work.isValid());
        QVERIFY(test_files::write_key_file(key_file(), KEY));
        _primary = _work.filePath("primary");
        QVERIFY(postgres_server::cluster_script({"start", _primary}));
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

    void benches_go_on_after_failover_to_a_synchronous_standby()
    {
        // A pair of their own: the primary does not come back.
        const QString primary = _work.filePath("failover-primary");
        const QString standby = _work.filePath("failover-standby");
        QVERIFY(postgres_server::cluster_script({"start", primary}));
        QVERIFY(postgres_server::cluster_script({"standby", standby, primary}));
        QString error;
        const QString database = postgres_server::create_database(&error, primary);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Both hosts; libpq takes the one that accepts writes.
        const auto host = [](const QString &cluster) {
            return QStringLiteral("%1:%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(
                                                   postgres_server::setting(cluster, "PGHOST"))),
                                               postgres_server::setting(cluster, "PGPORT"));
        };
        const QString uri =
            QStringLiteral("postgresql://tolvik_admin@%1,%2/%3?target_session_attrs=read-write")
                .arg(host(primary), host(standby), database);
        QVERIFY(make_record(uri, 7000));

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
        postgres_server::cluster_script({"stop", standby});
        postgres_server::cluster_script({"stop", primary});
    }
};

QTEST_GUILESS_MAIN(TestRecordServerFaults)
#include "tst_record_server_faults.moc"
