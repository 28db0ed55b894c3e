#pragma once

#include "record/production_record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

class QSqlQuery;

// The record's SQLite schema, and the pieces of Qt SQL handling that opening
// the record and its operations share (read_row and the problems also serve
// the server's record). Only the record's own files use these.
namespace record_sql {

// A failure of the file ("Production record: what: the driver's text"). The
// SQLite record tells a damaged file apart with sqlite_file::explain.
Problem failed(const QString &what, const QSqlError &error);
// A request the record's rules forbid; nothing changed.
Problem refused(const QString &message);

// BEGIN IMMEDIATE takes the write lock at once, so two processes never both
// read the counter and then both try to advance it; the busy timeout makes the
// second one wait for the first. Rolled back unless committed.
class ImmediateTransaction
{
public:
    explicit ImmediateTransaction(const QSqlDatabase &database);
    ~ImmediateTransaction();

    ImmediateTransaction(const ImmediateTransaction &) = delete;
    ImmediateTransaction &operator=(const ImmediateTransaction &) = delete;

    bool is_open() const { return _open; }
    QSqlError error() const { return _error; }

    bool commit();

private:
    QSqlDatabase _database;
    bool _open = false;
    QSqlError _error;
};

// Sets the open database db at path up for use: durable commits, the WAL
// journal and the current schema, migrating an older one. False, with *problem
// set, when the file cannot be read or written, is no record (an empty file is
// one only under CreateIfMissing), or has a schema version this program does
// not know (newer, or below zero).
bool prepare_schema(QSqlDatabase db, const QString &path, ProductionRecord::OpenMode mode,
                    Problem *problem);

// The row at the query's current position, its columns selected in the order
// of record_columns(); both back ends read their rows with it.
RecordRow read_row(const QSqlQuery &query);

} // namespace record_sql
