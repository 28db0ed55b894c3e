#pragma once

#include "record/production_record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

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

    // How long a transaction keeps trying: 30 s, or TOLVIK_RECORD_RETRY_SECONDS.
    static int retry_window_ms();

private:
    bool reconnect(QSqlError *error);

    QString _connection_name;
    QString _uri;
};
