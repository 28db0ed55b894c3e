#include "cli/cli.h"

#include "cli/device_commands.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/port_listing.h"
#include "cli/standard_output.h"
#include "device/tolviklib.h"
#include "logs/logger.h"
#include "record/production_record.h"
#include "record/record_format.h"
#include "record/server/server_location.h"
#include "requests/serial_number.h"
#include "settings/settings.h"
#include "version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>

#include <cstdio>

namespace {

constexpr char PROGRAM[] = "tolvik-cli";

const char OVERVIEW[] =
    "Usage: tolvik-cli COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  ports [--json]              list the serial ports present\n"
    "  firmware --port PORT FILE   write a firmware image\n"
    "  key --port PORT (--key-file F | --key-stdin)\n"
    "                              write the key\n"
    "  ident --port PORT (--key-file F | --key-stdin) --hw-version X.Y.Z\n"
    "        (--serial N [--record RECORD] | --serial-from RECORD)\n"
    "                              write key, serial number and hardware version\n"
    "  record RECORD [--csv | --json]\n"
    "                              print the production record\n"
    "  record RECORD --next-serial N\n"
    "                              create the record if needed; set the next serial number\n"
    "  resolve RECORD [--row ID (--written | --failed)]\n"
    "                              list the rows left reserved; settle one of them\n"
    "\n"
    "firmware and key also take --record RECORD; firmware, key and ident take --json.\n"
    "\"tolvik-cli COMMAND --help\" tells more.\n"
    "Exit status: 0 accepted, 1 Fail, 2 usage error, 3 input refused before anything\n"
    "was sent (also: a damaged or rolled-back record), 4 device library not loaded,\n"
    "5 outcome not recorded, 6 standard output could not be written (the work itself\n"
    "done), 130 interrupted.\n";

int write_out(const QByteArray &bytes)
{
    return write_standard_output(bytes) ? exit_status::ACCEPTED : exit_status::OUTPUT_FAILED;
}

void write_error(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

struct Command
{
    QString name;
    QString description;
    QString positional; // "FILE", "RECORD" or empty
    QString positional_description;
    QList<QCommandLineOption> options;
};

QCommandLineOption value_option(const char *name, const char *description, const char *value)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description),
                              QString::fromLatin1(value));
}

QCommandLineOption flag_option(const char *name, const char *description)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description));
}

QList<Command> commands()
{
    const QCommandLineOption port =
        value_option("port", "the serial port, as /dev/ttyUSB0 or COM3", "PORT");
    const QCommandLineOption key_file =
        value_option("key-file",
                     "read the key from this UTF-8 text file (all of it); only its owner may "
                     "read or write it (chmod 600 F)",
                     "F");
    const QCommandLineOption key_stdin =
        flag_option("key-stdin", "read the key from standard input, up to its end");
    const QCommandLineOption record =
        value_option("record", "add a row for this operation to the production record", "RECORD");
    const QCommandLineOption json_lines =
        flag_option("json", "print the operation's start and end as JSON objects, one per line");
    return {
        {"ports",
         "List the serial ports present.",
         QString(),
         QString(),
         {flag_option("json", "print a JSON array")}},
        {operation_word(DeviceOperation::FirmwareUpdate),
         "Write the firmware image FILE into the device.",
         "FILE",
         "the firmware image file",
         {port, record, json_lines}},
        {operation_word(DeviceOperation::KeyWrite),
         "Write the key into the device.",
         QString(),
         QString(),
         {port, key_file, key_stdin, record, json_lines}},
        {operation_word(DeviceOperation::IdentityWrite),
         "Write the key, the serial number and the hardware version into the device;\n"
         "then print \"PORT SERIAL\" on standard output.",
         QString(),
         QString(),
         {port, key_file, key_stdin,
          value_option("hw-version", "the hardware version, three numbers: 1.0.3", "X.Y.Z"),
          value_option("serial", "the serial number", "N"),
          value_option("serial-from", "take the next serial number from this production record",
                       "RECORD"),
          record, json_lines}},
        {"record",
         "Print the production record RECORD, or set its next serial number.",
         "RECORD",
         "the production record: a SQLite file, or a postgresql:// URI",
         {flag_option("csv", "print as CSV (RFC 4180)"), flag_option("json", "print as JSON"),
          value_option("next-serial",
                       "create the record if missing, and make N the next serial number", "N")}},
        {"resolve",
         "List the rows of the production record RECORD left \"reserved\" (a crash or power cut "
         "between the reservation and the outcome), or settle one of them, with your user name, "
         "this host and the time. Settle a row only once its device has been checked, and while "
         "no tolvik-cli works on it. Exit status: 0 listed or settled; 2 usage error; 3 the row "
         "is not reserved, or the record is missing, damaged or not a record.",
         "RECORD",
         "the production record: a SQLite file, or a postgresql:// URI",
         {value_option("row", "the row to settle (its id)", "ID"),
          flag_option("written", "the device holds the row's number: it is used for good"),
          flag_option("failed",
                      "the device does not hold it, or nobody knows; the number stays "
                      "used, the counter never hands it out again")}},
    };
}

// Qt's help, under a usage line that names the program, not the path it was
// started by, and puts the command first, where it must go.
QString command_help(const QCommandLineParser &parser, const Command &command)
{
    const QString qt_help = parser.helpText();
    QString usage =
        QStringLiteral("Usage: %1 %2 [options]").arg(QLatin1String(PROGRAM), command.name);
    if (!command.positional.isEmpty())
        usage += QLatin1Char(' ') + command.positional;
    return usage + qt_help.mid(qt_help.indexOf(QLatin1Char('\n')));
}

class UsageError
{
public:
    UsageError(QCommandLineParser *parser, const Command *command)
        : _parser(parser), _command(command)
    { }

    int operator()(const QString &message) const
    {
        QString text = QStringLiteral("%1: %2\n").arg(QLatin1String(PROGRAM), message);
        text += _command ? command_help(*_parser, *_command) : QString::fromLatin1(OVERVIEW);
        write_error(text);
        return exit_status::USAGE;
    }

private:
    QCommandLineParser *_parser;
    const Command *_command;
};

int print_record(const QString &path, bool csv, bool json)
{
    Problem problem;
    const auto record =
        ProductionRecord::open(path, ProductionRecord::OpenMode::MustExist, &problem);
    std::optional<QVector<RecordRow>> rows;
    if (record)
        rows = record->rows(&problem);
    // A record that cannot be read whole prints nothing: a part of it would
    // pass for all of it.
    if (!rows) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    const int status = write_out(csv        ? format_rows_as_csv(*rows)
                                     : json ? format_rows_as_json(*rows)
                                            : format_rows_as_table(*rows));
    // On standard error, so that the printed forms stay the rows alone.
    const std::optional<quint64> next = record->next_serial(&problem);
    if (next)
        tolvik_logger().info("Next serial number: {}", *next);
    // Its rows are what is needed to set a rolled-back record right, so they
    // are printed; the status says the benches refuse it.
    if (!record->check_not_rolled_back(&problem)) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    return status;
}

QString serial_text(const RecordRow &row)
{
    return row.serial_number ? QString::number(*row.serial_number) : QStringLiteral("-");
}

// The rows left reserved, for the person who settles them.
int list_reserved_rows(ProductionRecord &record, const QString &path)
{
    Problem problem;
    const std::optional<QVector<RecordRow>> rows = record.reserved_rows(&problem);
    if (!rows) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    const int status = write_out(format_rows_as_table(*rows));
    tolvik_logger().info("{} row(s) left reserved in {}", rows->size(), path.toStdString());
    for (const RecordRow &row : *rows)
        tolvik_logger().info("Row {}: {} on {} at {}, serial number {}", row.id,
                             row.operation.toStdString(), row.bench.toStdString(),
                             row.started_utc.toStdString(), serial_text(row).toStdString());
    return status;
}

int resolve_reserved_row(const QString &path, const QString &row_text, const QString &outcome_text)
{
    bool row_ok = false;
    const qint64 row = row_text.toLongLong(&row_ok);
    if (!row_text.isEmpty() && (!row_ok || row <= 0)) {
        tolvik_logger().warn("Row must be a row number of the record: {}", row_text.toStdString());
        return exit_status::REFUSED;
    }
    Problem problem;
    const auto record =
        ProductionRecord::open(path, ProductionRecord::OpenMode::MustExist, &problem);
    if (!record) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    if (row_text.isEmpty())
        return list_reserved_rows(*record, path);
    const Outcome outcome =
        outcome_text == QLatin1String("written") ? Outcome::Written : Outcome::Failed;
    const ProductionRecord::Resolver resolver {current_user_name(), QSysInfo::machineHostName()};
    if (!record->resolve(row, outcome, resolver, &problem)) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    tolvik_logger().info("Row {} resolved as {} by {} on {}", row, outcome_text.toStdString(),
                         resolver.user.toStdString(), resolver.host.toStdString());
    return exit_status::ACCEPTED;
}

int set_next_serial(const QString &path, const QString &digits)
{
    Problem problem;
    const std::optional<quint64> next = check_serial_number(digits, &problem);
    std::unique_ptr<ProductionRecord> record;
    if (next)
        record =
            ProductionRecord::open(path, ProductionRecord::OpenMode::CreateIfMissing, &problem);
    if (record && record->set_next_serial(*next, &problem)) {
        tolvik_logger().info("Next serial number: {}", *next);
        return exit_status::ACCEPTED;
    }
    log_problem(problem);
    return exit_status::REFUSED;
}

// Loads the device library from the installation, as the window does.
bool bind_device_library()
{
    QString error;
    if (!tolviklib::create_binding(get_dir_name(), &error)) {
        tolvik_logger().error("{}", error.toStdString());
        return false;
    }
    return true;
}

int run_command(const Command &command, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(command.description);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The command's name is the first positional argument, but no argument
    // to describe: the usage line names it (command_help).
    if (!command.positional.isEmpty())
        parser.addPositionalArgument(command.positional, command.positional_description);
    // Not addHelpOption: its --help-all would offer Qt's own options.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
    parser.addOption(help);
    parser.addOptions(command.options);
    const UsageError usage(&parser, &command);

    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(help))
        return write_out(command_help(parser, command).toUtf8());
    for (const QCommandLineOption &option : command.options)
        if (parser.values(option).size() > 1)
            return usage(QStringLiteral("--%1 given more than once").arg(option.names().first()));

    // The first positional argument is the command itself.
    const QStringList positional = parser.positionalArguments().mid(1);
    const int wanted = command.positional.isEmpty() ? 0 : 1;
    if (positional.size() != wanted)
        return usage(wanted ? QStringLiteral("%1 %2 is missing or given twice")
                                  .arg(command.name, command.positional)
                            : QStringLiteral("Unexpected argument: %1").arg(positional.value(0)));
    const auto set = [&](const char *name) { return parser.isSet(QString::fromLatin1(name)); };
    const auto value = [&](const char *name) { return parser.value(QString::fromLatin1(name)); };

    // A record's URI with a password in it is refused before anything else:
    // the command line has already shown it to every user of the computer.
    QStringList locations;
    for (const QCommandLineOption &option : command.options)
        if (option.valueName() == QLatin1String("RECORD"))
            locations << parser.value(option);
    if (command.positional == QLatin1String("RECORD"))
        locations << positional.first();
    for (const QString &location : locations) {
        const QString refusal = secret_in_location_refusal(location);
        if (!refusal.isEmpty())
            return usage(refusal);
    }

    if (command.name == QLatin1String("ports"))
        return list_ports(set("json"));

    if (command.name == QLatin1String("record")) {
        if (set("csv") && set("json"))
            return usage(QStringLiteral("--csv and --json exclude each other"));
        if (set("next-serial") && (set("csv") || set("json")))
            return usage(QStringLiteral("--next-serial prints nothing to format"));
        if (set("next-serial"))
            return set_next_serial(positional.first(), value("next-serial"));
        return print_record(positional.first(), set("csv"), set("json"));
    }

    if (command.name == QLatin1String("resolve")) {
        if (set("written") && set("failed"))
            return usage(QStringLiteral("--written and --failed exclude each other"));
        if (set("row") != (set("written") || set("failed")))
            return usage(QStringLiteral("--row needs --written or --failed, and they need --row"));
        return resolve_reserved_row(positional.first(), value("row"),
                                    set("written") ? QStringLiteral("written")
                                                   : QStringLiteral("failed"));
    }

    DeviceRequest request;
    if (!set("port"))
        return usage(QStringLiteral("--port is missing"));
    request.port = value("port");
    // Benches run one process per port; their lines on standard error mix.
    set_console_tag(request.port);
    request.record = value("record");
    request.json = set("json");
    // The device commands are named by their operations' words.
    request.operation = operation_from_word(command.name).value_or(DeviceOperation::FirmwareUpdate);
    if (request.operation == DeviceOperation::FirmwareUpdate) {
        request.firmware_path = positional.first();
    } else {
        if (set("key-file") == set("key-stdin"))
            return usage(QStringLiteral("give exactly one of --key-file and --key-stdin"));
        request.key_file = value("key-file");
        request.key_stdin = set("key-stdin");
    }
    if (request.operation == DeviceOperation::IdentityWrite) {
        if (!set("hw-version"))
            return usage(QStringLiteral("--hw-version is missing"));
        if (set("serial") == set("serial-from"))
            return usage(QStringLiteral("give exactly one of --serial and --serial-from"));
        if (set("serial-from") && set("record") && value("record") != value("serial-from"))
            return usage(QStringLiteral("--record must name the record of --serial-from"));
        request.hardware_version = value("hw-version");
        request.serial_number = value("serial");
        if (set("serial-from")) {
            request.serial_from_record = true;
            request.record = value("serial-from");
        }
    }
    if (!bind_device_library())
        return exit_status::STARTUP_FAILED;
    return run_device_command(request);
}

} // namespace

int run_tolvik_cli(int argc, char **argv)
{
    // Before any thread exists, so that every thread inherits the blocked signals.
    watch_for_interrupts();
    setup_logging();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(PROGRAM));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(VERSION));

    const QStringList arguments = QCoreApplication::arguments();
    const QString first = arguments.value(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return write_out(OVERVIEW);
    if (first == QLatin1String("--version"))
        return write_out(
            QStringLiteral("%1 %2\n").arg(QLatin1String(PROGRAM), QLatin1String(VERSION)).toUtf8());
    const UsageError usage(nullptr, nullptr);
    if (first.isEmpty())
        return usage(QStringLiteral("a command is missing"));
    for (const Command &command : commands()) {
        if (command.name == first) {
            return run_command(command, arguments);
        }
    }
    return usage(QStringLiteral("Unknown command: %1").arg(first));
}
