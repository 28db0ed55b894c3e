#pragma once

#include "problem.h"

#include <QString>

class QFile;

// Opens path for reading, unbuffered, into file, without ever waiting on it:
// the open cannot block (a FIFO in a file's place would wait for a writer
// forever), and what was opened is refused unless it is a regular file (a
// device such as /dev/zero would never end). True with file open; otherwise
// false, with what was found instead as *problem's kind (NotFound, Folder,
// NotRegular, FileError) and the reason in the system's words as its message
// and reason ("No such file or directory", "file to open is a directory",
// "not a regular file", "Permission denied"), for each reader to frame. Any
// thread.
bool open_regular_file(QFile &file, const QString &path, Problem *problem);
