#pragma once

#include "cli/commands/device_command.h"

// tolvik-cli key --port PORT (--key-file F | --key-stdin) [--record RECORD] [--json]
class KeyCommand : public DeviceCommand
{
public:
    KeyCommand();

protected:
    bool check(const CommandLine &line, Problem *problem) const override;
    DeviceRequest request(const CommandLine &line) const override;
};
