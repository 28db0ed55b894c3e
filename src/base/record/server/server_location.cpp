#include "record/server/server_location.h"

#include <QByteArray>
#include <QStringList>

#if defined(TOLVIK_HAVE_LIBPQ)
#include <libpq-fe.h>
#endif

bool is_server_location(const QString &location)
{
    return location.startsWith(QLatin1String("postgresql://"))
        || location.startsWith(QLatin1String("postgres://"));
}

namespace {

// Names none of the URI, which holds the secret.
Problem secret_refusal()
{
    return Problem::failure(
        Problem::Kind::Exposed,
        QStringLiteral(
            "The record's URI carries a password: a command line is visible to every user of this "
            "computer and stays in shell histories. Leave it out of the URI and give it as libpq "
            "takes it: a password file (~/.pgpass, or the file PGPASSFILE names), a service file "
            "(service=NAME, PGSERVICEFILE), or peer authentication on the server's Unix socket"));
}

} // namespace

bool check_no_secret_in_location(const QString &location, Problem *problem)
{
    Problem why;
    if (!is_server_location(location) || parse_server_location(location, &why)
        || why.kind != Problem::Kind::Exposed)
        return true;
    return report(problem, why);
}

#if defined(TOLVIK_HAVE_LIBPQ)

namespace {

// libpq's quoting inside a connection string: the value in single quotes,
// with backslash and single quote escaped by a backslash.
QString quoted(const QString &value)
{
    QString text = value;
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

std::optional<ServerLocation> parse_server_location(const QString &uri, Problem *problem)
{
    char *error = nullptr;
    const QByteArray bytes = uri.toUtf8();
    PQconninfoOption *options = PQconninfoParse(bytes.constData(), &error);
    if (!options) {
        // libpq's message names the fault without repeating the URI, which may hold a secret.
        const QString reason =
            error ? QString::fromUtf8(error).trimmed() : QStringLiteral("no memory");
        PQfreemem(error);
        report(problem,
               Problem::failure(Problem::Kind::Malformed,
                                QStringLiteral("Not a PostgreSQL connection URI: %1").arg(reason),
                                reason));
        return std::nullopt;
    }
    bool carries_secret = false;
    Problem cannot_pass;
    QStringList parts;
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString keyword = QString::fromUtf8(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        if (keyword == QLatin1String("password") || keyword == QLatin1String("sslpassword"))
            carries_secret = true;
        // Qt's driver turns every ';' of its connect options into a blank, so
        // such a value would reach libpq changed.
        if (value.contains(QLatin1Char(';')))
            cannot_pass = Problem::failure(Problem::Kind::Malformed,
                                           QStringLiteral("The record's URI gives %1 with a ';', "
                                                          "which Qt's PostgreSQL driver cannot "
                                                          "pass on")
                                               .arg(keyword));
        // The record's commits must be durable (each session sets
        // synchronous_commit itself); a URI that would lower it is a mistake
        // that hands numbers out twice after a failover.
        if (keyword == QLatin1String("options")
            && value.contains(QLatin1String("synchronous_commit")))
            cannot_pass = Problem::failure(
                Problem::Kind::Malformed,
                QStringLiteral("The record's URI sets synchronous_commit in its options: the "
                               "record's commits must reach the server's disk and its "
                               "synchronous standby before a device is written, and tolvik-cli "
                               "sets that itself. Leave it out of the URI"));
        parts << keyword + QLatin1Char('=') + quoted(value);
    }
    PQconninfoFree(options);
    if (carries_secret) {
        report(problem, secret_refusal());
        return std::nullopt;
    }
    if (!cannot_pass.message.isEmpty()) {
        report(problem, cannot_pass);
        return std::nullopt;
    }
    return ServerLocation {parts.join(QLatin1Char(' '))};
}

#else

std::optional<ServerLocation> parse_server_location(const QString &uri, Problem *problem)
{
    report(problem,
           Problem::failure(Problem::Kind::Unavailable,
                            QStringLiteral("Production record %1: this build of tolvik-cli "
                                           "has no PostgreSQL support (Qt's PostgreSQL "
                                           "driver and libpq)")
                                .arg(uri)));
    return std::nullopt;
}

#endif
