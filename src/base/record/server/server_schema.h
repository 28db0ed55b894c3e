#pragma once

#include "record/production_record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// The record's schema on a PostgreSQL server: the tables of the SQLite record
// in the server's types, the same unique index, and two triggers that hold
// the policies even against a client that skips this program's checks.
namespace server_sql {

// Brings the database db (open, at location) to the current schema, creating
// it under CreateIfMissing. Any migration runs in one transaction under an
// advisory lock, so two programs never migrate at once. False, with *problem
// set, when the database holds no record (MustExist), a newer schema, or the
// role may not change the schema; *sql_error, when given, then holds the
// server's error behind it, if there was one.
bool prepare_schema(QSqlDatabase db, const QString &location, ProductionRecord::OpenMode mode,
                    Problem *problem, QSqlError *sql_error = nullptr);

} // namespace server_sql
