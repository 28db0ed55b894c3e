#pragma once

#include "problem.h"

#include <QSqlError>
#include <QString>
#include <QVariantList>

class QSqlQuery;

// How every statement meets the record's SQLite file: the connection's
// settings, and the waits that let one bench's work never fail another's.
// Only the SQLite record's own files use these.
namespace sqlite_sql {

// Long enough for every other bench process to finish its own short
// transaction; none holds the lock across a device call.
constexpr int BUSY_TIMEOUT_MS = 30000;

// Opens the connection that Qt knows as connection to name (the record's
// path, or an SQLite URI for it), with Qt's driver options ("QSQLITE_OPEN_URI;
// ...") and the busy timeout. It leaves the write-ahead log as it is when it
// closes (and so its shared memory too), so that a refusal or a read never
// merges a log that may hold the newest rows; and its errors carry SQLite's
// extended codes, which tell a passing state of the shared memory from a
// file this user cannot write. Both only where Qt's driver uses the system's
// SQLite (its handle is the one library this program links too). False, with
// *problem set, when the record at path cannot be opened.
bool open_connection(const QString &connection, const QString &name, const QString &options,
                     const QString &path, Problem *problem);

// Whether error is a read-only connection's that met the shared memory
// (-shm) while another process that has just opened the record rebuilds it
// from the log: a read-only connection may not rebuild it itself, and waits
// instead (run). An extended code, so only on a connection set up above.
bool meets_shared_memory_being_rebuilt(const QSqlError &error);

// Runs sql with values bound in order, never spliced into the text. A
// statement that meets the shared memory being rebuilt is run again, after
// a short pause, until it passes or the busy timeout is over, as one that
// meets another process's lock waits for it.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values = {});

} // namespace sqlite_sql
