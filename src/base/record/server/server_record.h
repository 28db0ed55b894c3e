#pragma once

#include "record/production_record.h"

#include "record/server/server_connection.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The production record on a PostgreSQL server, through Qt's PostgreSQL
// driver, for the benches of a whole factory. The same rows and policies as
// the SQLite record; see docs/production-record.md.
//
// Every change is one transaction in READ COMMITTED. A reservation that takes
// a number updates the counter row first: the row lock orders the benches, and
// one that waited reads the number its predecessor left, so no two take the
// same one and none has to retry (SERIALIZABLE would make the waiting ones
// fail and retry instead). The server's partial unique index refuses a number
// in two live rows whatever a client does, and its triggers name each row's
// bench from its login role and hold a bench to its own rows and to numbers
// taken one at a time (server_schema.cpp). An outcome is written to the row
// found by its id, number, bench and start together, never by its id alone.
//
// Each transaction goes through ServerConnection, which runs it again through
// a lost connection or a failover.
class ServerRecord final : public ProductionRecord
{
public:
    // Opens the record at uri (libpq's connection URI, no password in it).
    static std::unique_ptr<ServerRecord> open(const QString &uri, OpenMode mode, Problem *problem);

    std::optional<Reservation> reserve(const PlannedOperation &start, Problem *problem) override;
    bool finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                Problem *problem) override;
    bool set_next_serial(quint64 next, Problem *problem) override;
    std::optional<quint64> next_serial(Problem *problem) override;
    std::optional<QVector<double>> recent_write_seconds(const PlannedOperation &like, int count,
                                                        Problem *problem) override;
    // Takes a role that may write the resolved_ columns: the record's owner,
    // or a supervisor's role; a bench's may not (docs/bench-role.sql).
    bool resolve(qint64 row, Outcome outcome, const Resolver &resolver, Problem *problem) override;
    // The server's own durability and replication stand for the SQLite
    // record's high-water file: always true.
    bool check_not_rolled_back(Problem *problem) override;

private:
    explicit ServerRecord(const QString &uri);

    // The steps of a reservation, each within the attempt that
    // ServerConnection runs: a counted ident takes the counter's next number
    // and adds its row in one statement, and says why when there is none; a
    // given number first moves the counter past it; every other operation
    // only adds its row. stop: as ServerConnection::Body's.
    ServerConnection::Attempt take_counted_number(QSqlDatabase &db, const PlannedOperation &start,
                                                  Reservation *reservation, QSqlError *error,
                                                  Problem *stop);
    ServerConnection::Attempt refuse_without_number(QSqlDatabase &db, QSqlError *error,
                                                    Problem *stop);
    ServerConnection::Attempt check_given_number_free(QSqlDatabase &db, quint64 number,
                                                      QSqlError *error, Problem *stop);
    bool take_given_number(QSqlDatabase &db, quint64 number, QSqlError *error);
    ServerConnection::Attempt add_reserved_row(QSqlDatabase &db, const PlannedOperation &start,
                                               Reservation *reservation, QSqlError *error,
                                               Problem *stop);

    // Sets the columns of a row still reserved, in one statement; what an
    // attempt whose answer was lost with its connection already did counts
    // as done. sets and values: "outcome = $1, ..." and its values; same:
    // a condition on the same values that holds once the row is so.
    bool settle(qint64 row, const QString &sets, const QVariantList &values, const QString &same,
                const Problem &not_reserved, Problem *problem);
    std::optional<QVector<RecordRow>> select_rows(const QString &where, const QVariantList &values,
                                                  Problem *problem) override;

    ServerConnection _connection;
    QString _uri;
    // What identifies each row this record reserved, beside its id.
    struct ReservedKey
    {
        std::optional<quint64> serial_number;
        QString started_utc;
    };
    QHash<qint64, ReservedKey> _reserved;
};
