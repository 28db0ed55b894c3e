#pragma once

#include "problem.h"

#include <QString>

#include <optional>

// tolvik-cli's two sources of the key, checked by the window's rules with the
// window's messages (requests/key_file.h): the whole text, not empty, no
// longer than the window's key field takes nor the device library takes.
// Every problem is a warning.

// The key file's text.
std::optional<QString> read_key_from_file(const QString &path, Problem *problem);

// Everything on standard input up to its end; never a terminal, which would
// show the key as it is typed.
std::optional<QString> read_key_from_stdin(Problem *problem);
