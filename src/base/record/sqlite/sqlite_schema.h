#pragma once

#include "record/production_record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// The record's SQLite schema and its migrations, and the transaction that
// opening the record and its operations share. Only the SQLite record's own
// files use these.
namespace sqlite_sql {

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

// The same checks for a record that is only read, with nothing written: a
// record and of a schema this program knows. *current tells whether it is
// this program's own, or an older one that a writing opening would migrate.
bool check_schema_to_read(QSqlDatabase db, const QString &path, bool *current, Problem *problem);

// The current schema's CHECK rules, on every row: a read-only connection
// (and so SQLite's quick check on it) reads none of them. False, with a
// damaged *problem, when a row breaks one.
bool check_rows_rules(const QSqlDatabase &db, const QString &path, Problem *problem);

} // namespace sqlite_sql
