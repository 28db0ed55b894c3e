#pragma once

#include "cli/command.h"

// tolvik-cli worker --port PORT --record RECORD: the station's worker for one
// port, taking jobs on standard input and telling their events on standard
// output as JSON lines (cli/worker/worker.h, docs/station.md).
class WorkerCommand : public Command
{
public:
    WorkerCommand();

protected:
    bool check(const CommandLine &line, Problem *problem) const override;
    int run(const CommandLine &line) const override;
};
