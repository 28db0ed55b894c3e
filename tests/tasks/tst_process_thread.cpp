#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "secrets/secret_text.h"
#include "tasks/process_thread.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

// What reaches the interface thread, in the order it arrives there: the framing
// signals and the log lines of the tasks between them.
QStringList events;

// Milliseconds on one clock, read by tasks on the worker thread.
QElapsedTimer test_clock;
std::atomic<qint64> started_at {-1};
std::atomic<qint64> blocking_ended_at {-1};
std::atomic<int> runs {0};

// For a task that holds the worker until the test lets it go.
QSemaphore blocking_started;
QSemaphore release_blocking;

void log_name(const QVariantList &args)
{
    started_at = test_clock.elapsed();
    ++runs;
    log_info(args.value(0).toString());
}

void block_then_log(const QVariantList &args)
{
    ++runs;
    blocking_started.release();
    release_blocking.acquire();
    log_info(args.value(0).toString());
    blocking_ended_at = test_clock.elapsed();
}

void throw_std_exception(const QVariantList &)
{
    ++runs;
    throw std::runtime_error("file cannot be read");
}

void throw_something_else(const QVariantList &)
{
    ++runs;
    throw 42;
}

// What a task saw of its values, kept as sizes: a copy of a text would share
// its characters and so keep them from the wipe.
std::atomic<int> seen_key_size {-1};
std::atomic<int> seen_path_size {-1};

void note_key(const QVariantList &args)
{
    seen_key_size = secret_text(args.value(0)).size();
    seen_path_size = args.value(1).toString().size();
}

TaskRecord record(Task task, const QString &name)
{
    return TaskRecord {task, {name}};
}

} // namespace

Q_DECLARE_METATYPE(Task)

class Recorder : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void on_in_process(bool running)
    {
        events << (running ? QStringLiteral("in_process true")
                           : QStringLiteral("in_process false"));
    }
    void write_log(const LogRecord &record) { events << record.message; }
};

class TestProcessThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void idle_worker_starts_a_new_task_at_once_and_frames_it();
    void two_tasks_queued_before_the_start_run_in_order_each_framed();
    void a_record_queued_while_a_task_runs_starts_right_after_it();
    void a_record_left_when_the_flag_is_cleared_never_runs();
    void a_record_put_just_after_stop_never_runs();
    void stop_ends_an_idle_worker_promptly();
    void a_stop_that_comes_before_the_wait_still_ends_it();
    void a_failing_task_is_still_framed_and_the_worker_goes_on_data();
    void a_failing_task_is_still_framed_and_the_worker_goes_on();
    void a_record_without_a_task_is_skipped_unannounced();
    void the_key_is_wiped_once_its_task_has_run();

private:
    // Connects the recorder and starts the worker.
    void start(ProcessThread &worker);
    static void stop(ProcessThread &worker);

    Recorder _recorder;
};

void TestProcessThread::initTestCase()
{
    setup_logging();
    // The window handler never disconnects, so one recorder serves every test.
    tolvik_handler().add_slot(&_recorder, &Recorder::write_log);
    test_clock.start();
}

void TestProcessThread::init()
{
    events.clear();
    started_at = -1;
    blocking_ended_at = -1;
    runs = 0;
}

void TestProcessThread::start(ProcessThread &worker)
{
    connect(&worker, &ProcessThread::in_process, &_recorder, &Recorder::on_in_process);
    worker.start();
}

void TestProcessThread::stop(ProcessThread &worker)
{
    worker.stop();
    worker.wait();
}

void TestProcessThread::idle_worker_starts_a_new_task_at_once_and_frames_it()
{
    TaskQueue queue;
    ProcessThread worker(&queue);
    // Stops the worker even when a check fails, so the thread never outlives its object.
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    start(worker);
    // Let the worker settle into waiting on the empty queue.
    QTest::qWait(150);

    const qint64 queued_at = test_clock.elapsed();
    queue.put(record(log_name, QStringLiteral("first task")));

    const QStringList expected {QStringLiteral("in_process true"), QStringLiteral("first task"),
                                QStringLiteral("in_process false")};
    QTRY_COMPARE_WITH_TIMEOUT(events, expected, 5000);
    // A worker that slept half a second between looks would usually miss this.
    QVERIFY2(started_at - queued_at < 450,
             qPrintable(QStringLiteral("started after %1 ms").arg(started_at - queued_at)));
}

void TestProcessThread::two_tasks_queued_before_the_start_run_in_order_each_framed()
{
    TaskQueue queue;
    queue.put(record(log_name, QStringLiteral("first task")));
    queue.put(record(log_name, QStringLiteral("second task")));
    ProcessThread worker(&queue);
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    start(worker);

    const QStringList expected {
        QStringLiteral("in_process true"),  QStringLiteral("first task"),
        QStringLiteral("in_process false"), QStringLiteral("in_process true"),
        QStringLiteral("second task"),      QStringLiteral("in_process false"),
    };
    QTRY_COMPARE_WITH_TIMEOUT(events, expected, 5000);
}

void TestProcessThread::a_record_queued_while_a_task_runs_starts_right_after_it()
{
    TaskQueue queue;
    ProcessThread worker(&queue);
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    start(worker);
    queue.put(record(block_then_log, QStringLiteral("first task")));
    QVERIFY(blocking_started.tryAcquire(1, 5000));

    queue.put(record(log_name, QStringLiteral("second task")));
    release_blocking.release();
    QTRY_VERIFY_WITH_TIMEOUT(started_at >= 0, 5000);
    QVERIFY2(started_at - blocking_ended_at < 450,
             qPrintable(QStringLiteral("started %1 ms after the first task ended")
                            .arg(started_at - blocking_ended_at)));

    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 6, 5000);
    QCOMPARE(events.at(1), QStringLiteral("first task"));
    QCOMPARE(events.at(4), QStringLiteral("second task"));
}

void TestProcessThread::a_record_left_when_the_flag_is_cleared_never_runs()
{
    TaskQueue queue;
    ProcessThread worker(&queue);
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    QSignalSpy spy(&worker, &ProcessThread::in_process);
    QVERIFY(spy.isValid());
    start(worker);
    queue.put(record(block_then_log, QStringLiteral("first task")));
    QVERIFY(blocking_started.tryAcquire(1, 5000));

    queue.put(record(log_name, QStringLiteral("second task")));
    worker.stop();
    release_blocking.release();
    QVERIFY(worker.wait(5000));

    // The running task was not cut off; the queued one never started.
    QCOMPARE(runs.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 5000);
    QCOMPARE(events.at(1), QStringLiteral("first task"));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QTest::qWait(100);
    QCOMPARE(events.size(), 3);
}

void TestProcessThread::a_record_put_just_after_stop_never_runs()
{
    // The woken worker and the put race for the queue; whichever wins, the record is
    // taken, if at all, after the flag was cleared. Repeated so both orders occur.
    for (int round = 0; round < 50; ++round) {
        TaskQueue queue;
        ProcessThread worker(&queue);
        QSignalSpy spy(&worker, &ProcessThread::in_process);
        QVERIFY(spy.isValid());
        worker.start();
        QTest::qWait(5);
        worker.stop();
        queue.put(record(log_name, QStringLiteral("late task")));
        QVERIFY(worker.wait(5000));
        QCOMPARE(runs.load(), 0);
        QCOMPARE(spy.size(), 0);
    }
}

void TestProcessThread::stop_ends_an_idle_worker_promptly()
{
    TaskQueue queue;
    ProcessThread worker(&queue);
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    start(worker);
    QTest::qWait(150);

    // An idle worker waits for a record without a time limit: ending at all
    // shows that the stop woke it. The bound is far beyond what load makes of
    // "at once" and only keeps a fault from hanging the test.
    worker.stop();
    QVERIFY(worker.wait(5000));
}

void TestProcessThread::a_stop_that_comes_before_the_wait_still_ends_it()
{
    // As when a stop falls between the worker's look at its flag and its wait:
    // the flag is cleared and the wake given before the take begins.
    TaskQueue queue;
    std::atomic_bool keep_waiting {false};
    queue.wake_all();
    std::promise<bool> taken;
    std::future<bool> outcome = taken.get_future();
    std::thread taker([&queue, &taken, &keep_waiting] {
        taken.set_value(queue.take(TaskQueue::NO_TIME_LIMIT, &keep_waiting).has_value());
    });
    const bool ended = outcome.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended)
        queue.put(record(log_name, QStringLiteral("release")));
    taker.join();
    QVERIFY2(ended, "a take after the stop waited");
    QCOMPARE(outcome.get(), false);
}

void TestProcessThread::a_failing_task_is_still_framed_and_the_worker_goes_on_data()
{
    QTest::addColumn<Task>("task");
    QTest::addColumn<QString>("report");
    QTest::newRow("a task that throws a standard exception")
        << Task(throw_std_exception) << QStringLiteral("Fail: file cannot be read");
    QTest::newRow("a task that throws something else")
        << Task(throw_something_else) << QStringLiteral("Fail");
}

void TestProcessThread::a_failing_task_is_still_framed_and_the_worker_goes_on()
{
    QFETCH(Task, task);
    QFETCH(QString, report);

    TaskQueue queue;
    queue.put(TaskRecord {task, {}});
    queue.put(record(log_name, QStringLiteral("next task")));
    ProcessThread worker(&queue);
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    start(worker);

    const QStringList expected {
        QStringLiteral("in_process true"),  report,
        QStringLiteral("in_process false"), QStringLiteral("in_process true"),
        QStringLiteral("next task"),        QStringLiteral("in_process false"),
    };
    QTRY_COMPARE_WITH_TIMEOUT(events, expected, 5000);
}

void TestProcessThread::a_record_without_a_task_is_skipped_unannounced()
{
    TaskQueue queue;
    queue.put(TaskRecord {});
    queue.put(record(log_name, QStringLiteral("next task")));
    ProcessThread worker(&queue);
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    start(worker);

    const QStringList expected {QStringLiteral("in_process true"), QStringLiteral("next task"),
                                QStringLiteral("in_process false")};
    QTRY_COMPARE_WITH_TIMEOUT(events, expected, 5000);
}

void TestProcessThread::the_key_is_wiped_once_its_task_has_run()
{
    // Characters that the record alone holds, as a queued copy of the key
    // field's text does once the field has changed.
    QString key;
    key.append(QLatin1String("k3y-of-the-device"));
    const QVariant marked = secret_value(key);
    key.clear();
    TaskQueue queue;
    queue.put(TaskRecord {note_key, {marked, QStringLiteral("/firmware/image.cod")}});
    ProcessThread worker(&queue);
    const auto stopper = qScopeGuard([&worker] { stop(worker); });
    start(worker);

    // The values are forgotten before the end of the task is told.
    const QStringList expected {QStringLiteral("in_process true"),
                                QStringLiteral("in_process false")};
    QTRY_COMPARE_WITH_TIMEOUT(events, expected, 5000);
    QCOMPARE(seen_key_size.load(), 17);
    QCOMPARE(seen_path_size.load(), 19);
    QCOMPARE(secret_text(marked), QString());
}

QTEST_GUILESS_MAIN(TestProcessThread)
#include "tst_process_thread.moc"
