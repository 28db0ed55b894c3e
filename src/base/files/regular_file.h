#pragma once

#include "problem.h"

#include <QString>

class QFile;

// What stood at a path that was to be read as a file.
enum class OpenedFile { Regular, Missing, Folder, NotRegular, Unreadable };

// Opens path for reading, unbuffered, into file, without ever waiting on it:
// the open cannot block (a FIFO in a file's place would wait for a writer
// forever), and what was opened is refused unless it is a regular file (a
// device such as /dev/zero would never end). Returns Regular with file open,
// or what was found instead, with the reason in the system's words in
// *problem ("No such file or directory", "file to open is a directory", "not
// a regular file", "Permission denied"). Any thread.
OpenedFile open_regular_file(QFile &file, const QString &path, Problem *problem);
