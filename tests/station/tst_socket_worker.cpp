// A socket's worker kept to its bounds, alone, driving scripted workers
// (tolvik_fake_worker): its phases as the worker's events come, a job's
// events handed on only while the job runs, a worker stopped for not getting
// ready or for falling silent during a write (and why), and its restarts:
// after an end once it has been ready, never after a start that failed, and
// none once starts are stopped.
#include "station/socket_worker.h"
#include "test_files.h"
#include "worker_script.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace worker_script;

namespace {

// Everything the worker hands on, as it comes.
struct Seen
{
    QStringList notes;
    QList<WorkerEvent::Kind> job_events;
    int ready = 0;
    int launched = 0;
    QStringList not_ready;
    // Each end: the phase it came in and why the worker was stopped.
    QList<SocketWorker::Phase> ended_in;
    QStringList stopped_because;
};

// One case's set-up: a folder of its own, the script the fake worker plays, the bounds, and what
// the worker signalled. The worker is made at the first call of worker(), which hands it the
// bounds, so a case narrows a bound before that call.
class Bench
{
public:
    explicit Bench(const QString &script)
    {
        QVERIFY(_dir.isValid());
        // The fake worker opens the value of --port with .script added, so the port it is given is
        // a path in this folder and no device. Its .jobs file lands here too, so each case counts
        // its jobs from 1.
        QVERIFY(test_files::write_file(port() + ".script", script.toUtf8()));
        // Wide enough for a loaded machine; a case that waits for a bound to
        // pass narrows that one.
        bounds.hang_ms = 1500;
        bounds.start_ms = 2500;
        bounds.ready_ms = 5000;
        bounds.restart_ms = 50;
    }

    QString port() const { return _dir.filePath("A1"); }

    SocketWorker &worker()
    {
        if (!_worker) {
            _worker = std::make_unique<SocketWorker>(
                WorkerCommand {TOLVIK_FAKE_WORKER,
                               {"worker", "--port", port(), "--record", _dir.filePath("r")}},
                bounds);
            SocketWorker *worker = _worker.get();
            QObject::connect(worker, &SocketWorker::note, worker,
                             [this](const QString &text) { seen.notes << text; });
            QObject::connect(worker, &SocketWorker::launched, worker, [this] { ++seen.launched; });
            QObject::connect(worker, &SocketWorker::ready, worker, [this] { ++seen.ready; });
            QObject::connect(worker, &SocketWorker::job_event, worker,
                             [this](const WorkerEvent &event) { seen.job_events << event.kind; });
            QObject::connect(worker, &SocketWorker::not_ready, worker,
                             [this](const QString &reason) { seen.not_ready << reason; });
            QObject::connect(
                worker, &SocketWorker::ended, worker,
                [this](const QString &, SocketWorker::Phase was, const QString &because) {
                    seen.ended_in << was;
                    seen.stopped_because << because;
                });
        }
        return *_worker;
    }

    // The key file is named but not made: the fake worker takes nothing but the id out of the job
    // line.
    bool send_job(const QString &id)
    {
        StationJob job;
        job.operation = DeviceOperation::IdentityWrite;
        job.key_file = _dir.filePath("key.txt");
        job.hardware_version = "1.0.3";
        job.record = _dir.filePath("r");
        return worker().send_job(job, id, "run-1");
    }

    WorkerBounds bounds;
    Seen seen;

private:
    QTemporaryDir _dir;
    // Declared last and so destroyed first: seen, which the connected lambdas write to, and the
    // folder are still there while the worker is torn down.
    std::unique_ptr<SocketWorker> _worker;
};

using Phase = SocketWorker::Phase;

} // namespace

class TestSocketWorker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void follows_the_worker_through_a_job()
    {
        Bench bench(READY + "\njob\n" + accepted_and_started() + "\n" + ended("written", 0, 0));
        SocketWorker &worker = bench.worker();
        QCOMPARE(worker.phase(), Phase::Stopped);
        worker.launch();
        QCOMPARE(worker.phase(), Phase::Starting);
        QCOMPARE(bench.seen.launched, 1);
        QTRY_COMPARE(worker.phase(), Phase::Ready);
        QCOMPARE(bench.seen.ready, 1);
        QVERIFY(worker.pid() > 0);

        QVERIFY(bench.send_job("7"));
        // QCOMPARE turns no event loop, so this is the phase send_job() itself left. It gives the
        // wait below its meaning: Ready after Busy comes from the job's end.
        QCOMPARE(worker.phase(), Phase::Busy);
        QTRY_COMPARE(worker.phase(), Phase::Ready);
        QCOMPARE(bench.seen.job_events,
                 (QList<WorkerEvent::Kind> {WorkerEvent::Kind::Accepted, WorkerEvent::Kind::Started,
                                            WorkerEvent::Kind::Ended}));
        QVERIFY2(bench.seen.notes.contains("Job 7 sent"), qPrintable(bench.seen.notes.join('\n')));
        QVERIFY(bench.seen.notes.contains("Job 7 accepted"));
        QVERIFY(bench.seen.notes.contains(
            "Job 7 started on /dev/ttyUSB1, row 1, serial number 100041"));
        QVERIFY(bench.seen.notes.contains("Job 7 ended written (result code 0) in 2.50 s"));

        // At the end of its input the fake worker leaves its read loop and exits 0. The end is
        // then reported from phase Ending, which tells it from a crash while Ready or Busy.
        worker.close_input();
        QCOMPARE(worker.phase(), Phase::Ending);
        QVERIFY(worker.wait_for_end(5000));
        QTRY_COMPARE(bench.seen.ended_in, QList<Phase> {Phase::Ending});
        QCOMPARE(worker.phase(), Phase::Stopped);
    }

    void hands_on_no_event_of_a_job_it_does_not_run()
    {
        // The second READY is a fence: the lines come in order, so once ready has been counted
        // twice the stray accepted event between them has been read, and the empty list below
        // means dropped, not late.
        Bench bench(READY + "\n" + R"(emit {"event":"accepted","id":"old"})" + "\n" + READY);
        SocketWorker &worker = bench.worker();
        worker.launch();
        QTRY_COMPARE(bench.seen.ready, 2);
        QCOMPARE(bench.seen.job_events, QList<WorkerEvent::Kind>());
        QVERIFY(!bench.seen.notes.contains("Job old accepted"));
    }

    void stops_a_worker_not_ready_in_time_and_does_not_start_it_again()
    {
        // The hang stands before any job line, so it runs at start and no ready event comes.
        Bench bench("hang");
        bench.bounds.ready_ms = 500;
        SocketWorker &worker = bench.worker();
        worker.launch();
        QTRY_COMPARE(bench.seen.not_ready, QStringList {"The worker was not ready after 0.5 s"});
        QVERIFY(bench.seen.notes.contains("Worker not ready after 0.5 s: stopped"));
        QTRY_COMPARE(bench.seen.ended_in, QList<Phase> {Phase::Starting});
        QCOMPARE(bench.seen.stopped_because, QStringList {"The worker was not ready after 0.5 s"});
        // The worker ended in phase Starting, never having been ready, so this call schedules
        // nothing; a worker that cannot start would otherwise be started over and over.
        worker.restart_if_it_ran();
        QVERIFY(!worker.restarting());
        QCOMPARE(worker.phase(), Phase::Stopped);
    }

    void stops_a_worker_silent_during_a_write_and_starts_it_again()
    {
        // The first job goes silent after its started event. The process started next finds one
        // line in the .jobs file, counts its first job as number 2 and so plays the block after
        // the hang.
        Bench bench(READY + "\njob\n" + accepted_and_started() + "\nhang\n" + written_job());
        bench.bounds.hang_ms = 500;
        SocketWorker &worker = bench.worker();
        worker.launch();
        QTRY_COMPARE(worker.phase(), Phase::Ready);
        QVERIFY(bench.send_job("1"));
        QTRY_COMPARE(bench.seen.ended_in, QList<Phase> {Phase::Busy});
        const QString silent = "No word from the worker for 0.5 s during the write; it was stopped";
        QCOMPARE(bench.seen.stopped_because, QStringList {silent});
        QVERIFY(bench.seen.notes.contains(silent));

        worker.restart_if_it_ran();
        // Only scheduled so far: the start follows after restart_ms, 50 ms here, so the second
        // launch has to be waited for.
        QVERIFY(worker.restarting());
        QTRY_COMPARE(bench.seen.launched, 2);
        QTRY_COMPARE(worker.phase(), Phase::Ready);
        // Started again, it is the window's own end no longer.
        QVERIFY(bench.send_job("2"));
        QTRY_COMPARE(worker.phase(), Phase::Ready);
        // Job 1 was cut off before its end, so an Ended event can only be job 2's.
        QCOMPARE(bench.seen.job_events.last(), WorkerEvent::Kind::Ended);
    }

    void stops_a_job_that_does_not_start_in_time()
    {
        // $ID becomes the id of the job sent, so the accepted event belongs to the running job. No
        // started event follows, which leaves start_ms as the bound that applies.
        Bench bench(READY + "\njob\n" + R"(emit {"event":"accepted","id":"$ID"})" + "\nhang");
        bench.bounds.hang_ms = 500;
        bench.bounds.start_ms = 2000;
        SocketWorker &worker = bench.worker();
        worker.launch();
        QTRY_COMPARE(worker.phase(), Phase::Ready);
        QVERIFY(bench.send_job("1"));
        // Past the hang bound, within the start bound: still waited for.
        QTest::qWait(bench.bounds.hang_ms + 400);
        // About 900 ms after the job was sent: 500 + 400, with some 1100 ms of the start bound
        // left as margin for a slow machine.
        QCOMPARE(worker.phase(), Phase::Busy);
        QTRY_COMPARE(bench.seen.ended_in, QList<Phase> {Phase::Busy});
        QCOMPARE(bench.seen.stopped_because,
                 QStringList {"The worker did not start the job within 2 s; it was stopped"});
    }

    void starts_no_worker_once_starts_are_stopped()
    {
        Bench bench(READY + "\njob\ncrash");
        SocketWorker &worker = bench.worker();
        worker.launch();
        QTRY_COMPARE(worker.phase(), Phase::Ready);
        QVERIFY(bench.send_job("1"));
        QTRY_COMPARE(bench.seen.ended_in, QList<Phase> {Phase::Busy});
        // The worker crashed by itself and no bound stopped it, so the reason is a null string.
        QCOMPARE(bench.seen.stopped_because, QStringList {QString()});
        worker.restart_if_it_ran();
        QVERIFY(worker.restarting());
        // Takes back the restart already scheduled; the launch() after it is refused as well. The
        // first case shows that launched is emitted within launch(), so a count still at 1 needs
        // no waiting.
        worker.stop_starts();
        QVERIFY(!worker.restarting());
        worker.launch();
        QCOMPARE(bench.seen.launched, 1);
        QCOMPARE(worker.phase(), Phase::Stopped);
    }
};

QTEST_MAIN(TestSocketWorker)
#include "tst_socket_worker.moc"
