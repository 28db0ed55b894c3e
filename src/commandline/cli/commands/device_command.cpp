/*
 * Turns the parsed options of a device command into a DeviceRequest and runs it. Command::execute
 * calls check() first and run() only if that passes; run() then calls the virtual request(), where
 * a subclass adds its own fields to the common ones. The option builders are static, so a subclass
 * can call them in its constructor's arguments, before the base object exists.
 */
#include "cli/commands/device_command.h"

#include "cli/exit_status.h"
#include "logs/logger.h"

// The device commands are named by their operations' words.
DeviceCommand::DeviceCommand(DeviceOperation operation, const char *description,
                             const char *positional, const char *positional_description,
                             const QList<QCommandLineOption> &options)
    : Command(operation_word(operation), description, positional, positional_description, options),
      _operation(operation)
{ }

// check() and request() look the options up by the names given in these builders; Qt reports a
// name that was never added as not set.
QCommandLineOption DeviceCommand::port_option()
{
    return value_option("port", "the serial port, as /dev/ttyUSB0 or COM3", "PORT");
}

QCommandLineOption DeviceCommand::key_file_option()
{
    return value_option("key-file",
                        "read the key from this UTF-8 text file (all of it); only its owner may "
                        "read or write it (chmod 600 F)",
                        "F");
}

QCommandLineOption DeviceCommand::key_stdin_option()
{
    return flag_option("key-stdin", "read the key from standard input, up to its end");
}

// The value name RECORD is more than help text: Command::execute uses it to pick the options whose
// value it checks for a password.
QCommandLineOption DeviceCommand::record_option()
{
    return value_option("record", "add a row for this operation to the production record",
                        "RECORD");
}

QCommandLineOption DeviceCommand::json_lines_option()
{
    return flag_option("json", "print the operation's start and end as JSON objects, one per line");
}

bool DeviceCommand::check(const CommandLine &line, Problem *problem) const
{
    if (!line.is_set("port"))
        return report(problem,
                      Problem::input(Problem::Kind::Missing, QStringLiteral("--port is missing")));
    return true;
}

bool DeviceCommand::check_key_source(const CommandLine &line, Problem *problem)
{
    // Equal flags mean both or neither, so one comparison refuses both cases.
    if (line.is_set("key-file") == line.is_set("key-stdin"))
        return report(
            problem,
            Problem::input(Problem::Kind::Malformed,
                           QStringLiteral("give exactly one of --key-file and --key-stdin")));
    return true;
}

DeviceRequest DeviceCommand::request(const CommandLine &line) const
{
    DeviceRequest request;
    request.operation = _operation;
    request.port = line.value("port");
    request.record = line.value("record");
    request.json = line.is_set("json");
    return request;
}

void DeviceCommand::take_key_source(const CommandLine &line, DeviceRequest *request)
{
    // Copies where the key is to come from, not the key itself.
    request->key_file = line.value("key-file");
    request->key_stdin = line.is_set("key-stdin");
}

int DeviceCommand::run(const CommandLine &line) const
{
    const DeviceRequest checked = request(line);
    // Benches run one process per port; their lines on standard error mix.
    set_console_tag(checked.port);
    // Bound only after the checks, so --help and usage errors do not depend on the library.
    if (!bind_device_library())
        return exit_status::STARTUP_FAILED;
    return run_device_command(checked);
}
