#pragma once

#include "record/production_record.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSqlError;

// The production record on a PostgreSQL server, through Qt's PostgreSQL
// driver, for the benches of a whole factory. The same rows and policies as
// the SQLite record; see docs/production-record.md.
//
// Every change is one transaction in READ COMMITTED. A reservation that takes
// a number updates the counter row first: the row lock orders the benches, and
// one that waited reads the number its predecessor left, so no two take the
// same one and none has to retry (SERIALIZABLE would make the waiting ones
// fail and retry instead). The server's partial unique index refuses a number
// in two live rows whatever a client does.
//
// A transaction that meets a lost connection, a server restarting or a
// standby not yet promoted reconnects and runs again, for up to the retry
// window; a reservation run twice that way can leave a second row "reserved"
// whose number reached no device, never one number twice.
class ServerRecord
{
public:
    using OpenMode = ProductionRecord::OpenMode;

    // Opens the record at uri (libpq's connection URI, no password in it).
    static std::unique_ptr<ServerRecord> open(const QString &uri, OpenMode mode, Problem *problem);
    ~ServerRecord();

    ServerRecord(const ServerRecord &) = delete;
    ServerRecord &operator=(const ServerRecord &) = delete;

    std::optional<ProductionRecord::Reservation> reserve(const PlannedOperation &start,
                                                         Problem *problem);
    bool finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code, Problem *problem);
    bool set_next_serial(quint64 next, Problem *problem);
    std::optional<quint64> next_serial(Problem *problem);
    std::optional<QVector<RecordRow>> rows(Problem *problem);

    // How long a transaction keeps trying through a lost connection: 30 s, or
    // TOLVIK_RECORD_RETRY_SECONDS.
    static int retry_window_ms();

private:
    ServerRecord(const QString &connection_name, const QString &uri);
    QSqlDatabase database() const;

    // What one attempt of a transaction came to: done, stopped with *problem
    // set (refused, or a fault no retry mends), or failed with *error set.
    enum class Attempt { Done, Stopped, Failed };
    using Body = std::function<Attempt(QSqlDatabase &, QSqlError *error, Problem *problem)>;
    // Runs body in a transaction (or, with in_transaction false, on its own
    // as one statement), committing it, again after a lost connection or a
    // serialization failure until the retry window ends.
    bool run(const QString &what, bool in_transaction, const Body &body, Problem *problem);
    bool reconnect(QSqlError *error);

    QString _connection_name;
    QString _uri;
};
