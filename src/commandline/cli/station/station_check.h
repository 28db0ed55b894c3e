#pragma once

#include <QString>
#include <QStringList>

// tolvik-cli station check FILE: everything that can be known of a station
// before its first device, each problem one line in the words the station
// would use: the station file's rules (station/station_file.h); every
// socket's port, a stable name resolved, present now (a socket that starts
// on plug-in may be empty) and no port twice; the firmware image there, not
// empty and of the pinned digest; the key file private and a key the device
// takes; the record reachable, whole and, for an identity write, counting.
// Interface thread (the port list).
QStringList check_station(const QString &path);
