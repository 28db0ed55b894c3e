/*
 * Turns the list of problems that check_station() returns for the file into log lines and an exit
 * status: an empty list means ready.
 */
#include "cli/commands/station_command.h"

#include "cli/exit_status.h"
#include "cli/station/station_check.h"
#include "logs/logger.h"

StationCommand::StationCommand()
    : Command(QStringLiteral("station"),
              "Check the station file FILE and what it names: every socket's port present\n"
              "(a stable name resolved), the firmware image's SHA-256, the key file's\n"
              "permissions, the production record reachable. Each problem is one ERROR\n"
              "line. Exit status: 0 ready, 2 usage error, 3 anything wrong.",
              "FILE", "the station file", {})
{
    set_word("check");
}

int StationCommand::run(const CommandLine &line) const
{
    const QStringList problems = check_station(line.positional());
    // Every problem is logged, not just the first, so one run shows all there is to mend. The
    // closing line adds the count: two problems give three ERROR lines and status 3.
    for (const QString &problem : problems)
        log_error(problem);
    if (!problems.isEmpty()) {
        log_error(QStringLiteral("Station file %1: %2 problem(s); the station cannot start")
                      .arg(line.positional())
                      .arg(problems.size()));
        return exit_status::REFUSED;
    }
    log_info(QStringLiteral("Station file %1: ready").arg(line.positional()));
    return exit_status::ACCEPTED;
}
