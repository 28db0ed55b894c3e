#pragma once

#include <QByteArray>

// tolvik-cli's standard output is what scripts read (a serial number, a
// listing, JSON lines), so losing any of it is a failure, not a detail.

// Writes bytes to standard output and flushes them. False when they could not
// all be written (a full disk, a closed file), with the reason logged on
// standard error; the command then ends with exit_status::OUTPUT_FAILED.
bool write_standard_output(const QByteArray &bytes);
