#pragma once

#include "device/device_operation.h"
#include "problem.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <optional>

class QSqlDatabase;

// The production record: a SQLite file shared by every tolvik-cli process of a
// bench, holding the serial-number counter and one row per device operation.
// See docs/production-record.md for the schema and its policies.
//
// Every change is one short IMMEDIATE transaction, committed durably (WAL
// journal, synchronous=FULL) before the call returns; no lock is held while a
// device is being written. Processes that meet on the lock wait (busy timeout)
// rather than fail. One object per thread; the key never comes near it.

constexpr int RECORD_SCHEMA_VERSION = 1;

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
};

// The row's columns, in the order of RecordRow and of every printed form.
const QVector<QString> &record_columns();

class ProductionRecord
{
public:
    enum class OpenMode { MustExist, CreateIfMissing };

    // Opens the record at path, migrating an older schema. Null, with *problem
    // set, when the file is missing (MustExist), is no record, or is newer
    // than this program knows.
    static std::unique_ptr<ProductionRecord> open(const QString &path, OpenMode mode,
                                                  Problem *problem);
    ~ProductionRecord();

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
    // it, so that the counter never hands it out again.
    std::optional<Reservation> reserve(const PlannedOperation &start, Problem *problem);

    // Ends a reserved row with its outcome and the library's result code.
    bool finish(qint64 row, Outcome outcome, std::optional<int32_t> result_code, Problem *problem);

    // Sets the number that the next counted ident takes. Refused at or below
    // any number already in a row, or beyond the largest serial number.
    bool set_next_serial(quint64 next, Problem *problem);

    // The counter's next number; none when no counter was ever set.
    std::optional<quint64> next_serial(Problem *problem);

    // Leaves the write-ahead log as it is when this connection closes, instead
    // of copying it into the main file: that copy costs a bench process two
    // more flushes per device. SQLite still copies it once it has grown (its
    // automatic checkpoint), and any closing that keeps the default, such as
    // printing the record, copies it too. Only where Qt's driver uses the
    // system's SQLite (Debian); elsewhere it changes nothing.
    void keep_log_on_close();

    // Every row, oldest first.
    std::optional<QVector<RecordRow>> rows(Problem *problem);

private:
    explicit ProductionRecord(const QString &connection_name);
    QSqlDatabase database() const;

    QString _connection_name;
    QString _path;
};

// The time as the record keeps it: UTC, ISO 8601 with milliseconds,
// "2026-03-14T09:26:53.589Z".
QString record_time_now();
