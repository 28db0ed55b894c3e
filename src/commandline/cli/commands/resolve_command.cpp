/*
 * Lists the reserved rows of a production record, or settles one of them as written or failed. The
 * text of --row decides between the two: when empty, as it is without the option, the record is
 * opened for reading and listed; otherwise it is opened for changes and the row is resolved.
 * check() first makes sure that a row and an outcome come together. A record that cannot be
 * opened, read or changed gives REFUSED.
 */
#include "cli/commands/resolve_command.h"

#include "cli/exit_status.h"
#include "logs/logger.h"
#include "record/production_record.h"
#include "record/record_format.h"

#include <QSysInfo>

namespace {

// A row without a serial number shows "-", which cannot be taken for the number 0.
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
    // Kept until the end: the rows are still logged when standard output fails, and the failure is
    // still returned. No reserved rows is no error; the log then says 0.
    const int status = write_out(format_rows_as_table(*rows));
    log_info(QStringLiteral("%1 row(s) left reserved in %2").arg(rows->size()).arg(path));
    for (const RecordRow &row : *rows)
        log_info(QStringLiteral("Row %1: %2 on %3 at %4, serial number %5")
                     .arg(row.id)
                     .arg(row.operation, row.bench, row.started_utc, serial_text(row)));
    return status;
}

// The row number is checked before the record is opened, so a malformed one is refused without
// touching the record.
int resolve_reserved_row(const QString &path, const QString &row_text, const QString &outcome_text)
{
    bool row_ok = false;
    const qint64 row = row_text.toLongLong(&row_ok);
    // row_ok is false for text that is no number or does not fit 64 bits. "abc", "0" and "-3" are
    // refused; empty text passes, as it asks for the list.
    if (!row_text.isEmpty() && (!row_ok || row <= 0)) {
        log_warning(QStringLiteral("Row must be a row number of the record: ") + row_text);
        return exit_status::REFUSED;
    }
    Problem problem;
    // Listing reads alone, and changes nothing of the record.
    const auto record = row_text.isEmpty()
        ? ProductionRecord::open_to_read(path, &problem)
        : ProductionRecord::open(path, ProductionRecord::OpenMode::MustExist, &problem);
    if (!record) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    if (row_text.isEmpty())
        return list_reserved_rows(*record, path);
    // Whatever is not "written" counts as Failed. run() passes "failed" for a listing too, but a
    // listing has already returned above.
    const Outcome outcome =
        outcome_text == QLatin1String("written") ? Outcome::Written : Outcome::Failed;
    // The user and host of this process, which need not be the bench that reserved the row.
    const ProductionRecord::Resolver resolver {current_user_name(), QSysInfo::machineHostName()};
    if (!record->resolve(row, outcome, resolver, &problem)) {
        log_problem(problem);
        return exit_status::REFUSED;
    }
    log_info(QStringLiteral("Row %1 resolved as %2 by %3 on %4")
                 .arg(row)
                 .arg(outcome_text, resolver.user, resolver.host));
    return exit_status::ACCEPTED;
}

} // namespace

ResolveCommand::ResolveCommand()
    : Command(QStringLiteral("resolve"),
              "List the rows of the production record RECORD left \"reserved\" (a crash or power "
              "cut between the reservation and the outcome), or settle one of them, with your "
              "user name, this host and the time. Settle a row only once its device has been "
              "checked, and while no tolvik-cli works on it. Exit status: 0 listed or settled; 2 "
              "usage error; 3 the row is not reserved, or the record is missing, damaged or not a "
              "record.",
              "RECORD", "the production record: a SQLite file, or a postgresql:// URI",
              {value_option("row", "the row to settle (its id)", "ID"),
               flag_option("written", "the device holds the row's number: it is used for good"),
               flag_option("failed",
                           "the device does not hold it, or nobody knows; the number stays "
                           "used: it may be on a device, so neither the counter nor "
                           "--serial N hands it out again")})
{ }

bool ResolveCommand::check(const CommandLine &line, Problem *problem) const
{
    if (line.is_set("written") && line.is_set("failed"))
        return report(problem,
                      Problem::input(Problem::Kind::Malformed,
                                     QStringLiteral("--written and --failed exclude each other")));
    // Refuses one without the other: --row alone gives true != false, --written alone false !=
    // true. With neither the command lists, with both it settles.
    if (line.is_set("row") != (line.is_set("written") || line.is_set("failed")))
        return report(
            problem,
            Problem::input(
                Problem::Kind::Malformed,
                QStringLiteral("--row needs --written or --failed, and they need --row")));
    return true;
}

int ResolveCommand::run(const CommandLine &line) const
{
    return resolve_reserved_row(line.positional(), line.value("row"),
                                line.is_set("written") ? QStringLiteral("written")
                                                       : QStringLiteral("failed"));
}
