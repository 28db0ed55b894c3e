#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// tolvik-cli's inputs, checked by the same rules and with the same messages as
// the window's fields.

// The port selector's rule: "COM" and digits on Windows, /dev/ttyACM, ttyS or
// ttyUSB and digits elsewhere.
bool port_name_acceptable(const QString &text, const QString &system);

// Three groups of decimal digits separated by points, as the version field.
bool hardware_version_acceptable(const QString &text);

// Digits as the serial number field takes them, up to the largest number the
// device stores; the window's line refusing them otherwise, and *serial_number
// untouched.
QString check_serial_number(const QString &text, std::optional<quint64> *serial_number);

// The key, or the line that refused it.
struct KeyInput
{
    QString key;
    QString warning; // empty when key holds the key

    bool ok() const { return warning.isEmpty(); }
};

// The window's key file rules: the whole file, strict UTF-8, line ends made
// LF, nothing trimmed; not empty ("You must specify key"), and no longer than
// the window's key field takes.
KeyInput read_key_from_file(const QString &path);

// The same rules for everything on standard input up to its end.
KeyInput read_key_from_stdin();

// The largest key the window's key field holds, in UTF-16 code units.
constexpr int MAX_KEY_LENGTH = 32767;
