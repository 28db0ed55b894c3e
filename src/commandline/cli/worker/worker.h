#pragma once

#include <QString>

// tolvik-cli worker --port PORT --record LOCATION: the station's worker for
// one port (docs/station.md). It loads the device library once and calls it
// from this thread alone, opens the record once and keeps it open, then runs
// the jobs of standard input one at a time, in order, telling each step on
// standard output as JSON lines. A stable port name is resolved afresh at
// each job. Ends with 0 once standard input has ended and the jobs sent have
// run; after a request to stop (SIGTERM), once the write under way has been
// recorded, with 128 + the signal's number (at once when no write is under
// way); with 3 when the record cannot be opened, 4 when the library cannot be
// loaded, 6 when standard output cannot be written. A crash leaves the row of
// the write under way "reserved", for tolvik-cli resolve.
int run_worker(const QString &port, const QString &record_location);
