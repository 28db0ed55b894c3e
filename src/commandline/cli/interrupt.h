#pragma once

// Ctrl-C and its kin while tolvik-cli runs. Outside device work a request to
// stop ends the program at once (128 + the signal's number: 130 for Ctrl-C).
// During device work, from the record's reservation to its outcome, it is only
// noted: the library call cannot be cut off, so the command finishes the call
// it is in, records the outcome, and then ends with that status.
//
// On POSIX the signals are blocked in every thread and taken by one thread of
// their own with sigwait, so no handler ever runs inside the library's calls
// (no EINTR reaches its reads) and nothing async-signal-unsafe runs anywhere.
// SIGPIPE is ignored: a closed pipe fails the write with EPIPE instead.

// Starts watching. Call first in main, before any other thread exists, so that
// every thread inherits the blocked signals. Later calls change nothing.
void watch_for_interrupts();

// 0 while no request to stop has come; else the number of the first signal.
int interrupt_signal();

// 128 + interrupt_signal().
int interrupted_exit_status();

// Marks device work: while one lives, a request to stop waits for it.
class DeviceWork
{
public:
    DeviceWork();
    ~DeviceWork();
    DeviceWork(const DeviceWork &) = delete;
    DeviceWork &operator=(const DeviceWork &) = delete;
};
