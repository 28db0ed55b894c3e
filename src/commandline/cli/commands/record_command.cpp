#include "cli/commands/record_command.h"

#include "cli/exit_status.h"
#include "logs/logger.h"
#include "record/production_record.h"
#include "record/record_format.h"
#include "requests/serial_number.h"
#include "requests/station_run.h"

#include <memory>

namespace {

// station_run: the rows of that run alone; empty for every row.
int print_record(const QString &path, const QString &station_run, bool csv, bool json)
{
    Problem problem;
    // Read alone: printing changes nothing of the record, whatever it finds.
    const auto record = ProductionRecord::open_to_read(path, &problem);
    std::optional<QVector<RecordRow>> rows;
    if (record)
        rows = station_run.isEmpty() ? record->rows(&problem)
                                     : record->station_run_rows(station_run, &problem);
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
        log_info(QStringLiteral("Next serial number: %1").arg(*next));
    // Its rows are what is needed to set a rolled-back record right, so they
    // are printed; the status says the benches refuse it.
    if (!record->check_not_rolled_back(&problem)) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    return status;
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
        log_info(QStringLiteral("Next serial number: %1").arg(*next));
        return exit_status::ACCEPTED;
    }
    log_problem(problem);
    return exit_status::REFUSED;
}

} // namespace

RecordCommand::RecordCommand()
    : Command(QStringLiteral("record"),
              "Print the production record RECORD, or set its next serial number.", "RECORD",
              "the production record: a SQLite file, or a postgresql:// URI",
              {flag_option("csv", "print as CSV (RFC 4180)"), flag_option("json", "print as JSON"),
               value_option("next-serial",
                            "create the record if missing, and make N the next serial number", "N"),
               value_option("station-run", "print the rows of this station run alone", "ID")})
{ }

bool RecordCommand::check(const CommandLine &line, Problem *problem) const
{
    if (line.is_set("csv") && line.is_set("json"))
        return report(problem,
                      Problem::input(Problem::Kind::Malformed,
                                     QStringLiteral("--csv and --json exclude each other")));
    if (line.is_set("next-serial") && (line.is_set("csv") || line.is_set("json")))
        return report(problem,
                      Problem::input(Problem::Kind::Malformed,
                                     QStringLiteral("--next-serial prints nothing to format")));
    if (line.is_set("next-serial") && line.is_set("station-run"))
        return report(problem,
                      Problem::input(Problem::Kind::Malformed,
                                     QStringLiteral("--next-serial and --station-run "
                                                    "exclude each other")));
    return !line.is_set("station-run") || check_station_run(line.value("station-run"), problem);
}

int RecordCommand::run(const CommandLine &line) const
{
    if (line.is_set("next-serial"))
        return set_next_serial(line.positional(), line.value("next-serial"));
    return print_record(line.positional(), line.value("station-run"), line.is_set("csv"),
                        line.is_set("json"));
}
