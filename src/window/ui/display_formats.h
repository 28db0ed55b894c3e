#pragma once

#include <QString>

// Texts the window shows for sizes and times, the same wherever they appear.

// A duration as minutes and seconds, "m:ss", counting whole seconds elapsed:
// 0:00, 0:59, 1:00, 75:03. A negative duration counts as 0:00.
QString format_duration(qint64 milliseconds);

// A byte count for people: "512 bytes", "1.5 KiB", "11.8 MiB", "1.0 GiB",
// with one decimal from KiB on.
QString format_byte_size(qint64 bytes);
