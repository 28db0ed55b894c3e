// tolvik-cli worker as whole processes against simulators, as a station runs
// them: eight at once with one device refusing, a device pulled out during
// its write, a worker killed, a device plugged in after its job was first
// refused, a request to stop during a write. Each case ends by holding the
// record against every simulator's store: each number on exactly one device,
// no number in two rows, every "written" number on a device. Needs root, as
// the other whole-process tests: a simulator's port is a link named
// /dev/ttyUSB<n>, and a stable name a link under /dev/serial/by-id.

#include "test_files.h"
#include "worker_process.h"

#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

const QByteArray KEY = "station test key\n";

bool is_written(const QJsonObject &ended)
{
    return ended.value("outcome").toString() == "written"
        && ended.value("exit_status").toInt(-1) == 0;
}

} // namespace

class TestStationWorker : public QObject
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return _dir->filePath(name); }

    QJsonArray rows() { return record_rows(_dir->path(), _record); }

    // The record's rows against the devices' stores.
    void check_record_against(const std::vector<const Device *> &devices)
    {
        QHash<quint64, int> on_devices;
        for (const Device *device : devices) {
            if (!device->has_stored("ident.json"))
                continue;
            const quint64 number = device->ident_serial();
            QVERIFY2(!on_devices.contains(number),
                     qPrintable(QStringLiteral("%1 on two devices").arg(number)));
            on_devices.insert(number, 1);
        }
        QSet<quint64> in_rows;
        for (const QJsonValue &value : rows()) {
            const QJsonObject row = value.toObject();
            if (row.value("serial_number").isNull())
                continue;
            const quint64 number = quint64(row.value("serial_number").toDouble());
            QVERIFY2(!in_rows.contains(number),
                     qPrintable(QStringLiteral("%1 in two rows").arg(number)));
            in_rows.insert(number);
            if (row.value("outcome").toString() == "written")
                QVERIFY2(on_devices.contains(number),
                         qPrintable(QStringLiteral("%1 written, on no device").arg(number)));
        }
        for (auto number = on_devices.keyBegin(); number != on_devices.keyEnd(); ++number)
            QVERIFY2(in_rows.contains(*number),
                     qPrintable(QStringLiteral("%1 on a device, in no row").arg(*number)));
    }

private Q_SLOTS:
    void init()
    {
        if (skip_unless_root())
            return;
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(test_files::write_key_file(path("key.txt"), KEY));
        _record = path("line3.sqlite");
        make_record_at(_dir->path(), _record, 5000);
    }

    void eight_workers_with_one_device_refusing()
    {
        constexpr int SOCKETS = 8;
        std::vector<std::unique_ptr<Device>> devices;
        QStringList ports;
        for (int i = 0; i < SOCKETS; ++i) {
            devices.push_back(std::make_unique<Device>());
            QVERIFY(
                devices.back()->start(i == 3 ? QStringList {"--reject", "ident"} : QStringList {}));
            ports << devices.back()->port();
        }
        std::vector<std::unique_ptr<WorkerProcess>> workers;
        for (int i = 0; i < SOCKETS; ++i) {
            workers.push_back(std::make_unique<WorkerProcess>());
            QVERIFY(workers.back()->start(ports.at(i), _record, ports, _dir->path()));
        }
        for (auto &worker : workers) {
            QVERIFY2(!worker->wait_for_event("ready").isEmpty(), worker->log().constData());
            worker->send(ident_job("job", path("key.txt")));
            worker->close_input();
        }
        for (int i = 0; i < SOCKETS; ++i) {
            WorkerProcess &worker = *workers.at(size_t(i));
            QVERIFY(!worker.wait_for_event("accepted", "job").isEmpty());
            const QJsonObject started = worker.wait_for_event("started", "job");
            QVERIFY2(!started.isEmpty(), worker.log().constData());
            QCOMPARE(started.value("port").toString(), ports.at(i));
            const QJsonObject ended = worker.wait_for_event("ended", "job");
            QCOMPARE(ended.value("serial_number"), started.value("serial_number"));
            if (i == 3) {
                QCOMPARE(ended.value("outcome").toString(), QStringLiteral("failed"));
                QCOMPARE(ended.value("exit_status").toInt(), 1);
                QCOMPARE(ended.value("result_code").toInt(), -6);
                QCOMPARE(ended.value("reason").toString(), QStringLiteral("Fail (result code -6)"));
                QVERIFY(!devices.at(3)->has_stored("ident.json"));
            } else {
                QVERIFY2(is_written(ended), worker.log().constData());
                QCOMPARE(devices.at(size_t(i))->ident_serial(),
                         quint64(ended.value("serial_number").toDouble()));
            }
            // End of input: the job done, the worker ends by itself.
            QCOMPARE(worker.wait_for_end(), 0);
        }
        const QJsonArray all = rows();
        QCOMPARE(all.size(), SOCKETS);
        for (const QJsonValue &row : all)
            QCOMPARE(row.toObject().value("station_run").toString(), QStringLiteral("run-1"));
        std::vector<const Device *> stores;
        for (const auto &device : devices)
            stores.push_back(device.get());
        check_record_against(stores);

        // One run's rows, as the station's summary takes them.
        const Run run = run_tolvik_cli_in(
            _dir->path(), {"record", _record, "--station-run", "run-1", "--json"});
        QCOMPARE(run.status, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).array().size(), SOCKETS);
        const Run other = run_tolvik_cli_in(
            _dir->path(), {"record", _record, "--station-run", "run-2", "--json"});
        QCOMPARE(QJsonDocument::fromJson(other.out).array().size(), 0);
        QCOMPARE(run_tolvik_cli_in(_dir->path(), {"record", _record, "--station-run", "a b"})
                     .status,
                 2);
    }

    void a_device_pulled_out_during_its_write_fails_that_socket_alone()
    {
        Device pulled;
        Device beside;
        // Each answer waits, so that the line can go while the call is under way.
        QVERIFY(pulled.start({"--delay-ms", "1500"}));
        QVERIFY(beside.start({"--delay-ms", "1500"}));
        const QStringList ports {pulled.port(), beside.port()};
        WorkerProcess first;
        WorkerProcess second;
        QVERIFY(first.start(pulled.port(), _record, ports, _dir->path()));
        QVERIFY(second.start(beside.port(), _record, ports, _dir->path()));
        QVERIFY(!first.wait_for_event("ready").isEmpty());
        QVERIFY(!second.wait_for_event("ready").isEmpty());
        first.send(ident_job("a", path("key.txt")));
        second.send(ident_job("b", path("key.txt")));
        QVERIFY(!first.wait_for_event("started", "a").isEmpty());
        QVERIFY(!second.wait_for_event("started", "b").isEmpty());
        QTest::qWait(500);
        QVERIFY(pulled.kill_device());

        const QJsonObject lost = first.wait_for_event("ended", "a");
        QCOMPARE(lost.value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(lost.value("exit_status").toInt(), 1);
        QVERIFY(!lost.value("reason").toString().isEmpty());
        QVERIFY2(is_written(second.wait_for_event("ended", "b")), second.log().constData());

        // The device file goes with the device; the next job of that socket
        // is told so, and spends no number.
        QVERIFY(QFile::remove(pulled.port()));
        first.send(ident_job("c", path("key.txt")));
        const QJsonObject next = first.wait_for_event("refused", "c");
        QCOMPARE(next.value("exit_status").toInt(), 3);
        QCOMPARE(next.value("reason").toString(), QStringLiteral("Not available port"));
        first.close_input();
        second.close_input();
        QCOMPARE(first.wait_for_end(), 0);
        QCOMPARE(second.wait_for_end(), 0);
        check_record_against({&pulled, &beside});
    }

    void a_worker_killed_leaves_its_row_reserved_for_resolve()
    {
        Device device;
        QVERIFY(device.start({"--delay-ms", "1500"}));
        WorkerProcess worker;
        QVERIFY(worker.start(device.port(), _record, {device.port()}, _dir->path()));
        QVERIFY(!worker.wait_for_event("ready").isEmpty());
        worker.send(ident_job("k", path("key.txt")));
        const QJsonObject started = worker.wait_for_event("started", "k");
        QVERIFY(!started.isEmpty());
        QTest::qWait(300);
        QCOMPARE(::kill(pid_t(worker.pid()), SIGKILL), 0);
        QCOMPARE(worker.wait_for_end(), -1);

        const QJsonArray all = rows();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.at(0).toObject().value("outcome").toString(), QStringLiteral("reserved"));
        const Run listed = run_tolvik_cli_in(_dir->path(), {"resolve", _record});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.err.contains("1 row(s) left reserved"), listed.err.constData());
        QVERIFY(listed.out.contains(QByteArray::number(started.value("row").toInt())));
        check_record_against({&device});
    }

    void a_device_plugged_in_later_is_found_by_its_stable_name()
    {
        const QString stable =
            "/dev/serial/by-id/tolvik-test-" + QFileInfo(_dir->path()).fileName();
        const bool made_folders = !QFileInfo::exists("/dev/serial");
        QVERIFY(QDir().mkpath("/dev/serial/by-id"));
        const auto tidy = qScopeGuard([&] {
            QFile::remove(stable);
            if (made_folders)
                QDir().rmpath("/dev/serial/by-id");
        });

        Device device;
        QVERIFY(device.start());
        WorkerProcess worker;
        QVERIFY(worker.start(stable, _record, {device.port()}, _dir->path()));
        QVERIFY(!worker.wait_for_event("ready").isEmpty());
        worker.send(ident_job("early", path("key.txt")));
        const QJsonObject early = worker.wait_for_event("refused", "early");
        QCOMPARE(early.value("reason").toString(),
                 QStringLiteral("Port %1 is not present").arg(stable));
        QCOMPARE(early.value("exit_status").toInt(), 3);

        // Plugged in: udev's link appears, to the port the device got.
        QVERIFY(QFile::link(device.port(), stable));
        worker.send(ident_job("later", path("key.txt")));
        const QJsonObject started = worker.wait_for_event("started", "later");
        QCOMPARE(started.value("port").toString(), device.port());
        QVERIFY2(is_written(worker.wait_for_event("ended", "later")), worker.log().constData());
        worker.close_input();
        QCOMPARE(worker.wait_for_end(), 0);
        QCOMPARE(rows().size(), 1);
        check_record_against({&device});
    }

    void a_request_to_stop_waits_for_the_write_under_way()
    {
        Device device;
        QVERIFY(device.start({"--delay-ms", "1000"}));
        WorkerProcess worker;
        QVERIFY(worker.start(device.port(), _record, {device.port()}, _dir->path()));
        QVERIFY(!worker.wait_for_event("ready").isEmpty());
        worker.send(ident_job("now", path("key.txt")));
        worker.send(ident_job("queued", path("key.txt")));
        QVERIFY(!worker.wait_for_event("started", "now").isEmpty());
        QCOMPARE(::kill(pid_t(worker.pid()), SIGTERM), 0);
        const QJsonObject ended = worker.wait_for_event("ended", "now");
        QCOMPARE(ended.value("outcome").toString(), QStringLiteral("written"));
        QCOMPARE(ended.value("exit_status").toInt(), 128 + SIGTERM);
        QCOMPARE(worker.wait_for_end(), 128 + SIGTERM);
        for (const QJsonObject &event : worker.events())
            QVERIFY(event.value("event").toString() != "started"
                    || event.value("id").toString() != "queued");
        const QJsonArray all = rows();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.at(0).toObject().value("outcome").toString(), QStringLiteral("written"));
        check_record_against({&device});
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _record;
};

QTEST_GUILESS_MAIN(TestStationWorker)
#include "tst_station_worker.moc"
