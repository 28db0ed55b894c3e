// SqliteRecord's high-water file (record/high_water_file.h): the floor a
// reservation's counter must stay above, made from the rows for a record
// older than the file, and the unlocked checks that refuse a record rolled
// back or that lost its file.

#include "record/sqlite/sqlite_record.h"

#include "record/high_water_file.h"
#include "record/record_sql.h"
#include "record/sqlite/sqlite_file.h"
#include "record/sqlite/sqlite_statement.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

using record_sql::damaged;
using record_sql::refused;
using sqlite_sql::run;

// In the SQLite header's application id: this record has had a high-water
// file, so a missing one was lost rather than never made. "TLVH".
constexpr qint64 KEEPS_HIGH_WATER_ID = 0x544c5648;

// The record has had a high-water file, and it is gone.
Problem lost_high_water(const QString &message)
{
    return Problem::failure(Problem::Kind::NotFound, message);
}

Problem high_water_damaged(const QString &path, const HighWaterFile &file, const Problem &why)
{
    if (why.kind == Problem::Kind::FileError)
        return Problem::failure(
            Problem::Kind::FileError,
            QStringLiteral("Production record %1: its high-water file %2 cannot be read by this "
                           "user (%3). Nothing was reserved or sent. The file is not damaged: "
                           "let the user the benches run as read and write it (see its owner "
                           "and mode with \"ls -l %2\"), as the record itself")
                .arg(path, file.path(), why.reason),
            why.reason);
    const QString &error = why.reason;
    return damaged(QStringLiteral("Production record %1: its high-water file %2 is damaged "
                                  "(%3). Nothing was reserved or sent. Move it aside, find "
                                  "the highest number handed out, and set the next serial "
                                  "number above it (tolvik-cli record --help), which makes "
                                  "the file anew")
                       .arg(path, file.path(), error));
}

Problem high_water_lost(const QString &path, const HighWaterFile &file)
{
    return lost_high_water(
        QStringLiteral("Production record %1 has lost its high-water file %2 "
                       "(deleted, or the record moved or copied without it), so a "
                       "rollback of the record could not be seen. Nothing was "
                       "reserved or sent. Put the file back beside the record; or, "
                       "once the numbers on the devices are known, set the next "
                       "serial number above them (tolvik-cli record --help), which "
                       "makes the file anew")
            .arg(path, file.path()));
}

Problem rolled_back(const QString &path, quint64 next, quint64 floor)
{
    return refused(QStringLiteral("Production record %1 was rolled back: its counter stands at "
                                  "%2, but numbers up to %3 have been handed out (its high-water "
                                  "file %4 says so). A damaged log, a restored backup or a copied "
                                  "file does this. Nothing was reserved or sent. Find the newest "
                                  "copy of the record; to go on with this one, set its next serial "
                                  "number above %3 (tolvik-cli record --help)")
                       .arg(path, QString::number(next), QString::number(floor - 1),
                            HighWaterFile::path_for(path)));
}

} // namespace

bool SqliteRecord::read_standing(Standing *standing, Problem *problem)
{
    // Read without the record's lock, while other benches reserve: in the
    // order in which a reservation makes them true (the mark that the record
    // keeps a high-water file after the file; the file's floor after the
    // counter it is taken from), so that no bench's work in between reads as
    // a lost file or a rolled-back counter.
    if (!keeps_high_water(&standing->keeps, problem))
        return false;
    standing->reading = HighWaterFile(_path).read(&standing->why);
    return read_counter(&standing->next, problem);
}

bool SqliteRecord::check_fit_for_benches(Problem *problem)
{
    Standing standing;
    if (!read_standing(&standing, problem))
        return false;
    const HighWaterFile file(_path);
    const HighWaterFile::Reading &reading = standing.reading;
    if (reading.state == HighWaterFile::State::Damaged)
        return report(problem, high_water_damaged(_path, file, standing.why));
    if (!standing.next) {
        report(problem, sqlite_file::damaged(_path, QStringLiteral("its counter is missing")));
        return false;
    }
    const quint64 next = *standing.next;
    if (reading.state == HighWaterFile::State::Missing && standing.keeps)
        return report(problem, high_water_lost(_path, file));
    if (reading.state == HighWaterFile::State::Valid && next < reading.floor)
        return report(problem, rolled_back(_path, next, reading.floor));
    return true;
}

bool SqliteRecord::check_counter_above_floor(Problem *problem)
{
    std::optional<quint64> next;
    if (!read_counter(&next, problem))
        return false;
    // Every record gets its counter when it is made: one without is damaged,
    // never a record to set a first number in.
    if (!next) {
        report(problem, sqlite_file::damaged(_path, QStringLiteral("its counter is missing")));
        return false;
    }
    const std::optional<quint64> floor = high_water_floor(nullptr, problem);
    if (!floor)
        return false;
    if (*next >= *floor)
        return true;
    report(problem, rolled_back(_path, *next, *floor));
    return false;
}

std::optional<quint64> SqliteRecord::high_water_floor(bool *lost, Problem *problem)
{
    const HighWaterFile file(_path);
    Problem why;
    const HighWaterFile::Reading reading = file.read(&why);
    if (reading.state == HighWaterFile::State::Damaged) {
        report(problem, high_water_damaged(_path, file, why));
        return std::nullopt;
    }
    bool keeps = false;
    if (!keeps_high_water(&keeps, problem))
        return std::nullopt;
    if (reading.state == HighWaterFile::State::Valid)
        return (keeps || mark_keeping_high_water(problem)) ? std::optional<quint64>(reading.floor)
                                                           : std::nullopt;
    if (keeps && !lost) {
        report(problem, high_water_lost(_path, file));
        return std::nullopt;
    }
    // A record older than the file, or one whose counter is being set by
    // hand: the rows are all it knows of.
    std::optional<quint64> highest;
    if (!highest_serial_in_rows(&highest, problem))
        return std::nullopt;
    const quint64 floor = highest ? *highest + 1 : 0;
    if (keeps) {
        // Made anew only once the new counter has passed its checks.
        *lost = true;
        return floor;
    }
    return make_high_water_file(floor, problem) ? std::optional<quint64>(floor) : std::nullopt;
}

bool SqliteRecord::make_high_water_file(quint64 floor, Problem *problem)
{
    Problem why;
    if (!HighWaterFile(_path).raise_to(floor, &why)) {
        report(problem,
               Problem::failure(why.kind,
                                QStringLiteral("Production record %1: cannot write its high-water "
                                               "file %2: %3")
                                    .arg(_path, HighWaterFile::path_for(_path), why.reason),
                                why.reason));
        return false;
    }
    return mark_keeping_high_water(problem);
}

bool SqliteRecord::highest_serial_in_rows(std::optional<quint64> *highest, Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query, QStringLiteral("SELECT MAX(serial_number) FROM operations")) || !query.next()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return false;
    }
    const QVariant value = query.value(0);
    *highest = value.isNull() ? std::nullopt : std::optional<quint64>(value.toULongLong());
    return true;
}

bool SqliteRecord::keeps_high_water(bool *keeps, Problem *problem)
{
    QSqlQuery query(database());
    if (!run(query, QStringLiteral("PRAGMA application_id")) || !query.next()) {
        report(problem,
               sqlite_file::explain(_path, QStringLiteral("cannot read the record"),
                                    query.lastError()));
        return false;
    }
    *keeps = query.value(0).toLongLong() == KEEPS_HIGH_WATER_ID;
    return true;
}

bool SqliteRecord::mark_keeping_high_water(Problem *problem)
{
    QSqlQuery query(database());
    // A pragma takes no bound value; the number is this program's own constant.
    if (run(query, QStringLiteral("PRAGMA application_id = %1").arg(KEEPS_HIGH_WATER_ID)))
        return true;
    report(
        problem,
        sqlite_file::explain(_path, QStringLiteral("cannot write the record"), query.lastError()));
    return false;
}

bool SqliteRecord::check_not_rolled_back(Problem *problem)
{
    Standing standing;
    if (!read_standing(&standing, problem))
        return false;
    const HighWaterFile file(_path);
    const HighWaterFile::Reading &reading = standing.reading;
    const std::optional<quint64> &next = standing.next;
    if (reading.state == HighWaterFile::State::Damaged) {
        report(problem,
               standing.why.kind == Problem::Kind::FileError
                   ? Problem::failure(Problem::Kind::FileError,
                                      QStringLiteral("Production record %1: its high-water file "
                                                     "%2 cannot be read by this user (%3); it "
                                                     "is not damaged")
                                          .arg(_path, file.path(), standing.why.reason),
                                      standing.why.reason)
                   : damaged(QStringLiteral("Production record %1: its high-water file %2 is "
                                            "damaged (%3)")
                                 .arg(_path, file.path(), standing.why.reason)));
        return false;
    }
    if (reading.state == HighWaterFile::State::Missing && standing.keeps) {
        report(problem,
               lost_high_water(QStringLiteral("Production record %1 has lost its high-water file "
                                              "%2: benches refuse it until it is back")
                                   .arg(_path, file.path())));
        return false;
    }
    if (reading.state == HighWaterFile::State::Valid && (!next || *next < reading.floor)) {
        report(problem,
               refused(QStringLiteral("Production record %1 was rolled back: numbers up "
                                      "to %2 have been handed out, but its counter "
                                      "stands at %3; benches refuse it")
                           .arg(_path, QString::number(reading.floor - 1),
                                next ? QString::number(*next) : QStringLiteral("none"))));
        return false;
    }
    return true;
}
