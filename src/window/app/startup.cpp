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

    // Where Qt would abort (status 134, "Reinstalling the application may fix
    // this problem"), a line that says what is missing.
    const DisplaySettings display {system_name(), qEnvironmentVariable("QT_QPA_PLATFORM"),
                                   qEnvironmentVariable("DISPLAY"),
                                   qEnvironmentVariable("WAYLAND_DISPLAY")};
    DisplayProbe probe;
    if (!check_display(
            requested_platforms(arguments, display), display,
            [&probe](const QString &platform) { return probe.reachable(platform); }, &problem)) {
        log_problem(problem);
        return STARTUP_FAILED;
    }
    // Where Qt would show its own box on Windows and end with status 2, or
    // abort elsewhere: the plug-in's folder is gone from the installation.
    if (!check_platform_plugin(
            requested_platforms(arguments, display), display.system,
            platform_plugin_dirs(get_dir_name()), get_dir_name() + QStringLiteral("/platforms"),
            [](const QString &path) { return QFileInfo(path).isFile(); }, &problem)) {
        log_problem(problem);
        return STARTUP_FAILED;
    }

    // Crisp on a 2x screen; Qt reads these only while creating the application.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // A 150 % screen at 1.5, not rounded up to 2: rounded, the window would
    // no longer fit the screens it was made for.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The display's own factor, 125 % and 150 % included: rounded to 200 %
    // the window would not fit a 1080-line screen.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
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
