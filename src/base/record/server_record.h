#pragma once

#include "record/production_record.h"

#include "record/server_connection.h"

#include <QString>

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
// in two live rows whatever a client does.
//
// Each transaction goes through ServerConnection, which runs it again through
// a lost connection or a failover.
class ServerRecord
{
public:
    using OpenMode = ProductionRecord::OpenMode;

    // Opens the record at uri (libpq's connection URI, no password in it).
    static std::unique_ptr<ServerRecord> open(const QString &uri, OpenMode mode, Problem *problem);
    ~ServerRecord() = default;

    ServerRecord(const ServerRecord &) = delete;
    ServerRecord &operator=(const ServerRecord &) = delete;

    std::optional<ProductionRecord::Reservation> reserve(const PlannedOperation &start,
                                                         Problem *problem);
    bool finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code, Problem *problem);
    bool set_next_serial(quint64 next, Problem *problem);
    std::optional<quint64> next_serial(Problem *problem);
    std::optional<QVector<RecordRow>> rows(Problem *problem);

private:
    explicit ServerRecord(const QString &uri);

    ServerConnection _connection;
    QString _uri;
};
