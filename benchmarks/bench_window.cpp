// The window put together as start-up does it (form, log view, worker, device
// binding), with the checksum-only stand-in as the device library, driven as a
// user would. One measure per run, chosen by the first argument:
//
//   firmware IMAGE RUNS   press to the "Ok" line of a firmware update, each
//                         beside `cat IMAGE > /dev/null` run just before it
//   memory IMAGE UPDATES  resident memory when idle and after each update
//   stall TASKS           longest stall of the event loop while TASKS quick
//                         tasks log their lines, and whether every line
//                         reached the view in order before the end of its
//                         task's busy state
//
// Results go to standard output as "key value" lines; the tool's own console
// log goes to standard error.

#include "device/device_operations.h"
#include "device/serial_ports.h"
#include "device/tolviklib.h"
#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "secrets/secret_text.h"
#include "tasks/process_thread.h"
#include "tasks/task_queue.h"
#include "ui/combo_box_for_coms.h"
#include "ui/main_window.h"

#include "resident_memory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A port name that no machine has, added to the real listing: the check on
// every press still asks the system for its ports, as it does for a user.
const QString BENCH_PORT = QStringLiteral("/dev/ttyUSB97");

void say(const char *key, double value)
{
    std::printf("%s %.6f\n", key, value);
    std::fflush(stdout);
}

bool install(const QTemporaryDir &dir)
{
    QDir root(dir.path());
    if (!root.mkpath(QStringLiteral("gui")) || !root.mkpath(QStringLiteral("resources/linux")))
        return false;
    for (const char *name : {"main_window.ui", "icon.png"}) {
        if (!QFile::copy(QStringLiteral(TOLVIK_SOURCE_DIR "/gui/") + QLatin1String(name),
                         root.filePath(QStringLiteral("gui/") + QLatin1String(name))))
            return false;
    }
    return QFile::copy(QStringLiteral(CHECKSUM_TOLVIKLIB),
                       root.filePath(QStringLiteral("resources/linux/tolviklib.so")));
}

double cat_seconds(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    char *argv[] = {cat, const_cast<char *>(file.constData()), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = timer.nsecsElapsed() / 1e9;
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

class Bench : public QObject
{
public:
    bool start(const QString &install_dir)
    {
        Problem problem;
        if (!tolviklib::create_binding(install_dir, &problem)) {
            std::fprintf(stderr, "%s\n", qPrintable(problem.message));
            return false;
        }
        set_port_enumerator([] {
            QStringList names;
            const auto ports = QSerialPortInfo::availablePorts();
            for (const QSerialPortInfo &info : ports)
                names << info.systemLocation();
            return names << BENCH_PORT;
        });
        window =
            std::make_unique<MainWindow>(&queue, install_dir, install_dir, QStringLiteral("linux"));
        if (!window->form_error().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(window->form_error()));
            return false;
        }
        window->show();
        tolvik_handler().add_slot(window.get(), &MainWindow::write_log);
        // After the window's own slot: the line is in the view when this runs.
        connect(tolvik_handler().signaller.get(), &Signaller::signal, this,
                [this](const LogRecord &record) {
                    if (record.message == QLatin1String("Ok") && ok_timer.isValid()) {
                        ok_seconds = ok_timer.nsecsElapsed() / 1e9;
                        ok_timer.invalidate();
                    }
                });
        worker = std::make_unique<ProcessThread>(&queue);
        connect(worker.get(), &ProcessThread::in_process, window.get(),
                &MainWindow::set_widgets_to_state);
        // The end of a busy state as the window shows it: the button comes back.
        window->button_update_firmware->installEventFilter(this);
        worker->start();
        window->combo_box_com_ports->setEditText(BENCH_PORT);
        // The first paint of the window is start-up's, not a measure's.
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
        return window->combo_box_com_ports->lineEdit()->hasAcceptableInput();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && window->button_update_firmware->isEnabled()) {
            ++finished;
            // Every line of the task must be in the view by now.
            const QString last = window->text_edit_logs->document()->lastBlock().text();
            if (!last.endsWith(QLatin1String(" - Ok")))
                ++busy_ahead_of_lines;
            if (waiting && finished >= wanted)
                waiting->quit();
        }
        return QObject::eventFilter(watched, event);
    }

    void stop()
    {
        worker->stop();
        worker->wait();
    }

    // Runs the event loop until count more tasks have ended.
    void wait_for_tasks(int count)
    {
        wanted = finished + count;
        QEventLoop loop;
        waiting = &loop;
        if (finished < wanted)
            loop.exec();
        waiting = nullptr;
    }

    double press_to_ok()
    {
        ok_seconds = -1;
        ok_timer.start();
        window->button_update_firmware->click();
        wait_for_tasks(1);
        return ok_seconds;
    }

    TaskQueue queue;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ProcessThread> worker;
    QElapsedTimer ok_timer;
    double ok_seconds = -1;
    int finished = 0;
    int wanted = 0;
    int busy_ahead_of_lines = 0;
    QEventLoop *waiting = nullptr;
};

int firmware(Bench &bench, const QString &image, int runs)
{
    bench.window->line_edit_firmware->setText(image);
    bench.press_to_ok(); // the first press pays for loading what later presses reuse
    for (int run = 0; run < runs; ++run) {
        say("cat", cat_seconds(image));
        say("press_to_ok", bench.press_to_ok());
    }
    return 0;
}

int memory(Bench &bench, const QString &image, int updates)
{
    bench.window->line_edit_firmware->setText(image);
    QCoreApplication::processEvents();
    say("idle_kib", resident_kib());
    for (int update = 0; update < updates; ++update) {
        bench.press_to_ok();
        QCoreApplication::processEvents();
        say("after_update_kib", resident_kib());
    }
    say("image_kib", QFileInfo(image).size() / 1024.0);
    return 0;
}

int stall(Bench &bench, int tasks)
{
    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &bench, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last_tick);
        last_tick = now;
    });
    // An empty view holds one empty block, which the first line fills.
    const QTextDocument *document = bench.window->text_edit_logs->document();
    const int blocks_before = document->isEmpty() ? 0 : document->blockCount();
    clock.start();
    ticker.start();
    for (int task = 0; task < tasks; ++task)
        bench.queue.put(TaskRecord {&set_key,
                                    {QStringLiteral("com://") + BENCH_PORT,
                                     secret_value(QStringLiteral("k%1").arg(task))}});
    bench.wait_for_tasks(tasks);
    const double total = clock.nsecsElapsed() / 1e9;
    ticker.stop();

    // Four lines a task: the start record is two lines; then wait and Ok.
    static const QStringList expected {QStringLiteral(" - Starting key setting"),
                                       QStringLiteral("\tCOM port: com://") + BENCH_PORT,
                                       QStringLiteral(" - Please wait..."),
                                       QStringLiteral(" - Ok")};
    int index = 0;
    int out_of_order = 0;
    QTextBlock block = document->findBlockByNumber(blocks_before);
    for (; block.isValid(); block = block.next(), ++index) {
        if (!block.text().endsWith(expected.at(index % 4)))
            ++out_of_order;
    }
    say("longest_stall_s", longest / 1e9);
    say("total_s", total);
    say("lines", index);
    say("lines_expected", 4.0 * tasks);
    say("lines_out_of_order", out_of_order);
    say("busy_ahead_of_lines", bench.busy_ahead_of_lines);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    setup_logging();
    QTemporaryDir install_dir;
    if (!install_dir.isValid() || !install(install_dir)) {
        std::fprintf(stderr, "cannot make the installation folder\n");
        return 1;
    }
    Bench bench;
    if (!bench.start(install_dir.path())) {
        std::fprintf(stderr, "cannot set up the window\n");
        return 1;
    }
    int status = 2;
    const QString mode = args.value(0);
    if (mode == QLatin1String("firmware"))
        status = firmware(bench, args.value(1), args.value(2, QStringLiteral("5")).toInt());
    else if (mode == QLatin1String("memory"))
        status = memory(bench, args.value(1), args.value(2, QStringLiteral("4")).toInt());
    else if (mode == QLatin1String("stall"))
        status = stall(bench, args.value(1, QStringLiteral("2000")).toInt());
    else
        std::fprintf(stderr, "usage: bench_window firmware|memory|stall ...\n");
    bench.stop();
    return status;
}
