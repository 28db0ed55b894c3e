#pragma once

// tolvik-cli's exit statuses, for the scripts that run it.
namespace exit_status {

constexpr int ACCEPTED =
    0; // the device accepted the write; or a command other than a write did its work
constexpr int FAILED = 1; // the device operation failed ("Fail")
constexpr int USAGE = 2; // unknown option, missing or repeated argument; usage on standard error
constexpr int REFUSED = 3; // an input was refused before anything was sent
constexpr int STARTUP_FAILED = 4; // the device library cannot be bound
// The device operation ran, but its outcome could not be written to the
// record; the record's row still says "reserved".
constexpr int RECORD_INCOMPLETE = 5;
// The command did its work, but what it prints could not all be written to
// standard output (a full disk, a closed file): a script did not get the
// serial number, listing or JSON lines it reads. Only where the command would
// otherwise have ended with ACCEPTED; what was sent to the device is done and
// recorded. With --json, a start line that cannot be written stops the
// command before anything is sent (its reserved number recorded cancelled).
constexpr int OUTPUT_FAILED = 6;
// 128 + the signal's number after a request to stop (130 for Ctrl-C).

} // namespace exit_status
