/*
 * Runs one SQL statement directly through libpq on the connection that Qt's driver already holds,
 * and copies the answer into the object before libpq's result is freed. exec() gets the raw
 * connection from libpq_connection() on each call, so no handle is kept between statements. A
 * build without libpq compiles the second pair of definitions, which yield no connection and an
 * error.
 */
#include "record/server/server_statement.h"

#include <QSqlDriver>

#include <vector>

#if defined(TOLVIK_HAVE_LIBPQ)
#include <libpq-fe.h>

#include <memory>
#endif

#if defined(TOLVIK_HAVE_LIBPQ)

pg_conn *libpq_connection(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The variant stores the pointer itself, so constData() is the address of a PGconn*. The cast
    // is valid only for that exact type, hence the name check first.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

bool ServerStatement::exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values,
                           QSqlError *error)
{
    // Cleared before anything can fail, so a failed call leaves no rows or count from the previous
    // statement.
    _rows.clear();
    _rows_affected = 0;
    PGconn *connection = libpq_connection(db);
    if (!connection) {
        *error = QSqlError(QStringLiteral("Unable to create query"),
                           QStringLiteral("no connection"), QSqlError::ConnectionError);
        return false;
    }
    // Text in UTF-8, the client encoding that Qt's driver sets at connect.
    std::vector<QByteArray> texts;
    // These point into the buffers of texts, which must stay alive and unchanged until
    // PQexecParams returns. A null pointer sends SQL NULL; an empty string still has a non-null
    // pointer and arrives as ''.
    std::vector<const char *> pointers;
    texts.reserve(size_t(values.size()));
    for (const QVariant &value : values) {
        texts.push_back(value.isNull() ? QByteArray() : value.toString().toUtf8());
        pointers.push_back(value.isNull() ? nullptr : texts.back().constData());
    }
    // No parameter types are given, so the server infers them: 42 travels as the text "42". The
    // final 0 asks for results as text.
    const std::unique_ptr<PGresult, void (*)(PGresult *)> result(
        PQexecParams(connection, sql.toUtf8().constData(), int(pointers.size()), nullptr,
                     pointers.data(), nullptr, nullptr, 0),
        PQclear);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // Without a result, or without a SQLSTATE, the fault is libpq's own:
        // the connection's.
        const char *state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        const char *message =
            result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection);
        *error = QSqlError(QStringLiteral("Unable to create query"),
                           QString::fromUtf8(message).trimmed(), QSqlError::StatementError,
                           state ? QString::fromLatin1(state) : QString());
        return false;
    }
    const int row_count = PQntuples(result.get());
    const int column_count = PQnfields(result.get());
    // New cells start as null QStrings, so skipping SQL NULL below keeps it distinct from an empty
    // string.
    _rows.resize(row_count);
    for (int row = 0; row < row_count; ++row) {
        _rows[row].resize(column_count);
        for (int column = 0; column < column_count; ++column)
            if (!PQgetisnull(result.get(), row, column))
                _rows[row][column] = QString::fromUtf8(PQgetvalue(result.get(), row, column));
    }
    // PQcmdTuples gives "3" after an UPDATE of three rows, and an empty string, read here as 0,
    // for commands without a count.
    _rows_affected = QByteArray(PQcmdTuples(result.get())).toInt();
    return true;
}

#else

pg_conn *libpq_connection(const QSqlDatabase &)
{
    return nullptr;
}

// Unreached: without libpq no server record opens (parse_server_location refuses it).
bool ServerStatement::exec(const QSqlDatabase &, const QString &, const QVariantList &,
                           QSqlError *error)
{
    _rows.clear();
    _rows_affected = 0;
    *error = QSqlError(QStringLiteral("Unable to create query"),
                       QStringLiteral("this build has no PostgreSQL support"),
                       QSqlError::ConnectionError);
    return false;
}

#endif
