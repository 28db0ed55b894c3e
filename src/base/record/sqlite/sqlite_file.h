#pragma once

#include "record/production_record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <optional>

// What only the SQLite file of a record needs, beside what any back end does:
// looking at the file before SQLite opens it, telling a damaged file from a
// foreign one, SQLite's own integrity check, and the high-water file beside
// it (record/high_water_file.h).
namespace sqlite_file {

// The record's one name: path with every symbolic link followed, its own
// and its folders', so that its log (-wal), shared memory (-shm) and
// high-water file are found by the same names whichever name reached it.
// Refused: a link to nothing, and a file with more than one hard link, whose
// names SQLite would give a log each (two benches on two names would each
// miss the other's last numbers and hand them out again).
std::optional<QString> record_file_path(const QString &path, Problem *problem);

// Before SQLite touches path: present unless mode creates it, a regular file
// (a FIFO or device would block or mislead the open), and either empty or an
// SQLite database. The file is opened without blocking to look. False, with
// *problem set (refused), otherwise.
bool check_before_opening(const QString &path, ProductionRecord::OpenMode mode, Problem *problem);

// Whether this user can write everything a reservation writes: the record,
// its -wal and -shm files where they are, its high-water file, and its
// folder (where SQLite makes the log files). False, with a FileError
// *problem that names the file, its owner and mode and what to do.
bool check_writable(const QString &path, Problem *problem);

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
