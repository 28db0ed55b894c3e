#pragma once

// A program started with standard input, output or error closed (`<&-`,
// `>&-`, a careless service manager) would hand those numbers to the first
// file it opens: Qt's event descriptor would become "standard input", a log
// file "standard output". Opened on the null device instead, as daemons do,
// reads find an empty input and writes go nowhere.

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (input
// read-only, output and error write-only). Call first in main, before Qt or
// anything else can open a file. Nothing on Windows, whose console handles
// are not numbered so.
void open_closed_standard_descriptors();
