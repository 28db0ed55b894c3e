#include "cli/cli.h"

#include "cli/command.h"
#include "cli/command_table.h"
#include "cli/interrupt.h"
#include "logs/logger.h"
#include "version.h"

#include <QCoreApplication>

namespace {

// Each command of command_table.cpp, as the benches' scripts call it.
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
    "  record RECORD [--station-run ID] [--csv | --json]\n"
    "                              print the record, or one station run's rows\n"
    "  record RECORD --next-serial N\n"
    "                              create the record if needed; set its next serial\n"
    "  resolve RECORD [--row ID (--written | --failed)]\n"
    "                              list the rows left reserved; settle one of them\n"
    "  worker --port PORT --record RECORD\n"
    "                              a station's worker: jobs and events as JSON lines\n"
    "  station check FILE          check a station file and what it names\n"
    "  --version                   print the program's name and version\n"
    "  --help                      print this overview\n"
    "\n"
    "firmware and key also take --record RECORD; firmware, key and ident, --json.\n"
    "\"tolvik-cli COMMAND --help\" tells more.\n"
    "Exit status: 0 accepted, 1 Fail, 2 usage error, 3 input refused before anything\n"
    "was sent (also: a damaged or rolled-back record), 4 device library not loaded,\n"
    "5 outcome not recorded, 6 standard output could not be written (what was sent\n"
    "is done and recorded; with --json, a lost start line sends nothing),\n"
    "130 interrupted.\n";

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
    const QString usage = QString::fromLatin1(OVERVIEW);
    if (first.isEmpty())
        return write_usage_error(QStringLiteral("a command is missing"), usage);
    if (const Command *command = find_command(first))
        return command->execute(arguments);
    return write_usage_error(QStringLiteral("Unknown command: %1").arg(first), usage);
}
