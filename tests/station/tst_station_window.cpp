// The station window driving scripted workers (tolvik_fake_worker): each
// tile's state from the worker's events, the Start keys, the totals, a
// worker that crashes or hangs, a socket started by plug-in, a port that
// goes during a write, the record becoming unusable, the closing summary and
// its table, and the rows an earlier run left reserved.
#include "device/serial_ports.h"
#include "record/production_record.h"
#include "station/reserved_rows.h"
#include "station/socket_tile.h"
#include "station/station_window.h"
#include "test_files.h"
#include "worker_script.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace worker_script;

namespace {

// Answers the next message box with Yes, or else its default button,
// keeping its text.
void answer_next_message_box(QString *text)
{
    // The caller's next step opens a modal box and does not return until it is answered, so the
    // answer has to be set up first. The timer fires from the box's own event loop. The text
    // pointer must stay valid until a box has been answered.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        // Null while no modal widget is up, or while the active one is not a message box. The
        // timer then tries again 20 ms later.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (text)
            *text = box->text();
        // A question is agreed to. A box without a Yes button, such as a plain notice, is closed
        // by its default button, or accepted where it has none.
        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
            yes->click();
        else if (QPushButton *chosen = box->defaultButton())
            chosen->click();
        else
            box->accept();
        // Ends the polling after one box, so a later box needs a call of its own. The deletion is
        // deferred because this lambda is running from the timer's own signal.
        timer->deleteLater();
    });
    timer->start();
}

// One station in a temporary folder. The constructor fills in a working setup; a test changes the
// options and adds its sockets, then calls open(), and after that reads the window through the
// accessors below.
struct Bench
{
    // Declared first, so it is destroyed last: the window goes before the folder holding its
    // ports, record and run tables is removed.
    QTemporaryDir dir;
    StationFile file;
    StationOptions options;
    std::unique_ptr<StationWindow> window;

    Bench()
    {
        file.job.operation = DeviceOperation::IdentityWrite;
        file.job.key_file = dir.filePath("key.txt");
        file.job.hardware_version = "1.0.3";
        file.job.record = dir.filePath("line3.sqlite");
        // Just a path: the bench writes nothing there, because the window is given the StationFile
        // filled in above.
        options.station_file = dir.filePath("line3.station");
        options.worker_program = TOLVIK_FAKE_WORKER;
        options.system = "linux";
        options.host = QSysInfo::machineHostName();
        options.runs_folder = dir.filePath("runs");
        // The bounds are short so that a test which waits for one to pass stays within the five
        // seconds a QTRY macro allows by default. Their order matters too: start_ms must stay well
        // above hang_ms for the test of a worker that never starts its job.
        options.bounds.hang_ms = 1500;
        options.bounds.start_ms = 2500;
        options.bounds.ready_ms = 5000;
        options.bounds.restart_ms = 100;
        options.bounds.vanish_grace_ms = 1500;
        // Tests that wait for a few polls multiply this value. Two tests raise it to a minute to
        // keep the regular poll out of their way.
        options.port_poll_ms = 50;
    }

    // A port is a plain file named after the socket's label, and the file's existence stands for a
    // device being plugged in. The worker's script and the jobs it was sent lie beside it, as in
    // A1.script and A1.jobs.
    QString port(const QString &label) const { return dir.filePath(label); }

    // Call this before open(), which hands the list of sockets to the window. The script is
    // written even for an absent port, so a device plugged in later finds it there. A QVERIFY that
    // fails in here marks the test as failed but returns from this helper alone.
    void add_socket(const QString &label, const QString &script, bool present = true,
                    bool start_on_plug = false)
    {
        file.sockets << StationSocket {label, port(label), start_on_plug};
        QVERIFY(test_files::write_file(port(label) + ".script", script.toUtf8()));
        if (present)
            plug(label);
    }
    // An empty file is enough, since its presence is what counts.
    void plug(const QString &label) { QVERIFY(test_files::write_file(port(label), "")); }
    // Fails the test if the port is not there, as QFile::remove() then returns false.
    void unplug(const QString &label) { QVERIFY(QFile::remove(port(label))); }

    void open()
    {
        window = std::make_unique<StationWindow>(file, options);
        window->show();
        window->begin();
    }

    // The index follows the order of the add_socket() calls, from 0, for sessions and tiles alike.
    // It must be in range, as at() does not check it in a release build.
    SocketSession *session(int index) const { return window->sessions().at(index); }
    SocketTile *tile(int index) const { return window->tiles().at(index); }
    QString state(int index) const { return tile(index)->state_label()->text(); }
    QString detail(int index) const { return tile(index)->detail_label()->text(); }
    bool can_start(int index) const { return tile(index)->start_button()->isEnabled(); }
    int jobs_sent(const QString &label) const
    {
        // One line is kept per job, so two jobs for A2 give 2. The tests expect 0 for a socket
        // never started.
        return test_files::read_file(port(label) + ".jobs").count('\n');
    }

    // Closes the station, answering its summary; the summary's text.
    QString close()
    {
        QString summary;
        // Must come before close(), which stays inside the summary's event loop until the box is
        // answered.
        answer_next_message_box(&summary);
        window->close();
        return summary;
    }
};

} // namespace

// Every test builds its own Bench, so no port, record or run carries over to the next. The QTRY
// macros run the event loop until a worker's event has changed the window; a plain QCOMPARE after
// one checks what must have changed in the same step, or must not have changed at all.
class TestStationWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shows_each_socket_from_its_events_data();
    void shows_each_socket_from_its_events();
    void shows_a_write_in_progress();
    void starts_each_socket_by_its_key();
    void counts_written_failed_and_numbers_used();
    void fails_only_the_socket_whose_worker_crashed_and_starts_it_again();
    void stops_a_worker_that_hangs();
    void stops_a_worker_that_never_starts_its_job();
    void fails_a_socket_whose_worker_cannot_start();
    void starts_a_socket_on_plug_in_and_waits_when_it_goes();
    void fails_the_write_whose_port_went_and_no_other();
    void says_when_a_failed_writes_port_had_gone();
    void says_so_too_where_only_a_slow_port_list_tells();
    void stops_every_socket_when_the_record_is_unusable_data();
    void stops_every_socket_when_the_record_is_unusable();
    void calls_off_a_start_waiting_for_its_worker_when_the_record_stops();
    void refuses_to_close_during_a_write();
    void writes_the_runs_table_and_a_summary_at_the_close();
    void keeps_each_sockets_log();
    void lists_rows_left_reserved_for_the_engineer_only();
};

void TestStationWindow::shows_each_socket_from_its_events_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail");
    QTest::newRow("written shows OK with the number written")
        << READY + "\n" + written_job() << "OK"
        << "Serial number 100041";
    QTest::newRow("a failed device shows FAIL with the reason and the port's hint")
        << READY + "\n" + failed_job() << "FAIL"
        << "Fail (result code -3)\nWARNING: /dev/ttyUSB1 is held by another program";
    // Exit status 3 also comes with the refusals that stop the whole station further down. This
    // reason does not concern the production record, so the socket stays usable and its Start key
    // comes back.
    QTest::newRow("a refused job shows FAIL with the refusal")
        << READY
            + "\njob\n"
              R"(emit {"event":"refused","id":"$ID","reason":"The image's SHA-256 differs from the station file's","exit_status":3})"
        << "FAIL"
        << "The image's SHA-256 differs from the station file's";
}

void TestStationWindow::shows_each_socket_from_its_events()
{
    QFETCH(QString, script);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    Bench bench;
    bench.add_socket("A1", script);
    bench.add_socket("A2", READY + "\n" + written_job());
    bench.open();
    // Read without a wait, before the worker's "ready" has been handled. The key is enabled once
    // that event arrives.
    QCOMPARE(bench.state(0), QString("Waiting"));
    QTRY_VERIFY(bench.can_start(0));
    QCOMPARE(bench.detail(0), QString("Ready"));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), state);
    QCOMPARE(bench.detail(0), detail);
    // Written, failed or refused, the socket takes the next device straight away.
    QVERIFY(bench.can_start(0));
#if QT_CONFIG(accessibility)
    // Spoken as the tool's own result banner is: the socket, then the result.
    QVERIFY2(bench.tile(0)->state_label()->accessibleName().startsWith(
                 "A1: " + state + ", " + detail.section('\n', 0, 0), Qt::CaseInsensitive),
             qPrintable(bench.tile(0)->state_label()->accessibleName()));
#endif
    // The other socket was not touched.
    QCOMPARE(bench.state(1), QString("Waiting"));
    QCOMPARE(bench.jobs_sent("A2"), 0);
    // The job line names the operation set in Bench and the id of this run, so the worker can tell
    // which run it writes for.
    const QByteArray job = test_files::read_file(bench.port("A1") + ".jobs");
    QVERIFY(job.contains(R"("job":"ident")"));
    QVERIFY(job.contains(QString(R"("station_run":"%1")").arg(bench.window->run().id()).toUtf8()));
}

void TestStationWindow::shows_a_write_in_progress()
{
    Bench bench;
    // The first progress line gives 3.2 s gone and 4.4 s left, shown as 0:03 and 0:04; the second
    // gives 4.2 s gone, shown as 0:04. The sleeps keep each state on the tile long enough for
    // QTRY_COMPARE to see it.
    bench.add_socket("A1",
                     READY + "\njob\n" + accepted_and_started() + "\n" + progress(3.2, "4.4")
                         + "\nsleep 400\n" + progress(4.2, "3.4") + "\nsleep 400\n"
                         + ended("written", 0, 0));
    bench.open();
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("Writing 0:03"));
    QCOMPARE(bench.detail(0), QString("Serial number 100041\nAbout 0:04 left (estimate)"));
    QVERIFY(!bench.can_start(0));
    // The one socket is busy, so there is nothing for "Start all" to start.
    QVERIFY(!bench.window->start_all_button()->isEnabled());
    QTRY_COMPARE(bench.state(0), QString("Writing 0:04"));
    QTRY_COMPARE(bench.state(0), QString("OK"));
}

void TestStationWindow::starts_each_socket_by_its_key()
{
    Bench bench;
    for (const QString label : {"A1", "A2", "A3"})
        bench.add_socket(label, READY + "\n" + written_job());
    bench.open();
    // The keys work as shortcuts of the window, and Qt delivers those to the active window.
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
    QTRY_VERIFY(bench.can_start(0) && bench.can_start(1) && bench.can_start(2));
    // The function key is the socket's position counted from 1: index 1 gets F2.
    QCOMPARE(bench.tile(1)->start_button()->text(), QString("Start (F2)"));
    QVERIFY(bench.window->start_all_button()->text().startsWith("Start all (Ctrl+"));
    QTest::keyClick(bench.window.get(), Qt::Key_F2);
    QTRY_COMPARE(bench.state(1), QString("OK"));
    QCOMPARE(bench.jobs_sent("A1"), 0);
    QCOMPARE(bench.jobs_sent("A3"), 0);
    // A2 has just finished. The shortcut would do nothing while the button is still disabled.
    QTRY_VERIFY(bench.window->start_all_button()->isEnabled());
    QTest::keyClick(bench.window.get(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(bench.jobs_sent("A1"), 1);
    // One job from F2 and one from "Start all".
    QTRY_COMPARE(bench.jobs_sent("A2"), 2);
    QTRY_COMPARE(bench.jobs_sent("A3"), 1);
    // A2 is left out: its script has a single job, so its second one is checked by the count of
    // jobs sent.
    QTRY_VERIFY(bench.state(0) == "OK" && bench.state(2) == "OK");
}

void TestStationWindow::counts_written_failed_and_numbers_used()
{
    Bench bench;
    // A1 writes twice and A2 fails once. A failed write uses up its number as well, which makes 2
    // written, 1 failed and 3 numbers used.
    bench.add_socket("A1", READY + "\n" + written_job() + "\n" + written_job());
    bench.add_socket("A2", READY + "\n" + failed_job());
    bench.open();
    QCOMPARE(bench.window->totals_label()->text(),
             QString("Written 0    Failed 0    Numbers used 0"));
    QTRY_VERIFY(bench.can_start(0) && bench.can_start(1));
    bench.window->start_all();
    QTRY_VERIFY(bench.state(0) == "OK" && bench.state(1) == "FAIL");
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.window->totals_label()->text(),
                 QString("Written 2    Failed 1    Numbers used 3"));
}

void TestStationWindow::fails_only_the_socket_whose_worker_crashed_and_starts_it_again()
{
    Bench bench;
    // The steps after "crash" are for the worker that is started again. It writes the next device,
    // with serial number 100042.
    bench.add_socket(
        "A1", READY + "\njob\n" + accepted_and_started() + "\nsleep 100\ncrash\n" + written_job());
    // 600 ms, so that A2 is still writing when A1's worker crashes about 100 ms into its job.
    bench.add_socket("A2", READY + "\n" + written_job(600));
    bench.open();
    QTRY_VERIFY(bench.window->start_all_button()->isEnabled() && bench.can_start(0)
                && bench.can_start(1));
    bench.window->start_all();
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
#ifdef Q_OS_WIN
    // abort() ends a Windows process with status 3, no signal.
    const QString how = "with status 3";
#else
    // Signal 6 is SIGABRT, raised by abort().
    const QString how = "by signal 6";
#endif
    QCOMPARE(bench.detail(0),
             QString("The worker ended %1 during the write; row 1 stays reserved "
                     "until an engineer resolves it")
                 .arg(how));
    // The other socket writes on.
    QCOMPARE(bench.state(1), QString("Writing 0:01"));
    QTRY_COMPARE(bench.state(1), QString("OK"));
    // Started again for the next device, which it writes.
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("OK"));
    QCOMPARE(bench.detail(0), QString("Serial number 100042"));
    // The summary names the row the crash left reserved.
    QVERIFY2(bench.window->run().summary().contains("went): row 1. An engineer settles them."),
             qPrintable(bench.window->run().summary()));
}

void TestStationWindow::stops_a_worker_that_hangs()
{
    Bench bench;
    // The job starts and then nothing more is heard, so the tile stays at 0:00 until hang_ms has
    // passed. The job after "hang" is for the next worker.
    bench.add_socket("A1", READY + "\njob\n" + accepted_and_started() + "\nhang\n" + written_job());
    bench.open();
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("Writing 0:00"));
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
    // The 1.5 s is hang_ms, 1500. The row is named because the job had started and its outcome is
    // unknown.
    QCOMPARE(bench.detail(0),
             QString("No word from the worker for 1.5 s during the write; it was stopped; row 1 "
                     "stays reserved until an engineer resolves it"));
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("OK"));
}

void TestStationWindow::stops_a_worker_that_never_starts_its_job()
{
    Bench bench;
    // The job is accepted but its start is never reported, so start_ms applies here and not
    // hang_ms.
    bench.add_socket("A1", READY + "\njob\nemit {\"event\":\"accepted\",\"id\":\"$ID\"}\nhang");
    bench.open();
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    // 1500 + 300 = 1800 ms: past hang_ms, but short of the 2500 ms allowed for a job to start.
    QTest::qWait(bench.options.bounds.hang_ms + 300);
    // Longer than a write's bound: the record may still be trying.
    QVERIFY(bench.session(0)->writing());
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
    // No reserved row is mentioned here, unlike for a worker that hangs during the write.
    QCOMPARE(bench.detail(0),
             QString("The worker did not start the job within 2.5 s; it was stopped"));
}

void TestStationWindow::fails_a_socket_whose_worker_cannot_start()
{
    Bench bench;
    // The worker reports a fatal error where "ready" would come, then exits.
    bench.add_socket(
        "A1",
        R"(emit {"event":"fatal","reason":"The device library cannot be loaded","exit_status":4}
exit 4)");
    bench.add_socket("A2", READY + "\n" + written_job());
    bench.open();
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
    QCOMPARE(bench.detail(0),
             QString("The worker cannot start: The device library cannot be loaded"));
    QTRY_VERIFY(bench.can_start(1));
    // A worker that cannot start is its own socket's trouble: A2 can start and the station runs
    // on.
    QVERIFY(!bench.window->stopped());
    // Start tries the worker again.
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
}

void TestStationWindow::starts_a_socket_on_plug_in_and_waits_when_it_goes()
{
    Bench bench;
    // Absent at first and started by plug-in. It has two jobs because it is plugged in twice.
    bench.add_socket("A1", READY + "\n" + written_job() + "\n" + written_job(), false, true);
    // Present when the station starts: not written again unasked.
    bench.add_socket("A2", READY + "\n" + written_job(), true, true);
    bench.add_socket("A3", READY + "\n" + written_job());
    bench.open();
    QTRY_COMPARE(bench.detail(0), QString("Plug a device in to start"));
    QTRY_COMPARE(bench.detail(1), QString("Ready"));
    bench.plug("A1");
    QTRY_COMPARE(bench.state(0), QString("OK"));
    QCOMPARE(bench.jobs_sent("A1"), 1);
    bench.unplug("A1");
    // With the device gone the tile waits for the next one, and the last result moves down into
    // the detail so that it can still be read.
    QTRY_COMPARE(bench.state(0), QString("Waiting"));
    QCOMPARE(bench.detail(0),
             QString("Plug a device in to start\nLast device: OK, serial number 100041"));
    bench.plug("A1");
    QTRY_COMPARE(bench.jobs_sent("A1"), 2);
    QTRY_COMPARE(bench.state(0), QString("OK"));
    QCOMPARE(bench.detail(0), QString("Serial number 100042"));
    QCOMPARE(bench.jobs_sent("A2"), 0);
    // A socket the operator starts keeps its result when its device goes.
    QVERIFY(bench.session(2)->start());
    QTRY_COMPARE(bench.state(2), QString("OK"));
    bench.unplug("A3");
    // 4 × 50 = 200 ms gives the watcher several polls in which to notice the missing port before
    // the test checks that nothing changed.
    QTest::qWait(4 * bench.options.port_poll_ms);
    QCOMPARE(bench.state(2), QString("OK"));
    QCOMPARE(bench.detail(2), QString("Serial number 100041"));
}

void TestStationWindow::fails_the_write_whose_port_went_and_no_other()
{
    Bench bench;
    // Progress of 1.0 s shows as "Writing 0:01", the sign for the test to remove the port. The
    // worker reports its own failure up to 700 ms later, after the watcher has seen the port go.
    bench.add_socket("A1",
                     READY + "\njob\n" + accepted_and_started() + "\n" + progress(1.0)
                         + "\nsleep 700\n" + ended("failed", -5, 1, "Fail (result code -5)"));
    bench.add_socket("A2", READY + "\n" + written_job(1200));
    bench.open();
    QTRY_VERIFY(bench.window->start_all_button()->isEnabled() && bench.can_start(0)
                && bench.can_start(1));
    bench.window->start_all();
    QTRY_COMPARE(bench.state(0), QString("Writing 0:01"));
    bench.unplug("A1");
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
    // The station's finding is shown first, without waiting for the worker's end.
    QCOMPARE(bench.detail(0), QString("The port went away during the write"));
    QCOMPARE(bench.state(1), QString("Writing 0:01"));
    QTRY_COMPARE(bench.state(1), QString("OK"));
    // The worker's own end reaches the run's table, under the tile's reason.
    QTRY_COMPARE(bench.window->run().totals().failed, 1);
    QCOMPARE(bench.state(0), QString("FAIL"));
    bench.close();
    const QByteArray table = test_files::read_file(bench.window->run().csv_path());
    // The table keeps both reasons: the station's, then the worker's in brackets, along with the
    // worker's result code -5.
    QVERIFY2(table.contains(",A1,/dev/ttyUSB1,1,100041,failed,-5,2.50,The port went away during "
                            "the write (Fail (result code -5))\r\n"),
             table.constData());
}

void TestStationWindow::says_when_a_failed_writes_port_had_gone()
{
    // At one poll a minute the watcher does not see the port go within the test, so the failure
    // comes from the worker. The tile then gives the worker's reason first and the port's absence
    // on a second line.
    Bench bench;
    // The worker ends the job as the port goes, ahead of the watcher.
    bench.options.port_poll_ms = 60000;
    bench.add_socket("A1",
                     READY + "\njob\n" + accepted_and_started() + "\nsleep 300\n"
                         + ended("failed", -9, 1, "Fail (result code -9)"));
    bench.open();
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("Writing 0:00"));
    bench.unplug("A1");
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
    QCOMPARE(bench.detail(0),
             QString("Fail (result code -9)\nThe port went away during the write"));
}

void TestStationWindow::says_so_too_where_only_a_slow_port_list_tells()
{
    // Windows' way, its ports listed by an enumerator that takes its time:
    // the answer comes a list later, and the tile's hint with it.
    struct PortList
    {
        // The enumerator is global to the process. Resetting it in a destructor covers a failed
        // check too, which returns from the test early.
        ~PortList() { set_port_enumerator({}); }
    } restored;
    // Declared before the bench, so it outlives the window whose port lists count it up. It is
    // atomic so that a list may be made on another thread.
    QAtomicInt lists = 0;
    Bench bench;
    bench.options.system = "windows";
    bench.options.port_poll_ms = 60000;
    bench.add_socket("A1",
                     READY + "\njob\n" + accepted_and_started() + "\nsleep 300\n"
                         + ended("failed", -9, 1, "Fail (result code -9)"));
    const QString port = bench.port("A1");
    set_port_enumerator([port, &lists] {
        QThread::msleep(100);
        const QStringList listed = QFileInfo::exists(port) ? QStringList {port} : QStringList();
        // Counted after the port was looked for, so a count above 0 means that the first list has
        // already seen it.
        lists.ref();
        return listed;
    });
    bench.open();
    // The first list saw the port (its answer may still be on its way).
    QTRY_VERIFY(bench.can_start(0) && lists.loadAcquire() > 0);
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("Writing 0:00"));
    bench.unplug("A1");
    // The wait is for the detail and not the state: FAIL can show before the list that adds the
    // second line is finished.
    QTRY_COMPARE(bench.detail(0),
                 QString("Fail (result code -9)\nThe port went away during the write"));
    QCOMPARE(bench.state(0), QString("FAIL"));
}

void TestStationWindow::stops_every_socket_when_the_record_is_unusable_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("reason");
    // The device itself was written with result code 0, but the end carries a 5 and a reason from
    // the record. That stops the station, as later outcomes could not be kept either.
    QTest::newRow("an outcome the record could not keep")
        << READY + "\njob\n" + accepted_and_started() + "\n"
            + ended("written", 0, 5, "Production record postgresql://r/l: the connection was lost")
        << "Production record postgresql://r/l: the connection was lost";
    QTest::newRow("a job the record refused")
        << READY
            + "\njob\n"
              R"(emit {"event":"refused","id":"$ID","reason":"Production record postgresql://r/l: cannot connect","exit_status":3})"
        << "Production record postgresql://r/l: cannot connect";
}

void TestStationWindow::stops_every_socket_when_the_record_is_unusable()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    Bench bench;
    bench.add_socket("A1", script);
    bench.add_socket("A2", READY + "\n" + written_job(800));
    bench.add_socket("A3", READY + "\n" + written_job());
    bench.open();
    QTRY_VERIFY(bench.can_start(0) && bench.can_start(1) && bench.can_start(2));
    // A2 goes first and is seen writing before A1 brings the trouble, so the stop falls in the
    // middle of a write.
    QVERIFY(bench.session(1)->start());
    QTRY_COMPARE(bench.state(1), QString("Writing 0:01"));
    QVERIFY(bench.session(0)->start());
    QTRY_VERIFY(bench.window->stopped());
    QVERIFY(bench.window->message_label()->isVisible());
    QVERIFY(bench.window->message_label()->text().contains(reason));
    QVERIFY(!bench.window->start_all_button()->isEnabled());
    for (int i = 0; i < 3; ++i)
        QVERIFY(!bench.can_start(i));
    // start() itself refuses and returns false; the disabled key is not the sole guard.
    QVERIFY(!bench.session(2)->start());
    // The write in progress ends as its worker reports.
    QTRY_COMPARE(bench.state(1), QString("OK"));
    // After an ordinary write the key would come back. Here it stays off because the station has
    // stopped.
    QVERIFY(!bench.can_start(1));
    QCOMPARE(bench.jobs_sent("A3"), 0);
}

void TestStationWindow::calls_off_a_start_waiting_for_its_worker_when_the_record_stops()
{
    Bench bench;
    // Plugged in while its worker still starts: its start waits for "ready".
    bench.add_socket("A1", "sleep 1500\n" + READY + "\n" + written_job(), false, true);
    // This refusal carries record_unreachable, and the station stops on it.
    bench.add_socket(
        "A2",
        READY
            + "\njob\n"
              R"(emit {"event":"refused","id":"$ID","reason":"The production record is unreachable: timeout","exit_status":3,"record_unreachable":true})");
    bench.open();
    QTRY_VERIFY(bench.can_start(1));
    // 150 ms lets the watcher see A1 without a device first. A port already present when the
    // station starts does not count as plugged in.
    QTest::qWait(3 * bench.options.port_poll_ms);
    bench.plug("A1");
    QTRY_COMPARE(bench.detail(0), QString("Starting the worker"));
    QVERIFY(bench.session(1)->start());
    QTRY_VERIFY(bench.window->stopped());
    // Longer than the 1500 ms the worker sleeps before "ready". A start still waiting would have
    // sent its job by now.
    QTest::qWait(2000);
    QCOMPARE(bench.state(0), QString("Waiting"));
    QCOMPARE(bench.detail(0), QString("Stopped"));
    QCOMPARE(bench.jobs_sent("A1"), 0);
}

void TestStationWindow::refuses_to_close_during_a_write()
{
    Bench bench;
    bench.add_socket("A1", READY + "\n" + written_job(1000));
    bench.open();
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_VERIFY(bench.session(0)->writing());
    QString refusal;
    answer_next_message_box(&refusal);
    // QWidget::close() returns false when the window refuses to close.
    QVERIFY(!bench.window->close());
    QCOMPARE(refusal,
             QString("A device is being written in A1. Close the station once the writes "
                     "have ended."));
    QVERIFY(bench.window->isVisible());
    QTRY_COMPARE(bench.state(0), QString("OK"));
    bench.close();
    QVERIFY(!bench.window->isVisible());
}

void TestStationWindow::writes_the_runs_table_and_a_summary_at_the_close()
{
    Bench bench;
    bench.add_socket("A1", READY + "\n" + written_job());
    bench.add_socket("B1", READY + "\n" + failed_job());
    // Never started, so it must appear neither in the totals nor in the table.
    bench.add_socket("C1", READY);
    bench.open();
    QTRY_VERIFY(bench.can_start(0) && bench.can_start(1));
    QVERIFY(bench.session(0)->start());
    // A1 finishes before B1 starts, which fixes the order of the rows in the table.
    QTRY_COMPARE(bench.state(0), QString("OK"));
    QVERIFY(bench.session(1)->start());
    QTRY_COMPARE(bench.state(1), QString("FAIL"));
    const QString summary = bench.close();
    // Closing hides the window but the bench still owns it, so its run can still be read.
    const QString table_path = bench.window->run().csv_path();
    QCOMPARE(summary,
             QString("Station run %1\n\nDevices written: 1\nFailed: 1\nNumbers used: 2\n\n"
                     "The table of this run is in %2")
                 .arg(bench.window->run().id(), table_path));
    // The lines end in CR LF, so splitting at the line feed leaves a carriage return on each full
    // line.
    const QList<QByteArray> lines = test_files::read_file(table_path).split('\n');
    QCOMPARE(lines.size(), 4); // the header, two jobs, and the last line break
    QCOMPARE(lines.at(0),
             QByteArray("finished_utc,socket,port,row,serial_number,outcome,"
                        "result_code,seconds,reason\r"));
    // Only the end is compared, as the line begins with the time it finished. Both jobs show row 1
    // and number 100041 because each worker's script supplies its own. An empty reason leaves the
    // line ending in a comma.
    QVERIFY2(lines.at(1).endsWith(",A1,/dev/ttyUSB1,1,100041,written,0,2.50,\r"), lines.at(1));
    QVERIFY2(
        lines.at(2).endsWith(",B1,/dev/ttyUSB1,1,100041,failed,-3,2.50,Fail (result code -3)\r"),
        lines.at(2));
    // Every worker ended at the end of its input.
    for (SocketSession *session : bench.window->sessions())
        QVERIFY(session->wait_for_end(0));
}

void TestStationWindow::keeps_each_sockets_log()
{
    Bench bench;
    bench.add_socket("A1",
                     READY + "\nlog 2027-01-05 03:00:00,000 INFO - Loaded the device library\n"
                         + failed_job());
    bench.open();
    QTRY_VERIFY(bench.can_start(0));
    QVERIFY(bench.session(0)->start());
    QTRY_COMPARE(bench.state(0), QString("FAIL"));
    SocketTile *tile = bench.tile(0);
    QVERIFY(!tile->log_window()->isVisible());
    tile->log_button()->click();
    QVERIFY(tile->log_window()->isVisible());
    const QString log = tile->log()->toPlainText();
    QVERIFY2(log.contains("INFO - Loaded the device library"), qPrintable(log));
    // The log holds the station's own lines among the worker's, marked STATION.
    QVERIFY2(log.contains("STATION - Job 1 ended failed (result code -3)"), qPrintable(log));
    // The block limit makes the widget drop its oldest lines, so a long run does not grow the log
    // without end.
    QCOMPARE(tile->log()->maximumBlockCount(), SocketTile::LOG_LINES);
}

void TestStationWindow::lists_rows_left_reserved_for_the_engineer_only()
{
    for (const bool engineer : {false, true}) {
        Bench bench;
        qint64 row = 0;
        {
            // The block closes the record before the station opens it. A reservation without an
            // outcome is what an interrupted run leaves behind.
            Problem problem;
            auto record = ProductionRecord::open(
                bench.file.job.record, ProductionRecord::OpenMode::CreateIfMissing, &problem);
            QVERIFY2(record, qPrintable(problem.message));
            QVERIFY2(record->set_next_serial(100040, &problem), qPrintable(problem.message));
            PlannedOperation planned;
            planned.port = "/dev/ttyUSB3";
            planned.operation = DeviceOperation::IdentityWrite;
            planned.hardware_version = "1.0.3";
            // A run other than the one this bench is about to open.
            planned.station_run = "earlier-run";
            const auto reservation = record->reserve(planned, &problem);
            QVERIFY2(reservation, qPrintable(problem.message));
            row = reservation->row;
        }
        QTest::qWait(5); // begun before the station started
        bench.options.engineer = engineer;
        bench.add_socket("A1", READY);
        bench.open();
        ReservedRowsPanel *panel = bench.window->reserved_rows();
        QTRY_VERIFY(panel->isVisible());
        QCOMPARE(panel->rows().size(), 1);
        const QString text = panel->text_label()->text();
        QVERIFY2(text.contains(QString("row %1 on /dev/ttyUSB3, serial number 100040").arg(row)),
                 qPrintable(text));
        auto *written = panel->findChild<QPushButton *>(QString("button_written_%1").arg(row));
        // The operator sees the same row but is given no button at all to settle it with.
        if (!engineer) {
            QVERIFY(!written);
            QVERIFY(panel->findChildren<QPushButton *>().isEmpty());
            QVERIFY(text.contains("An engineer settles them"));
            continue;
        }
        QVERIFY(written && written->isVisible());
        // The engineer is asked first, naming the row.
        QString question;
        answer_next_message_box(&question);
        written->click();
        QVERIFY2(question.contains(QString("Settle row %1 on /dev/ttyUSB3").arg(row)),
                 qPrintable(question));
        // The only row has been settled, so the panel has nothing left to show.
        QTRY_VERIFY(!panel->isVisible());
        Problem problem;
        // Opened afresh to check what was stored and not just what the panel shows. MustExist
        // keeps a wrong path from passing as a new, empty record.
        auto record = ProductionRecord::open(bench.file.job.record,
                                             ProductionRecord::OpenMode::MustExist, &problem);
        QVERIFY(record);
        const auto rows = record->rows(&problem);
        QVERIFY(rows);
        QCOMPARE(rows->first().outcome, QString("written"));
        QCOMPARE(rows->first().resolved_host, QSysInfo::machineHostName());
    }
}

QTEST_MAIN(TestStationWindow)
#include "tst_station_window.moc"
