#include "app/startup.h"

#include "app/command_line.h"
#include "app/windows_console.h"
#include "platform/platform.h"

#include "device/tolviklib.h"
#include "logs/logger.h"
#include "logs/logger_handler.h"
#include "settings/settings.h"
#include "tasks/process_thread.h"
#include "tasks/task_queue.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

constexpr int STARTUP_FAILED = 1;

} // namespace

int run_tolvik(int argc, char **argv, const ShownHook &on_shown)
{
    // Before the first line is written anywhere.
    use_parent_console();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Answered before anything is set up: they need neither device nor display.
    switch (command_line_request(arguments)) {
    case CommandLineRequest::Help:
        std::fputs(usage_text().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineRequest::Version:
        std::fputs(version_text().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineRequest::Run:
        break;
    }

    // Before anything else can log; the window handler has no receiver yet, so the
    // platform line that the binding logs reaches the console only.
    setup_logging();

    // Before any window: a tool that cannot reach the device has nothing to show.
    Problem problem;
    if (!tolviklib::create_binding(get_dir_name(), &problem)) {
        log_problem(problem);
        return STARTUP_FAILED;
    }

    TaskQueue task_queue;

    DisplayProbe probe;
    if (!check_window_can_start(arguments, get_dir_name(), probe, &problem)) {
        log_problem(problem);
        return STARTUP_FAILED;
    }
    QApplication application(argc, argv);
    // The application holds its own connection now.
    probe.release();

    // Declared before the worker, so it is destroyed after the worker has ended.
    MainWindow window(&task_queue);
    if (!window.form_error().isEmpty()) {
        log_error(window.form_error());
        return STARTUP_FAILED;
    }
    window.show();
    tolvik_handler().add_slot(&window, &MainWindow::write_log);

    ProcessThread worker(&task_queue);
    // Emitted on the worker thread, so delivered queued, after the task's log lines.
    QObject::connect(&worker, &ProcessThread::in_process, &window,
                     &MainWindow::set_widgets_to_state);
    // After the window's own: a close that waited for the write finds the window idle.
    ConsoleEvents console_events(&window);
    QObject::connect(&worker, &ProcessThread::in_process, &console_events,
                     &ConsoleEvents::set_busy);
    worker.start();

    if (on_shown)
        on_shown(window, task_queue);

    // Ends when the last window has closed; its value is of no use here.
    QApplication::exec();

    // A task that started just before the close was accepted runs to its end:
    // the device is never left halfway through a write.
    worker.stop();
    worker.wait();
    return 0;
}
