#pragma once

#include "cli/commands/device_command.h"

// tolvik-cli firmware --port PORT FILE [--record RECORD] [--json]
class FirmwareCommand : public DeviceCommand
{
public:
    FirmwareCommand();

protected:
    DeviceRequest request(const CommandLine &line) const override;
};
