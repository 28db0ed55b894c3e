#pragma once

#include "record/production_record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// What only the SQLite file of a record needs, beside what any back end does:
// looking at the file before SQLite opens it, telling a damaged file from a
// foreign one, SQLite's own integrity check, and the high-water file beside
// it (record/high_water_file.h).
namespace sqlite_file {

// Before SQLite touches path: present unless mode creates it, a regular file
// (a FIFO or device would block or mislead the open), and either empty or an
// SQLite database. The file is opened without blocking to look. False, with
// *problem set (refused), otherwise.
bool check_before_opening(const QString &path, ProductionRecord::OpenMode mode, Problem *problem);

// The problem a failed statement on the record at path means: a damaged
// record for SQLite's read, corruption and not-a-database errors (a read error
// is never taken for an empty result), a read-only folder for SQLite's
// cannot-open errors where the folder is one; otherwise "what" and SQLite's
// own text.
Problem explain(const QString &path, const QString &what, const QSqlError &error);

// The message for a damaged record: what was found, that nothing was
// reserved or sent, and what to do.
Problem damaged(const QString &path, const QString &detail);

// SQLite's quick check of every page and row of the record (not of the
// indexes' agreement with their tables, which the full check adds at several
// times the cost). False, with a damaged *problem, when it finds anything.
bool verify_integrity(const QSqlDatabase &db, const QString &path, Problem *problem);

} // namespace sqlite_file
