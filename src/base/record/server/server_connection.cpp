#include "record/server/server_connection.h"

#include "logs/logger.h"
#include "record/server/server_statement.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#if defined(TOLVIK_HAVE_LIBPQ)
#include <libpq-fe.h>
#endif

namespace {

// libpq's messages run over several lines; the log keeps one line per event.
Problem failed(const QString &what, const QSqlError &error)
{
    return Problem::failure(
        Problem::Kind::Failed,
        QStringLiteral("Production record: %1: %2").arg(what, error.text().simplified()),
        error.text().simplified());
}

constexpr int DEFAULT_RETRY_SECONDS = 30;

// A lock wait longer than the retry window (at most 30 s) is a stuck client,
// not a busy line: a session holding the counter's row, say, which another
// client of a bench's role could do.
int lock_timeout_ms()
{
    return std::max(1000, std::min(30000, ServerConnection::retry_window_ms()));
}

// The longest one attempt of a transaction may take on the client's clock:
// the longest lock wait and a few seconds of work. The server's own
// statement_timeout is the same bound, for the server's side.
int attempt_bound_ms()
{
    return lock_timeout_ms() + 5000;
}

// How much later than the retry window's end a bench may still wait for an
// attempt already under way.
constexpr int WINDOW_GRACE_MS = 2000;

// What each session of the record sets for itself, whatever its URI, the
// role's or the database's settings say: its bounds, and a durable commit (a
// commit answered before a synchronous standby has it could be lost with the
// primary, and its number handed out again). remote_apply, stronger, stays.
// Also what the server says of its standby and of the factory's demand for one.
QString session_setup_statement()
{
    return QStringLiteral(
               "SELECT set_config('lock_timeout', '%1', false),"
               " set_config('statement_timeout', '%2', false),"
               " set_config('synchronous_commit', CASE current_setting('synchronous_commit')"
               " WHEN 'remote_apply' THEN 'remote_apply' ELSE 'on' END, false),"
               " current_setting('synchronous_standby_names'),"
               " coalesce(current_setting('tolvik.require_synchronous_standby', true), '')")
        .arg(lock_timeout_ms())
        .arg(attempt_bound_ms());
}

// TCP's own bounds on a connection to a peer that is gone: keepalives while
// waiting for an answer, tcp_user_timeout for data never acknowledged (a
// kernel dropping the packets). Set after the URI's, so these hold.
constexpr char TCP_BOUNDS[] = " keepalives=1 keepalives_idle=5 keepalives_interval=2"
                              " keepalives_count=3 tcp_user_timeout=10000";

bool setting_true(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("on") || v == QLatin1String("true") || v == QLatin1String("yes")
        || v == QLatin1String("1");
}

// Told once per run, however often the record reconnects.
std::atomic<bool> standby_warning_given {false};

// Who holds a lock on the counter and is not waiting itself, for the message
// of a lock wait that ran out; empty when it cannot be told.
QString counter_holders(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "SELECT string_agg(DISTINCT a.usename || ' (process ' || a.pid"
            " || CASE WHEN a.wait_event = 'SyncRep' THEN ', waiting for a synchronous standby'"
            " ELSE '' END || ')', ', ')"
            " FROM pg_catalog.pg_locks l JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid"
            " WHERE l.granted AND l.relation = to_regclass('counter')"
            " AND l.pid <> pg_catalog.pg_backend_pid()"
            " AND a.wait_event_type IS DISTINCT FROM 'Lock'"))
        || !query.next())
        return QString();
    return query.value(0).toString();
}

QString connection_name()
{
    static QAtomicInteger<quint64> next = 0;
    return QStringLiteral("tolvik-server-record-%1").arg(next.fetchAndAddRelaxed(1));
}

#if defined(TOLVIK_HAVE_LIBPQ)
// The server's notices (a warning of an empty rollback, say) would go to
// standard error unformatted, between the log's lines. One matters: a commit
// whose wait for the synchronous standby was cancelled is answered as done,
// with only this warning to say that it is on the primary alone.
void watch_notice(void *unconfirmed, const char *message)
{
    if (std::strstr(message, "canceling wait for synchronous replication")
        || std::strstr(message, "canceling the wait for synchronous replication"))
        static_cast<std::atomic<bool> *>(unconfirmed)->store(true);
}
#endif

bool connection_lost(const QSqlDatabase &db)
{
#if defined(TOLVIK_HAVE_LIBPQ)
    PGconn *connection = libpq_connection(db);
    return !connection || PQstatus(connection) != CONNECTION_OK;
#else
    Q_UNUSED(db)
    return false;
#endif
}

} // namespace

bool ServerConnection::transient_connect_failure(const QString &text)
{
    static const char *const markers[] = {
        "Connection refused",
        "No such file or directory",
        "starting up",
        "shutting down",
        "in recovery mode",
        "read-only",
        "timeout expired",
        "server closed the connection",
        "too many clients",
        "not accepting connections",
        "not yet accepting connections",
        // What a failover or a network fault gives on the way: the server
        // killed while the connection was made, a TLS handshake cut off or
        // answered by a server that is starting, a peer gone silent.
        "terminating connection due to unexpected postmaster exit",
        "terminating connection due to administrator command",
        "SSL SYSCALL error",
        "SSL connection has been closed unexpectedly",
        "server sent an error response during SSL exchange",
        "Connection timed out",
        "Connection reset by peer",
        "No route to host",
        "Network is unreachable",
        "could not receive data from server",
        "could not send data to server",
        "could not send SSL negotiation packet",
        "could not send startup packet",
    };
    return std::any_of(std::begin(markers), std::end(markers),
                       [&](const char *marker) { return text.contains(QLatin1String(marker)); });
}

namespace {

enum class Fault { Retry, Reconnect, Other };

Fault classify(const QSqlDatabase &db, const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    // serialization_failure, deadlock_detected: the transaction may simply run again.
    if (state == QLatin1String("40001") || state == QLatin1String("40P01"))
        return Fault::Retry;
    // Connection exceptions, the server shutting down or starting, too many
    // connections, and a read-only session (a standby, or a primary just
    // demoted): another connection, perhaps to another host, may succeed.
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01")
        || state == QLatin1String("57P02") || state == QLatin1String("57P03")
        || state == QLatin1String("53300") || state == QLatin1String("25006"))
        return Fault::Reconnect;
    // The server gives every error of its own a SQLSTATE; one without is
    // libpq's, about the connection (a server gone away, whose socket libpq
    // may not yet have marked bad).
    if (state.isEmpty() || connection_lost(db))
        return Fault::Reconnect;
    return Fault::Other;
}

} // namespace

bool ServerConnection::durable_commits_refused(Problem *problem) const
{
    if (_refusal.message.isEmpty())
        return false;
    report(problem, _refusal);
    return true;
}

bool ServerConnection::time_statements(QSqlDatabase &db, bool timed, QSqlError *error)
{
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT set_config('statement_timeout', '%1', false)")
                       .arg(timed ? attempt_bound_ms() : 0)))
        return true;
    *error = query.lastError();
    return false;
}

void ServerConnection::still_answering()
{
    _watchdog.arm(libpq_connection(database()), QDeadlineTimer(attempt_bound_ms()));
}

int ServerConnection::retry_window_ms()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TOLVIK_RECORD_RETRY_SECONDS", &ok);
    return (ok && seconds >= 0 ? seconds : DEFAULT_RETRY_SECONDS) * 1000;
}

ServerConnection::ServerConnection(const QString &uri)
    : _connection_name(connection_name()), _uri(uri)
{ }

ServerConnection::~ServerConnection()
{
    {
        QSqlDatabase database = QSqlDatabase::database(_connection_name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(_connection_name);
}

QSqlDatabase ServerConnection::database() const
{
    return QSqlDatabase::database(_connection_name, false);
}

bool ServerConnection::connect(const QString &conninfo, Problem *problem)
{
    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), _connection_name);
    _conninfo = conninfo;
    // A server that is restarting or failing over is waited for, as a
    // transaction waits for it later.
    QDeadlineTimer deadline(retry_window_ms());
    QSqlError error;
    bool warned = false;
    while (!reconnect(deadline, &error)) {
        if (!transient_connect_failure(error.text())) {
            report(problem, failed(QStringLiteral("cannot connect to %1").arg(_uri), error));
            return false;
        }
        if (deadline.hasExpired()) {
            report(problem,
                   failed(QStringLiteral("cannot connect to %1 (tried for %2 s)")
                              .arg(_uri, QString::number(retry_window_ms() / 1000)),
                          error));
            return false;
        }
        if (!warned)
            log_warning(
                QStringLiteral("Production record %1: cannot connect (%2); trying again "
                               "for up to %3 s")
                    .arg(_uri,
                         error.databaseText().isEmpty() ? error.driverText() : error.databaseText(),
                         QString::number(retry_window_ms() / 1000)));
        warned = true;
        QThread::msleep(200);
    }
    return true;
}

bool ServerConnection::reconnect(const QDeadlineTimer &window, QSqlError *error)
{
    QSqlDatabase db = database();
    db.close();
    // libpq bounds the whole connection (TCP, TLS, authentication) per host,
    // in whole seconds, at least 2: the window's rest, within 2 to 10 s.
    const qint64 left_s = (std::max<qint64>(window.remainingTime(), 0) + 999) / 1000;
    db.setConnectOptions(
        _conninfo + QStringLiteral(" connect_timeout=%1").arg(std::clamp<qint64>(left_s, 2, 10))
        + QLatin1String(TCP_BOUNDS));
    if (!db.open()) {
        *error = db.lastError();
        return false;
    }
#if defined(TOLVIK_HAVE_LIBPQ)
    PGconn *connection = libpq_connection(db);
    if (connection)
        PQsetNoticeProcessor(connection, watch_notice, &_unconfirmed_commit);
#else
    pg_conn *connection = nullptr;
#endif
    // Qt's driver calls a connection open that the server dropped while it
    // was being set up (a restart at that moment), yet runs nothing on it and
    // gives no error.
    _refusal = Problem();
    QSqlQuery query(db);
    bool set_up = false;
    {
        QDeadlineTimer bound(attempt_bound_ms());
        WatchedStatement watched(_watchdog, connection, bound);
        set_up = !connection_lost(db) && query.exec(session_setup_statement()) && query.next();
    }
    if (!set_up) {
        *error = connection_lost(db)
            ? QSqlError(QStringLiteral("QPSQL: Unable to connect"),
                        QStringLiteral("server closed the connection while it was being set up"),
                        QSqlError::ConnectionError)
            : query.lastError();
        db.close();
        return false;
    }
    if (query.value(3).toString().trimmed().isEmpty()) {
        // Without a synchronous standby, a commit is on the primary alone: a
        // failover to an asynchronous standby loses the newest commits, and
        // the counter hands their numbers out again.
        if (setting_true(query.value(4).toString())) {
            _refusal = Problem::failure(
                Problem::Kind::Forbidden,
                QStringLiteral("Production record %1: the server has no synchronous standby "
                               "(synchronous_standby_names is empty), and this record's "
                               "database asks for one (tolvik.require_synchronous_standby). "
                               "Nothing was reserved or sent; the line waits until the "
                               "server's administrator has a standby streaming and names it "
                               "in synchronous_standby_names")
                    .arg(_uri));
        } else if (!standby_warning_given.exchange(true))
            log_warning(
                QStringLiteral("Production record %1: the server has no synchronous standby "
                               "(synchronous_standby_names is empty): if it is lost and a "
                               "standby takes over, the newest rows can be lost with it and their "
                               "serial numbers handed out a second time")
                    .arg(_uri));
    }
    return true;
}

bool ServerConnection::run(const QString &what, bool in_transaction, const Body &body,
                           Problem *problem)
{
    QDeadlineTimer deadline(retry_window_ms());
    int pause_ms = 50;
    bool warned = false;
    for (;;) {
        QSqlDatabase db = database();
        QSqlError error;
        bool at_once = false;
        if (!db.isOpen() && !reconnect(deadline, &error)) {
            if (!transient_connect_failure(error.text())) {
                report(problem, failed(what, error));
                return false;
            }
        } else {
            // The attempt ends by the client's clock too: within its bound,
            // and soon after the window.
            QDeadlineTimer bound;
            bound.setDeadline(std::min(QDeadlineTimer(attempt_bound_ms()).deadline(),
                                       deadline.deadline() + WINDOW_GRACE_MS));
            _unconfirmed_commit = false;
            Attempt attempt = Attempt::Failed;
            bool committed = false;
            {
                WatchedStatement watched(_watchdog, libpq_connection(db), bound);
                if (in_transaction && !db.transaction()) {
                    error = db.lastError();
                } else {
                    attempt = body(db, &error, problem);
                    committed = attempt == Attempt::Done && (!in_transaction || db.commit());
                    if (attempt == Attempt::Done && !committed)
                        error = db.lastError();
                    if (!committed && in_transaction && !_watchdog.fired())
                        db.rollback();
                }
            }
            if (committed && _unconfirmed_commit) {
                // On the primary, not confirmed by its standby: nothing may
                // go on as if it were durable.
                report(problem,
                       Problem::failure(
                           Problem::Kind::Failed,
                           QStringLiteral("Production record: %1: the server did not confirm "
                                          "the commit on its synchronous standby (is "
                                          "synchronous_standby_names naming a standby that is "
                                          "gone, on a server promoted in a failover?)")
                               .arg(what)));
                return false;
            }
            if (committed)
                return true;
            if (attempt == Attempt::Stopped)
                return false;
            if (_watchdog.fired()) {
                db.close();
                error = QSqlError(QStringLiteral("QPSQL: no answer"),
                                  QStringLiteral("the server did not answer in time (a "
                                                 "silent network, or a server that waits "
                                                 "for a synchronous standby it does not "
                                                 "have: after a failover, clear "
                                                 "synchronous_standby_names on the promoted "
                                                 "server)"),
                                  QSqlError::ConnectionError);
            }
        }
        if (db.isOpen()) {
            const Fault fault = classify(db, error);
            if (fault == Fault::Other) {
                Problem told = failed(what, error);
                // lock_not_available: the lock wait ran out.
                const QString holders = error.nativeErrorCode() == QLatin1String("55P03")
                    ? counter_holders(db)
                    : QString();
                if (!holders.isEmpty())
                    told.message += QStringLiteral(" (the counter is held by %1: the server's "
                                                   "administrator ends that session with "
                                                   "pg_terminate_backend)")
                                        .arg(holders);
                report(problem, told);
                return false;
            }
            if (fault == Fault::Reconnect)
                db.close();
            at_once = fault == Fault::Retry;
        }
        if (deadline.hasExpired()) {
            report(problem,
                   failed(QStringLiteral("%1 (tried for %2 s)")
                              .arg(what, QString::number(retry_window_ms() / 1000)),
                          error));
            return false;
        }
        if (!warned && !at_once)
            log_warning(QStringLiteral("Production record %1: %2 (%3); trying again for up to %4 s")
                            .arg(_uri, what, error.text().simplified(),
                                 QString::number(retry_window_ms() / 1000)));
        warned = warned || !at_once;
        if (!at_once) {
            QThread::msleep(ulong(pause_ms));
            pause_ms = std::min(pause_ms * 2, 1000);
        }
    }
}
