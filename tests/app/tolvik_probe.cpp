// The whole program with a hook that drives its window from inside, for the start-up
// tests: the real start-up in a process of its own, closed by a real close.
// TOLVIK_PROBE picks what the hook does:
//   close              close the idle window after a moment
//   close-while-task   close the window while a task that it has not yet heard of runs
// The probe reports on standard output, one "key: value" line each.

#include "app/startup.h"
#include "logs/logger.h"
#include "tasks/task_queue.h"
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

QElapsedTimer since_close;
QSemaphore slow_task_started;

void say(const QString &key, const QString &value)
{
    // The log view's text is shown with its line breaks made visible, on one line.
    QString line = key + QStringLiteral(": ") + value;
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void slow_task(const QVariantList &)
{
    slow_task_started.release();
    QThread::msleep(400);
    tolvik_logger().info("Slow task finished");
}

void close_when_idle(MainWindow &window, TaskQueue &)
{
    say(QStringLiteral("shown"), window.isVisible() ? window.windowTitle() : QStringLiteral("no"));
    const bool high_dpi = QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling)
        && QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps);
    say(QStringLiteral("high-DPI attributes"),
        high_dpi ? QStringLiteral("set") : QStringLiteral("not set"));
    tolvik_logger().info("Probe line");
    QTimer::singleShot(200, &window, [&window] {
        say(QStringLiteral("log view"), window.text_edit_logs->toPlainText());
        since_close.start();
        window.close();
    });
}

void close_while_task_runs(MainWindow &window, TaskQueue &task_queue)
{
    // The close is posted before the worker can post in_process(true), so the window
    // takes it while it still believes itself idle, as when the user is a moment
    // quicker than the worker.
    QMetaObject::invokeMethod(
        &window, [&window] { window.close(); }, Qt::QueuedConnection);
    task_queue.put(TaskRecord {slow_task, {}});
    // The event loop has not started yet, so nothing is delivered while this waits.
    if (!slow_task_started.tryAcquire(1, 10000))
        say(QStringLiteral("error"), QStringLiteral("the task never started"));
    say(QStringLiteral("task"), QStringLiteral("running"));
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray mode = qgetenv("TOLVIK_PROBE");
    ShownHook hook;
    if (mode == "close")
        hook = close_when_idle;
    else if (mode == "close-while-task")
        hook = close_while_task_runs;

    const int status = run_tolvik(argc, argv, hook);
    if (since_close.isValid())
        say(QStringLiteral("shutdown ms"), QString::number(since_close.elapsed()));
    // After the worker has been waited for; the test checks that the task's outcome
    // came before this line.
    std::fprintf(stderr, "probe: start-up returned\n");
    return status;
}
