#pragma once

#include "device/serial_ports.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// tolvik-cli ports: the serial ports present with what the enumerator knows of
// each, and whether this user can open it for reading and writing.

struct PortListing
{
    SerialPortDetails details;
    std::optional<bool> read_write; // none where the system cannot tell
    QString access; // the reason in words, on one line; may be empty
};

// The ports present now, in the enumerator's order. Opens none of them.
QList<PortListing> present_ports();

// Aligned columns under a header line; ids as four hex digits.
QByteArray format_ports_as_table(const QList<PortListing> &ports);

// A JSON array of objects: port, description, manufacturer, serial_number,
// vendor_id and product_id ("0403" or null), read_write (true, false or
// null) and access.
QByteArray format_ports_as_json(const QList<PortListing> &ports);

// Prints present_ports() on standard output; returns the exit status.
int list_ports(bool json);
