#pragma once

#include "cli/command.h"

// tolvik-cli ports [--json]: the serial ports present (cli/port_listing.h).
class PortsCommand : public Command
{
public:
    PortsCommand();

protected:
    int run(const CommandLine &line) const override;
};
