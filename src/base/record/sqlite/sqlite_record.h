#pragma once

#include "record/high_water_file.h"
#include "record/production_record.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>
#include <optional>

// The production record in a SQLite file shared by every tolvik-cli process of
// a bench computer. Every change is one short IMMEDIATE transaction,
// committed durably (WAL journal, synchronous=FULL) before the call returns;
// processes that meet on the lock wait (busy timeout) rather than fail. Each
// opening checks the file's integrity, and a high-water file beside it
// (record/high_water_file.h) tells a record rolled back to an older copy.
//
// Opening and its read-only views are in sqlite_record.cpp; the reservation,
// the outcomes and the counter in sqlite_record_reservation.cpp; the
// high-water file's floor and checks in sqlite_record_high_water.cpp; the
// rows read in sqlite_record_rows.cpp.
class SqliteRecord final : public ProductionRecord
{
public:
    // Opens the record at the path given. Null, with *problem set, when the file is
    // missing (MustExist), is no regular file, is no record, has a schema
    // this program does not know, or is damaged (every page and row must read).
    //
    // Before a writing connection is made to a record that exists, the file
    // is looked at through a read-only one (open_to_read's): a damaged record,
    // and for_devices one rolled back or whose high-water file is damaged or
    // lost, is refused with all its files left as they were. No connection copies the
    // log into the main file as it closes (where Qt's driver uses the
    // system's SQLite): a refusal or a read never merges a log that may hold
    // the newest rows.
    static std::unique_ptr<SqliteRecord> open(const QString &given, OpenMode mode, Problem *problem,
                                              bool for_devices = false);

    // The record to be read alone, its files left as they are, byte for byte
    // (ProductionRecord::open_to_read).
    static std::unique_ptr<SqliteRecord> open_to_read(const QString &given, Problem *problem);
    ~SqliteRecord() override;

    std::optional<Reservation> reserve(const PlannedOperation &start, Problem *problem) override;
    bool finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                Problem *problem) override;
    bool set_next_serial(quint64 next, Problem *problem) override;
    std::optional<quint64> next_serial(Problem *problem) override;

    // Every connection leaves the write-ahead log as it is when it closes,
    // instead of copying it into the main file: that copy costs a bench
    // process two more flushes per device, and a refusal or a read must
    // change nothing. SQLite still copies it once it has grown (its automatic
    // checkpoint, at a commit). Only where Qt's driver uses the system's
    // SQLite (Debian); elsewhere every closing copies it. Nothing more to do.
    void keep_log_on_close() override;

    std::optional<QVector<double>> recent_write_seconds(const PlannedOperation &like, int count,
                                                        Problem *problem) override;
    bool resolve(qint64 row, Outcome outcome, const Resolver &resolver, Problem *problem) override;
    bool check_not_rolled_back(Problem *problem) override;

private:
    explicit SqliteRecord(const QString &connection_name);
    QSqlDatabase database() const;

    // The read-only connection of open_to_read, at the record's own path;
    // *current false for an older schema, which only a writing opening reads.
    static std::unique_ptr<SqliteRecord> open_view(const QString &path, bool *current,
                                                   Problem *problem);
    // open_view's view, for_devices checked fit for benches; looked at again
    // (within the busy timeout) when the files it read without the shared
    // memory changed meanwhile.
    static std::unique_ptr<SqliteRecord> look(const QString &path, bool for_devices, bool *current,
                                              Problem *problem);
    // What the checks below read of the record and its high-water file.
    struct Standing
    {
        bool keeps = false; // the record has had a high-water file
        HighWaterFile::Reading reading;
        Problem why; // the file's, when it is damaged
        std::optional<quint64> next; // the counter; none when it is missing
    };
    bool read_standing(Standing *standing, Problem *problem);
    // Whether the benches may take a number from this record: not rolled
    // back, its high-water file neither damaged nor lost. Reads alone.
    bool check_fit_for_benches(Problem *problem);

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
    std::optional<QVector<RecordRow>> select_rows(const QString &where, const QVariantList &values,
                                                  Problem *problem) override;

    QString _connection_name;
    QString _path;
    // The private copy a view reads, where SQLite would have to make the
    // record's shared memory; removed with the record.
    std::unique_ptr<QTemporaryDir> _copy;
    // This connection's turn at the record's shared memory in this process.
    enum class Turn { None, View, Writer };
    Turn _turn = Turn::None;
};
