#pragma once

#include "cli/command.h"

// tolvik-cli record RECORD [--station-run ID] [--csv | --json]: prints the
// production record, or the rows of one station run.
// tolvik-cli record RECORD --next-serial N: creates it if needed and sets its
// next serial number.
class RecordCommand : public Command
{
public:
    RecordCommand();

protected:
    bool check(const CommandLine &line, Problem *problem) const override;
    int run(const CommandLine &line) const override;
};
