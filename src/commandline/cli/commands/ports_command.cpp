/*
 * Hands --json to list_ports and returns its result as the exit status, with no checks of its own.
 */
#include "cli/commands/ports_command.h"

#include "cli/port_listing.h"

PortsCommand::PortsCommand()
    : Command(QStringLiteral("ports"), "List the serial ports present.", "", "",
              {flag_option("json", "print a JSON array")})
{ }

int PortsCommand::run(const CommandLine &line) const
{
    return list_ports(line.is_set("json"));
}
