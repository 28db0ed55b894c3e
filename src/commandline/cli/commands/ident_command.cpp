/*
 * Combines the common device request with a key source, a hardware version and a serial number,
 * given directly or taken from a production record. check() settles which options may stand
 * together, so request() only has to copy them. Neither looks at the form of the version or the
 * number, which go on as text.
 */
#include "cli/commands/ident_command.h"

IdentCommand::IdentCommand()
    : DeviceCommand(
        DeviceOperation::IdentityWrite,
        "Write the key, the serial number and the hardware version into the device;\n"
        "then print \"PORT SERIAL\" on standard output.",
        "", "",
        {port_option(), key_file_option(), key_stdin_option(),
         value_option("hw-version", "the hardware version, three numbers: 1.0.3", "X.Y.Z"),
         value_option("serial", "the serial number", "N"),
         value_option("serial-from", "take the next serial number from this production record",
                      "RECORD"),
         record_option(), json_lines_option()})
{ }

// The record names are compared as typed, so r.db and ./r.db count as different records.
bool IdentCommand::check(const CommandLine &line, Problem *problem) const
{
    if (!DeviceCommand::check(line, problem) || !check_key_source(line, problem))
        return false;
    if (!line.is_set("hw-version"))
        return report(
            problem,
            Problem::input(Problem::Kind::Missing, QStringLiteral("--hw-version is missing")));
    if (line.is_set("serial") == line.is_set("serial-from"))
        return report(
            problem,
            Problem::input(Problem::Kind::Malformed,
                           QStringLiteral("give exactly one of --serial and --serial-from")));
    // One process, one record: the number's counter is where its row goes.
    if (line.is_set("serial-from") && line.is_set("record")
        && line.value("record") != line.value("serial-from"))
        return report(
            problem,
            Problem::input(Problem::Kind::Malformed,
                           QStringLiteral("--record must name the record of --serial-from")));
    return true;
}

DeviceRequest IdentCommand::request(const CommandLine &line) const
{
    DeviceRequest request = DeviceCommand::request(line);
    take_key_source(line, &request);
    request.hardware_version = line.value("hw-version");
    request.serial_number = line.value("serial");
    // --serial-from names the record for the row as well, so it fills record even without
    // --record; serial_number is then empty, as check() lets only one of the two options through.
    if (line.is_set("serial-from")) {
        request.serial_from_record = true;
        request.record = line.value("serial-from");
    }
    return request;
}
