#include "cli/interrupt.h"

#include "logs/logger.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

std::mutex g_mutex;
int g_device_work = 0; // guarded by g_mutex
std::atomic<int> g_signal {0};

// On the watching thread, never in a signal handler.
void stop_requested(int signal)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_device_work == 0) {
        log_warning(QStringLiteral("Interrupted"));
        std::fflush(stderr);
        // Nothing is under way that an ending could leave half done.
        std::_Exit(128 + signal);
    }
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal))
        log_warning(QStringLiteral("Interrupted: the device call under way runs to its end and is "
                                   "recorded; then tolvik-cli stops"));
}

#if defined(_WIN32)
// The system runs this on a thread of its own for each event.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        stop_requested(SIGINT);
        return TRUE;
    }
    return FALSE;
}
#endif

} // namespace

void watch_for_interrupts()
{
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(_WIN32)
        SetConsoleCtrlHandler(on_console_event, TRUE);
#else
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // A reader of standard output or error that has gone is a write
        // error like a full disk: the write fails with EPIPE, and the command
        // cancels, records and ends with its status, rather than dying
        // between the device and the record.
        std::signal(SIGPIPE, SIG_IGN);
        // Lives until the process ends; exit does not wait for it.
        std::thread([signals] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signals, &signal) == 0)
                    stop_requested(signal);
            }
        }).detach();
#endif
    });
}

int interrupt_signal()
{
    return g_signal.load();
}

int interrupted_exit_status()
{
    return 128 + interrupt_signal();
}

DeviceWork::DeviceWork()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_device_work;
}

DeviceWork::~DeviceWork()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_device_work;
}
