#pragma once

#include "device/device_operation.h"
#include "problem.h"

#include <QString>
#include <QVariantList>
#include <QVector>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <optional>

// The production record: the serial-number counter and one row per device
// operation, shared by every tolvik-cli process that writes devices. See
// docs/production-record.md for the schema and its policies.
//
// Every change is one short transaction, committed durably before the call
// returns; no lock is held while a device is being written. One object per
// thread; the key never comes near it.

constexpr int RECORD_SCHEMA_VERSION = 4;

// How a row ends. A row is written as "reserved" before the device call and
// changed once the call has returned; a row still "reserved" when no process
// is writing it is a call whose outcome never arrived (crash, power cut).
enum class Outcome { Reserved, Written, Failed, Cancelled };
QString outcome_text(Outcome outcome);

// What is known of an operation before the device call.
struct PlannedOperation
{
    QString port; // the port name, "/dev/ttyUSB0" or "COM3"
    DeviceOperation operation = DeviceOperation::FirmwareUpdate;
    std::optional<quint64> serial_number; // ident only; none: take it from the counter
    QString hardware_version; // ident only
    std::optional<qint64> firmware_size; // firmware only
    QString firmware_sha256; // firmware only, lower-case hex
    // The station run the row belongs to (requests/station_run.h); empty
    // for none, as for every row a station did not write.
    QString station_run;
};

struct RecordRow
{
    qint64 id = 0;
    QString started_utc;
    QString finished_utc;
    QString bench;
    QString port;
    QString operation; // as stored: operation_word() of the operation
    std::optional<quint64> serial_number;
    QString hardware_version;
    std::optional<qint64> firmware_size;
    QString firmware_sha256;
    std::optional<qint64> result_code;
    QString outcome;
    // Set when a person settled a row left "reserved" (resolve).
    QString resolved_utc;
    QString resolved_user;
    QString resolved_host;
    // Schema 3: the station run, empty for none.
    QString station_run;
};

// The row's columns' names, in the order of RecordRow and of every printed
// form (record/record_columns.h lists the columns themselves).
const QVector<QString> &record_columns();

// The record's interface; each back end is a unit of its own: SqliteRecord
// (record/sqlite_record.h), a file shared by the benches of one computer,
// and ServerRecord (record/server_record.h), a PostgreSQL database shared by
// a factory's. Both keep the same rows, counter and policies.
class ProductionRecord
{
public:
    enum class OpenMode { MustExist, CreateIfMissing };

    // Opens the record at location: a PostgreSQL connection URI
    // ("postgresql://bench@records.example/line3", record/server/server_location.h)
    // or else a SQLite file's path. Migrates an older schema and checks that
    // the record is whole. Null, with *problem set, when the record is missing
    // (MustExist), damaged, no record, of a schema this program does not know,
    // or cannot be reached.
    static std::unique_ptr<ProductionRecord> open(const QString &location, OpenMode mode,
                                                  Problem *problem);

    // Opens the record at location to be read alone (printed, its reserved
    // rows listed), as open with MustExist does, but leaving the record's
    // files as they are, byte for byte, whatever it finds: a SQLite record is
    // read without a write (read-only, its shared memory too) or, where SQLite
    // would have to make its shared memory, from a private copy of the file
    // and its log. A SQLite record of an older schema is opened as open()
    // opens it, and so migrated.
    static std::unique_ptr<ProductionRecord> open_to_read(const QString &location,
                                                          Problem *problem);

    // Opens the record at location for the device commands, as open with
    // MustExist does; a SQLite record rolled back, or whose high-water file is
    // damaged or lost, is refused before any writing connection is made, so
    // that its files stay as they are (a reservation would refuse it too).
    static std::unique_ptr<ProductionRecord> open_for_devices(const QString &location,
                                                              Problem *problem);
    virtual ~ProductionRecord() = default;

    ProductionRecord(const ProductionRecord &) = delete;
    ProductionRecord &operator=(const ProductionRecord &) = delete;

    struct Reservation
    {
        qint64 row = 0;
        std::optional<quint64> serial_number;
    };

    // Adds a "reserved" row for the operation, durably, before any byte goes
    // to the device. An ident without a serial number takes the counter's next
    // one and advances the counter; one with a given number is refused when
    // that number is reserved or written already, and moves the counter past
    // it, so that the counter never hands it out again. A SQLite record also
    // refuses, whatever the operation, when it was rolled back (its counter
    // below the high-water file's floor) or its high-water file is lost or
    // damaged.
    virtual std::optional<Reservation> reserve(const PlannedOperation &start, Problem *problem) = 0;

    // Ends a reserved row with its outcome and the library's result code.
    virtual bool finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code,
                        Problem *problem) = 0;

    // Sets the number that the next counted ident takes. Refused at or below
    // any number already in a row (or, for a SQLite record, below its
    // high-water file's floor), or beyond the largest serial number.
    virtual bool set_next_serial(quint64 next, Problem *problem) = 0;

    // The counter's next number; none when no counter was ever set.
    virtual std::optional<quint64> next_serial(Problem *problem) = 0;

    // For a SQLite record, leaves the write-ahead log as it is when this
    // connection closes (see SqliteRecord); nothing for a server's.
    virtual void keep_log_on_close() { }

    // Every row, oldest first; none, with *problem set, when any row cannot be
    // read: never a part of them.
    std::optional<QVector<RecordRow>> rows(Problem *problem);

    // The rows still "reserved", oldest first.
    std::optional<QVector<RecordRow>> reserved_rows(Problem *problem);

    // The rows of one station run, oldest first.
    std::optional<QVector<RecordRow>> station_run_rows(const QString &station_run,
                                                       Problem *problem);

    // How many seconds, from reservation to outcome, the latest count
    // written rows of like's operation (and, for a firmware update, of its
    // image's SHA-256) took, newest first: the pace that a station's
    // estimate of the time left goes by.
    virtual std::optional<QVector<double>> recent_write_seconds(const PlannedOperation &like,
                                                                int count, Problem *problem) = 0;

    // Who settles a row by hand, and where.
    struct Resolver
    {
        QString user;
        QString host;
    };

    // Settles a row left "reserved" as written (the device is known to hold
    // its number) or failed, with who, where and when. Refused for a row that
    // is not reserved, and for any other outcome.
    virtual bool resolve(qint64 row, Outcome outcome, const Resolver &resolver,
                         Problem *problem) = 0;

    // Whether the record would refuse a reservation because it was rolled
    // back or lost its high-water file; reads only. False, with *problem set,
    // when it would. A server's record keeps no such file: the server's own
    // durability stands for it, and this is always true.
    virtual bool check_not_rolled_back(Problem *problem) = 0;

protected:
    ProductionRecord() = default;

    // The rows that where selects (empty, or " WHERE " and a condition whose
    // values are the "?" in it, bound in order), oldest first, as rows().
    virtual std::optional<QVector<RecordRow>>
    select_rows(const QString &where, const QVariantList &values, Problem *problem) = 0;
};

// The user running this program, as the system names them.
QString current_user_name();

// The time as the record keeps it: UTC, ISO 8601 with milliseconds,
// "2026-03-14T09:26:53.589Z".
QString record_time_now();
