// A station's worker while its record's server fails: a private cluster of
// this test's own (scripts/postgres-cluster), stopped during a write and
// started again. The write under way ends with status 5 and its row stays
// reserved, jobs meanwhile are refused as the record being unreachable, and
// once the server is back the same worker, on the connection it makes again,
// takes jobs as before. Needs root, as the other whole-process tests.

#include "postgres_server.h"
#include "test_files.h"
#include "worker_process.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

class TestStationRecordFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _work;
    QString _primary;

private Q_SLOTS:
    void initTestCase()
    {
        if (skip_unless_root())
            return;
        QVERIFY(_work.isValid());
        QVERIFY(test_files::write_key_file(_work.filePath("key.txt"), "station faults key\n"));
        _primary = _work.filePath("primary");
        QVERIFY(postgres_server::cluster_script({"start", _primary}));
    }

    void cleanupTestCase()
    {
        if (!_primary.isEmpty())
            postgres_server::cluster_script({"stop", _primary});
    }

    void the_record_unreachable_ends_the_write_with_5_and_refuses_until_it_is_back()
    {
        QString error;
        const QString database = postgres_server::create_database(&error, _primary);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString uri = postgres_server::socket_uri(database, "tolvik_admin", _primary);
        make_record_at(_work.path(), uri, 700);

        LinkedSimulator device;
        // Answers late enough for the server to go first, within the library's 2 s.
        QVERIFY(device.start({"--delay-ms", "1500"}));
        QProcessEnvironment environment;
        environment.insert("TOLVIK_RECORD_RETRY_SECONDS", "2");
        WorkerProcess worker;
        QVERIFY(worker.start(device.port(), uri, {device.port()}, _work.path(), environment));
        QVERIFY2(!worker.wait_for_event("ready").isEmpty(), worker.log().constData());
        const QString key = _work.filePath("key.txt");
        worker.send(ident_job("under-way", key));
        const QJsonObject started = worker.wait_for_event("started", "under-way");
        QVERIFY(!started.isEmpty());
        QVERIFY(postgres_server::cluster_script({"crash", _primary}));

        const QJsonObject lost = worker.wait_for_event("ended", "under-way");
        QCOMPARE(lost.value("outcome").toString(), QStringLiteral("written"));
        QCOMPARE(lost.value("exit_status").toInt(), 5);
        QCOMPARE(lost.value("record_unreachable").toBool(), true);
        worker.send(ident_job("meanwhile", key));
        const QJsonObject refused = worker.wait_for_event("refused", "meanwhile");
        QCOMPARE(refused.value("exit_status").toInt(), 3);
        QCOMPARE(refused.value("record_unreachable").toBool(), true);
        QVERIFY2(
            refused.value("reason").toString().startsWith("The production record is unreachable: "),
            qPrintable(refused.value("reason").toString()));

        QVERIFY(postgres_server::cluster_script({"resume", _primary}));
        worker.send(ident_job("after", key));
        const QJsonObject after = worker.wait_for_event("ended", "after");
        QVERIFY2(after.value("outcome").toString() == "written"
                     && after.value("exit_status").toInt() == 0,
                 worker.log().constData());
        worker.close_input();
        QCOMPARE(worker.wait_for_end(), 0);

        // The lost outcome's row stays reserved, for resolve; the device
        // holds the number of the last write.
        const QJsonArray rows = record_rows(_work.path(), uri);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).toObject().value("outcome").toString(), QStringLiteral("reserved"));
        QCOMPARE(rows.at(0).toObject().value("serial_number").toDouble(),
                 started.value("serial_number").toDouble());
        QCOMPARE(rows.at(1).toObject().value("outcome").toString(), QStringLiteral("written"));
        QCOMPARE(device.ident_serial(), quint64(after.value("serial_number").toDouble()));
        QVERIFY(run_tolvik_cli_in(_work.path(), {"resolve", uri}).err.contains("1 row(s) left"));
    }
};

QTEST_GUILESS_MAIN(TestStationRecordFaults)
#include "tst_station_record_faults.moc"
