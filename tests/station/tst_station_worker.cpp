// tolvik-cli worker as whole processes against simulators, as a station runs
// them: eight at once with one device refusing, a device pulled out during
// its write, a worker killed, a device plugged in after its job was first
// refused, a request to stop during a write. Each case ends by holding the
// record against every simulator's store: each number on exactly one device,
// no number in two rows, every "written" number on a device. Needs root, as
// the other whole-process tests: a simulator's port is a link named
// /dev/ttyUSB<n>, and a stable name a link under /dev/serial/by-id.

#include "record_against_devices.h"
#include "stable_name.h"
#include "station_fixture.h"
#include "test_files.h"
#include "worker_process.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

const QByteArray KEY = "station test key\n";
// The SHA-256 of no bytes.
const char EMPTY_SHA256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A job counts as written when both fields of its "ended" event agree. The stop case cannot use
// this helper, since its write succeeds while exit_status carries the signal.
bool is_written(const QJsonObject &ended)
{
    // The default of -1 matters: toInt() without it gives 0 for a missing exit_status, and an
    // event lacking the field would pass as success.
    return ended.value("outcome").toString() == "written"
        && ended.value("exit_status").toInt(-1) == 0;
}

} // namespace

// Each private slot is one case, run by Qt Test. A case sends jobs as JSON and follows a worker's
// events by name and job id: "ready", then "started" and "ended", or "refused" for a job that does
// not begin. An event's exit_status belongs to its job; the process has its own, read through
// wait_for_end(). QObject has to stay first among the bases, as moc requires.
class TestStationWorker : public QObject, public StationFixture
{
    Q_OBJECT

public:
    TestStationWorker() : StationFixture(KEY) { }

private Q_SLOTS:
    // Qt Test calls init() before every case, so set_up() runs anew for each and no case builds on
    // the record left by another.
    void init() { set_up(); }

    // Socket 3 gets a device that rejects the ident write. The other seven must come out written,
    // which shows that one failure stays with its own worker although they share a record.
    void eight_workers_with_one_device_refusing()
    {
        constexpr int SOCKETS = 8;
        // Held by pointer, so growing the vector does not move a simulator; the raw pointers
        // gathered for the last check stay good as long as this vector lives.
        std::vector<std::unique_ptr<LinkedSimulator>> devices;
        QStringList ports;
        for (int i = 0; i < SOCKETS; ++i) {
            devices.push_back(std::make_unique<LinkedSimulator>());
            QVERIFY(
                devices.back()->start(i == 3 ? QStringList {"--reject", "ident"} : QStringList {}));
            ports << devices.back()->port();
        }
        // Workers start once every port is known, because each is handed the whole list beside its
        // own port.
        std::vector<std::unique_ptr<WorkerProcess>> workers;
        for (int i = 0; i < SOCKETS; ++i) {
            workers.push_back(std::make_unique<WorkerProcess>());
            QVERIFY(workers.back()->start(ports.at(i), _record, ports, _dir->path()));
        }
        // The jobs go out in a loop of their own, before any result is awaited. Sending and
        // waiting in one loop would run the devices one after another, and the workers would not
        // compete for numbers in the record.
        for (auto &worker : workers) {
            QVERIFY2(!worker->wait_for_event("ready").isEmpty(), worker->log().constData());
            worker->send(ident_job("job", path("key.txt")));
            // Closing the input straight after the job is allowed: the worker still finishes what
            // it was sent, then ends with status 0.
            worker->close_input();
        }
        for (int i = 0; i < SOCKETS; ++i) {
            WorkerProcess &worker = *workers.at(size_t(i));
            QVERIFY(!worker.wait_for_event("accepted", "job").isEmpty());
            const QJsonObject started = worker.wait_for_event("started", "job");
            QVERIFY2(!started.isEmpty(), worker.log().constData());
            QCOMPARE(started.value("port").toString(), ports.at(i));
            const QJsonObject ended = worker.wait_for_event("ended", "job");
            // The number is fixed by the time "started" is sent, so "ended" must repeat it, for
            // the refusing device as well.
            QCOMPARE(ended.value("serial_number"), started.value("serial_number"));
            if (i == 3) {
                QCOMPARE(ended.value("outcome").toString(), QStringLiteral("failed"));
                // This 1 is the job's status. The process of socket 3 still ends with 0 below, as
                // a failed job is not a failed worker.
                QCOMPARE(ended.value("exit_status").toInt(), 1);
                QCOMPARE(ended.value("result_code").toInt(), -6);
                QCOMPARE(ended.value("reason").toString(), QStringLiteral("Fail (result code -6)"));
                QVERIFY(!devices.at(3)->has_stored("ident.json"));
            } else {
                QVERIFY2(is_written(ended), worker.log().constData());
                // JSON numbers are read as doubles, exact for integers up to 2^53, so the cast
                // back to quint64 loses nothing for serial numbers in that range.
                QCOMPARE(devices.at(size_t(i))->ident_serial(),
                         quint64(ended.value("serial_number").toDouble()));
            }
            // End of input: the job done, the worker ends by itself.
            QCOMPARE(worker.wait_for_end(), 0);
        }
        // The failed write keeps its row too: eight jobs give eight rows, not seven.
        const QJsonArray all = rows();
        QCOMPARE(all.size(), SOCKETS);
        for (const QJsonValue &row : all)
            QCOMPARE(row.toObject().value("station_run").toString(), QStringLiteral("run-1"));
        std::vector<const Simulator *> stores;
        stores.reserve(devices.size());
        for (const auto &device : devices)
            stores.push_back(&device->simulator());
        check_record_against_devices(all, stores);

        // One run's rows, as the station's summary takes them.
        const Run run = run_tolvik_cli_in(_dir->path(),
                                          {"record", _record, "--station-run", "run-1", "--json"});
        QCOMPARE(run.status, 0);
        QCOMPARE(QJsonDocument::fromJson(run.out).array().size(), SOCKETS);
        // A run name without rows gives an empty list, while a name with a space, below, is turned
        // down as a usage error with status 2.
        const Run other = run_tolvik_cli_in(
            _dir->path(), {"record", _record, "--station-run", "run-2", "--json"});
        QCOMPARE(QJsonDocument::fromJson(other.out).array().size(), 0);
        QCOMPARE(
            run_tolvik_cli_in(_dir->path(), {"record", _record, "--station-run", "a b"}).status, 2);
    }

    // Two sockets write at the same time and one loses its device. The other must finish its job,
    // and the worker that lost its device must live on to answer the next one.
    void a_device_pulled_out_during_its_write_fails_that_socket_alone()
    {
        LinkedSimulator pulled;
        LinkedSimulator beside;
        // Each answer waits, so that the line can go while the call is under way.
        QVERIFY(pulled.start({"--delay-ms", "1500"}));
        // The second device is slowed as well, so its write is still going when the first one
        // dies; a fast one could be done before there was anything to disturb it.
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
        // Half a second is well short of the 1500 ms for which an answer is held back, so the
        // device goes while the worker is waiting for it.
        QTest::qWait(500);
        QVERIFY(pulled.kill_device());

        const QJsonObject lost = first.wait_for_event("ended", "a");
        QCOMPARE(lost.value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(lost.value("exit_status").toInt(), 1);
        // The test asks for some reason but does not fix its words.
        QVERIFY(!lost.value("reason").toString().isEmpty());
        QVERIFY2(is_written(second.wait_for_event("ended", "b")), second.log().constData());

        // The device file goes with the device; the next job of that socket
        // is told so, and spends no number.
        QVERIFY(QFile::remove(pulled.port()));
        // The same worker takes this job, its input being still open. Here the job is "refused"
        // with status 3, before any write, where job "a" had "started" and so "ended" as failed
        // with status 1.
        first.send(ident_job("c", path("key.txt")));
        const QJsonObject next = first.wait_for_event("refused", "c");
        QCOMPARE(next.value("exit_status").toInt(), 3);
        QCOMPARE(next.value("reason").toString(), QStringLiteral("Not available port"));
        first.close_input();
        second.close_input();
        QCOMPARE(first.wait_for_end(), 0);
        QCOMPARE(second.wait_for_end(), 0);
        check_record_against_devices(rows(), {&pulled.simulator(), &beside.simulator()});
    }

    // SIGKILL cannot be caught, so the worker has no chance to settle its row. What the record
    // holds afterwards is what was put there before the write finished.
    void a_worker_killed_leaves_its_row_reserved_for_resolve()
    {
        LinkedSimulator device;
        QVERIFY(device.start({"--delay-ms", "1500"}));
        WorkerProcess worker;
        QVERIFY(worker.start(device.port(), _record, {device.port()}, _dir->path()));
        QVERIFY(!worker.wait_for_event("ready").isEmpty());
        worker.send(ident_job("k", path("key.txt")));
        const QJsonObject started = worker.wait_for_event("started", "k");
        QVERIFY(!started.isEmpty());
        // The kill must land between "started" and the device's answer: 300 ms into a delay of
        // 1500 ms.
        QTest::qWait(300);
        QCOMPARE(::kill(pid_t(worker.pid()), SIGKILL), 0);
        // Here wait_for_end() gives -1 for a process ended by the signal, unlike the stop case,
        // where the worker exits by itself with a status.
        QCOMPARE(worker.wait_for_end(), -1);

        const QJsonArray all = rows();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.at(0).toObject().value("outcome").toString(), QStringLiteral("reserved"));
        // Called with the record alone, resolve lists the open rows and ends with 0. The count
        // goes to the error stream and the rows to the output, where the row number from "started"
        // has to appear.
        const Run listed = run_tolvik_cli_in(_dir->path(), {"resolve", _record});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.err.contains("1 row(s) left reserved"), listed.err.constData());
        QVERIFY(listed.out.contains(QByteArray::number(started.value("row").toInt())));
        check_record_against_devices(rows(), {&device.simulator()});
    }

    // The worker is started on a name that does not exist yet. It must still become ready, because
    // the name is looked up for each job and not once at the start.
    void a_device_plugged_in_later_is_found_by_its_stable_name()
    {
        // /dev/serial/by-id is shared by the whole machine, so the name takes in that of the
        // temporary folder, which is unique to this case.
        StableName name("tolvik-test-" + QFileInfo(_dir->path()).fileName());
        QVERIFY(name.make_folders());
        const QString stable = name.path();

        LinkedSimulator device;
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
        // The event gives the port the link leads to, not the stable name the worker was started
        // with.
        QCOMPARE(started.value("port").toString(), device.port());
        QVERIFY2(is_written(worker.wait_for_event("ended", "later")), worker.log().constData());
        worker.close_input();
        QCOMPARE(worker.wait_for_end(), 0);
        // Two jobs were sent but one row exists: the refused one reserved no number.
        QCOMPARE(rows().size(), 1);
        check_record_against_devices(rows(), {&device.simulator()});
    }

    // SIGTERM arrives with one job writing and one waiting. The first must be completed and
    // recorded, the second must not begin.
    void a_request_to_stop_waits_for_the_write_under_way()
    {
        LinkedSimulator device;
        QVERIFY(device.start({"--delay-ms", "1000"}));
        WorkerProcess worker;
        QVERIFY(worker.start(device.port(), _record, {device.port()}, _dir->path()));
        QVERIFY(!worker.wait_for_event("ready").isEmpty());
        worker.send(ident_job("now", path("key.txt")));
        // Sent before the stop, this job has to wait in the queue, as the device holds each answer
        // to the first one for a second.
        worker.send(ident_job("queued", path("key.txt")));
        QVERIFY(!worker.wait_for_event("started", "now").isEmpty());
        QCOMPARE(::kill(pid_t(worker.pid()), SIGTERM), 0);
        const QJsonObject ended = worker.wait_for_event("ended", "now");
        QCOMPARE(ended.value("outcome").toString(), QStringLiteral("written"));
        // The outcome and the status part ways here: the device was written, yet the status is 128
        // + 15 = 143, which tells that a stop was asked for. The process ends with the same value.
        QCOMPARE(ended.value("exit_status").toInt(), 128 + SIGTERM);
        QCOMPARE(worker.wait_for_end(), 128 + SIGTERM);
        // That something did not happen can be judged only once the worker has ended and no
        // further event can come, so this loop follows wait_for_end().
        for (const QJsonObject &event : worker.events())
            QVERIFY(event.value("event").toString() != "started"
                    || event.value("id").toString() != "queued");
        const QJsonArray all = rows();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.at(0).toObject().value("outcome").toString(), QStringLiteral("written"));
        check_record_against_devices(rows(), {&device.simulator()});
    }

    // The first write of an image has no pace to go by, the second takes it from the first, and a
    // new worker takes it from the record. The order of the jobs is therefore part of the test.
    void the_time_left_is_estimated_from_earlier_writes_of_the_image()
    {
        LinkedSimulator device;
        // 24 KiB at 115200 baud: a little over two seconds a device.
        QVERIFY(device.start({"--baud", "115200"}));
        QByteArray image(24 * 1024, '\0');
        // The quotient shifts the pattern so that 256-byte blocks differ: i = 0 gives 0, while i =
        // 256 gives 1792 + 1, which is 1 as a byte. A lost or swapped block would show when the
        // stored image is compared.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + i / 251);
        QVERIFY(test_files::write_file(path("fw.cod"), image));
        QVERIFY(test_files::write_file(path("empty.cod"), QByteArray()));
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        // The digest is passed apart from the file, so that a job can name a real file together
        // with a digest that does not fit it.
        const auto firmware_job = [&](const QString &id, const QString &file,
                                      const QString &pinned) {
            return QJsonObject {{"job", "firmware"},
                                {"id", id},
                                {"firmware", path(file)},
                                {"firmware_sha256", pinned},
                                {"station_run", "run-1"}};
        };
        WorkerProcess worker;
        QVERIFY(worker.start(device.port(), _record, {device.port()}, _dir->path()));
        QVERIFY(!worker.wait_for_event("ready").isEmpty());

        // Not the pinned image, and an empty one: refused, nothing reserved.
        worker.send(firmware_job("other", "fw.cod", QString(64, QLatin1Char('0'))));
        QVERIFY(worker.wait_for_event("refused", "other")
                    .value("reason")
                    .toString()
                    .contains("not the job's " + QString(64, QLatin1Char('0'))));
        // The digest given is the right one for an empty file, so the refusal comes from the
        // emptiness and not from a mismatch.
        worker.send(firmware_job("empty", "empty.cod", EMPTY_SHA256));
        QCOMPARE(worker.wait_for_event("refused", "empty").value("reason").toString(),
                 QStringLiteral("Firmware file %1 is empty; a station job writes no empty image")
                     .arg(path("empty.cod")));
        QCOMPARE(rows().size(), 0);

        // Each write is awaited to its end before the next is sent; the second could not use the
        // first one's duration otherwise.
        for (const char *id : {"first", "second"}) {
            worker.send(firmware_job(id, "fw.cod", digest));
            QVERIFY(!worker.wait_for_event("started", id).isEmpty());
            const QJsonObject progress = worker.wait_for_event("progress", id);
            QVERIFY2(!progress.isEmpty(), worker.log().constData());
            QCOMPARE(progress.value("estimate").toBool(), true);
            // Progress is first reported about a second into the write. Against a write of some
            // 2.1 seconds that is near 47 percent, well inside the bounds checked for the second
            // job.
            QVERIFY(progress.value("elapsed").toDouble() >= 0.9);
            if (QByteArray(id) == "first") {
                // Nothing to go by yet.
                QVERIFY(progress.value("percent").isNull());
                // isNull() is false for a missing key, so the event has to carry the field with an
                // explicit null.
                QVERIFY(progress.value("seconds_left").isNull());
            } else {
                QVERIFY2(progress.value("percent").toDouble() > 10
                             && progress.value("percent").toDouble() < 99.5,
                         QJsonDocument(progress).toJson().constData());
                QVERIFY(progress.value("seconds_left").toDouble() >= 0);
            }
            QVERIFY2(is_written(worker.wait_for_event("ended", id)), worker.log().constData());
        }
        QCOMPARE(device.stored("firmware.bin"), image);
        worker.close_input();
        QCOMPARE(worker.wait_for_end(), 0);

        // A new worker has the pace from the record.
        WorkerProcess next;
        // This process shares nothing with the first worker but the record file, so a percentage
        // at its first progress event must rest on the earlier rows.
        QVERIFY(next.start(device.port(), _record, {device.port()}, _dir->path()));
        next.send(firmware_job("third", "fw.cod", digest));
        QVERIFY(!next.wait_for_event("progress", "third").value("percent").isNull());
        next.close_input();
        QCOMPARE(next.wait_for_end(), 0);
        // Three writes were made, and the two refused jobs added no row.
        QCOMPARE(rows().size(), 3);
    }

    // Socket A1 has its device and A2 has none. Since A2 sets start_on_plug, its absent port is
    // reported as a remark and the station still counts as ready with status 0.
    void station_check_says_what_is_ready()
    {
        LinkedSimulator device;
        QVERIFY(device.start());
        QVERIFY(test_files::write_file(
            path("line3.station"),
            QStringLiteral("[job]\noperation=ident\nkey_file=key.txt\nhardware_version=1.0.3\n"
                           "record=line3.sqlite\n[socket A1]\nport=%1\n"
                           "[socket A2]\nport=/dev/serial/by-id/tolvik-none-%2\n"
                           "start_on_plug=true\n")
                .arg(device.port(), QFileInfo(_dir->path()).fileName())
                .toUtf8()));
        const Run run =
            run_tolvik_cli_in(_dir->path(), {"station", "check", "line3.station"}, {device.port()});
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(run.last_line(), QStringLiteral("INFO - Station file line3.station: ready"));
        QVERIFY2(run.err.contains("no device now; the socket starts when one is plugged in"),
                 run.err.constData());
    }

    // A1 names the port itself and A2 a link to it. The two texts differ, so the clash comes to
    // light only when both are followed to the device file.
    void station_check_finds_two_sockets_on_one_port()
    {
        StableName name("tolvik-twice-" + QFileInfo(_dir->path()).fileName());
        QVERIFY(name.make_folders());
        const QString stable = name.path();
        LinkedSimulator device;
        QVERIFY(device.start());
        QVERIFY(QFile::link(device.port(), stable));
        QVERIFY(test_files::write_file(
            path("twice.station"),
            QStringLiteral("[job]\noperation=key\nkey_file=key.txt\nrecord=line3.sqlite\n"
                           "[socket A1]\nport=%1\n[socket A2]\nport=%2\n")
                .arg(device.port(), stable)
                .toUtf8()));
        const Run run =
            run_tolvik_cli_in(_dir->path(), {"station", "check", "twice.station"}, {device.port()});
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.contains(QStringLiteral("ERROR - [socket A2] port %1: leads to %2, as "
                                                 "[socket A1] does")
                                      .arg(stable, device.port())
                                      .toUtf8()),
                 run.err.constData());
    }

    // Status 2 stands for a command line that cannot be used: no record, no port, or a port name
    // that is not accepted. Status 3 stands for a proper command whose record cannot be found.
    void the_worker_takes_a_port_and_a_record_or_refuses_to_start()
    {
        QCOMPARE(run_tolvik_cli_in(_dir->path(), {"worker", "--port", "/dev/ttyUSB0"}).status, 2);
        QCOMPARE(run_tolvik_cli_in(_dir->path(), {"worker", "--record", _record}).status, 2);
        QCOMPARE(
            run_tolvik_cli_in(_dir->path(), {"worker", "--port", "/dev/sda", "--record", _record})
                .status,
            2);
        // A record that is not there: one fatal line, and status 3.
        const Run missing = run_tolvik_cli_in(
            _dir->path(), {"worker", "--port", "/dev/ttyUSB0", "--record", path("none.sqlite")});
        QCOMPARE(missing.status, 3);
        // The whole output is parsed as one JSON document. Any further line after the fatal event
        // would make the parse fail and leave the object empty.
        const QJsonObject fatal = QJsonDocument::fromJson(missing.out).object();
        QCOMPARE(fatal.value("event").toString(), QStringLiteral("fatal"));
        QCOMPARE(fatal.value("exit_status").toInt(), 3);
        QVERIFY(fatal.value("reason").toString().contains(path("none.sqlite")));
    }

    // The check does not stop at the first problem. The absent port, the wrong digest and the
    // missing record must each be named, and the last line must count 3.
    void station_check_says_everything_that_is_wrong()
    {
        QVERIFY(test_files::write_file(path("fw.cod"), "image"));
        QVERIFY(test_files::write_file(
            path("line3.station"),
            QStringLiteral("[job]\noperation=firmware\nfirmware=fw.cod\nfirmware_sha256=%1\n"
                           "record=none.sqlite\n[socket A1]\nport=/dev/ttyUSB1999999\n")
                .arg(QString(64, QLatin1Char('1')))
                .toUtf8()));
        const Run run = run_tolvik_cli_in(_dir->path(), {"station", "check", "line3.station"});
        QCOMPARE(run.status, 3);
        const QString log = QString::fromUtf8(run.err);
        QVERIFY2(log.contains("ERROR - [socket A1] port /dev/ttyUSB1999999: Not available port"),
                 run.err.constData());
        // Both digests are expected in the message: the one computed from the five bytes of
        // "image" and the one pinned in the station file.
        QVERIFY2(
            log.contains("has the SHA-256 "
                         + QCryptographicHash::hash("image", QCryptographicHash::Sha256).toHex()
                         + ", not the job's " + QString(64, QLatin1Char('1'))),
            run.err.constData());
        QVERIFY2(log.contains("Production record not found"), run.err.constData());
        QCOMPARE(run.last_line(),
                 QStringLiteral("ERROR - Station file line3.station: 3 problem(s); the station "
                                "cannot start"));

        // The key file's permissions, and the file's own rules.
        QVERIFY(QFile::setPermissions(path("key.txt"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadOther));
        // The key file is now readable by others, mode 604. With start_on_plug set, the absent
        // port is not a problem in itself, so it does not stand in for the complaint about
        // permissions.
        QVERIFY(test_files::write_file(path("key.station"),
                                       "[job]\noperation=key\nkey_file=key.txt\n"
                                       "record=line3.sqlite\n[socket A1]\nport=/dev/ttyUSB1999999\n"
                                       "start_on_plug=true\n"));
        const Run key = run_tolvik_cli_in(_dir->path(), {"station", "check", "key.station"});
        QCOMPARE(key.status, 3);
        QVERIFY2(key.err.contains("are too open"), key.err.constData());
        // An unknown operation is a matter of the file's content and gives status 3; leaving out
        // the word "check", below, is a matter of the command line and gives 2.
        QVERIFY(test_files::write_file(path("bad.station"), "[job]\noperation=erase\n"));
        const Run bad = run_tolvik_cli_in(_dir->path(), {"station", "check", "bad.station"});
        QCOMPARE(bad.status, 3);
        QVERIFY2(bad.err.contains("[job] operation: \"erase\" is no operation"),
                 bad.err.constData());
        QCOMPARE(run_tolvik_cli_in(_dir->path(), {"station", "line3.station"}).status, 2);
    }
};

// The guiless main sets up a QCoreApplication, so the cases need no display. The .moc file is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestStationWorker)
#include "tst_station_worker.moc"
