#pragma once

#include "problem.h"

#include <QString>

// A station run: the name that a station gives the rows of one of its runs
// (from its start to its end), kept with each row so that tolvik-cli record
// --station-run lists them. The station window makes one of its start time
// and host; a script may make its own.

// The longest name the record keeps.
constexpr int MAX_STATION_RUN_LENGTH = 64;

// False, with "A station run is 1 to 64 of the characters A-Z, a-z, 0-9, '.',
// '_', ':' and '-'" (a warning), for anything else: what may stand in a file
// name, a CSV cell and a shell word unquoted.
bool check_station_run(const QString &text, Problem *problem);
