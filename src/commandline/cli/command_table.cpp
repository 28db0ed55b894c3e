/*
 * Finds the object that parses and runs a command by the name typed, in a table that owns the
 * commands until the program exits, so that callers may keep the pointer but must not delete it.
 */
#include "cli/command_table.h"

#include "cli/commands/firmware_command.h"
#include "cli/commands/ident_command.h"
#include "cli/commands/key_command.h"
#include "cli/commands/ports_command.h"
#include "cli/commands/record_command.h"
#include "cli/commands/resolve_command.h"
#include "cli/commands/station_command.h"
#include "cli/commands/worker_command.h"

#include <memory>
#include <vector>

namespace {

// Built on first use: the commands' words are QStrings, made once the
// application exists.
const std::vector<std::unique_ptr<const Command>> &commands()
{
    // Pushed one by one, as an initializer list would copy its elements and a unique_ptr cannot be
    // copied.
    static const auto table = [] {
        std::vector<std::unique_ptr<const Command>> all;
        all.push_back(std::make_unique<PortsCommand>());
        all.push_back(std::make_unique<FirmwareCommand>());
        all.push_back(std::make_unique<KeyCommand>());
        all.push_back(std::make_unique<IdentCommand>());
        all.push_back(std::make_unique<RecordCommand>());
        all.push_back(std::make_unique<ResolveCommand>());
        all.push_back(std::make_unique<WorkerCommand>());
        all.push_back(std::make_unique<StationCommand>());
        return all;
    }();
    return table;
}

} // namespace

const Command *find_command(const QString &name)
{
    // The match is exact and case-sensitive: "Ports" does not find "ports".
    for (const auto &command : commands())
        if (command->name() == name)
            return command.get();
    return nullptr;
}
