#pragma once

#include <QByteArray>
#include <QString>

// tolvik-cli's standard output is what scripts read (a serial number, a
// listing, JSON lines), so losing any of it is a failure, not a detail.

// Writes bytes to standard output and flushes them. False when they could not
// all be written (a full disk, a closed file), with the reason logged on
// standard error; the command then ends with exit_status::OUTPUT_FAILED.
// The bytes go out as the system's text lines: on Windows, where standard
// output is written as bytes (a text-mode stream would add a CR before the
// CR LF that the CSV form has already), each line feed without a CR before it
// gets one.
bool write_standard_output(const QByteArray &bytes);

// The bytes with the system's line ends: on Windows a line feed that no CR
// comes before becomes CR LF, and a CR LF stays one; elsewhere unchanged.
QByteArray text_lines_for(const QByteArray &bytes, const QString &system);
