#pragma once

#include "cli/command.h"

// tolvik-cli station check FILE: checks the station file FILE and what it
// names (cli/station/station_check.h); each problem an ERROR line, exit
// status 3 when there is any.
class StationCommand : public Command
{
public:
    StationCommand();

protected:
    int run(const CommandLine &line) const override;
};
