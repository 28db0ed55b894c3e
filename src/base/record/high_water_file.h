#pragma once

#include "problem.h"

#include <QString>
#include <QtGlobal>

// The SQLite record's second memory of the numbers it has handed out: a small
// file beside it, "RECORD.high-water", holding the lowest number the counter
// may stand at (the highest number ever reserved, plus one). It is raised and
// synced after each reservation commits and before the device is written, so
// it is never below a number a device may hold. A record rolled back by a
// damaged write-ahead log, a restored backup or a copied file then shows a
// counter below it, and is refused instead of handing a number out twice.
//
// The file has two slots in separate sectors, written in turn, each with its
// own checksum: a write torn by a power cut leaves the other slot, whose value
// is the one before, which is all that can have reached a device. Writers take
// an exclusive lock on the file, readers a shared one, so that two benches
// raising it at once never lower it.
class HighWaterFile
{
public:
    explicit HighWaterFile(const QString &record_path);

    static QString path_for(const QString &record_path);
    QString path() const { return _path; }

    // Missing also for an empty file: one whose first write never came.
    enum class State { Missing, Valid, Damaged };
    struct Reading
    {
        State state = State::Missing;
        quint64 floor = 0; // Valid: the counter must stand at or above this
    };
    // Damaged puts why into *problem (Damaged, the reason alone as its
    // message, for the record to frame).
    Reading read(Problem *problem) const;

    // Makes the floor at least floor, durably, creating the file if needed.
    // False, with *problem set (FileError, or Damaged for a file that would
    // be written over), when it cannot be written and synced.
    bool raise_to(quint64 floor, Problem *problem) const;

private:
    QString _path;
};

// The slot's text as the file holds it; none when it is no valid slot.
// For the tests of torn and foreign contents.
struct HighWaterSlot
{
    quint64 sequence = 0;
    quint64 floor = 0;
};
QByteArray format_high_water_slot(const HighWaterSlot &slot);
bool parse_high_water_slot(const QByteArray &bytes, HighWaterSlot *slot);
constexpr int HIGH_WATER_SLOT_SIZE = 512;
