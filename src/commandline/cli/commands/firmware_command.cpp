/*
 * Adds the positional FILE to the common device request as the firmware path, relying on
 * Command::execute to have refused a missing or second FILE.
 */
#include "cli/commands/firmware_command.h"

FirmwareCommand::FirmwareCommand()
    : DeviceCommand(
        DeviceOperation::FirmwareUpdate, "Write the firmware image FILE into the device.", "FILE",
        "the firmware image file", {port_option(), record_option(), json_lines_option()})
{ }

DeviceRequest FirmwareCommand::request(const CommandLine &line) const
{
    DeviceRequest request = DeviceCommand::request(line);
    request.firmware_path = line.positional();
    return request;
}
