#pragma once

#include "record/production_record.h"
#include "record/server/server_watchdog.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <atomic>
#include <functional>

// One connection of the record to its PostgreSQL server, and the rule for
// running a transaction on it: a transaction that meets a lost connection, a
// server shutting down or starting, or a read-only server (a standby not yet
// promoted, which a multi-host URI with target_session_attrs=read-write steps
// past) reconnects and runs again, and one that meets a serialization
// failure runs again at once, until the retry window ends. A transaction
// whose COMMIT was sent but never answered may so have run twice: for a
// reservation that leaves one more row "reserved" whose number reached no
// device, never one number twice.
//
// The retry window is the client's clock: each attempt is cut off at its own
// bound or soon after the window (ServerWatchdog), and each session sets its
// bounds (lock and statement timeouts, TCP keepalives, tcp_user_timeout,
// connect_timeout) and a durable commit itself, whatever its URI or the
// server's settings say.
class ServerConnection
{
public:
    explicit ServerConnection(const QString &uri);
    ~ServerConnection();

    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    // Connects with libpq's conninfo, waiting through the retry window for a
    // server that is restarting or failing over; an unknown role, a refused
    // password or a bad certificate is told at once.
    bool connect(const QString &conninfo, Problem *problem);
    QSqlDatabase database() const;

    // What one attempt of a transaction came to: done, stopped with *problem
    // set (refused, or a fault no retry mends), or failed with *error set.
    enum class Attempt { Done, Stopped, Failed };
    using Body = std::function<Attempt(QSqlDatabase &, QSqlError *error, Problem *problem)>;

    // Runs body in a transaction (or, with in_transaction false, on its own,
    // a single statement being its own transaction), committing it; what
    // names the work in messages.
    bool run(const QString &what, bool in_transaction, const Body &body, Problem *problem);

    // For a statement that reads a whole record, which may take longer than
    // a bench's statements: timed false lifts the server's statement_timeout
    // on db, true sets it again. still_answering() gives the attempt under
    // way its bound again from now, as long as the server's rows come.
    bool time_statements(QSqlDatabase &db, bool timed, QSqlError *error);
    void still_answering();

    // True, with *problem set, when the session's server lacks what the
    // record's database asks for before a number is handed out (a
    // synchronous standby, tolvik.require_synchronous_standby); reading the
    // record and recording outcomes go on.
    bool durable_commits_refused(Problem *problem) const;

    // A failure to connect that waiting mends: the server restarting or
    // still recovering from a crash, a standby being promoted, a host that is
    // down in a list of several, and what a failover or a network fault gives
    // on the way. An unknown role, a refused password or a bad certificate is
    // no such failure, and is told at once.
    static bool transient_connect_failure(const QString &text);

    // How long a transaction keeps trying: 30 s, or TOLVIK_RECORD_RETRY_SECONDS.
    static int retry_window_ms();

private:
    // A new session, set up; false with *error set. Sets _refusal when the
    // server does not meet what the record's database asks for.
    bool reconnect(const QDeadlineTimer &window, QSqlError *error);

    QString _connection_name;
    QString _uri;
    QString _conninfo;
    Problem _refusal;
    // Set by the notice of a commit whose wait for the standby was cancelled.
    std::atomic<bool> _unconfirmed_commit {false};
    ServerWatchdog _watchdog;
};
