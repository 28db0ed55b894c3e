#include "record/server/server_watchdog.h"

#if defined(TOLVIK_HAVE_LIBPQ) && !defined(_WIN32)
#include <libpq-fe.h>
#include <sys/socket.h>
#define TOLVIK_WATCHDOG_CUTS 1
#endif

ServerWatchdog::ServerWatchdog() : _thread([this] { watch(); }) { }

ServerWatchdog::~ServerWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
}

void ServerWatchdog::arm(pg_conn *connection, QDeadlineTimer deadline)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _connection = connection;
        _deadline = deadline;
        _fired = false;
    }
    _changed.notify_all();
}

void ServerWatchdog::disarm()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _connection = nullptr;
}

bool ServerWatchdog::fired() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _fired;
}

void ServerWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        if (!_connection) {
            _changed.wait(lock);
            continue;
        }
        const qint64 left = _deadline.remainingTime();
        if (left > 0) {
            _changed.wait_for(lock, std::chrono::milliseconds(left));
            continue;
        }
#if defined(TOLVIK_WATCHDOG_CUTS)
        // The cancel request goes over a connection of its own, which a
        // silent network would hold as long as the kernel tries: it runs
        // apart, and the socket is shut down first. A statement cancelled in
        // its commit (a synchronous standby that never confirms) ends its
        // wait and gives up the locks it holds.
        if (PGcancel *cancel = PQgetCancel(_connection)) {
            std::thread([cancel] {
                char error[256];
                PQcancel(cancel, error, sizeof error);
                PQfreeCancel(cancel);
            }).detach();
        }
        const int socket = PQsocket(_connection);
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
#endif
        _fired = true;
        _connection = nullptr;
    }
}
