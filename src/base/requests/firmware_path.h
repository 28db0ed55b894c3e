#pragma once

#include "problem.h"

#include <QString>

// False, with "You must specify firmware file" (a warning), for an empty path.
// The file itself is not looked for here: reading it is the update's part
// (device/firmware_file.h).
bool check_firmware_path(const QString &path, Problem *problem);
