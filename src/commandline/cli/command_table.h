#pragma once

#include "cli/command.h"

#include <QString>

// tolvik-cli's commands, the one place that lists them. Null for a name that
// is no command.
const Command *find_command(const QString &name);
