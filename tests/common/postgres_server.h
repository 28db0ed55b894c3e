#pragma once

// The private PostgreSQL server that ctest starts for the tests (the fixture
// "postgres" of tests/CMakeLists.txt, scripts/postgres-cluster): a database of
// its own for each test, connections as its administrator, and the server's
// faults on demand. TOLVIK_TEST_POSTGRES names the cluster's folder.

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace postgres_server {

// The cluster's folder; empty when the test runs outside ctest's fixture.
inline QString cluster()
{
    return qEnvironmentVariable("TOLVIK_TEST_POSTGRES");
}

// A value of the cluster's env file (PGHOST, PGPORT, PGUSER).
inline QString setting(const QString &dir, const char *name)
{
    QFile file(dir + QStringLiteral("/env"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    return QString();
}

// The URI of database on the cluster in dir over its Unix socket, as user.
inline QString socket_uri(const QString &database,
                          const QString &user = QStringLiteral("tolvik_admin"),
                          const QString &dir = cluster())
{
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(user, QString::fromLatin1(QUrl::toPercentEncoding(setting(dir, "PGHOST"))),
             setting(dir, "PGPORT"), database);
}

// Runs scripts/postgres-cluster with the arguments; true when it succeeded.
inline bool cluster_script(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TOLVIK_POSTGRES_CLUSTER), arguments);
    const bool ok = process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (output)
        *output = process.readAll();
    else if (!ok)
        qWarning("postgres-cluster: %s", process.readAll().constData());
    return ok;
}

// Statements as the administrator, on database of the cluster in dir; the
// first column of the last statement's first row.
inline QVariant admin_query(const QString &database, const QStringList &statements,
                            QString *error = nullptr, const QString &dir = cluster())
{
    static QAtomicInteger<int> next = 0;
    const QString name = QStringLiteral("test-admin-%1").arg(next.fetchAndAddRelaxed(1));
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(QStringLiteral("host='%1' port=%2 user=tolvik_admin dbname='%3'")
                                 .arg(setting(dir, "PGHOST"), setting(dir, "PGPORT"), database));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            for (const QString &statement : statements) {
                QSqlQuery query(db);
                if (!query.exec(statement)) {
                    if (error)
                        *error = query.lastError().text();
                    value = QVariant();
                    break;
                }
                value = query.next() ? query.value(0) : QVariant();
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// Ends every session on database of the cluster in dir, as a server that
// drops its connections would; true when it could.
inline bool end_sessions(const QString &database, QString *error = nullptr,
                         const QString &dir = cluster())
{
    QString failure;
    admin_query(QStringLiteral("postgres"),
                {QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                                " WHERE datname = '%1'")
                     .arg(database)},
                &failure, dir);
    if (error)
        *error = failure;
    return failure.isEmpty();
}

// A new, empty database; its name.
inline QString create_database(QString *error = nullptr, const QString &dir = cluster())
{
    static QAtomicInteger<int> next = 0;
    const QString name = QStringLiteral("record_%1_%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(next.fetchAndAddRelaxed(1));
    admin_query(QStringLiteral("postgres"),
                {QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name),
                 QStringLiteral("CREATE DATABASE %1").arg(name)},
                error, dir);
    return name;
}

} // namespace postgres_server
