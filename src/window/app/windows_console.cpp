#include "app/windows_console.h"

#include "logs/logger.h"

#include <QWidget>

#include <mutex>

#if defined(Q_OS_WIN)
#include <windows.h>

#include <cstdio>
#include <io.h>
#endif

StreamRoute stream_route(const QString &system, bool stream_has_valid_handle)
{
    if (system == QLatin1String("windows") && !stream_has_valid_handle)
        return StreamRoute::ParentConsole;
    return StreamRoute::Keep;
}

ConsoleAnswer console_answer(ConsoleEvent event)
{
    switch (event) {
    case ConsoleEvent::CtrlC:
    case ConsoleEvent::CtrlBreak:
        return ConsoleAnswer::CloseWindow;
    case ConsoleEvent::Close:
        return ConsoleAnswer::CloseWhenIdleThenEnd;
    case ConsoleEvent::Logoff:
    case ConsoleEvent::Shutdown:
        break;
    }
    return ConsoleAnswer::SystemDefault;
}

namespace {

std::mutex g_mutex;
ConsoleEvents *g_events = nullptr; // guarded by g_mutex

#if defined(Q_OS_WIN)
bool has_valid_handle(FILE *stream)
{
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle != -1 && handle != -2 && handle != 0;
}

ConsoleEvent event_of(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
        return ConsoleEvent::CtrlC;
    case CTRL_BREAK_EVENT:
        return ConsoleEvent::CtrlBreak;
    case CTRL_CLOSE_EVENT:
        return ConsoleEvent::Close;
    case CTRL_LOGOFF_EVENT:
        return ConsoleEvent::Logoff;
    default:
        return ConsoleEvent::Shutdown;
    }
}

// The system runs this on a thread of its own for each event.
BOOL WINAPI on_console_event(DWORD type)
{
    const ConsoleAnswer answer = console_answer(event_of(type));
    if (answer == ConsoleAnswer::SystemDefault)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_events)
            return answer == ConsoleAnswer::CloseWindow ? TRUE : FALSE;
        QMetaObject::invokeMethod(
            g_events, answer == ConsoleAnswer::CloseWindow ? "close_window" : "close_when_idle",
            Qt::QueuedConnection);
    }
    if (answer == ConsoleAnswer::CloseWhenIdleThenEnd) {
        // Windows ends the process as soon as this returns; the program ends
        // by itself once the window has closed.
        Sleep(INFINITE);
    }
    return TRUE;
}
#endif

} // namespace

void use_parent_console()
{
#if defined(Q_OS_WIN)
    const bool out_valid = has_valid_handle(stdout);
    const bool err_valid = has_valid_handle(stderr);
    if (stream_route(QStringLiteral("windows"), out_valid) == StreamRoute::Keep
        && stream_route(QStringLiteral("windows"), err_valid) == StreamRoute::Keep)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return; // started from Explorer or the Start menu: nowhere to write
    if (!out_valid)
        std::freopen("CONOUT$", "w", stdout);
    if (!err_valid)
        std::freopen("CONOUT$", "w", stderr);
#endif
}

ConsoleEvents::ConsoleEvents(QWidget *window) : _window(window)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events = this;
#if defined(Q_OS_WIN)
    SetConsoleCtrlHandler(on_console_event, TRUE);
#endif
}

ConsoleEvents::~ConsoleEvents()
{
#if defined(Q_OS_WIN)
    SetConsoleCtrlHandler(on_console_event, FALSE);
#endif
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events = nullptr;
}

void ConsoleEvents::set_busy(bool busy)
{
    _busy = busy;
    if (!_busy && _close_pending) {
        _close_pending = false;
        _window->close();
    }
}

void ConsoleEvents::close_window()
{
    log_warning(QStringLiteral("Close asked from the console"));
    _window->close();
}

void ConsoleEvents::close_when_idle()
{
    log_warning(QStringLiteral("The console is closing: tolvik ends once the write under way "
                               "has finished"));
    if (_busy)
        _close_pending = true;
    else
        _window->close();
}
