/*
 * Builds the record's Problem values, each with its kind, and converts between record rows and Qt
 * SQL values. select_list and read_row both walk record_column_list(), which lets a row be read by
 * position alone.
 */
#include "record/record_sql.h"

#include "device/device_operations.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace record_sql {

Problem failed(const QString &what, const QSqlError &error)
{
    return Problem::failure(Problem::Kind::Failed,
                            QStringLiteral("Production record: %1: %2").arg(what, error.text()),
                            error.text());
}

bool check_next_serial_fits(quint64 next, Problem *problem)
{
    // MAX_SERIAL_NUMBER itself still passes; one more is TooLarge.
    if (next <= MAX_SERIAL_NUMBER)
        return true;
    return report(problem,
                  Problem::failure(
                      Problem::Kind::TooLarge,
                      QStringLiteral("Serial number must not exceed %1").arg(MAX_SERIAL_NUMBER)));
}

Problem maybe_on_a_device(quint64 number, qint64 row, const QString &user, const QString &host,
                          const QString &when)
{
    // All five texts go in with one arg call, so a user or host name containing "%4" is not taken
    // for a placeholder.
    return refused(QStringLiteral("Serial number %1 may be on a device: row %2 was left reserved "
                                  "and settled as failed by %3 on %4 at %5, which says nobody "
                                  "knows whether its device took it, so it is never handed out "
                                  "again. Nothing was reserved or sent. Give this device another "
                                  "number (--serial-from takes the next free one)")
                       .arg(QString::number(number), QString::number(row), user, host, when));
}

Problem refused(const QString &message)
{
    return Problem::failure(Problem::Kind::Forbidden, message);
}

Problem damaged(const QString &message)
{
    return Problem::failure(Problem::Kind::Damaged, message);
}

QVariant optional_value(const std::optional<quint64> &value)
{
    // The null keeps the type LongLong and is bound as NULL, while a value of 0 stays 0.
    return value ? QVariant(qlonglong(*value)) : QVariant(QVariant::LongLong);
}

QVariant optional_value(const std::optional<qint64> &value)
{
    return value ? QVariant(qlonglong(*value)) : QVariant(QVariant::LongLong);
}

QVariant optional_text(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

QString select_list(const std::function<QString(const RecordColumn &)> &expression)
{
    QStringList list;
    for (const RecordColumn &column : record_column_list())
        list << expression(column);
    return list.join(QLatin1String(", "));
}

// The query must stand on a row, and its first columns must be those of select_list() in unchanged
// order; any further column may only follow them.
RecordRow read_row(const QSqlQuery &query)
{
    RecordRow row;
    const QVector<RecordColumn> &columns = record_column_list();
    for (int index = 0; index < columns.size(); ++index)
        set_field(&row, columns.at(index), query.value(index));
    return row;
}

} // namespace record_sql
