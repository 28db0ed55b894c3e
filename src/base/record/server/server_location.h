#pragma once

#include "problem.h"

#include <QString>

#include <optional>

// Where a production record on a PostgreSQL server is: libpq's connection URI,
// "postgresql://bench@records.example/line3?sslmode=verify-full". A record
// location that is no such URI is a SQLite file's path.

// True for "postgresql://..." and "postgres://...", the two URI forms libpq takes.
bool is_server_location(const QString &location);

struct ServerLocation
{
    // libpq's key='value' form of every parameter the URI gives, for the
    // driver's connect options: hosts, ports, sslmode, service and the rest
    // reach libpq as written.
    QString conninfo;
};

// Parses a server location with libpq's own parser. No value, with *problem
// set, for a URI that cannot be used: Exposed for one that carries a secret (a
// password, or the TLS key's pass phrase: a command line is visible to every
// user of the computer and kept in shell histories, and the record would print
// it in its messages), Malformed for one libpq or Qt's driver cannot take,
// Unavailable in a build without PostgreSQL. No message repeats the URI's
// secret.
std::optional<ServerLocation> parse_server_location(const QString &uri, Problem *problem);

// False, with the refusal that names what to use instead (Exposed), for a
// server location that carries a secret; true for any other location.
bool check_no_secret_in_location(const QString &location, Problem *problem);
