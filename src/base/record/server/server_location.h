#pragma once

#include <QString>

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
    // Why the URI cannot be used; empty when conninfo holds it.
    QString refusal;
    // The URI holds a secret (a password, or the TLS key's pass phrase).
    bool carries_secret = false;
};

// Parses a server location with libpq's own parser. A URI carrying a secret is
// refused: a command line is visible to every user of the computer and kept
// in shell histories, and the record would print it in its messages.
ServerLocation parse_server_location(const QString &uri);

// The refusal of a URI that carries a secret, naming what to use instead;
// empty for any other location.
QString secret_in_location_refusal(const QString &location);
