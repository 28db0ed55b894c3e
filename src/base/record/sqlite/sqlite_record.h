#pragma once

#include "record/production_record.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

// The production record in a SQLite file shared by every tolvik-cli process of
// a bench computer. Every change is one short IMMEDIATE transaction,
// committed durably (WAL journal, synchronous=FULL) before the call returns;
// processes that meet on the lock wait (busy timeout) rather than fail. Each
// opening checks the file's integrity, and a high-water file beside it
// (record/high_water_file.h) tells a record rolled back to an older copy.
class SqliteRecord final : public ProductionRecord
{
public:
    // Opens the record at path. Null, with *problem set, when the file is
    // missing (MustExist), is no regular file, is no record, has a schema
    // this program does not know, or is damaged (every page and row must read).
    static std::unique_ptr<SqliteRecord> open(const QString &path, OpenMode mode, Problem *problem);
    ~SqliteRecord() override;

    std::optional<Reservation> reserve(const PlannedOperation &start, Problem *problem) override;
    bool finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                Problem *problem) override;
    bool set_next_serial(quint64 next, Problem *problem) override;
    std::optional<quint64> next_serial(Problem *problem) override;

    // Leaves the write-ahead log as it is when this connection closes, instead
    // of copying it into the main file: that copy costs a bench process two
    // more flushes per device. SQLite still copies it once it has grown (its
    // automatic checkpoint), and any closing that keeps the default, such as
    // printing the record, copies it too. Only where Qt's driver uses the
    // system's SQLite (Debian); elsewhere it changes nothing.
    void keep_log_on_close() override;

    std::optional<QVector<RecordRow>> rows(Problem *problem) override;
    std::optional<QVector<RecordRow>> reserved_rows(Problem *problem) override;
    std::optional<QVector<RecordRow>> station_run_rows(const QString &station_run,
                                                       Problem *problem) override;
    std::optional<QVector<double>> recent_write_seconds(const PlannedOperation &like, int count,
                                                        Problem *problem) override;
    bool resolve(qint64 row, Outcome outcome, const Resolver &resolver, Problem *problem) override;
    bool check_not_rolled_back(Problem *problem) override;

private:
    explicit SqliteRecord(const QString &connection_name);
    QSqlDatabase database() const;

    // The steps of a reservation, inside its transaction.
    bool read_counter(std::optional<quint64> *next, Problem *problem);
    bool check_counter_above_floor(Problem *problem);
    bool take_counted_number(Reservation *reservation, Problem *problem);
    bool take_given_number(quint64 number, Problem *problem);
    bool add_reserved_row(const PlannedOperation &start, Reservation *reservation,
                          Problem *problem);
    bool raise_high_water(const Reservation &reservation, Problem *problem);

    // The high-water file's floor (record/high_water_file.h), made from the
    // rows for a record older than the file: none, with *problem set, when it
    // is damaged, or lost from a record that kept one. Given lost, a lost file
    // is no refusal: *lost is set, and the floor is the rows'.
    std::optional<quint64> high_water_floor(bool *lost, Problem *problem);
    bool make_high_water_file(quint64 floor, Problem *problem);
    bool highest_serial_in_rows(std::optional<quint64> *highest, Problem *problem);
    bool keeps_high_water(bool *keeps, Problem *problem);
    bool mark_keeping_high_water(Problem *problem);
    std::optional<QVector<RecordRow>> select_rows(const QString &where, Problem *problem,
                                                  const QVariantList &values = {});

    QString _connection_name;
    QString _path;
};
