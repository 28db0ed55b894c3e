#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>
#include <QVector>

// libpq's connection, declared here so that the header needs no libpq.
struct pg_conn;

// libpq's own connection behind Qt's PostgreSQL driver, for what the driver
// does not offer; null when there is none (a build without libpq).
pg_conn *libpq_connection(const QSqlDatabase &db);

// One statement whose values travel apart from its text ($1, $2, ... in it),
// sent and answered in one round trip (libpq's PQexecParams) on the
// connection of Qt's driver. Qt's own prepared statement costs three (PREPARE,
// EXECUTE, DEALLOCATE), each a wait for the server, and sets its values into
// the text of EXECUTE. Runs on the thread that owns db, as Qt's queries do.
class ServerStatement
{
public:
    // Runs sql with values bound in order (a null QVariant as SQL NULL);
    // false with *error set (the SQLSTATE as its native code, none for a
    // fault of the connection) when the server refuses it or cannot be reached.
    bool exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values,
              QSqlError *error);

    int rows() const { return int(_rows.size()); }
    // The value in the server's text form; a null QString for SQL NULL.
    QString text(int row, int column) const { return _rows.at(row).value(column); }
    // What an INSERT, UPDATE or DELETE changed.
    int rows_affected() const { return _rows_affected; }

private:
    QVector<QVector<QString>> _rows;
    int _rows_affected = 0;
};
