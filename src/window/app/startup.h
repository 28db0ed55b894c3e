#pragma once

#include <functional>

class MainWindow;
class TaskQueue;

// Called once the window is shown, connected to the log and the worker is running,
// just before the event loop starts; lets a test drive a real start-up from inside.
using ShownHook = std::function<void(MainWindow &window, TaskQueue &task_queue)>;

// Puts the program together and runs it: the logger, the device library, the task
// queue, the application object, the main window, its log connection and the worker,
// in that order; then the event loop until the window has closed, then the worker is
// stopped and waited for. Returns 0 after the window has closed, non-zero when the
// device library cannot be bound or the window cannot be built (reported on the
// console; no window is shown then). All arguments go unchanged to the application.
int run_tolvik(int argc, char **argv, const ShownHook &on_shown = ShownHook());
