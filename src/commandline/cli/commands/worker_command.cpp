/*
 * Declares the worker's two options, refuses a command line that lacks either or names an
 * unacceptable port, and hands both values to run_worker(), whose result becomes the exit status.
 */
#include "cli/commands/worker_command.h"

#include "cli/worker/worker.h"
#include "platform/platform.h"
#include "station/station_port.h"

WorkerCommand::WorkerCommand()
    : Command(
        QStringLiteral("worker"),
        "Run the jobs of standard input on the device at PORT, one at a time, each\n"
        "with its row in the production record RECORD, which stays open; tell each\n"
        "job's events on standard output, one JSON object per line (docs/station.md).\n"
        "Ends once standard input has ended and its jobs have run.",
        "", "",
        {value_option("port",
                      "the serial port, as /dev/ttyUSB0 or COM3, or a stable name under "
                      "/dev/serial/by-path/ or /dev/serial/by-id/",
                      "PORT"),
         value_option("record", "the production record: a SQLite file, or a postgresql:// URI",
                      "RECORD")})
{ }

// Stops at the first fault, port before record: with both options missing, only --port is
// reported. The record's value is not looked at here beyond being set.
bool WorkerCommand::check(const CommandLine &line, Problem *problem) const
{
    if (!line.is_set("port"))
        return report(problem,
                      Problem::input(Problem::Kind::Missing, QStringLiteral("--port is missing")));
    // The name is judged by the rules of the system the program runs on, and the message repeats
    // the refused value.
    if (!station_port_acceptable(line.value("port"), system_name()))
        return report(problem,
                      Problem::input(Problem::Kind::Malformed,
                                     QStringLiteral("--port must name a serial port or a "
                                                    "stable name under /dev/serial/by-path/ "
                                                    "or /dev/serial/by-id/: %1")
                                         .arg(line.value("port"))));
    // The worker is a station's: each of its numbers has its row.
    if (!line.is_set("record"))
        return report(
            problem, Problem::input(Problem::Kind::Missing, QStringLiteral("--record is missing")));
    return true;
}

// Relies on check() having passed: both values are read without testing that they are set.
int WorkerCommand::run(const CommandLine &line) const
{
    return run_worker(line.value("port"), line.value("record"));
}
