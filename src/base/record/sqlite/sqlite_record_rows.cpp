// SqliteRecord's rows read: every row, the rows of a kind, and the pace of
// the latest writes.

#include "record/sqlite/sqlite_record.h"

#include "device/device_operations.h"
#include "record/record_sql.h"
#include "record/sqlite/sqlite_file.h"
#include "record/sqlite/sqlite_statement.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

using record_sql::optional_text;
using sqlite_sql::run;

} // namespace

std::optional<QVector<double>> SqliteRecord::recent_write_seconds(const PlannedOperation &like,
                                                                  int count, Problem *problem)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // Newest first along the primary key: the latest rows of a kind are
    // found without reading the older ones.
    if (!run(query,
             QStringLiteral("SELECT (julianday(finished_utc) - julianday(started_utc)) * 86400.0"
                            " FROM operations WHERE outcome = 'written' AND operation = ?"
                            " AND firmware_sha256 IS ? AND finished_utc IS NOT NULL"
                            " ORDER BY id DESC LIMIT ?"),
             {operation_word(like.operation), optional_text(like.firmware_sha256), count})) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return std::nullopt;
    }
    QVector<double> seconds;
    while (query.next())
        seconds.append(query.value(0).toDouble());
    return seconds;
}

std::optional<QVector<RecordRow>>
SqliteRecord::select_rows(const QString &where, const QVariantList &values, Problem *problem)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // where is one of ProductionRecord's constant clauses; its values are bound.
    if (!run(query,
             QStringLiteral("SELECT %1 FROM operations")
                     .arg(record_sql::select_list(
                         [](const RecordColumn &column) { return QLatin1String(column.name); }))
                 + where + QStringLiteral(" ORDER BY id"),
             values)) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return std::nullopt;
    }
    QVector<RecordRow> rows;
    while (query.next())
        rows.append(record_sql::read_row(query));
    // The loop also ends at a row that cannot be read: never a part for the whole.
    if (query.lastError().isValid()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return std::nullopt;
    }
    return rows;
}
