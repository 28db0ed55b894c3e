#pragma once

#include "cli/command.h"

// tolvik-cli resolve RECORD [--row ID (--written | --failed)]: the rows left
// "reserved", or one of them settled by the person who checked its device.
class ResolveCommand : public Command
{
public:
    ResolveCommand();

protected:
    bool check(const CommandLine &line, Problem *problem) const override;
    int run(const CommandLine &line) const override;
};
