#pragma once

#include "record/production_record.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

// tolvik-cli's --json on firmware, key and ident: one JSON object on one line
// of standard output when the operation starts (its number reserved, nothing
// sent yet) and one when it has ended, for a script that runs many benches.
// The fields are those of the record's printed rows, where they apply: port,
// operation, serial_number and hardware_version (ident), firmware_size and
// firmware_sha256 (firmware), then result_code and outcome at the end, with
// exit_status and seconds. Never the key.

// {"event":"start",...}, ended by a line feed. operation carries the serial
// number the device is to get.
QByteArray operation_start_line(const PlannedOperation &operation);

// {"event":"end",...}, ended by a line feed. result: the library's result
// code, none when the device was not called; seconds since the start line.
QByteArray operation_end_line(const PlannedOperation &operation, std::optional<int32_t> result,
                              Outcome outcome, int exit_status, double seconds);
