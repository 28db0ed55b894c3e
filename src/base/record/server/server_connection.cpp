#include "record/server/server_connection.h"

#include "logs/logger.h"
#include "record/server/server_statement.h"

#include <QAtomicInteger>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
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
// A lock wait longer than this is a stuck client, not a busy line.
constexpr char LOCK_TIMEOUT[] = "SET lock_timeout = '30s'";

QString connection_name()
{
    static QAtomicInteger<quint64> next = 0;
    return QStringLiteral("tolvik-server-record-%1").arg(next.fetchAndAddRelaxed(1));
}

#if defined(TOLVIK_HAVE_LIBPQ)
// The server's notices (a warning of an empty rollback, say) would go to
// standard error unformatted, between the log's lines.
void ignore_notice(void *, const char *) { }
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

// A failure to connect that waiting mends: the server restarting or still
// recovering from a crash, a standby being promoted, a host that is down in a
// list of several. An unknown role or a refused password is no such failure,
// and is told at once.
bool transient_connect_failure(const QString &text)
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
    };
    return std::any_of(std::begin(markers), std::end(markers),
                       [&](const char *marker) { return text.contains(QLatin1String(marker)); });
}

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
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), _connection_name);
    db.setConnectOptions(conninfo);
    // A server that is restarting or failing over is waited for, as a
    // transaction waits for it later.
    QDeadlineTimer deadline(retry_window_ms());
    QSqlError error;
    bool warned = false;
    while (!reconnect(&error)) {
        if (!transient_connect_failure(error.text()) || deadline.hasExpired()) {
            report(problem, failed(QStringLiteral("cannot connect to %1").arg(_uri), error));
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

bool ServerConnection::reconnect(QSqlError *error)
{
    QSqlDatabase db = database();
    db.close();
    if (!db.open()) {
        *error = db.lastError();
        return false;
    }
#if defined(TOLVIK_HAVE_LIBPQ)
    if (PGconn *connection = libpq_connection(db))
        PQsetNoticeProcessor(connection, ignore_notice, nullptr);
#endif
    // Qt's driver calls a connection open that the server dropped while it
    // was being set up (a restart at that moment), yet runs nothing on it and
    // gives no error.
    QSqlQuery query(db);
    if (connection_lost(db) || !query.exec(QString::fromLatin1(LOCK_TIMEOUT))) {
        *error = connection_lost(db)
            ? QSqlError(QStringLiteral("QPSQL: Unable to connect"),
                        QStringLiteral("server closed the connection while it was being set up"),
                        QSqlError::ConnectionError)
            : query.lastError();
        db.close();
        return false;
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
        if (!db.isOpen() && !reconnect(&error)) {
            if (!transient_connect_failure(error.text())) {
                report(problem, failed(what, error));
                return false;
            }
        } else if (in_transaction && !db.transaction()) {
            error = db.lastError();
        } else {
            const Attempt attempt = body(db, &error, problem);
            if (attempt == Attempt::Done && (!in_transaction || db.commit()))
                return true;
            if (attempt == Attempt::Done)
                error = db.lastError();
            if (in_transaction)
                db.rollback();
            if (attempt == Attempt::Stopped)
                return false;
        }
        if (db.isOpen()) {
            const Fault fault = classify(db, error);
            if (fault == Fault::Other) {
                report(problem, failed(what, error));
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
