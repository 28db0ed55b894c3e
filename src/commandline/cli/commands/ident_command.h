#pragma once

#include "cli/commands/device_command.h"

// tolvik-cli ident --port PORT (--key-file F | --key-stdin) --hw-version X.Y.Z
//                  (--serial N [--record RECORD] | --serial-from RECORD) [--json]
// Prints "PORT SERIAL" on standard output once the device has accepted it.
class IdentCommand : public DeviceCommand
{
public:
    IdentCommand();

protected:
    bool check(const CommandLine &line, Problem *problem) const override;
    DeviceRequest request(const CommandLine &line) const override;
};
