#pragma once

#include "record/record_columns.h"

#include <QSqlError>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QSqlQuery;

// What both back ends share of their Qt SQL handling: their problems, and
// their rows read and selected in the order of record_column_list(). Only
// the record's own files use these.
namespace record_sql {

// A failure of the record ("Production record: what: the driver's text"). The
// SQLite record tells a damaged file apart with sqlite_file::explain.
Problem failed(const QString &what, const QSqlError &error);
// A request the record's rules forbid (Forbidden); nothing changed.
Problem refused(const QString &message);
// A record, or its high-water file, that is broken, no record, or of a schema
// this program does not know (Damaged).
Problem damaged(const QString &message);

// Whether next may be set as the counter's next number: none beyond the
// largest serial number the device takes. False, with *problem set, otherwise.
bool check_next_serial_fits(quint64 next, Problem *problem);

// The refusal of a given number that may be on a device: row settled it
// "failed" by resolve, which says that nobody knows whether its device took
// the number, so it is never handed out again.
Problem maybe_on_a_device(quint64 number, qint64 row, const QString &user, const QString &host,
                          const QString &when);

// The condition, in both back ends' SQL, of a row whose number may be on a
// device although its outcome says failed: it was left reserved (the device
// may have been called) and settled by resolve.
constexpr char MAYBE_ON_A_DEVICE[] = "outcome = 'failed' AND resolved_utc IS NOT NULL";

// A value bound for a column that may be NULL: none, or an empty text, is NULL.
QVariant optional_value(const std::optional<quint64> &value);
QVariant optional_value(const std::optional<qint64> &value);
QVariant optional_text(const QString &text);

// The SELECT list of every column, each as expression gives it (its name, or
// a conversion of it), in the order read_row reads them.
QString select_list(const std::function<QString(const RecordColumn &)> &expression);

// The row at the query's current position, its columns selected with
// select_list(); both back ends read their rows with it.
RecordRow read_row(const QSqlQuery &query);

} // namespace record_sql
