#pragma once

#include <QDeadlineTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

struct pg_conn;

// The client's own bound on a statement: a server or network that goes
// silent (a proxy that stops forwarding, a standby that never confirms a
// commit) would otherwise hold a blocking libpq call without limit, since
// TCP's keepalives and tcp_user_timeout see nothing wrong with a peer that
// acknowledges and never answers. Armed around each statement; when its
// deadline passes, it asks the server to cancel the statement and shuts the
// connection's socket down, so that the call returns at once with the
// connection lost, which the retry rule then handles.
class ServerWatchdog
{
public:
    ServerWatchdog();
    ~ServerWatchdog();

    ServerWatchdog(const ServerWatchdog &) = delete;
    ServerWatchdog &operator=(const ServerWatchdog &) = delete;

    // Watches connection until disarm() or deadline; true from then on when
    // it cut the connection.
    void arm(pg_conn *connection, QDeadlineTimer deadline);
    void disarm();
    bool fired() const;

private:
    void watch();

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    pg_conn *_connection = nullptr;
    QDeadlineTimer _deadline;
    bool _fired = false;
    bool _stopping = false;
    std::thread _thread;
};

// Arms watchdog around one statement on connection.
class WatchedStatement
{
public:
    WatchedStatement(ServerWatchdog &watchdog, pg_conn *connection, QDeadlineTimer deadline)
        : _watchdog(watchdog)
    {
        _watchdog.arm(connection, deadline);
    }
    ~WatchedStatement() { _watchdog.disarm(); }

    WatchedStatement(const WatchedStatement &) = delete;
    WatchedStatement &operator=(const WatchedStatement &) = delete;

private:
    ServerWatchdog &_watchdog;
};
