#pragma once

#include "cli/command.h"

// tolvik-cli record RECORD [--csv | --json]: prints the production record.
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
