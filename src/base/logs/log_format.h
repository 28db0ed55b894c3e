#pragma once

#include "logs/log_record.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include <QString>

#include <memory>
#include <string>

// How a record is rendered: the one pattern, the level names and the record
// that the window handler sends. Both the logger and the window handler use
// these, so they live apart from either.

// The one pattern both handlers render with: "asctime LEVEL - message".
// %* is the upper-case level name ("WARNING", not spdlog's "warning"). The
// message (%v) is written with its control characters escaped
// (logs/log_text.h), in both handlers alike.
constexpr char LOG_PATTERN[] = "%Y-%m-%d %H:%M:%S,%e %* - %v";

// "INFO", "WARNING", "ERROR", "DEBUG", "CRITICAL", "TRACE".
const char *level_name(spdlog::level::level_enum level);

// The message of msg as both handlers write it: its control characters
// escaped, the program's own continuation lines (LF and a tab) kept.
std::string escaped_payload(const spdlog::details::log_msg &msg);

// How a console line ends on the system: "\r\n" on Windows (whose console
// sink writes bytes, not text), "\n" elsewhere.
std::string console_line_end(const QString &system);

// A formatter for pattern, in local time, each record ended by eol; with
// "\r\n" every line break inside the message becomes one too. The tag,
// when not empty, goes before the message as "[tag] ", taken as text (a % in
// it is no pattern flag) and escaped as the message is.
std::unique_ptr<spdlog::formatter> make_formatter(const std::string &pattern,
                                                  const std::string &eol,
                                                  const std::string &tag = std::string());

// Renders a record's time stamp with the same library code as the console
// line, so the two agree to the millisecond (truncated, local time). A
// formatter keeps state between calls: one thread at a time may use it.
std::unique_ptr<spdlog::formatter> make_stamp_formatter();

// The record that the window handler sends for msg, its time stamp rendered
// by stamp_formatter.
LogRecord make_log_record(const spdlog::details::log_msg &msg, spdlog::formatter &stamp_formatter);
