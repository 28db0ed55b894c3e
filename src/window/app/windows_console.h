#pragma once

#include <QObject>
#include <QString>

// tolvik.exe is a Windows-subsystem program: Windows opens no console for it.
// Started from a console (or with a standard stream redirected), it still
// writes its --help, --version and log lines there; and that console's
// Ctrl+C, Ctrl+Break and close reach it as a close of its window would, so
// that a write under way is never cut off half way. On other systems all of
// this does nothing. The decisions are plain functions of the system's name,
// so that every platform's rows are tested anywhere.

// What becomes of a standard stream at start-up.
enum class StreamRoute {
    Keep, // a console, file or pipe the program was given, or not Windows
    ParentConsole, // no valid handle: the console of the parent, if it has one
};
StreamRoute stream_route(const QString &system, bool stream_has_valid_handle);

// The events a console sends to the programs attached to it.
enum class ConsoleEvent { CtrlC, CtrlBreak, Close, Logoff, Shutdown };

enum class ConsoleAnswer {
    // As the window's own close: refused while a write runs, else the window
    // closes (config.ini saved) and the program ends.
    CloseWindow,
    // Windows ends the program once the answer is given: the write under way
    // runs to its end first, then the window closes, before the answer.
    CloseWhenIdleThenEnd,
    // The system's own answer: a program with a window hears of a log-off
    // or shut-down through the window instead.
    SystemDefault,
};
ConsoleAnswer console_answer(ConsoleEvent event);

// On Windows, points standard output and standard error that have no valid
// handle at the parent's console, when there is one. Before anything writes
// to them: the log's console sink takes its handle once.
void use_parent_console();

// The console's events for the window, from the moment it is made until it
// is destroyed. Lives on the interface thread; the system's handler thread
// reaches it only by queued calls.
class ConsoleEvents : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleEvents(QWidget *window);
    ~ConsoleEvents() override;
    ConsoleEvents(const ConsoleEvents &) = delete;
    ConsoleEvents &operator=(const ConsoleEvents &) = delete;

    // From the worker's in_process: a close asked while busy waits for false.
    void set_busy(bool busy);

    // Queued from the handler thread.
    Q_INVOKABLE void close_window();
    Q_INVOKABLE void close_when_idle();

private:
    QWidget *_window;
    bool _busy = false;
    bool _close_pending = false;
};
