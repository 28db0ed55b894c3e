#include "record/sqlite/sqlite_statement.h"

#include "record/sqlite/sqlite_file.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#if defined(TOLVIK_DRIVER_USES_SYSTEM_SQLITE)
#include <sqlite3.h>
#endif

namespace {

// SQLITE_READONLY_RECOVERY, as Qt's driver gives it once the connection
// reports extended codes.
constexpr int SQLITE_CODE_READONLY_RECOVERY = 8 | (1 << 8);

// The other process rebuilds it in a few milliseconds; the pause grows to
// this so that a slow one is not asked too often.
constexpr int LONGEST_PAUSE_MS = 50;

void set_up(const QSqlDatabase &database)
{
#if defined(TOLVIK_DRIVER_USES_SYSTEM_SQLITE)
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return;
    sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
    if (!connection)
        return;
    sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_extended_result_codes(connection, 1);
#else
    Q_UNUSED(database);
#endif
}

bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

namespace sqlite_sql {

bool open_connection(const QString &connection, const QString &name, const QString &options,
                     const QString &path, Problem *problem)
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    database.setDatabaseName(name);
    const QString timeout = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS);
    database.setConnectOptions(options.isEmpty() ? timeout : options + QLatin1Char(';') + timeout);
    if (!database.open()) {
        report(problem,
               sqlite_file::explain(path, QStringLiteral("cannot open %1").arg(path),
                                    database.lastError()));
        return false;
    }
    set_up(database);
    return true;
}

bool meets_shared_memory_being_rebuilt(const QSqlError &error)
{
    bool ok = false;
    return error.nativeErrorCode().toInt(&ok) == SQLITE_CODE_READONLY_RECOVERY && ok;
}

bool run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    // A statement reads its snapshot from its first step, which exec takes:
    // once exec has passed, the rows that follow meet no rebuilding.
    const QDeadlineTimer deadline(BUSY_TIMEOUT_MS);
    int pause_ms = 1;
    while (!exec(query, sql, values)) {
        if (!meets_shared_memory_being_rebuilt(query.lastError()) || deadline.hasExpired())
            return false;
        QThread::msleep(ulong(qMin<qint64>(pause_ms, deadline.remainingTime())));
        pause_ms = qMin(pause_ms * 2, LONGEST_PAUSE_MS);
    }
    return true;
}

} // namespace sqlite_sql
