#pragma once

#include "cli/command.h"
#include "cli/device_commands.h"
#include "device/device_operation.h"

// What the three device commands (firmware, key, ident) share: --port, which
// each needs; --record and --json; the key's source for the two that write
// one; and the run, which binds the device library and hands the request to
// run_device_command.
class DeviceCommand : public Command
{
protected:
    DeviceCommand(DeviceOperation operation, const char *description, const char *positional,
                  const char *positional_description, const QList<QCommandLineOption> &options);

    static QCommandLineOption port_option();
    static QCommandLineOption key_file_option();
    static QCommandLineOption key_stdin_option();
    static QCommandLineOption record_option();
    static QCommandLineOption json_lines_option();

    // --port is given.
    bool check(const CommandLine &line, Problem *problem) const override;
    // Exactly one of --key-file and --key-stdin is given.
    static bool check_key_source(const CommandLine &line, Problem *problem);

    // The request as the options give it: the operation, the port, the record
    // and --json. Each command adds what is its own.
    virtual DeviceRequest request(const CommandLine &line) const;
    static void take_key_source(const CommandLine &line, DeviceRequest *request);

    int run(const CommandLine &line) const final;

private:
    DeviceOperation _operation;
};
