#pragma once

#include "problem.h"
#include "secrets/secret_memory.h"

#include <QString>

#include <memory>

// tolvik-cli's two sources of the key, checked by the window's rules with the
// window's messages (requests/key_file.h): the whole text, not empty, no
// longer than the window's key field takes nor the device library takes.
// Every problem is a warning. The key is kept as its UTF-8 bytes in locked
// memory alone (requests/key_file.h: check_key_text), NUL-terminated as the
// device library takes it; no QString ever holds it. Null when refused.

// The key file's text, read into locked memory. Refused, as ssh refuses such
// a private key, when group or others may read or write the file: "Permissions
// 0644 for key file F are too open: ... Run "chmod 600 F"".
std::unique_ptr<LockedText> read_key_from_file(const QString &path, Problem *problem);

// Everything on standard input up to its end, read with read(2) into locked
// memory; never a terminal, which would show the key as it is typed. Input
// longer than any key the library takes (twice 4000 bytes, as every LF may
// come as CR LF) is refused as too long, without reading it all.
std::unique_ptr<LockedText> read_key_from_stdin(Problem *problem);

// True when only its owner may read and write the key file whose permission
// bits are mode; otherwise false, with the refusal (Exposed). POSIX modes.
bool check_key_file_mode(const QString &path, unsigned mode, Problem *problem);
