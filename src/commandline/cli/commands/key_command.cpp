/*
 * Adds a key source to the common device request, checking the port before the source, so a
 * command line that lacks both gets the message about --port.
 */
#include "cli/commands/key_command.h"

KeyCommand::KeyCommand()
    : DeviceCommand(DeviceOperation::KeyWrite, "Write the key into the device.", "", "",
                    {port_option(), key_file_option(), key_stdin_option(), record_option(),
                     json_lines_option()})
{ }

bool KeyCommand::check(const CommandLine &line, Problem *problem) const
{
    return DeviceCommand::check(line, problem) && check_key_source(line, problem);
}

DeviceRequest KeyCommand::request(const CommandLine &line) const
{
    DeviceRequest request = DeviceCommand::request(line);
    take_key_source(line, &request);
    return request;
}
